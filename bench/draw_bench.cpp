// One drawn frame of a running game at 1280x720 with the software renderer (what the
// offscreen screenshots use; a window with a graphics card is faster).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "desktop/renderers.h"
#include "engine/physics.h"
#include "tests/support/test_world.h"

namespace {

void UseDummyDrivers() {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
}

// The game as a new player starts it: the start scene, then the Game scene's first run.
void BM_DrawFrame(benchmark::State& state) {
  UseDummyDrivers();
  test_support::TestWorld tw;
  desktop::InstallOffscreenRenderer(tw.world(), 1280, 720);
  tw.Load("Start");
  if (!tw.StepUntil([&] { return tw->activeScene() == "Game"; }, 900)) {
    state.SkipWithError("the start scene never handed over to the Game scene");
    return;
  }
  tw.Step(60);  // pictures painted, texts laid out
  for (auto _ : state) tw.world().Frame();
}
BENCHMARK(BM_DrawFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A busier picture: the window tests' scene with every kind of look on screen at once
// (character, hearts, leaves, tyre, enemy, crate, power-up, explosion, platform, HUD).
void BM_DrawFrameBusyScene(benchmark::State& state) {
  UseDummyDrivers();
  test_support::TestWorld tw;
  tw.UseAssets(std::filesystem::path(TF_SOURCE_DIR) / "tests/fixtures/desktop");
  desktop::InstallOffscreenRenderer(tw.world(), 1280, 720);
  tw.Load("Run");
  engine::Object* player = tw.Find("Player");
  player->body()->SetVelocity({6, 0});
  tw.Step(60);
  for (auto _ : state) {
    // Keep the character on its ground so every frame shows the whole scene.
    if (player->Position().x > 8) player->SetPosition({2, 1});
    tw.world().Frame();
  }
}
BENCHMARK(BM_DrawFrameBusyScene)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
