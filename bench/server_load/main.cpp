// Load on the real tumblefern-server: a store of 100,000 players, then for a bounded time
// each of the no-op endpoint, progress uploads and the charts read, driven by several HTTPS
// clients on loopback with keep-alive. Reports requests per second and latency percentiles,
// each beside the no-op endpoint measured in the same run, for SQLite and PostgreSQL.
//
//   tumblefern_server_load [--seconds S] [--clients N] [--players N] [--store sqlite|postgres|both]
//   tumblefern_server_load --cluster N [--seconds S] [--clients N] [--players N]
//
// The second form runs N instances on one PostgreSQL behind HAProxy (TLS passed through) and
// measures the charts read and uploads through HAProxy to one instance, then to all N, with
// the CPU time per request of the instances, PostgreSQL and HAProxy (from /proc), so that
// the scaling shows even when the machine's cores are the limit.
//
// Run by hand (not by ctest): it takes about a minute.
//
// Each client is a small HTTPS client of its own (below) that costs a few microseconds per
// request, so the figures are the server's, not the clients'.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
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
  std::vector<std::string> serverArgs;  // passed on to each tumblefern-server
};

struct Figures {
  double perSecond = 0;
  double p50us = 0;
  double p99us = 0;
  long failures = 0;
  long requests = 0;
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
        // The boards rank proven scores: each player's best proven, as a replay proves it.
        server::ProvenScores proven;
        proven.Best = r.Highscore;
        proven.BestWeek = week;
        proven.BestAt = r.HighscoreAt;
        proven.BestRun = "seeded";
        proven.Weekly = r.WeeklyHighscore;
        proven.Week = r.WeekNo;
        proven.WeeklyAt = r.WeeklyAt;
        proven.WeeklyRun = "seeded";
        if (proven.Best > 0) tx.PutProvenScores(r.PlayerId, proven);
        ids.push_back(r.PlayerId);
      }
    });
  }
  return ids;
}

// Progress upload bodies made from one wire text with markers where the values that change
// go: a body then costs the client a microsecond or so instead of a whole serialisation,
// which would otherwise count in each upload's time. Checked once against the real one.
class UploadBodies {
 public:
  explicit UploadBodies(const core::GeneralData& prototype) : prototype_(prototype) {
    const std::string text =
        online::ToWireText(With("@@id@@", "@@name@@", 1111111101, 1111111102, 1111111103, 1111111104));
    const std::string markers[kValues] = {"@@id@@", "@@name@@", "1111111101", "1111111102", "1111111103", "1111111104"};
    std::vector<std::pair<std::size_t, int>> at;
    for (int k = 0; k < kValues; ++k) {
      std::size_t pos = text.find(markers[k]);
      if (pos == std::string::npos || text.find(markers[k], pos + 1) != std::string::npos)
        throw std::runtime_error("the upload's wire text has no single place for " + markers[k]);
      at.emplace_back(pos, k);
    }
    std::sort(at.begin(), at.end());
    std::size_t from = 0;
    for (auto [pos, k] : at) {
      pieces_.push_back(text.substr(from, pos - from));
      order_.push_back(k);
      from = pos + markers[k].size();
    }
    pieces_.push_back(text.substr(from));
    const std::string id = "5f0e8a39-1c52-4d7e-9a63-0b1d2c3e4f50";
    if (Make(id, "player12", 12345, 2345, 51, 7) != online::ToWireText(With(id, "player12", 12345, 2345, 51, 7)))
      throw std::runtime_error("the upload bodies differ from the wire text");
  }

  std::string Make(const std::string& id, const std::string& name, int best, int weekly, int week, int hearts) const {
    const std::string values[kValues] = {
        id, name, std::to_string(best), std::to_string(weekly), std::to_string(week), std::to_string(hearts)};
    std::string out;
    out.reserve(pieces_.front().size() * 2 + 1024);
    for (std::size_t k = 0; k < order_.size(); ++k) {
      out += pieces_[k];
      out += values[order_[k]];
    }
    out += pieces_.back();
    return out;
  }

