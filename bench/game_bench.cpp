// One headless frame of a running game: the Game scene with its character running over the
// streamed segments, four of them alive with their hearts, leaves, enemies and obstacles.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/coordinator.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "gameplay/character.h"
#include "gameplay/level_streamer.h"
#include "gameplay/run_controller.h"
#include "tests/support/test_world.h"

namespace {

using gameplay::GameManager;
using gameplay::LevelsManager;

// Two segments whose hard forms hold neither pits nor steps, so that a character under a
// lasting Star runs for ever: it passes the enemies and smashes the crates, and nothing blocks
// it. The hard forms are the fullest ones a run meets for minutes.
constexpr const char* kPitlessLevels[] = {"Level01Meadow", "Level03Critters"};
constexpr const char* kBenchForm = "Hard";
constexpr int kLastingStar = 1'000'000;  // seconds
// These segments are shorter than most, so they are kept a little longer than the scene keeps
// them, for four of them to be alive at a time.
constexpr float kBenchLifeSpan = 22;

// Counts the live segments, keeping each new one alive for kBenchLifeSpan.
size_t LiveSegments(engine::World& w) {
  size_t n = 0;
  for (auto& root : w.roots())
    for (const char* name : kPitlessLevels)
      if (root->name == name) {
        ++n;
        if (auto* a = root->GetBehaviour<gameplay::AutoDestroy>()) a->LifeSpan = kBenchLifeSpan;
      }
  return n;
}

void BM_GameFrame(benchmark::State& state) {
  test_support::TestWorld tw(7);
  // The coordinator's records without its startup (its object stays out of the world).
  auto holder = std::make_unique<engine::Object>("GeneralManager");
  auto& coordinator = holder->AddBehaviour(std::make_unique<core::GeneralManager>(), "GeneralManager");
  core::GeneralManager::instance = coordinator.RefTo(&coordinator);

  tw.Load("Game");
  LevelsManager& streamer = *LevelsManager::instance;  // before it starts and places the first
  streamer.Levels.clear();
  for (const char* name : kPitlessLevels) streamer.Levels.push_back(engine::LoadTemplate(name));
  streamer.ForcedForm = kBenchForm;
  streamer.PowerUps = {engine::LoadTemplate("PowerUpStar")};
  tw.Step(1);
  GameManager& run = *GameManager::instance;
  run.StarTime = kLastingStar;
  run.StarFound();
  for (int i = 0; i < 60 * 60; ++i) {  // until segments come and go at their steady pace
    tw.Step(1);
    LiveSegments(tw.world());
  }
  if (run.GameOver) state.SkipWithError("the character died while warming up");

  size_t objects = 0, segments = 0, frames = 0;
  for (auto _ : state) {
    tw.Step(1);
    state.PauseTiming();
    objects += tw->objectCount();
    segments += LiveSegments(tw.world());
    ++frames;
    state.ResumeTiming();
  }
  if (run.GameOver) state.SkipWithError("the character died during the measurement");
  state.counters["objects"] = frames ? static_cast<double>(objects) / static_cast<double>(frames) : 0;
  state.counters["segments"] = frames ? static_cast<double>(segments) / static_cast<double>(frames) : 0;
  state.counters["hearts"] = run.Hearts;
  core::GeneralManager::instance.reset();
}
BENCHMARK(BM_GameFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
