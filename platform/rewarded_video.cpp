/*
 * Imitates a rewarded-video service with a timed full-screen panel inside the game. Calls such as
 * Initialize and Show change a shared State and queue events rather than calling listeners
 * directly. A Pump object in the current world advances that State once per frame with Tick, which
 * finishes loads and showings, and then hands out the queue with Deliver. A placement has to be
 * loaded before it can be shown, and loading starts only after Initialize succeeds. The service
 * itself is created from settings and environment at first use.
 */
#include "platform/rewarded_video.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>

#include "engine/engine.h"
#include "engine/settings.h"
#include "engine/widgets.h"

namespace platform {

namespace {

// The stand-in's own look: a dark full-screen sheet over the game, as a real video would be.
constexpr engine::Rect kScreen{0, 0, 1280, 720};
constexpr engine::Rect kTitleRect{340, 200, 600, 80};
constexpr engine::Rect kCountdownRect{540, 300, 200, 120};
constexpr engine::Rect kTestModeRect{340, 440, 600, 40};
constexpr engine::Rect kSkipRect{1060, 40, 180, 64};
constexpr engine::Color kSheetColor{10, 10, 14, 255};  // opaque: it covers the game as a video does
constexpr engine::Color kClear{0, 0, 0, 0};
constexpr engine::Color kSkipColor{70, 70, 80, 255};

constexpr const char* kOutcomeVariable = "TUMBLEFERN_REWARDED_VIDEO";
constexpr const char* kPlacementSetting = "RewardedVideoPlacement";
constexpr const char* kDefaultPlacement = "rewardedVideo";

// A listener call waiting to be made. The kind decides which fields count: result matters for
// Finished, message for Error, and placement for all but Error.
struct Event {
  enum class Kind { Ready, Started, Finished, Error };
  Kind kind;
  std::string placement;
  VideoResult result = VideoResult::Failed;
  std::string message;

  static Event Ready(std::string p) { return {Kind::Ready, std::move(p), VideoResult::Failed, ""}; }
  static Event Started(std::string p) { return {Kind::Started, std::move(p), VideoResult::Failed, ""}; }
  static Event Finished(std::string p, VideoResult r) { return {Kind::Finished, std::move(p), r, ""}; }
  static Event Error(std::string message) { return {Kind::Error, "", VideoResult::Failed, std::move(message)}; }
};

}  // namespace

// Held by shared_ptr so that the pump and the Skip button, which live in the world, can keep weak
// references and notice when the service is gone.
struct StandInRewardedVideo::State {
  StandInOptions options;
  // When empty, Show picks the outcome from whether there is a real renderer.
  std::optional<VideoOutcome> outcome;
  bool initialized = false;
  std::string gameId;
  bool testMode = false;

  std::map<std::string, double> loading;  // placement -> seconds left until it is ready
  std::set<std::string> ready;
  // Not owned: a listener has to be removed before it is destroyed, or Deliver would call a
  // dangling pointer.
  std::vector<RewardedVideoListener*> listeners;
  std::deque<Event> queue;

  // The showing on screen, if any.
  bool showing = false;
  std::string showingPlacement;
  VideoOutcome showingOutcome = VideoOutcome::Watch;
  double shownSeconds = 0;
  bool skipPressed = false;

  engine::Ref<engine::Object> pump;
  engine::Ref<engine::Object> panel;

  bool Knows(const std::string& placement) const {
    return std::find(options.placements.begin(), options.placements.end(), placement) != options.placements.end();
  }

  // Restarts the full wait if the placement is already loading. Taking it out of ready keeps it in
  // at most one of the two collections.
  void StartLoading(const std::string& placement) {
    if (!initialized || outcome == VideoOutcome::NeverReady || !Knows(placement)) return;
    ready.erase(placement);
    loading[placement] = options.loadSeconds;
  }

  void Push(Event e) { queue.push_back(std::move(e)); }

  // Loads advance even while a video is showing. With loadSeconds at 2 and frames of 0.5 seconds,
  // a placement becomes ready on the fourth frame, when the remainder reaches 0.
  void Tick(double dt) {
    for (auto it = loading.begin(); it != loading.end();) {
      it->second -= dt;
      if (it->second <= 0) {
        ready.insert(it->first);
        Push(Event::Ready(it->first));
        it = loading.erase(it);
      } else {
        ++it;
      }
    }
    if (!showing) return;
    shownSeconds += dt;
    RefreshCountdown();
    // A pressed Skip is tested first, so it counts as skipped even in the frame where the video
    // would have run out.
    if (skipPressed) {
      Finish(VideoResult::Skipped);
    } else if (showingOutcome == VideoOutcome::Skipped && shownSeconds >= options.skipAfterSeconds) {
      // This outcome ends by itself without a press; the other outcomes that reach the screen run
      // until videoSeconds.
      Finish(VideoResult::Skipped);
    } else if (shownSeconds >= options.videoSeconds) {
      Finish(VideoResult::Completed);
    }
  }

