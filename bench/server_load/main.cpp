// Load on the real tumblefern-server: a store of 100,000 players, then for a bounded time
// each of the no-op endpoint, progress uploads and the charts read, driven by several HTTPS
// clients on loopback with keep-alive. Reports requests per second and latency percentiles,
// each beside the no-op endpoint measured in the same run, for SQLite and PostgreSQL.
//
//   tumblefern_server_load [--seconds S] [--clients N] [--players N] [--store sqlite|postgres|both]
//
// Run by hand (not by ctest): it takes about a minute.
//
// Each client is a small HTTPS client of its own (below) that costs a few microseconds per
// request, so the figures are the server's, not the clients'.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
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

// One HTTPS client on one keep-alive connection, trusting only the server's own certificate.
// Each request leaves in one write; the answer is read to the end of its Content-Length. A
// connection the server closes (its keep-alive limit) is opened again on the next request,
// resuming the TLS session, as an ordinary HTTPS client does.
class BenchClient {
 public:
  BenchClient(int port, const std::string& certPath) : port_(port) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_ || SSL_CTX_load_verify_locations(ctx_, certPath.c_str(), nullptr) != 1)
      throw std::runtime_error("cannot load the server's certificate " + certPath);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
    SSL_CTX_sess_set_new_cb(ctx_, &OnSession);
    SSL_CTX_set_ex_data(ctx_, 0, this);
  }
  ~BenchClient() {
    Close();
    SSL_SESSION_free(session_);
    SSL_CTX_free(ctx_);
  }
  BenchClient(const BenchClient&) = delete;
  BenchClient& operator=(const BenchClient&) = delete;

  // The answer's status, 0 when there was none.
  int Get(const std::string& path) { return Send("GET " + path + " HTTP/1.1\r\n" + Host() + "\r\n"); }
  int Post(const std::string& path, const std::string& body, const std::string& secret) {
    return Send("POST " + path + " HTTP/1.1\r\n" + Host() + "Content-Type: application/json; charset=utf-8\r\n" +
                std::string(ep::kInstallationSecretHeader) + ": " + secret +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

 private:
  static int OnSession(SSL* ssl, SSL_SESSION* session) {
    auto* self = static_cast<BenchClient*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), 0));
    SSL_SESSION_free(self->session_);
    self->session_ = session;
    return 1;  // kept
  }
  std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

  bool Connect() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Close(), false;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
    if (session_) SSL_set_session(ssl_, session_);
    if (SSL_connect(ssl_) != 1) return Close(), false;
    return true;
  }
  void Close() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
    ssl_ = nullptr;
    fd_ = -1;
  }

  int Send(const std::string& request) {
    if (!ssl_ && !Connect()) return 0;
    if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) <= 0) return Close(), 0;
    in_.clear();
    std::size_t headEnd = std::string::npos;
    std::size_t total = 0;
    char buf[16384];
    while (headEnd == std::string::npos || in_.size() < total) {
      int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) return Close(), 0;
      in_.append(buf, static_cast<std::size_t>(n));
      if (headEnd == std::string::npos && (headEnd = in_.find("\r\n\r\n")) != std::string::npos) {
        std::string head = in_.substr(0, headEnd);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto cl = head.find("\r\ncontent-length:");
        total = headEnd + 4 + (cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 17)));
        closing_ = head.find("\r\nconnection: close") != std::string::npos;
      }
    }
    int status = in_.size() > 12 ? std::atoi(in_.c_str() + 9) : 0;
    if (closing_) Close();
    return status;
  }

  int port_;
  SSL_CTX* ctx_ = nullptr;
  SSL_SESSION* session_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool closing_ = false;
  std::string in_;
};