 private:
  static constexpr int kValues = 6;
  // The prototype with the values that change set.
  core::GeneralData With(const std::string& id, const std::string& name, int best, int weekly, int week,
                         int hearts) const {
    core::GeneralData d = prototype_;
    d.PlayerId = id;
    d.Username = name;
    d.Highscore = best;
    d.WeeklyHighscore = weekly;
    d.WeekNo = week;
    d.Hearts = hearts;
    return d;
  }

  core::GeneralData prototype_;
  std::vector<std::string> pieces_;
  std::vector<int> order_;
};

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

  // Closes the connection, so that the next request opens a new one: resuming the TLS session
  // when `resume` (a player back within the session's life), else with a whole handshake.
  void Drop(bool resume) {
    Close();
    if (!resume) {
      SSL_SESSION_free(session_);
      session_ = nullptr;
    }
  }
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
Figures Drive(int port, const std::string& certPath, const Config& cfg,
              const std::function<bool(BenchClient&, int thread, long n)>& request) {
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(cfg.clients));
  std::vector<long> failures(static_cast<std::size_t>(cfg.clients), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < cfg.clients; ++t) {
    threads.emplace_back([&, t] {
      BenchClient client(port, certPath);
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
    f.requests = static_cast<long>(all.size());
    f.perSecond = static_cast<double>(all.size()) / elapsed;
    f.p50us = all[all.size() / 2];
    f.p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return f;
}
Figures Drive(const ServerProcess& server, const Config& cfg,
              const std::function<bool(BenchClient&, int thread, long n)>& request) {
  return Drive(server.Port(), server.CertPath(), cfg, request);
}

void Print(const char* what, const Figures& f) {
  std::printf("  %-28s %9.0f req/s   p50 %8.0f us   p99 %8.0f us   failures %ld\n", what, f.perSecond, f.p50us, f.p99us,
              f.failures);
}

double CpuSeconds(pid_t pid);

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
    // What a rebuild of the boards reads, right after the bulk load (no planner statistics
    // yet on PostgreSQL): the best rows of both boards.
    auto boardReads = [&] {
      std::vector<double> ms;
      for (int i = 0; i < 5; ++i) {
        auto a = Clock::now();
        store->AllTimeChart(200);
        store->WeeklyChart(core::GetCurrentWeek(), 200);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
      }
      std::sort(ms.begin(), ms.end());
      return ms[ms.size() / 2];
    };
    std::printf("  a rebuild's reads (both boards, 200 rows each) right after the load: %.2f ms\n", boardReads());
  }
  {
    // The store's size on disk: the SQLite file with its journal, or PostgreSQL's databases
    // (the cluster's data folder is the postmaster's working directory).
    fs::path where = postgres.empty()
                         ? data
                         : fs::path("/proc/" + std::to_string(PostgresCluster::Shared().Postmaster()) + "/cwd/base");
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(where, fs::directory_options::skip_permission_denied))
      if (e.is_regular_file()) bytes += e.file_size();
    std::printf("  store on disk: %.0f MB (%.0f bytes a player)\n", static_cast<double>(bytes) / 1e6,
                static_cast<double>(bytes) / cfg.players);
  }
  ServerProcess server(data, postgres, cfg.serverArgs);
  const std::string health = std::string(ep::kBasePath) + std::string(ep::kHealth);
  const std::string charts = std::string(ep::kBasePath) + std::string(ep::kChartsRead);
  const std::string upload = std::string(ep::kBasePath) + std::string(ep::kProgressUpload);
  const int week = core::GetCurrentWeek();

  auto noop = [&](BenchClient& c, int, long) { return c.Get(health) == 200; };
  auto read = [&](BenchClient& c, int, long) { return c.Get(charts) == 200; };
  // A record made once and copied: a new record draws a fresh PlayerId from the system's
  // random source, which costs more than a whole request.
  const core::GeneralData prototype;
  const UploadBodies bodies(prototype);
  // An upload the server refuses before it reaches the store (a PlayerId that is not one):
  // what a POST of this size costs through TLS and HTTP alone.
  auto refused = [&](BenchClient& c, int t, long n) {
    if (n < 0) return c.Get(health) == 200;
    return c.Post(upload, bodies.Make("not-a-player", "", 0, 0, 0, static_cast<int>(n)), Secret(t)) == 400;
  };
  // Each client uploads its own slice of the players: every upload a new best (the costliest
  // kind: both charts' indexes move), or only new balances (the daily sync of most players).
  bool raiseBest = true;
  auto write = [&](BenchClient& c, int t, long n) {
    if (n < 0) return c.Get(health) == 200;
    long slice = static_cast<long>(ids.size()) / cfg.clients;
    long i = t * slice + (n % slice);
    int best = raiseBest ? 200000 + static_cast<int>(n) : 0;
    return c.Post(upload,
                  bodies.Make(ids[static_cast<std::size_t>(i)], "player" + std::to_string(i), best, best, week,
                              static_cast<int>(n)),
                  Secret(static_cast<int>(i))) == 200;
  };

  Figures noopBefore = Drive(server, cfg, noop);
  Figures chartsIdle = Drive(server, cfg, read);
  // Charts reads while operator commands (hide and show a player on the boards) make every
  // instance read its boards from the store again, one after another.
  std::atomic<bool> rebuilding{true};
  std::atomic<int> operatorChanges{0};
  std::thread changer([&] {
    for (int n = 0; rebuilding; ++n) {
      CommandResult r = ServerProcess::Run(data, postgres, {n % 2 ? "unhide" : "hide", ids[0]});
      if (r.exitCode == 0) ++operatorChanges;
    }
  });
  Figures chartsRebuilding = Drive(server, cfg, read);
  rebuilding = false;
  changer.join();
  Figures refusedPosts = Drive(server, cfg, refused);
  Figures uploads = Drive(server, cfg, write);
  raiseBest = false;
  Figures balanceUploads = Drive(server, cfg, write);
  Figures noopAfter = Drive(server, cfg, noop);
  // The no-op on a new connection each time: what a player's first request after a pause
  // costs the server, with its TLS session resumed or with a whole handshake.
  auto connectEach = [&](bool resume) {
    double before = CpuSeconds(server.Pid());
    Figures f = Drive(server, cfg, [&](BenchClient& c, int, long n) {
      if (n >= 0) c.Drop(resume);
      return c.Get(health) == 200;
    });
    double cpu = CpuSeconds(server.Pid()) - before;
    return std::pair{f, f.requests > 0 ? cpu * 1e6 / static_cast<double>(f.requests) : 0.0};
  };
  auto [resumed, resumedUs] = connectEach(true);
  auto [handshakes, handshakeUs] = connectEach(false);
  Print("no-op (health)", noopBefore);
  Print("charts read, no writes", chartsIdle);
  Print("charts read, boards rebuilt", chartsRebuilding);
  std::printf("  (%d operator changes, each a rebuild, during that read)\n", operatorChanges.load());
  Print("POST refused, no store", refusedPosts);
  Print("uploads, each a new best", uploads);
  Print("uploads, balances only", balanceUploads);
  Print("no-op (health), again", noopAfter);
  Print("no-op, new TLS connection, resumed", resumed);
  Print("no-op, new TLS connection, whole", handshakes);
  std::printf("  server CPU per new connection and its request: %.0f us resumed, %.0f us with a whole handshake\n",
              resumedUs, handshakeUs);
  double noopRate = std::min(noopBefore.perSecond, noopAfter.perSecond);
  double noopP99 = std::max(noopBefore.p99us, noopAfter.p99us);
  std::printf("  uploads / no-op rate: %.2f new best, %.2f balances only (goal >= 0.5)\n", uploads.perSecond / noopRate,
              balanceUploads.perSecond / noopRate);
  std::printf("  charts p99 / no-op p99: %.2f, while rebuilt %.2f (goal <= 2)\n", chartsIdle.p99us / noopP99,
              chartsRebuilding.p99us / noopP99);
  int code = server.Terminate();
  if (code != 0) std::printf("  server exit status %d\n", code);
}