  void Finish(VideoResult result) {
    // Cleared before the event goes out, so a listener told of the end already finds the service
    // free to show another placement.
    showing = false;
    skipPressed = false;
    if (engine::Object* p = panel.get()) p->Destroy();
    panel.reset();
    Push(Event::Finished(showingPlacement, result));
    // A real service fetches the next video once one has been used.
    StartLoading(showingPlacement);
  }

  void Deliver() {
    while (!queue.empty()) {
      // Taken off the queue before the calls, because a listener may push further events; the loop
      // delivers those in the same pass, in order.
      Event e = std::move(queue.front());
      queue.pop_front();
      // A listener may add or remove listeners (a scene reload destroys the one listening).
      auto snapshot = listeners;
      for (RewardedVideoListener* l : snapshot) {
        // An earlier listener may have removed this one during the same event, and its pointer may
        // no longer be valid. One added meanwhile hears the next event first.
        if (std::find(listeners.begin(), listeners.end(), l) == listeners.end()) continue;
        // An exception from one listener is reported here so that the others still get the event.
        try {
          switch (e.kind) {
            case Event::Kind::Ready: l->OnVideoReady(e.placement); break;
            case Event::Kind::Started: l->OnVideoStarted(e.placement); break;
            case Event::Kind::Finished: l->OnVideoFinished(e.placement, e.result); break;
            case Event::Kind::Error: l->OnVideoError(e.message); break;
          }
        } catch (const std::exception& ex) {
          std::fprintf(stderr, "rewarded video listener failed: %s\n", ex.what());
        }
      }
    }
  }

  void RefreshCountdown() {
    engine::Object* p = panel.get();
    if (!p) return;
    if (engine::Object* c = p->Find("Countdown"); c && c->widget()) {
      // The last frame may overshoot the end, so the remainder is held at 0. Rounding up shows 5
      // for 4.2 seconds left, and 0 only once the time is used up.
      double left = std::max(0.0, options.videoSeconds - shownSeconds);
      c->widget()->text = std::to_string(static_cast<int>(std::ceil(left)));
    }
  }

  void EnsurePump(const std::shared_ptr<State>& self);
  void BuildPanel(const std::shared_ptr<State>& self);
};

namespace {

// Drives the stand-in from the frame loop: one step per frame, between frames, on the real
// (unscaled) frame time so that a paused game neither stops a video nor the loading.
class Pump : public engine::Behaviour {
 public:
  // Weak, so the pump left in the world does not keep the state alive after the service is
  // destroyed.
  std::weak_ptr<StandInRewardedVideo::State> state;

  void Awake() override { StartRoutine(Run()); }

