// The revival offer's two moving parts: the countdown bar, and the control that pays for a
// revival with a rewarded video. The offer's panel itself is the display's (game_display.h);
// when the offer expires is the run controller's business, not the bar's.
#pragma once

#include <string>

#include "engine/object.h"
#include "engine/ref.h"
#include "engine/widgets.h"
#include "platform/rewarded_video.h"

namespace gameplay {

// The offer's bar. From the moment the offer first shows, it starts at the run controller's
// RevivalTime and drains by the frame's game time, running on below 0 (the slider then
// shows empty). Registered as "RevivalBar".
class RevivalBar : public engine::Behaviour {
 public:
  // The slider it drains (scene data; its range is the scene's too). The widget on this
  // object when left unset.
  engine::Ref<engine::Widget> slider;

  // Seconds left on the bar. Setting it moves the slider as well.
  float CurrentValue() const { return currentValue; }
  void SetCurrentValue(float value);

  // Takes RevivalTime (when the offer first shows).
  void Start() override;
  // Drains by the frame's game time.
  void Update() override;

 private:
  float currentValue = 0;
};

// The offer's rewarded-video control, on the same object as its button. The button is
// usable only while the service has the placement ready. A press closes the offer
// (ReviveByAdStart) and asks for the video; a finished video revives the run when watched or
// skipped, and reopens the offer when it failed. Registered as "RewardedAdsButton".
class RewardedAdsButton : public engine::Behaviour, public platform::RewardedVideoListener {
 public:
  // The rewarded video's placement: the "RewardedVideoPlacement" setting, else
  // "rewardedVideo"; the scene may set another.
  std::string RewardedVideoId;

  RewardedAdsButton();

  // Takes the button on this object, makes it usable if the placement is ready, and starts
  // listening to the service. Throws naming the object when it has no button.
  void Start() override;
  void OnDestroy() override;

  // The press: closes the offer and asks the service for the video.
  void ShowAd();

  void OnVideoReady(const std::string& placementId) override;
  void OnVideoFinished(const std::string& placementId, platform::VideoResult result) override;

 private:
  engine::Ref<engine::Widget> myButton;
  bool listening = false;
  // A video asked for by this control has not finished yet: only that one's outcome is
  // applied, so a report that outlives its scene cannot revive the next run.
  bool awaitingVideo = false;
};

}  // namespace gameplay
