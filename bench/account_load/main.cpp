// Sign-ins on the real tumblefern-server: what one costs beside the server's no-op endpoint
// measured in the same run, and the sign-in rate at which other requests still answer
// within 10 ms at the 99th percentile.
//
//   tumblefern_account_load [--seconds S] [--store sqlite|postgres]
//
// Run by hand (not by ctest): about half a minute per store.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "online/wire_records.h"
#include "tests/server/harness.h"

namespace {

using namespace server_test;
using Clock = std::chrono::steady_clock;

// Takes v by value because it sorts its own copy. The index is p times the size, cut to a whole
// number and held to the last element: p99 of 30 samples is index 29, the slowest; of 300 it is
// index 297. No samples give 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One body for creating the account and for signing in, so the credentials always match.
const std::string kBody = online::Json{{"email", "bench@label.com"}, {"password", "bench-secret"}}.dump();

// Latencies of `n` requests made one after another.
template <class F>
std::vector<double> Sequential(int n, F request) {
  // Closed loop: the next request starts only after the previous one returns, so these times
  // include no queueing among the bench's own requests.
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    request();
    ms.push_back(Millis(Clock::now() - t0));
  }
  return ms;
}

// failures counts failed sign-ins and failed no-op requests together.
struct LoadResult {
  double signInsPerSecond = 0;
  double otherP99 = 0;
  long failures = 0;
};

// Sign-ins started at `rate` per second for `seconds`, while one client asks the no-op
// endpoint every 5 ms.
LoadResult Load(Fixture& f, double rate, double seconds) {
  // The threads below capture these locals by reference, so they must be joined before the
  // function returns.
  std::atomic<bool> stop{false};
  std::atomic<long> done{0}, failures{0};
  std::vector<double> other;
  std::thread probe([&] {
    Client c = f.MakeClient();
    while (!stop) {
      auto t0 = Clock::now();
      if (c.Get("/api/health").status != 200) ++failures;
      other.push_back(Millis(Clock::now() - t0));
      // Paced from the request's start: an answer slower than 5 ms is followed by the next request
      // at once.
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> signers;
  auto start = Clock::now();
  auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  // Open loop: each sign-in has a thread of its own and starts on schedule whether or not earlier
  // ones were answered, so a slow server builds up a backlog. At 2 per second for 3 s, six start,
  // at 0, 0.5, 1, 1.5, 2 and 2.5 s. Adding to the planned time, not to the current one, keeps
  // delays from adding up.
  for (auto at = start; at < end; at += every) {
    std::this_thread::sleep_until(at);
    signers.emplace_back([&] {
      Client c = f.MakeClient();
      if (c.Post("/accounts/signin", kBody).status == 200)
        ++done;
      else
        ++failures;
    });
  }
  // The probe keeps running until the last sign-in is answered, so its latencies cover the backlog
  // too. The elapsed time also includes that wait, which pulls the served rate below the asked one
  // when the server falls behind.
  for (auto& t : signers) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  // other has no lock: it may be read only once the probe thread has ended.
  probe.join();
  return {static_cast<double>(done) / elapsed, Percentile(other, 0.99), failures};
}

void Run(Backend backend, double seconds) {
  Fixture f(backend);
  Client c = f.MakeClient();
  // The sign-ins below need this account, so the run stops here if it can't be made.
  if (c.Post("/accounts/create", kBody).status != 200) throw std::runtime_error("cannot create the bench account");
  std::printf("\n== %s ==\n", BackendName(backend).c_str());
  auto health = Sequential(300, [&] { c.Get("/api/health"); });
  auto signIn = Sequential(30, [&] { c.Post("/accounts/signin", kBody); });
  // Signs in with an address this run never created, to set the cost of a refusal beside that of a
  // successful sign-in.
  auto wrong = Sequential(30, [&] {
    c.Post("/accounts/signin", online::Json{{"email", "nobody@label.com"}, {"password", "x-x-x-x"}}.dump());
  });
  std::printf("no-op endpoint      p50 %7.2f ms   p99 %7.2f ms\n", Percentile(health, 0.5), Percentile(health, 0.99));
  std::printf("sign-in             p50 %7.2f ms   p99 %7.2f ms   (%.0fx the no-op p50)\n", Percentile(signIn, 0.5),
              Percentile(signIn, 0.99), Percentile(signIn, 0.5) / std::max(0.001, Percentile(health, 0.5)));
  std::printf("unknown address     p50 %7.2f ms   p99 %7.2f ms\n", Percentile(wrong, 0.5), Percentile(wrong, 0.99));
  double best = 0;
  for (double rate : {2.0, 4.0, 8.0, 12.0, 16.0, 24.0, 32.0}) {
    LoadResult r = Load(f, rate, seconds);
    std::printf("sign-ins asked %5.1f/s  served %5.1f/s  other requests p99 %7.2f ms  failures %ld\n", rate,
                r.signInsPerSecond, r.otherP99, r.failures);
    // Counts the rate served, not the rate asked, and only for a step without failures. If no step
    // qualifies, the last line reports 0.
    if (r.otherP99 <= 10.0 && r.failures == 0) best = std::max(best, r.signInsPerSecond);
    // Between 10 and 50 ms a step doesn't count, but the higher rates are still tried.
    if (r.otherP99 > 50.0) break;
  }
  std::printf("highest sign-in rate with other requests within 10 ms p99: %.1f/s\n", best);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  std::string stores = "sqlite";
  // Reads flag and value in pairs; unknown pairs and a last word without a partner are skipped.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--store")) stores = argv[i + 1];
  }
  try {
    // "both" runs the two stores in turn; an exception in the first skips the second.
    if (stores == "sqlite" || stores == "both") Run(Backend::Sqlite, seconds);
    if (stores == "postgres" || stores == "both") Run(Backend::Postgres, seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tumblefern_account_load: %s\n", e.what());
    return 1;
  }
  return 0;
}