// --- many instances behind HAProxy ---------------------------------------------------------

// CPU time (user and system) a process has used, in seconds; 0 when it is gone.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {  // fields 3.. after the name
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time of a process and its children that are running (PostgreSQL's backends).
double TreeCpuSeconds(pid_t parent) {
  double sum = CpuSeconds(parent);
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) sum += CpuSeconds(std::stoi(name));
  }
  return sum;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("no free port");
  close(fd);
  return ntohs(addr.sin_port);
}

// HAProxy in front of the instances, passing TLS through, with two front ports: one whose
// backend is the first instance alone, one whose backend is all of them. Stopped by its PID.
class Balancer {
 public:
  Balancer(const fs::path& dir, const std::vector<std::unique_ptr<ServerProcess>>& instances)
      : onePort_(FreePort()), allPort_(FreePort()) {
    auto backend = [&](const char* name, std::size_t count) {
      std::string b = std::string("backend ") + name + "\n  balance leastconn\n  option httpchk GET /api/health\n" +
                      "  http-check expect status 200\n";
      for (std::size_t i = 0; i < count; ++i)
        b += "  server i" + std::to_string(i) + " 127.0.0.1:" + std::to_string(instances[i]->Port()) +
             " send-proxy-v2 check check-ssl verify none check-send-proxy inter 1s\n";
      return b;
    };
    fs::path config = dir / "haproxy.cfg";
    std::ofstream out(config);
    out << "global\n  maxconn 4000\ndefaults\n  mode tcp\n  timeout connect 5s\n  timeout client 1m\n"
        << "  timeout server 1m\nfrontend one\n  bind 127.0.0.1:" << onePort_ << "\n  default_backend one\n"
        << "frontend all\n  bind 127.0.0.1:" << allPort_ << "\n  default_backend all\n"
        << backend("one", 1) << backend("all", instances.size());
    out.close();
    std::string log = (dir / "haproxy.log").string();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
      execlp("haproxy", "haproxy", "-f", config.c_str(), "-db", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Balancer() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Balancer(const Balancer&) = delete;
  Balancer& operator=(const Balancer&) = delete;
  int OnePort() const { return onePort_; }
  int AllPort() const { return allPort_; }
  pid_t Pid() const { return pid_; }

 private:
  int onePort_, allPort_;
  pid_t pid_ = -1;
};

// Requests per second and CPU per request, through HAProxy to one instance, then to all of
// them, on one PostgreSQL database.
void RunCluster(const Config& cfg, int count) {
  std::printf("== %d instances on PostgreSQL behind HAProxy, %d players, %d clients, %.1f s per measurement\n", count,
              cfg.players, cfg.clients, cfg.seconds);
  TempDir dir;
  PostgresCluster& pg = PostgresCluster::Shared();
  const std::string postgres = pg.NewDatabase();
  std::vector<std::string> ids;
  {
    auto store = server::OpenPostgresStore(postgres, 2);
    ids = Seed(*store, cfg.players);
  }
  std::vector<std::unique_ptr<ServerProcess>> instances;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> args = {"--proxy-protocol", "--max-connections-per-address", "1000"};
    args.insert(args.end(), cfg.serverArgs.begin(), cfg.serverArgs.end());
    if (i > 0)
      args.insert(args.end(), {"--cert", instances[0]->CertPath(), "--key",
                               (dir.Path() / "instance0" / "tls" / "key.pem").string()});
    instances.push_back(std::make_unique<ServerProcess>(dir.Path() / ("instance" + std::to_string(i)), postgres, args));
  }
  const std::string cert = instances[0]->CertPath();
  Balancer balancer(dir.Path(), instances);
  const std::string health = std::string(ep::kBasePath) + std::string(ep::kHealth);
  const std::string charts = std::string(ep::kBasePath) + std::string(ep::kChartsRead);
  const std::string upload = std::string(ep::kBasePath) + std::string(ep::kProgressUpload);
  // Every instance up in HAProxy's eyes: each answers through the "all" port.
  for (int port : {balancer.OnePort(), balancer.AllPort()}) {
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
      try {
        BenchClient c(port, cert);
        up = c.Get(health) == 200;
      } catch (const std::exception&) {
      }
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!up) throw std::runtime_error("HAProxy does not answer; see its log in " + dir.Path().string());
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the health checks have seen every instance

  const int week = core::GetCurrentWeek();
  const core::GeneralData prototype;
  const UploadBodies bodies(prototype);
  std::atomic<long> uploadRound{0};
  auto read = [&](BenchClient& c, int, long) { return c.Get(charts) == 200; };
  auto write = [&](BenchClient& c, int t, long n) {
    if (n < 0) return c.Get(health) == 200;
    long slice = static_cast<long>(ids.size()) / cfg.clients;
    long i = t * slice + (n % slice);
    int best = 200000 + static_cast<int>(uploadRound * 100000 + n);
    return c.Post(upload,
                  bodies.Make(ids[static_cast<std::size_t>(i)], "player" + std::to_string(i), best, best, week,
                              static_cast<int>(n)),
                  Secret(static_cast<int>(i))) == 200;
  };
  struct Measured {
    Figures f;
    double serverUs = 0, postgresUs = 0, balancerUs = 0, clientUs = 0;  // CPU per request
  };
  auto measure = [&](int port, const std::function<bool(BenchClient&, int, long)>& request) {
    auto cpu = [&] {
      double servers = 0;
      for (auto& s : instances) servers += CpuSeconds(s->Pid());
      return std::array<double, 4>{servers, TreeCpuSeconds(pg.Postmaster()), CpuSeconds(balancer.Pid()),
                                   CpuSeconds(getpid())};
    };
    auto before = cpu();
    Measured m;
    m.f = Drive(port, cert, cfg, request);
    auto after = cpu();
    double requests = std::max(1.0, m.f.perSecond * cfg.seconds);
    m.serverUs = (after[0] - before[0]) * 1e6 / requests;
    m.postgresUs = (after[1] - before[1]) * 1e6 / requests;
    m.balancerUs = (after[2] - before[2]) * 1e6 / requests;
    m.clientUs = (after[3] - before[3]) * 1e6 / requests;
    ++uploadRound;
    return m;
  };
  auto print = [](const char* what, const Measured& m) {
    std::printf(
        "  %-26s %8.0f req/s  p50 %6.0f us  p99 %7.0f us  failures %ld  CPU/request: servers %4.0f us, "
        "PostgreSQL %4.0f us, HAProxy %3.0f us, load generator %3.0f us\n",
        what, m.f.perSecond, m.f.p50us, m.f.p99us, m.f.failures, m.serverUs, m.postgresUs, m.balancerUs, m.clientUs);
  };
  Measured readOne = measure(balancer.OnePort(), read);
  Measured readAll = measure(balancer.AllPort(), read);
  Measured writeOne = measure(balancer.OnePort(), write);
  Measured writeAll = measure(balancer.AllPort(), write);
  print("charts read, 1 instance", readOne);
  print(("charts read, " + std::to_string(count) + " instances").c_str(), readAll);
  print("uploads, 1 instance", writeOne);
  print(("uploads, " + std::to_string(count) + " instances").c_str(), writeAll);
  std::printf("  %d instances / 1: charts %.2fx, uploads %.2fx (goal >= 2.5x on free cores)\n", count,
              readAll.f.perSecond / readOne.f.perSecond, writeAll.f.perSecond / writeOne.f.perSecond);
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) std::printf("  machine load average (1 min) at the end: %.1f\n", load[0]);
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  int cluster = 0;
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
    else if (a == "--cluster")
      cluster = std::atoi(argv[i + 1]);
    else if (a == "--io-threads" || a == "--threads")
      cfg.serverArgs.insert(cfg.serverArgs.end(), {a, argv[i + 1]});
    else {
      std::fprintf(
          stderr,
          "usage: tumblefern_server_load [--seconds S] [--clients N] [--players N] [--store sqlite|postgres|both] "
          "[--cluster INSTANCES] [--io-threads N] [--threads N]\n");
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
  // Autovacuum off: a rebuild right after the bulk load then truly runs before the planner
  // has statistics, as on a server started right after a restore.
  PostgresCluster::SetOptions("-c fsync=on -c synchronous_commit=off -c shared_buffers=256MB -c autovacuum=off");
  if (cluster > 0) {
    RunCluster(cfg, std::clamp(cluster, 2, 8));
    return 0;
  }
  if (cfg.stores != "postgres") RunOne(Backend::Sqlite, cfg);
  if (cfg.stores != "sqlite") RunOne(Backend::Postgres, cfg);
  return 0;
}
