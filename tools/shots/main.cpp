// tumblefern-panel-shots: opens the game in a real window, brings it to one panel with the
// records and account state that panel needs, and writes the window's picture as a PNG.
// Meant for a look at the panels under a virtual display (scripts/panel-shots); nothing here
// reaches a network: the backend answers nothing and the account service is a local stand-in.
//
//   tumblefern-panel-shots --list
//   tumblefern-panel-shots PANEL OUT.png [LANGUAGE 0-8]
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/coordinator.h"
#include "core/records.h"
#include "core/save_store.h"
#include "core/services.h"
#include "core/tamper_guard.h"
#include "desktop/window.h"
#include "engine/engine.h"
#include "frontend/home.h"
#include "gameplay/game_display.h"
#include "gameplay/run_controller.h"
#include "platform/http.h"

namespace {

// An account that is signed in from the start and signs out when asked.
struct LocalAccounts : core::AccountService {
  // Reset by SignOut; main fills it before the start when the panel wants a signed-in player.
  std::optional<core::AccountUser> current;
  // Keyed by subscription id, so handlers are called in the order they subscribed.
  std::map<int, core::AuthStateHandler> handlers;
  int nextId = 0;
  // The task is already complete when it is returned, so a caller has nothing to wait for.
  engine::Task<void> CheckAndFixDependencies() override {
    engine::TaskSource<void> s;
    s.SetResult();
    return s.GetTask();
  }
  std::optional<core::AccountUser> CurrentUser() const override { return current; }
  void SignOut() override {
    current.reset();
    // The user is cleared first, so a handler that asks CurrentUser gets none. The loop runs over
    // a copy because a handler may subscribe or unsubscribe while it is called, and erasing its
    // own entry would invalidate the iterator.
    auto copy = handlers;
    for (auto& [id, h] : copy) h(this, {});
  }
  // Ids count up from 0 and are not reused after an unsubscribe. The handler is only stored here:
  // it is not told the current state, which has to be read from CurrentUser.
  int SubscribeStateChanged(core::AuthStateHandler h) override {
    handlers[nextId] = std::move(h);
    return nextId++;
  }
  void UnsubscribeStateChanged(int id) override { handlers.erase(id); }
};

// No network: every request fails at once.
struct NoNetwork : platform::HttpClient {
  // The completion runs inside Send, before it returns, with an empty response and the error as an
  // exception pointer. An empty completion is skipped.
  void Send(platform::HttpRequest, Completion done) override {
    if (done) done({}, std::make_exception_ptr(platform::HttpError("no network")));
  }
};

// These three dereference the instance unchecked, so a step may use them only after a wait: OnHome
// checks for the HomeUIManager and IntoARun for the GameManager.
core::GeneralManager& Coordinator() { return *core::GeneralManager::instance; }
frontend::HomeUIManager& Ui() { return *frontend::HomeUIManager::instance; }
gameplay::GameManager& Run() { return *gameplay::GameManager::instance; }

// One step of the way to a panel: true once it is done (it may wait for a condition).
using Step = std::function<bool(engine::World&)>;

struct Panel {
  std::string name;
  // Adjusts the saved records before the game starts; may be empty, and then the defaults stay.
  std::function<void(core::GeneralData&)> records;
  bool signedIn = false;
  // Run in order, each called once a frame until it returns true.
  std::vector<Step> steps;
};

// Wraps an action as a step that is done at its first call, so the action runs once.
Step Do(std::function<void()> f) {
  return [f = std::move(f)](engine::World&) {
    f();
    return true;
  };
}
// Changes nothing, only polls: the scene's name alone is not enough, as the steps that follow call
// into the HomeUIManager.
Step OnHome() {
  return [](engine::World& w) { return w.activeScene() == "Home" && frontend::HomeUIManager::instance; };
}
// A missing control is reported on stderr, but the step still counts as done and the picture is
// taken.
Step Press(std::string path) {
  return [path = std::move(path)](engine::World& w) {
    if (!w.Press(path)) std::fprintf(stderr, "panel-shots: no control %s\n", path.c_str());
    return true;
  };
}
// From Home into a run, past the start.
std::vector<Step> IntoARun() {
  // The last step lets the run play on: its counter passes 90 at the 91st call, about 1.5 s at 60
  // frames a second. The counter lives in the lambda, so each copy of the steps has its own,
  // starting at 0.
  return {OnHome(), Do([] { frontend::HomeManager::instance->Play(); }),
          [](engine::World& w) { return w.activeScene() == "Game" && gameplay::GameManager::instance && w.time() > 0; },
          [n = 0](engine::World&) mutable { return ++n > 90; }};
}
std::vector<Step> Join(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Building the list only stores lambdas; nothing in them touches the game until main calls them,
// so it can be made before there is a world.
std::vector<Panel> Panels() {
  auto named = [](core::GeneralData& d) {
    d.Username = "Fern";
    d.Hearts = 4210;
    d.Leafs = 75;
    d.Highscore = 1520;
  };
  return {
      {"logout-question", named, true, {OnHome(), Do([] {
                                          // Set before AskLogout, and the only difference from the
                                          // offline panel below.
                                          Coordinator().IsOnline = true;
                                          Ui().ShowSettings();
                                          Ui().ShowProfile();
                                          Ui().AskLogout();
                                        })}},
      {"logout-question-offline", named, true, {OnHome(), Do([] {
                                                  Coordinator().IsOnline = false;
                                                  Ui().ShowSettings();
                                                  Ui().ShowProfile();
                                                  Ui().AskLogout();
                                                })}},
      // An account still waiting for its name (the start signs out one saved that way).
      {"username-form", named, true, {OnHome(), Do([] {
                                        // Clears the name in the running game's data, after the
                                        // start has loaded the saved one.
                                        Coordinator().data.Username = "";
                                        Ui().ShowSettings();
                                        Ui().ShowProfile();
                                      })}},
      {"home", named, true, {OnHome()}},
      {"profile", named, true, {OnHome(), Do([] {
                                  Ui().ShowSettings();
                                  Ui().ShowProfile();
                                })}},
      {"charts-signed-out", {}, false, {OnHome(), Do([] { Ui().ShowCharts(); })}},
      {"register-from-join-now",
       {},
       false,
       {OnHome(), Do([] { Ui().ShowTournaments(); }),
        Press("Canvas/Tournaments/Board/MainPanel/RegisterPanel/JoinNow")}},
      {"register-from-charts",
       {},
       false,
       {OnHome(), Do([] { Ui().ShowCharts(); }), Press("Canvas/Charts/Board/RegisterTo")}},
      {"settings", named, true, {OnHome(), Do([] { Ui().ShowSettings(); })}},
      {"shop", [](core::GeneralData& d) { d.Hearts = 1800; }, false, {OnHome(), Do([] { Ui().ShowShop(); })}},
      {"playing", {}, false, IntoARun()},
      {"pause", {}, false, Join(IntoARun(), {Do([] { Run().Pause(); })})},
      {"results-new-best", [](core::GeneralData& d) { d.Highscore = 5; }, false, Join(IntoARun(), {Do([] {
                                                                                        // Forty calls of Scored against a saved best of 5.
                                                                                        // CanRevive is cleared before PlayerDied, so that it
                                                                                        // is already off when the death is handled.
                                                                                        for (int i = 0; i < 40; ++i)
                                                                                          Run().Scored();
                                                                                        Run().CanRevive = false;
                                                                                        Run().PlayerDied();
                                                                                      })})},
      {"fall-not-counted", {}, false, Join(IntoARun(), {Do([] {
                                             Run().CanRevive = false;
                                             Run().InvalidGame = true;
                                             Run().PlayerDied();
                                           })})},
      {"revival-cannot-pay", [](core::GeneralData& d) { d.Leafs = 0; }, false, Join(IntoARun(), {Do([] {
                                                                                      // The run's own count is set to zero besides the
                                                                                      // saved one. CanRevive is left as it is, unlike in
                                                                                      // the two panels above.
                                                                                      Run().Leafes = 0;
                                                                                      Run().PlayerDied();
                                                                                    })})},
      {"tournament-results",
       [](core::GeneralData& d) {
         d.Username = "Fern";
         d.Highscore = 709;
       },
       true, Join(IntoARun(), {Do([] {
                    // The tournament state is put in place before the board is shown, and the
                    // board is opened directly, without PlayerDied. Its 320 lies below both the
                    // tournament's 400 and the saved 709.
                    Coordinator().IsTournament = true;
                    Coordinator().tournament.Highscore = 400;
                    gameplay::GameUIManager::instance->ShowGameOver(320, 12, 4);
                  })})},
  };
}

// A language by its number (0 English ... 8 Arabic, the records' order).
core::Language LanguageNumbered(const std::string& number) {
  // Text without a number makes stoi throw; like the range error below, that ends in main's catch
  // with exit code 1. The range is checked before the cast, which would accept any number.
  int n = std::stoi(number);
  if (n < 0 || n > 8) throw std::invalid_argument("no language numbered " + number);
  return static_cast<core::Language>(n);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::vector<Panel> panels = Panels();
  if (args.size() == 1 && args[0] == "--list") {
    for (const Panel& p : panels) std::printf("%s\n", p.name.c_str());
    return 0;
  }
  if (args.size() < 2 || args.size() > 3) {
    std::fprintf(stderr, "usage: tumblefern-panel-shots --list | PANEL OUT.png [LANGUAGE 0-8]\n");
    return 2;
  }
  // Points into panels, which is const and lives as long as main, so the pointer stays valid.
  const Panel* panel = nullptr;
  for (const Panel& p : panels)
    if (p.name == args[0]) panel = &p;
  if (!panel) {
    std::fprintf(stderr, "panel-shots: no panel called %s (--list names them)\n", args[0].c_str());
    return 2;
  }
  try {
    namespace fs = std::filesystem;
    // The process id keeps runs side by side apart, and remove_all clears what an earlier process
    // with the same id left. The override has to come before the Save below, so that the records
    // go to this directory.
    const fs::path dir = fs::temp_directory_path() / ("tumblefern-shots-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    engine::Paths::Override(dir);

    core::GeneralData player;
    player.GamesPlayed = 1;
    if (args.size() == 3) player.Language = LanguageNumbered(args[2]);
    if (panel->records) panel->records(player);
    // The seal is computed from the counters, so it must follow the panel's records function: with
    // Highscore or Leafs changed afterwards, it would belong to the old values.
    player.Guard =
        core::SealCounters(player.Highscore, player.WeeklyHighscore, player.Hearts, player.Leafs, player.PlayerId);
    core::SaveSystem::Save(player, core::CollectionNames::GeneralData);

    // The client and the accounts are installed before the setup below loads the Start scene, so
    // the game finds them from its first frame.
    platform::SetHttpClient(std::make_shared<NoNetwork>());
    auto accounts = std::make_shared<LocalAccounts>();
    if (panel->signedIn) accounts->current = core::AccountUser{"7", "fern@label.com"};
    core::Services::SetAccounts(accounts);

    engine::World world;
    // The step lambda holds these by reference, and next is read again once the window has closed.
    size_t next = 0;
    int frames = 0;
    int settle = 40;  // frames drawn after the last step, so that the panel's entrance is over
    desktop::RunOptions ro;
    ro.screenshot = args[1];
    ro.setup = [](engine::World& w) { w.LoadSceneNow("Start"); };
    // Each call advances the game by a fixed 1/60 s, whatever the real time, then tries at most
    // one step. All steps together share 3600 frames, a minute of game time; at the last of them
    // the lambda returns false. Once the steps are done, settle counts 40 down to 0, giving true
    // 39 times and then false.
    ro.step = [&](engine::World& w) {
      w.Frame(1.0 / 60);
      if (next < panel->steps.size()) {
        if (panel->steps[next](w)) ++next;
        return ++frames < 60 * 60;
      }
      return --settle > 0;
    };
    int code = desktop::RunWindowed(world, ro);
    // Tells a finished way from one cut short by the frame limit; the latter exits with 1 whatever
    // the window returned. The step printed counts from 0, so 0 is the wait for Home.
    const bool reached = next == panel->steps.size();
    fs::remove_all(dir);
    if (!reached) {
      std::fprintf(stderr, "panel-shots: %s: step %zu never came\n", panel->name.c_str(), next);
      return 1;
    }
    return code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "panel-shots: %s\n", e.what());
    return 1;
  }
}
