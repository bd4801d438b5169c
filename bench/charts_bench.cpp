// The charts screen's redraw: the home screen's refresh pass ends in one every 2 seconds.
#include <benchmark/benchmark.h>

#include "core/coordinator.h"
#include "core/save_store.h"
#include "engine/settings.h"
#include "frontend/home.h"
#include "meta/charts.h"
#include "tests/support/test_world.h"

namespace {

// A weekly board of 100 rows (and a full all-time board) drawn into the Home scene's objects,
// from the cached copy on disk, as ChartsManager::Init does it.
void BM_ChartsRedraw(benchmark::State& state) {
  test_support::TestWorld tw;
  meta::ChartsData charts;
  charts.CreatedOn = engine::GetClock().UtcNow();
  for (int i = 0; i < 100; ++i) {
    charts.ScoreWeek.push_back({"runner" + std::to_string(i + 1), 5000 - i, 24});
    charts.ScoreBest.push_back({"champion" + std::to_string(i + 1), 9000 - i, 20});
  }
  meta::SaveCharts(charts);
  core::GeneralData player;
  player.GamesPlayed = 1;
  core::SaveSystem::Save(player, core::CollectionNames::GeneralData);
  tw.Load("Start");
  if (!tw.StepUntil([&] { return tw->activeScene() == "Home"; }, 600) || !meta::ChartsManager::instance) {
    state.SkipWithError("the start scene never handed over to Home");
    return;
  }
  tw.Step();
  frontend::HomeUIManager::instance->ShowCharts();  // the open panel, with its list
  tw.Step();
  meta::ChartsManager& screen = *meta::ChartsManager::instance;
  screen.Init();
  for (auto _ : state) screen.Init();
  state.counters["rows"] = meta::PopulateCharts::instance ? meta::PopulateCharts::instance->RowsShown() : 0;
}
BENCHMARK(BM_ChartsRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
