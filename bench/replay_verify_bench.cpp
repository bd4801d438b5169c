// The server's cost of verifying a tournament game by replay: game seconds played back per
// CPU second, for the playback alone (in this process) and for the whole check as the server
// runs it (a child process of tumblefern-server: its start, the assets, the playback).
// The recording is the longest run of a few minutes of bot play, revivals and power-ups
// included.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/coordinator.h"
#include "engine/device.h"
#include "engine/settings.h"
#include "gameplay/replay.h"
#include "platform/rewarded_video.h"
#include "tests/support/test_world.h"
#include "tools/bot/bot.h"

namespace {

// Bot play with a recorder: the longest run that ended.
const gameplay::RunRecording& LongRun() {
  static gameplay::RunRecording longest = [] {
    gameplay::RunRecording best;
    auto holder = std::make_unique<engine::Object>("GeneralManager");
    auto& gm = holder->AddBehaviour(std::make_unique<core::GeneralManager>(), "GeneralManager");
    gm.data.Leafs = 1000;
    gm.data.StarLevel = 3;
    core::GeneralManager::instance = gm.RefTo(&gm);
    gameplay::RunRecorder::OnRecorded([&](const gameplay::RunRecording& r) {
      if (r.EndFrame > best.EndFrame) best = r;
    });
    {
      test_support::TestWorld tw(1);
      gameplay::RunRecorder::Attach(tw.world());
      bot::Options o;
      o.minutes = 6;
      o.seed = 7;
      o.startScene = "Game";
      o.lookAwayAfter = 90;  // so that runs end
      std::ostringstream lines;
      bot::Play(tw.world(), o, lines);
      gameplay::RunRecorder::Detach();
    }
    gameplay::RunRecorder::OnRecorded(nullptr);
    core::GeneralManager::instance.reset();
    platform::SetRewardedVideo(nullptr);  // the world is gone: nothing of it may still listen
    return best;
  }();
  return longest;
}

double GameSeconds(const gameplay::RunRecording& r) {
  double sum = 0;
  for (double t : r.frameTimes) sum += t;
  return sum;
}

double ChildrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_ReplayVerify(benchmark::State& state) {
  const gameplay::RunRecording& rec = LongRun();
  bool same = true;
  for (auto _ : state) same = same && gameplay::PlayHeadless(rec).SameAs(rec);
  platform::SetRewardedVideo(nullptr);
  if (!same) state.SkipWithError("the playback did not reach the recorded end");
  // A rate over the measured (process CPU) time: game seconds verified per CPU second.
  state.counters["game_s_per_cpu_s"] =
      benchmark::Counter(GameSeconds(rec) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["game_s"] = GameSeconds(rec);
  state.counters["bytes"] = static_cast<double>(gameplay::EncodeRecording(rec).size());
}
BENCHMARK(BM_ReplayVerify)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(2);

#ifdef TF_SERVER_EXE
void BM_ReplayVerifyInChild(benchmark::State& state) {
  const gameplay::RunRecording& rec = LongRun();
  std::filesystem::path file = test_support::MakeTempDir("replay-bench") / "run.replay";
  gameplay::SaveRecording(rec, file);
  std::string command = std::string(TF_SERVER_EXE) + " replay-check --assets '" + engine::Paths::Assets().string() +
                        "' '" + file.string() + "' > /dev/null";
  double cpu = 0;
  int runs = 0;
  for (auto _ : state) {
    double before = ChildrenCpuSeconds();
    int status = std::system(command.c_str());
    cpu += ChildrenCpuSeconds() - before;
    ++runs;
    if (status != 0) state.SkipWithError("replay-check failed");
  }
  std::filesystem::remove_all(file.parent_path());
  state.counters["game_s_per_cpu_s"] = cpu > 0 ? GameSeconds(rec) * runs / cpu : 0;
  state.counters["child_cpu_ms"] = runs ? 1000 * cpu / runs : 0;
}
BENCHMARK(BM_ReplayVerifyInChild)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

}  // namespace
