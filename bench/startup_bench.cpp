// The whole startup, headless and offline: from an empty data folder, through the start
// scene's coordinator (records created and written, first scene chosen and loaded in the
// background), to the first scene's activation. Until the game has its own Game scene, the
// small one of tests/fixtures/startup stands in for it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>

#include "core/coordinator.h"
#include "core/records.h"
#include "engine/engine.h"
#include "tests/core/startup_assets.h"
#include "tests/support/test_world.h"

namespace {

namespace fs = std::filesystem;

bool RealGameSceneExists() { return fs::exists(fs::path(TF_SOURCE_DIR) / "assets" / "scenes" / "Game.json"); }

void BM_Startup(benchmark::State& state) {
  const bool real = RealGameSceneExists();
  fs::path assets = real ? fs::path() : startup_tests::MakeStartupAssets();
  for (auto _ : state) {
    state.PauseTiming();
    {
      test_support::TestWorld tw;  // a fresh, empty data folder
      if (!real) tw.UseAssets(assets);
      state.ResumeTiming();
      tw.Load("Start");
      bool shown = tw.StepUntil([&] { return tw->activeScene() == "Game"; }, 600);
      state.PauseTiming();
      if (!shown) {
        state.SkipWithError("the first scene was never activated");
        break;
      }
      core::SetSaveAllDataHook({});
    }
    state.ResumeTiming();
  }
  state.SetLabel(real ? "assets/scenes/Game.json" : "fixture Game scene");
  std::error_code ec;
  if (!assets.empty()) fs::remove_all(assets, ec);
}
BENCHMARK(BM_Startup)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
