// The rewarded-video advertising service: started once with the game's identifier, it loads
// its placements, tells listeners when one is ready, shows one on request and reports how
// the viewing ended.
//
// The game talks to RewardedVideoService only. What ships today is the stand-in
// StandInRewardedVideo: it behaves like the real service from the game's side (placements
// become ready a moment after start-up and again after every showing; a showing reports
// started, then finished with a result) without any network. With a window it shows a short
// full-screen "video", a countdown panel with a skip control; headless (or when told), the
// outcome is set by a test or by the TUMBLEFERN_REWARDED_VIDEO environment variable.
//
// Main thread only. Nothing here blocks: Show() returns at once, and every listener event
// is delivered later, from a timed routine between frames, never from inside a call made by
// the game.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// How a showing ended.
enum class VideoResult { Failed, Skipped, Completed };

// Receives the service's events. Override the ones you need.
class RewardedVideoListener {
 public:
  virtual ~RewardedVideoListener() = default;
  // The placement can be shown now.
  virtual void OnVideoReady(const std::string& placementId) {}
  virtual void OnVideoStarted(const std::string& placementId) {}
  virtual void OnVideoFinished(const std::string& placementId, VideoResult result) {}
  // Something went wrong in the service (bad start-up, a showing that could not start).
  virtual void OnVideoError(const std::string& message) {}
};

class RewardedVideoService {
 public:
  virtual ~RewardedVideoService() = default;
  // Starts the service. The placements load afterwards; each reports ready when loaded.
  // A second call does nothing.
  virtual void Initialize(const std::string& gameId, bool testMode) = 0;
  virtual bool IsInitialized() const = 0;
  // Whether Show(placementId) would play a video now.
  virtual bool IsReady(const std::string& placementId) const = 0;
  // Asks for a video. Returns at once; the outcome arrives through the listeners (a placement
  // that is not ready finishes Failed, after an error event).
  virtual void Show(const std::string& placementId) = 0;
  // Listeners are not owned; remove one before it is destroyed. Adding one twice adds it once.
  virtual void AddListener(RewardedVideoListener* listener) = 0;
  virtual void RemoveListener(RewardedVideoListener* listener) = 0;
};

// What the stand-in does when a video is asked for.
enum class VideoOutcome {
  Watch,       // shows the countdown panel: Completed when it runs out, Skipped on the skip control
  Completed,   // shows the panel for its length, then reports Completed
  Skipped,     // shows the panel for a moment, then reports Skipped
  Failed,      // reports Failed at once, without a video
  NeverReady,  // placements never load; a showing fails
};

// Reads "watch", "completed", "skipped", "failed" or "never-ready"; nothing for anything else.
std::optional<VideoOutcome> ParseVideoOutcome(const std::string& text);

struct StandInOptions {
  // The placements the service offers.
  std::vector<std::string> placements{"rewardedVideo"};
  // Nothing set: Watch with a window, Completed headless.
  std::optional<VideoOutcome> outcome;
  // Seconds (real time) from start-up, and from the end of a showing, until a placement is ready.
  double loadSeconds = 1.0;
  // Length of the countdown "video" in seconds (real time, so a paused game does not stop it).
  int videoSeconds = 5;
  // How long a scripted Skipped outcome lets the panel stand before skipping.
  double skipAfterSeconds = 1.0;
};

class StandInRewardedVideo : public RewardedVideoService {
 public:
  explicit StandInRewardedVideo(StandInOptions options = {});
  ~StandInRewardedVideo() override;

  void Initialize(const std::string& gameId, bool testMode) override;
  bool IsInitialized() const override;
  bool IsReady(const std::string& placementId) const override;
  void Show(const std::string& placementId) override;
  void AddListener(RewardedVideoListener* listener) override;
  void RemoveListener(RewardedVideoListener* listener) override;

  // Changes what the next showing does. NeverReady also unloads the placements now; leaving
  // NeverReady loads them again.
  void SetOutcome(VideoOutcome outcome);
  // What it was started with.
  const std::string& gameId() const;
  bool testMode() const;
  // A video is on screen (from Show until its finished event is queued).
  bool IsShowing() const;
  // Presses the skip control of the video on screen; false when none is shown.
  bool Skip();

  // Names of the panel's objects, so tests and tools can find them in the world.
  static constexpr const char* kPanelName = "RewardedVideoPanel";
  static constexpr const char* kCountdownPath = "RewardedVideoPanel/Countdown";
  static constexpr const char* kSkipPath = "RewardedVideoPanel/Skip";

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The service the game uses. Until the app installs another, a stand-in built from the
// settings: placement "RewardedVideoPlacement" (default "rewardedVideo") and the outcome from
// TUMBLEFERN_REWARDED_VIDEO when set.
RewardedVideoService& GetRewardedVideo();
// Installs a service; nullptr goes back to a fresh stand-in built from the settings.
void SetRewardedVideo(std::shared_ptr<RewardedVideoService> service);
// The stand-in built from the settings and environment, as GetRewardedVideo() starts with.
std::shared_ptr<StandInRewardedVideo> MakeStandInFromSettings();

}  // namespace platform
