// The home screen's costs: one refresh pass with everything it does (connectivity probe,
// tamper guard, day check, week texts, migration check, the save of the three records, the
// sync request, the leaderboard refresh), set against the floor of its save (three atomic
// writes, measured in the same run); and the time from the play tap to the first frame of
// the run once the game scene is loaded in the background.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>

#include "core/coordinator.h"
#include "core/save_store.h"
#include "desktop/renderers.h"
#include "engine/engine.h"
#include "frontend/home.h"
#include "gameplay/run_controller.h"
#include "tests/support/test_world.h"

namespace {

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A returning player's records saved in the world's data folder, and the game started up to
// the home screen's first frame. False when the home screen never showed.
bool StartOnHome(test_support::TestWorld& tw) {
  core::GeneralData player;
  player.GamesPlayed = 12;
  player.Highscore = 800;
  player.Hearts = 2300;
  core::SaveSystem::Save(player, core::CollectionNames::GeneralData);
  tw.Load("Start");
  bool home = tw.StepUntil([&] { return tw->activeScene() == "Home"; }, 600);
  tw.Step();
  return home && frontend::HomeManager::instance;
}

void BM_HomeRefreshPass(benchmark::State& state) {
  test_support::TestWorld tw;
  if (!StartOnHome(tw)) {
    state.SkipWithError("the home screen never showed");
    return;
  }
  frontend::HomeManager& home = *frontend::HomeManager::instance;
  core::GeneralManager& gm = *core::GeneralManager::instance;
  // The passes are driven from here, one per iteration; the scene's own timer stays out.
  home.StopAllRoutines();

  double pass = 0, cpu = 0, floor = 0, floorCpu = 0;
  for (auto _ : state) {
    double w0 = WallSeconds(), c0 = ThreadCpuSeconds();
    home.RefreshOnce();
    double c1 = ThreadCpuSeconds(), w1 = WallSeconds();
    pass += w1 - w0;
    cpu += c1 - c0;

    state.PauseTiming();
    double f0 = WallSeconds(), fc0 = ThreadCpuSeconds();
    core::SaveSystem::SaveAll(gm.data, gm.cache, gm.tournament);
    floorCpu += ThreadCpuSeconds() - fc0;
    floor += WallSeconds() - f0;
    tw.Step();  // the routines the pass started (probe, leaderboards) end
    state.ResumeTiming();
  }
  double n = static_cast<double>(state.iterations());
  state.counters["pass_ms"] = pass / n * 1e3;
  state.counters["cpu_ms"] = cpu / n * 1e3;
  state.counters["disk_floor_ms"] = floor / n * 1e3;
  // The pass's own work: its CPU time less what the same save costs the CPU on its own.
  state.counters["cpu_without_save_ms"] = (cpu - floorCpu) / n * 1e3;
  state.counters["ratio_to_floor"] = floor > 0 ? pass / floor : 0;
  core::SetSaveAllDataHook({});
}
BENCHMARK(BM_HomeRefreshPass)->Unit(benchmark::kMillisecond);

// Argument 1 draws every frame with the window's painter (offscreen); 0 is headless.
void BM_HomeToGame(benchmark::State& state) {
  test_support::TestWorld tw;
  if (state.range(0) == 1) desktop::InstallOffscreenRenderer(tw.world());
  if (!StartOnHome(tw)) {
    state.SkipWithError("the home screen never showed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (tw->activeScene() != "Home") {
      tw->LoadScene("Home");
      tw.StepUntil([&] { return tw->activeScene() == "Home"; }, 10);
    }
    bool loaded = tw.StepUntil(
        [&] {
          auto* home = frontend::HomeManager::instance.get();
          return home && home->PendingLoad() && home->PendingLoad()->progress >= 0.9f;
        },
        60);
    if (!loaded) {
      state.SkipWithError("the game scene was never loaded in the background");
      break;
    }
    state.ResumeTiming();
    tw.Press("Canvas/Home/PlayButton");
    // The run's first frame: the frame in which its behaviours start.
    bool started = tw.StepUntil([&] { return tw->activeScene() == "Game" && gameplay::GameManager::instance; }, 10);
    tw.Step();
    if (!started) {
      state.SkipWithError("play did not lead to the run");
      break;
    }
  }
  core::SetSaveAllDataHook({});
}
BENCHMARK(BM_HomeToGame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
