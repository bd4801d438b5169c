// Load on the real tumblefern-server: a store of 100,000 players, then for a bounded time
// each of the no-op endpoint, progress uploads and the charts read, driven by several HTTPS
// clients on loopback with keep-alive. Reports requests per second and latency percentiles,
// each beside the no-op endpoint measured in the same run, for SQLite and PostgreSQL.
//
//   tumblefern_server_load [--seconds S] [--clients N] [--players N] [--store sqlite|postgres|both]
//
// Run by hand (not by ctest): it takes about a minute.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/calendar.h"
#include "core/records.h"
#include "online/endpoints.h"
#include "online/wire_records.h"
#include "server/app.h"
#include "server/store.h"
#include "tests/server/harness.h"

namespace {

using namespace server_test;
using Clock = std::chrono::steady_clock;
namespace ep = online::endpoints;

struct Config {
  double seconds = 3.0;
  int clients = 4;
  int players = 100000;
  std::string stores = "both";
};

struct Figures {
  double perSecond = 0;
  double p50us = 0;
  double p99us = 0;
  long failures = 0;
};

std::string Secret(int i) { return "bench-installation-" + std::to_string(i); }

// Fills the store directly: `players` named players with scores, a third of them with a
// weekly score this week. Player i has the id of ids[i] and the secret Secret(i).
std::vector<std::string> Seed(server::Store& store, int players) {
  std::vector<std::string> ids;
  std::mt19937 rng(42);
  int week = core::GetCurrentWeek();
  std::string now = "2026-12-01 00:00:00";
  constexpr int kBatch = 5000;
  for (int start = 0; start < players; start += kBatch) {
    store.Write([&](server::WriteTx& tx) {
      for (int i = start; i < std::min(players, start + kBatch); ++i) {
        server::PlayerRow r;
        r.PlayerId = core::NewPlayerId();
        r.Username = "player" + std::to_string(i);
        r.Version = "1.3.0";
        r.Highscore = static_cast<int>(rng() % 100000);
        r.HighscoreWeek = week;
        r.HighscoreAt = now + "." + std::to_string(100000 + i);
        bool thisWeek = i % 3 == 0;
        r.WeekNo = thisWeek ? week : week - 1;
        r.WeeklyHighscore = thisWeek ? r.Highscore / 2 : 0;
        r.WeeklyAt = r.HighscoreAt;
        r.CreatedOn = r.UpdatedOn = now;
        r.SecretHash = server::HashSecret(Secret(i));
        tx.PutPlayer(r, true);
        ids.push_back(r.PlayerId);
      }
    });
  }
  return ids;
}

// Runs `clients` threads calling `request(client, thread, n)` for `seconds`; true = success.
Figures Drive(const ServerProcess& server, const Config& cfg,
              const std::function<bool(Client&, int thread, long n)>& request) {
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(cfg.clients));
  std::vector<long> failures(static_cast<std::size_t>(cfg.clients), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < cfg.clients; ++t) {
    threads.emplace_back([&, t] {
      Client client(server.Port(), server.CertPath());
      request(client, t, -1);  // connect outside the measured time
      for (long n = 0; !stop; ++n) {
        auto a = Clock::now();
        bool ok = request(client, t, n);
        auto b = Clock::now();
        if (!ok) ++failures[static_cast<std::size_t>(t)];
        latencies[static_cast<std::size_t>(t)].push_back(std::chrono::duration<double, std::micro>(b - a).count());
      }
    });
  }
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(cfg.seconds));
  stop = true;
  for (auto& th : threads) th.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  Figures f;
  for (std::size_t t = 0; t < latencies.size(); ++t) {
    all.insert(all.end(), latencies[t].begin(), latencies[t].end());
    f.failures += failures[t];
  }
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    f.perSecond = static_cast<double>(all.size()) / elapsed;
    f.p50us = all[all.size() / 2];
    f.p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return f;
}

void Print(const char* what, const Figures& f) {
  std::printf("  %-28s %9.0f req/s   p50 %8.0f us   p99 %8.0f us   failures %ld\n", what, f.perSecond, f.p50us, f.p99us,
              f.failures);
}