// Runs `clients` threads calling `request(client, thread, n)` for `seconds`; true = success.
Figures Drive(const ServerProcess& server, const Config& cfg,
              const std::function<bool(BenchClient&, int thread, long n)>& request) {
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(cfg.clients));
  std::vector<long> failures(static_cast<std::size_t>(cfg.clients), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < cfg.clients; ++t) {
    threads.emplace_back([&, t] {
      BenchClient client(server.Port(), server.CertPath());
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

  auto noop = [&](BenchClient& c, int, long) { return c.Get(health) == 200; };
  auto read = [&](BenchClient& c, int, long) { return c.Get(charts) == 200; };
  // A record made once and copied: a new record draws a fresh PlayerId from the system's
  // random source, which costs more than a whole request.
  const core::GeneralData prototype;
  // An upload the server refuses before it reaches the store (a PlayerId that is not one):
  // what a POST of this size costs through TLS and HTTP alone.
  auto refused = [&](BenchClient& c, int t, long n) {
    if (n < 0) return c.Get(health) == 200;
    core::GeneralData d = prototype;
    d.PlayerId = "not-a-player";
    d.Hearts = static_cast<int>(n);
    return c.Post(upload, online::ToWireText(d), Secret(t)) == 400;
  };
  // Each client uploads its own slice of the players: every upload a new best (the costliest
  // kind: both charts' indexes move), or only new balances (the daily sync of most players).
  bool raiseBest = true;
  auto write = [&](BenchClient& c, int t, long n) {
    if (n < 0) return c.Get(health) == 200;
    long slice = static_cast<long>(ids.size()) / cfg.clients;
    long i = t * slice + (n % slice);
    core::GeneralData d = prototype;
    d.PlayerId = ids[static_cast<std::size_t>(i)];
    d.Username = "player" + std::to_string(i);
    d.Highscore = raiseBest ? 200000 + static_cast<int>(n) : 0;
    d.WeeklyHighscore = d.Highscore;
    d.WeekNo = week;
    d.Hearts = static_cast<int>(n);
    return c.Post(upload, online::ToWireText(d), Secret(static_cast<int>(i))) == 200;
  };

  Figures noopBefore = Drive(server, cfg, noop);
  Figures chartsIdle = Drive(server, cfg, read);
  Figures refusedPosts = Drive(server, cfg, refused);
  Figures uploads = Drive(server, cfg, write);
  raiseBest = false;
  Figures balanceUploads = Drive(server, cfg, write);
  Figures noopAfter = Drive(server, cfg, noop);
  Print("no-op (health)", noopBefore);
  Print("charts read, no writes", chartsIdle);
  Print("POST refused, no store", refusedPosts);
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
    if (a == "--seconds")
      cfg.seconds = std::atof(argv[i + 1]);
    else if (a == "--clients")
      cfg.clients = std::atoi(argv[i + 1]);
    else if (a == "--players")
      cfg.players = std::atoi(argv[i + 1]);
    else if (a == "--store")
      cfg.stores = argv[i + 1];
    else {
      std::fprintf(
          stderr,
          "usage: tumblefern_server_load [--seconds S] [--clients N] [--players N] [--store sqlite|postgres|both]\n");
      return 2;
    }
  }
  cfg.seconds = std::clamp(cfg.seconds, 0.2, 60.0);
  cfg.clients = std::clamp(cfg.clients, 1, 64);
  cfg.players = std::clamp(cfg.players, 100, 1000000);
  signal(SIGPIPE, SIG_IGN);  // a connection the server closed fails its request, not the run
  // Both stores keep every acknowledged write when the server process dies, and may lose
  // the last ones to a power cut: SQLite's synchronous=NORMAL, PostgreSQL's
  // synchronous_commit=off with fsync on.
  PostgresCluster::SetOptions("-c fsync=on -c synchronous_commit=off -c shared_buffers=256MB");
  if (cfg.stores != "postgres") RunOne(Backend::Sqlite, cfg);
  if (cfg.stores != "sqlite") RunOne(Backend::Postgres, cfg);
  return 0;
}