 private:
  engine::Routine Run() {
    while (true) {
      co_await engine::NextFrame();
      // The shared pointer holds the state for the whole step, even if a listener destroys the
      // service during Deliver.
      auto s = state.lock();
      if (!s) {
        object().Destroy();
        co_return;
      }
      // Tick comes first, so an event it raises reaches the listeners in the same frame.
      s->Tick(object().world()->unscaledDeltaTime());
      s->Deliver();
    }
  }
};

std::unique_ptr<engine::Object> WidgetObject(const std::string& name, engine::WidgetKind kind, engine::Rect rect) {
  auto o = std::make_unique<engine::Object>(name);
  engine::Widget& w = o->AddWidget();
  w.kind = kind;
  w.rect = rect;
  return o;
}

}  // namespace

void StandInRewardedVideo::State::EnsurePump(const std::shared_ptr<State>& self) {
  engine::World* world = engine::World::Current();
  if (!world) return;  // events wait in the queue until there is a frame loop to deliver them
  // A live pump in the current world is reused, since a second one would advance time twice per
  // frame. After a change of world a new one is made.
  if (engine::Object* p = pump.get(); p && p->world() == world && !p->IsDestroyed()) return;
  auto root = std::make_unique<engine::Object>("RewardedVideoService");
  auto behaviour = std::make_unique<Pump>();
  behaviour->state = self;
  root->AddBehaviour(std::move(behaviour), "RewardedVideoPump");
  engine::Object& o = world->Adopt(std::move(root));
  // Without this a scene load would remove the pump, and loading, countdown and events would stop.
  world->KeepOnLoad(o);
  pump = o.ref();
}

void StandInRewardedVideo::State::BuildPanel(const std::shared_ptr<State>& self) {
  engine::World* world = engine::World::Current();
  if (!world) return;
  // The sheet is a child of a clear root: a window treats a coloured full-screen root as a
  // canvas that clicks go through, and a click must not reach the offer's controls beneath.
  auto root = WidgetObject(kPanelName, engine::WidgetKind::Panel, kScreen);
  root->widget()->color = kClear;
  auto sheet = WidgetObject("Sheet", engine::WidgetKind::Panel, kScreen);
  sheet->widget()->color = kSheetColor;
  root->AddChild(std::move(sheet));

  auto title = WidgetObject("Title", engine::WidgetKind::Text, kTitleRect);
  title->widget()->text = "Your reward is on its way";
  title->widget()->fontSize = 40;
  root->AddChild(std::move(title));

  auto countdown = WidgetObject("Countdown", engine::WidgetKind::Text, kCountdownRect);
  countdown->widget()->fontSize = 96;
  countdown->widget()->text = std::to_string(options.videoSeconds);
  root->AddChild(std::move(countdown));

  if (testMode) {
    auto label = WidgetObject("TestMode", engine::WidgetKind::Text, kTestModeRect);
    label->widget()->text = "Test mode";
    label->widget()->fontSize = 24;
    root->AddChild(std::move(label));
  }

  auto skip = WidgetObject("Skip", engine::WidgetKind::Button, kSkipRect);
  skip->widget()->text = "Skip";
  skip->widget()->color = kSkipColor;
  std::weak_ptr<State> weak = self;
  // The press only sets a flag. Tick destroys the panel later, so the button is not torn down
  // inside its own click handler.
  skip->widget()->listeners.push_back([weak] {
    if (auto s = weak.lock(); s && s->showing) s->skipPressed = true;
  });
  root->AddChild(std::move(skip));

  // A root of its own, added last, so it is drawn over the whole scene; kept if the scene
  // changes underneath, as a real video would stay on screen.
  engine::Object& o = world->Adopt(std::move(root));
  world->KeepOnLoad(o);
  panel = o.ref();
}

// Matches the exact lower-case words; anything else gives an empty result, which
// MakeStandInFromSettings turns into an exception.
std::optional<VideoOutcome> ParseVideoOutcome(const std::string& text) {
  if (text == "watch") return VideoOutcome::Watch;
  if (text == "completed") return VideoOutcome::Completed;
  if (text == "skipped") return VideoOutcome::Skipped;
  if (text == "failed") return VideoOutcome::Failed;
  if (text == "never-ready") return VideoOutcome::NeverReady;
  return std::nullopt;
}

StandInRewardedVideo::StandInRewardedVideo(StandInOptions options) : state_(std::make_shared<State>()) {
  // Copied out before the next line moves from options.
  state_->outcome = options.outcome;
  state_->options = std::move(options);
}

StandInRewardedVideo::~StandInRewardedVideo() {
  if (engine::Object* p = state_->panel.get()) p->Destroy();
  if (engine::Object* p = state_->pump.get()) p->Destroy();
}

void StandInRewardedVideo::Initialize(const std::string& gameId, bool testMode) {
  State& s = *state_;
  // Done before the checks, so that even the error for an empty identifier has a pump to deliver
  // it.
  s.EnsurePump(state_);
  // A repeated call keeps the first identifier and test mode. After a failed start this is still
  // false, so a later call can succeed.
  if (s.initialized) return;
  if (gameId.empty()) {
    s.Push(Event::Error("the rewarded-video service cannot start: the game identifier is empty"));
    return;
  }
  // Has to be set before the loop below, because StartLoading does nothing on a service that is
  // not initialized.
  s.initialized = true;
  s.gameId = gameId;
  s.testMode = testMode;
  for (const auto& p : s.options.placements) s.StartLoading(p);
}

bool StandInRewardedVideo::IsInitialized() const { return state_->initialized; }

// While a video is on screen the answer is false for all placements, including those already
// loaded.
bool StandInRewardedVideo::IsReady(const std::string& placementId) const {
  return !state_->showing && state_->ready.count(placementId) > 0;
}

void StandInRewardedVideo::Show(const std::string& placementId) {
  State& s = *state_;
  s.EnsurePump(state_);
  if (s.showing) {
    // Only an error is raised here. A Finished event might be taken for the end of the video now
    // on screen, which may have the same placement.
    s.Push(Event::Error("placement \"" + placementId + "\" cannot be shown: a video is already showing"));
    return;
  }
  if (!s.initialized || !s.ready.count(placementId)) {
    std::string why = !s.initialized ? "the service has not been started" : "it is not ready";
    s.Push(Event::Error("placement \"" + placementId + "\" cannot be shown: " + why));
    s.Push(Event::Finished(placementId, VideoResult::Failed));
    return;
  }
  // A showing uses up the loaded video; StartLoading fetches the next one after it finishes or
  // fails.
  s.ready.erase(placementId);
  VideoOutcome outcome = s.outcome.value_or(VideoOutcome::Watch);
  if (!s.outcome) {
    engine::World* world = engine::World::Current();
    // With no world or a null renderer nobody can watch or press Skip, so the outcome is
    // Completed.
    bool headless = !world || dynamic_cast<engine::NullRenderer*>(&world->renderer()) != nullptr;
    outcome = headless ? VideoOutcome::Completed : VideoOutcome::Watch;
  }
  // A failed showing puts up no panel and raises no Started event, just Finished with Failed.
  if (outcome == VideoOutcome::Failed) {
    s.Push(Event::Finished(placementId, VideoResult::Failed));
    s.StartLoading(placementId);
    return;
  }
  s.showing = true;
  s.showingPlacement = placementId;
  s.showingOutcome = outcome;
  s.shownSeconds = 0;
  s.skipPressed = false;
  s.BuildPanel(state_);
  s.Push(Event::Started(placementId));
}

void StandInRewardedVideo::AddListener(RewardedVideoListener* listener) {
  state_->EnsurePump(state_);
  auto& ls = state_->listeners;
  // Null and repeated listeners are ignored, so a listener added twice still gets each event once.
  if (listener && std::find(ls.begin(), ls.end(), listener) == ls.end()) ls.push_back(listener);
}

void StandInRewardedVideo::RemoveListener(RewardedVideoListener* listener) { std::erase(state_->listeners, listener); }

void StandInRewardedVideo::SetOutcome(VideoOutcome outcome) {
  State& s = *state_;
  // Read before the outcome is overwritten. Loading restarts only when leaving never-ready; other
  // changes keep loaded placements. A video on screen keeps the outcome it was shown with.
  bool wasNever = s.outcome == VideoOutcome::NeverReady;
  s.outcome = outcome;
  if (outcome == VideoOutcome::NeverReady) {
    s.ready.clear();
    s.loading.clear();
  } else if (wasNever) {
    for (const auto& p : s.options.placements) s.StartLoading(p);
  }
}

const std::string& StandInRewardedVideo::gameId() const { return state_->gameId; }
bool StandInRewardedVideo::testMode() const { return state_->testMode; }
bool StandInRewardedVideo::IsShowing() const { return state_->showing; }

// Goes through the button's own listener, as a player's click would, so the video ends at the next
// Tick and not inside this call.
bool StandInRewardedVideo::Skip() {
  engine::Object* p = state_->panel.get();
  engine::Object* skip = p ? p->Find("Skip") : nullptr;
  if (!state_->showing || !skip || !skip->widget()) return false;
  skip->widget()->Press();
  return true;
}

// --- the service in use ---------------------------------------------------------------------

std::shared_ptr<StandInRewardedVideo> MakeStandInFromSettings() {
  StandInOptions options;
  const auto& settings = engine::Settings();
  if (auto it = settings.find(kPlacementSetting); it != settings.end()) {
    if (!it->is_string() || it->get<std::string>().empty())
      throw std::runtime_error(std::string("setting \"") + kPlacementSetting +
                               "\" in assets/settings.json must be a placement name");
    options.placements = {it->get<std::string>()};
  } else {
    options.placements = {kDefaultPlacement};
  }
  // An empty variable counts as unset, but an unknown word is an error, so a typing mistake does
  // not silently fall back to the default behaviour.
  if (const char* env = std::getenv(kOutcomeVariable); env && *env) {
    options.outcome = ParseVideoOutcome(env);
    if (!options.outcome)
      throw std::invalid_argument(std::string(kOutcomeVariable) + "=\"" + env +
                                  "\" is not one of watch, completed, skipped, failed, never-ready");
  }
  return std::make_shared<StandInRewardedVideo>(std::move(options));
}

namespace {
std::shared_ptr<RewardedVideoService>& Slot() {
  static std::shared_ptr<RewardedVideoService> service;
  return service;
}
}  // namespace

RewardedVideoService& GetRewardedVideo() {
  auto& s = Slot();
  // Built on first use. If the settings or the variable are wrong this throws and the slot stays
  // empty, so the next call tries again.
  if (!s) s = MakeStandInFromSettings();
  return *s;
}

void SetRewardedVideo(std::shared_ptr<RewardedVideoService> service) { Slot() = std::move(service); }

}  // namespace platform
