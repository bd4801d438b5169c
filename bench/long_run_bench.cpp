// A 60-minute run played by the bot: the most objects alive at once, and the process's
// resident memory after the first minute and at the end (it should stay flat).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <fstream>
#include <sstream>

#include "tests/support/test_world.h"
#include "tools/bot/bot.h"

namespace {

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_SixtyMinuteRun(benchmark::State& state) {
  for (auto _ : state) {
    test_support::TestWorld tw(1);
    std::ostringstream runs;
    double afterFirst = 0, peak = 0;
    bot::Options o;
    o.minutes = 60;
    o.seed = 1;
    o.everyMinute = [&](int minute, engine::World&) {
      double rss = ResidentMiB();
      if (minute == 1) afterFirst = rss;
      peak = std::max(peak, rss);
    };
    bot::Summary s = bot::Play(tw.world(), o, runs);
    state.counters["peak_objects"] = static_cast<double>(s.peakObjects);
    state.counters["runs"] = s.runs;
    state.counters["rss_MiB_after_1min"] = afterFirst;
    state.counters["rss_MiB_peak_after"] = peak;
    state.counters["rss_MiB_end"] = ResidentMiB();
  }
}
BENCHMARK(BM_SixtyMinuteRun)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