void RunOne(Backend backend, const Config& cfg) {
  std::printf("== %s, %d players, %d clients, %.1f s per measurement\n", BackendName(backend).c_str(), cfg.players,
              cfg.clients, cfg.seconds);
  TempDir dir;
  std::string postgres;
  if (backend == Backend::Postgres) postgres = PostgresCluster::Shared().NewDatabase();
  fs::path data = dir.Path() / "data";
  fs::create_directories(data);
  std::vector<std::string> ids;
  {
    auto seedStart = Clock::now();
    auto store = postgres.empty() ? server::OpenSqliteStore((data / "tumblefern.sqlite3").string())
                                  : server::OpenPostgresStore(postgres, 2);
    ids = Seed(*store, cfg.players);
    std::printf("  seeded in %.1f s\n", std::chrono::duration<double>(Clock::now() - seedStart).count());
  }
  ServerProcess server(data, postgres);
  const std::string health = std::string(ep::kBasePath) + std::string(ep::kHealth);
  const std::string charts = std::string(ep::kBasePath) + std::string(ep::kChartsRead);
  const std::string upload = std::string(ep::kBasePath) + std::string(ep::kProgressUpload);
  const int week = core::GetCurrentWeek();

  auto noop = [&](Client& c, int, long) { return c.Get(health).status == 200; };
  auto read = [&](Client& c, int, long) { return c.Get(charts).status == 200; };
  // Each client uploads its own slice of the players: every upload a new best (the costliest
  // kind: both charts' indexes move), or only new balances (the daily sync of most players).
  bool raiseBest = true;
  auto write = [&](Client& c, int t, long n) {
    if (n < 0) return c.Get(health).status == 200;
    long slice = static_cast<long>(ids.size()) / cfg.clients;
    long i = t * slice + (n % slice);
    core::GeneralData d;
    d.PlayerId = ids[static_cast<std::size_t>(i)];
    d.Username = "player" + std::to_string(i);
    d.Highscore = raiseBest ? 200000 + static_cast<int>(n) : 0;
    d.WeeklyHighscore = d.Highscore;
    d.WeekNo = week;
    d.Hearts = static_cast<int>(n);
    Headers h = server_test::Secret(Secret(static_cast<int>(i)));
    return c.Post(upload, online::ToWireText(d), h).status == 200;
  };

  Figures noopBefore = Drive(server, cfg, noop);
  Figures chartsIdle = Drive(server, cfg, read);
  Figures uploads = Drive(server, cfg, write);
  raiseBest = false;
  Figures balanceUploads = Drive(server, cfg, write);
  Figures noopAfter = Drive(server, cfg, noop);
  Print("no-op (health)", noopBefore);
  Print("charts read, no writes", chartsIdle);
  Print("uploads, each a new best", uploads);
  Print("uploads, balances only", balanceUploads);
  Print("no-op (health), again", noopAfter);
  double noopRate = std::min(noopBefore.perSecond, noopAfter.perSecond);
  double noopP99 = std::max(noopBefore.p99us, noopAfter.p99us);
  std::printf("  uploads / no-op rate: %.2f new best, %.2f balances only (goal >= 0.5)\n", uploads.perSecond / noopRate,
              balanceUploads.perSecond / noopRate);
  std::printf("  charts p99 / no-op p99: %.2f (goal <= 2)\n", chartsIdle.p99us / noopP99);
  int code = server.Terminate();
  if (code != 0) std::printf("  server exit status %d\n", code);
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--seconds") cfg.seconds = std::atof(argv[i + 1]);
    else if (a == "--clients") cfg.clients = std::atoi(argv[i + 1]);
    else if (a == "--players") cfg.players = std::atoi(argv[i + 1]);
    else if (a == "--store") cfg.stores = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: tumblefern_server_load [--seconds S] [--clients N] [--players N] [--store sqlite|postgres|both]\n");
      return 2;
    }
  }
  cfg.seconds = std::clamp(cfg.seconds, 0.2, 60.0);
  cfg.clients = std::clamp(cfg.clients, 1, 64);
  cfg.players = std::clamp(cfg.players, 100, 1000000);
  // Both stores keep every acknowledged write when the server process dies, and may lose
  // the last ones to a power cut: SQLite's synchronous=NORMAL, PostgreSQL's
  // synchronous_commit=off with fsync on.
  PostgresCluster::SetOptions("-c fsync=on -c synchronous_commit=off -c shared_buffers=256MB");
  if (cfg.stores != "postgres") RunOne(Backend::Sqlite, cfg);
  if (cfg.stores != "sqlite") RunOne(Backend::Postgres, cfg);
  return 0;
}
