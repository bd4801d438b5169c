/*
 * Drives the revival offer of a run: a bar that counts down the time left to accept, and a button
 * that shows a rewarded video. The bar takes its starting value from the GameManager and lowers it
 * every frame. The button registers with the video service in Start, tells the GameManager when a
 * video begins, and passes the outcome back to it when the service reports one.
 */
#include "gameplay/revival.h"

#include <stdexcept>

#include "engine/engine.h"
#include "engine/scene.h"
#include "engine/settings.h"
#include "gameplay/run_controller.h"

namespace gameplay {

namespace {

constexpr const char* kDefaultPlacement = "rewardedVideo";
constexpr const char* kPlacementSetting = "RewardedVideoPlacement";

const bool registeredBar =
    engine::RegisterBehaviour<RevivalBar>("RevivalBar", [](auto& t) { t.Field("slider", &RevivalBar::slider); });

const bool registeredAdsButton = engine::RegisterBehaviour<RewardedAdsButton>(
    "RewardedAdsButton", [](auto& t) { t.Field("RewardedVideoId", &RewardedAdsButton::RewardedVideoId); });

}  // namespace

// --- RevivalBar -----------------------------------------------------------------------------

void RevivalBar::SetCurrentValue(float value) {
  currentValue = value;
  if (engine::Widget* s = slider.get()) s->SetValue(value);
}

void RevivalBar::Start() {
  // A slider set through the registered field wins; otherwise the widget on the bar's own object
  // is used.
  if (!slider && object().widget()) slider = engine::Ref<engine::Widget>(object().widget(), object().life());
  if (GameManager* gm = GameManager::instance.get()) SetCurrentValue(gm->RevivalTime);
}

// Counts down in seconds: from 5, a frame of 0.02 leaves 4.98.
void RevivalBar::Update() { SetCurrentValue(currentValue - engine::Time::deltaTime()); }

// --- RewardedAdsButton ----------------------------------------------------------------------

RewardedAdsButton::RewardedAdsButton() : RewardedVideoId(kDefaultPlacement) {
  const auto& settings = engine::Settings();
  if (auto it = settings.find(kPlacementSetting); it != settings.end() && it->is_string())
    RewardedVideoId = it->get<std::string>();
}

void RewardedAdsButton::Start() {
  engine::Widget* w = object().widget();
  if (!w || w->kind != engine::WidgetKind::Button)
    throw std::runtime_error("RewardedAdsButton on '" + object().Path() + "' needs a button on the same object");
  myButton = engine::Ref<engine::Widget>(w, object().life());
  auto& service = platform::GetRewardedVideo();
  w->interactable = service.IsReady(RewardedVideoId);
  // The widget's listener holds a reference instead of this, so a press after the behaviour is
  // gone does nothing.
  auto self = RefTo(this);
  w->listeners.push_back([self] {
    if (RewardedAdsButton* b = self.get()) b->ShowAd();
  });
  service.AddListener(this);
  listening = true;
}

void RewardedAdsButton::OnDestroy() {
  // Start sets listening last, so a Start that threw leaves nothing to remove.
  if (listening) platform::GetRewardedVideo().RemoveListener(this);
  listening = false;
}

void RewardedAdsButton::ShowAd() {
  GameManager* gm = GameManager::instance.get();
  if (!gm) throw std::logic_error("the video control was pressed without a run controller in the scene");
  gm->ReviveByAdStart();
  auto& service = platform::GetRewardedVideo();
  // Set before Show, as is the controller's start call, so that a result reported from inside Show
  // would still be accepted and in order.
  awaitingVideo = true;
  service.Show(RewardedVideoId);
  // The placement is used up; the control comes back when the service has the next one.
  if (engine::Widget* b = myButton.get()) b->interactable = service.IsReady(RewardedVideoId);
}

void RewardedAdsButton::OnVideoReady(const std::string& placementId) {
  if (placementId != RewardedVideoId) return;
  if (engine::Widget* b = myButton.get()) b->interactable = true;
}

void RewardedAdsButton::OnVideoFinished(const std::string&, platform::VideoResult result) {
  // The placement id is ignored; this flag alone ties a result to this button's video, and a
  // repeated result is dropped.
  if (!awaitingVideo) return;
  awaitingVideo = false;
  GameManager* gm = GameManager::instance.get();
  if (!gm) return;
  // Every result except Failed counts as finished.
  if (result == platform::VideoResult::Failed)
    gm->ReviveByAdvFailed();
  else
    gm->ReviveByAdFinished();
}

}  // namespace gameplay
