// The whole startup with the game's backend services installed (the real HTTP client, the
// connectivity probe, the backend client and the charts service, as the game installs them), headless, from an empty
// data folder to the first scene's activation:
//   - with the embedded server running on loopback,
//   - with no server at all (connections refused),
//   - with an address that takes connections and never answers: the loading bar must not be
//     held longer than the connect time-out (3 s).
// The startup's two backend reads are the game's own: the leaderboard refresh and the
// reminder routine, each reading through DataManager before the startup goes on.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "core/coordinator.h"
#include "core/services.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "meta/charts.h"
#include "online/backend_client.h"
#include "platform/http.h"
#include "platform/rewarded_video.h"
#include "tests/core/startup_assets.h"
#include "tests/online/ports.h"
#include "tests/online/server_process.h"
#include "tests/support/test_world.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Backend { Embedded, None, Silent };

std::unique_ptr<server_test::ServerProcess>& Embedded() {
  static std::unique_ptr<server_test::ServerProcess> server;
  return server;
}

// One startup; the wall time from loading the start scene to the first scene shown.
double StartOnce(const fs::path& assets, const std::string& base, const std::string& cert) {
  test_support::TestWorld tw;
  tw.UseAssets(assets);
  nlohmann::json s = engine::Settings();
  s["BackendBaseUrl"] = base + "/api/";
  s["BackendCertificateFile"] = cert;
  s["ConnectivityProbeUrl"] = base + "/api/health";
  engine::OverrideSettings(s);
  online::InstallBackendServices();
  meta::InstallChartsService();
  auto start = Clock::now();
  tw.Load("Start");
  while (tw->activeScene() != "Game" && Clock::now() - start < std::chrono::seconds(20)) tw.Step();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  bool shown = tw->activeScene() == "Game";
  core::SetSaveAllDataHook({});
  core::Services::Reset();
  platform::SetRewardedVideo(nullptr);
  engine::OverrideSettings(nlohmann::json::object());
  return shown ? seconds : -1;
}

void BM_StartupWithBackend(benchmark::State& state) {
  const auto backend = static_cast<Backend>(state.range(0));
  std::string base;
  std::string cert;
  std::unique_ptr<tls_test::SilentPort> silent;
  if (backend == Backend::Embedded) {
    if (!server_test::ServerBuilt()) {
      state.SkipWithError("tumblefern-server is not built");
      return;
    }
    if (!Embedded())
      Embedded() = std::make_unique<server_test::ServerProcess>(test_support::MakeTempDir("bench-server"));
    base = Embedded()->Origin();
    cert = Embedded()->CertFile().string();
  } else if (backend == Backend::None) {
    base = "https://127.0.0.1:" + std::to_string(tls_test::ClosedPort());
  } else {
    silent = std::make_unique<tls_test::SilentPort>();
    base = silent->Origin();
  }
  fs::path assets = startup_tests::MakeStartupAssets();
  double longest = 0;
  for (auto _ : state) {
    double seconds = StartOnce(assets, base, cert);
    if (seconds < 0) {
      state.SkipWithError("the first scene was never activated");
      break;
    }
    state.SetIterationTime(seconds);
    longest = std::max(longest, seconds);
  }
  state.counters["longest_ms"] = longest * 1000;
  static const char* kLabels[] = {"embedded server", "no server", "silent address (connect time-out 3 s)"};
  state.SetLabel(kLabels[state.range(0)]);
  platform::SetHttpClient(nullptr);  // lets the exchanges still under way wind down
  std::error_code ec;
  fs::remove_all(assets, ec);
  if (backend == Backend::Embedded) {
    fs::path dir = Embedded()->dataDir();
    Embedded().reset();
    fs::remove_all(dir, ec);
  }
}
BENCHMARK(BM_StartupWithBackend)
    ->Arg(static_cast<int>(Backend::Embedded))
    ->Arg(static_cast<int>(Backend::None))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_StartupWithBackend)
    ->Arg(static_cast<int>(Backend::Silent))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(2);

}  // namespace
