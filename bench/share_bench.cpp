// What a share costs at the end of its frame: taking the finished 1280x720 frame and writing
// it as PNG (the frame is held up by this much once, when the player shares).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "desktop/renderers.h"
#include "frontend/share_button.h"
#include "tests/support/test_world.h"

namespace {

void BM_ShareScreenShot(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  test_support::TestWorld tw;
  tw.UseAssets(std::filesystem::path(TF_SOURCE_DIR) / "tests/fixtures/desktop");
  desktop::InstallOffscreenRenderer(tw.world(), 1280, 720);
  tw.Load("Run");
  tw.Step(30);
  const std::filesystem::path file = tw.dataDir() / "shared img.png";
  for (auto _ : state) frontend::ShareButton::TakeScreenShot(file);
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
}
BENCHMARK(BM_ShareScreenShot)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
