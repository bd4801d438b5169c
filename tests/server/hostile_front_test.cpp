// The HTTPS front against hostile clients: a real tumblefern-server on loopback, attacked the
// way the open internet would. Each case asserts what the attack is left with: a bounded
// resident size, an answer to a well-behaved client within a bound, a 431, 413 or 503, a
// refused handshake, private files, a handful of log lines. Counts and times are bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "online/endpoints.h"
#include "server/log.h"
#include "tests/server/harness.h"

namespace {

using namespace server_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One TCP connection from a chosen loopback address, TLS on top when asked; every call is
// bounded in time.
class Raw {
 public:
  Raw(int port, const std::string& from = "127.0.0.1") {
    signal(SIGPIPE, SIG_IGN);  // a write after the server's close fails, it does not end the test
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &src.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~Raw() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  // The TLS handshake; `tls12Suites` limits the client to TLS 1.2 with those suites.
  bool Handshake(const char* tls12Suites = nullptr) {
    if (!connected_) return false;
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (tls12Suites) {
      SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
      SSL_CTX_set_cipher_list(ctx_, tls12Suites);
    }
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    bool ok = SSL_connect(ssl_) == 1;
    ERR_clear_error();
    return ok;
  }
  // False once the server has closed or stopped reading.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      int n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                   : static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
      if (n <= 0) {
        ERR_clear_error();
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // The answer's status, 0 when the connection ends or the time runs out first.
  int ReadStatus(std::string* head = nullptr) {
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
      if (n <= 0) {
        ERR_clear_error();
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    if (head) *head = got;
    if (got.rfind("HTTP/1.1 ", 0) != 0) return 0;
    return std::atoi(got.c_str() + 9);
  }
  // Whether the server closes the connection within `limit` (no answer arrives first).
  bool ClosedWithin(std::chrono::milliseconds limit) {
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto start = Clock::now();
    char c;
    // TLS reads pass over what the server sends unasked (session tickets).
    int n = ssl_ ? SSL_read(ssl_, &c, 1) : static_cast<int>(::recv(fd_, &c, 1, 0));
    ERR_clear_error();
    return n <= 0 && Clock::now() - start < limit - 50ms;
  }
  // Whether an answer (or the close) is waiting to be read.
  bool Readable() {
    pollfd p{fd_, POLLIN, 0};
    if (!ssl_) return ::poll(&p, 1, 0) > 0;
    // Past what the server sends unasked (session tickets), without waiting.
    int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    char c;
    int n = SSL_peek(ssl_, &c, 1);
    bool waiting = n > 0 || SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ;
    ERR_clear_error();
    fcntl(fd_, F_SETFL, flags);
    return waiting;
  }
  bool Connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

constexpr const char* kHealthRequest = "GET /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

// The server's resident anonymous memory (heap, stacks, buffers), in kB: what holding on to a
// flood would grow. Pages of the program file itself are left out: they are read in as code
// runs for the first time (in the sanitizer build, 100 MB of its checks' data).
long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  return -1;
}

// Health over a new TLS connection, as a load balancer's probe asks it: the time to the
// status line, or nothing when it did not answer 200.
std::optional<Clock::duration> HealthOnce(int port) {
  auto start = Clock::now();
  Raw c(port);
  if (!c.Handshake() || !c.Send(kHealthRequest) || c.ReadStatus() != 200) return std::nullopt;
  return Clock::now() - start;
}

class HostileFront : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> args = {}) {
    server_ = std::make_unique<ServerProcess>(dir_.Path() / "data", postgres_, std::move(args));
  }
  int Port() const { return server_->Port(); }
  std::string Log() const {
    std::ifstream in(dir_.Path() / "data" / "server.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDir dir_;
  std::string postgres_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(HostileFront, AChunkedFloodIsCutAtTheRoutesCapAndCostsNoMemory) {
  Start();
  long before = ResidentKb(server_->Pid());
  Raw c(Port());
  ASSERT_TRUE(c.Handshake());
  ASSERT_TRUE(c.Send(std::string("POST ") + std::string(online::endpoints::kBasePath) +
                     std::string(online::endpoints::kProgressUpload) +
                     " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n"));
  const std::string chunk = "100000\r\n" + std::string(1 << 20, 'x') + "\r\n";
  int sent = 0;
  // A careful client: it stops sending once an answer is there.
  while (sent < 64 && !c.Readable() && c.Send(chunk)) ++sent;
  c.Send("0\r\n\r\n");
  EXPECT_EQ(c.ReadStatus(), 413);
  EXPECT_LT(sent, 64) << "the server stopped reading at the cap";
  long after = ResidentKb(server_->Pid());
  EXPECT_LT(after - before, 16 * 1024) << "resident " << before << " kB -> " << after << " kB";

  // A body announced larger than the account endpoints' cap is refused before it is sent.
  Raw a(Port());
  ASSERT_TRUE(a.Handshake());
  ASSERT_TRUE(a.Send("POST /accounts/create HTTP/1.1\r\nHost: x\r\nContent-Length: 17000\r\n\r\n"));
  EXPECT_EQ(a.ReadStatus(), 413);
  EXPECT_TRUE(HealthOnce(Port()));
}

TEST_F(HostileFront, AHeaderFloodIsAnswered431AndCostsNoMemory) {
  Start();
  long before = ResidentKb(server_->Pid());
  struct Case {
    const char* what;
    std::string head;
  };
  std::string manyLines, longLine = "X-Long: " + std::string(20 * 1024, 'b') + "\r\n";
  for (int i = 0; i < 150; ++i) manyLines += "X-" + std::to_string(i) + ": b\r\n";
  for (const Case& c : {Case{"150 short header lines", manyLines}, Case{"one 20 KiB header line", longLine}}) {
    Raw r(Port());
    ASSERT_TRUE(r.Handshake());
    r.Send("GET /api/health HTTP/1.1\r\nHost: x\r\n" + c.head + "\r\n");
    EXPECT_EQ(r.ReadStatus(), 431) << c.what;
  }
  // A flood that never ends its head: cut after the cap.
  Raw flood(Port());
  ASSERT_TRUE(flood.Handshake());
  flood.Send("GET /api/health HTTP/1.1\r\nHost: x\r\n");
  std::string block;
  for (int i = 0; i < 10000; ++i) block += "X-" + std::to_string(i) + ": b\r\n";
  int sent = 0;
  while (sent < 200 && !flood.Readable() && flood.Send(block)) ++sent;  // up to about 20 MB
  EXPECT_EQ(flood.ReadStatus(), 431);
  EXPECT_LT(sent, 200);
  long after = ResidentKb(server_->Pid());
  EXPECT_LT(after - before, 16 * 1024) << "resident " << before << " kB -> " << after << " kB";
  // Up to the limits is fine.
  Raw fine(Port());
  ASSERT_TRUE(fine.Handshake());
  std::string ninety;
  for (int i = 0; i < 90; ++i) ninety += "X-" + std::to_string(i) + ": b\r\n";
  fine.Send("GET /api/health HTTP/1.1\r\nHost: x\r\n" + ninety + "Connection: close\r\n\r\n");
  EXPECT_EQ(fine.ReadStatus(), 200);
}

// Slow heads, bare connects without a ClientHello and idle kept-alive connections hold no
// worker: a well-behaved client's health check still answers at once. Each kind is closed by
// its own deadline.
TEST_F(HostileFront, SlowAndIdleConnectionsNeitherStarveTheServerNorStayForever) {
  Start({"--handshake-seconds", "2", "--head-seconds", "3", "--keep-alive-seconds", "1"});
  auto p99 = [&](int n) {
    std::vector<Clock::duration> times;
    int failed = 0;
    for (int i = 0; i < n; ++i) {
      auto t = HealthOnce(Port());
      if (t)
        times.push_back(*t);
      else
        ++failed;
    }
    EXPECT_EQ(failed, 0);
    std::sort(times.begin(), times.end());
    return times.empty() ? Clock::duration::max() : times[times.size() * 99 / 100];
  };
  auto quiet = p99(50);

  // 200 slow heads and 200 bare connects from 40 addresses (10 each, under the cap per address).
  std::vector<std::unique_ptr<Raw>> slow, bare;
  for (int i = 0; i < 200; ++i) {
    std::string from = "127.0.1." + std::to_string(1 + i % 40);
    bare.push_back(std::make_unique<Raw>(Port(), from));
    auto s = std::make_unique<Raw>(Port(), from);
    if (s->Handshake() && s->Send("GET /api/health HTTP/1.1\r\nHost: x\r\n")) slow.push_back(std::move(s));
  }
  ASSERT_EQ(slow.size(), 200u);
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    while (!done) {
      for (auto& s : slow) s->Send("X");
      std::this_thread::sleep_for(300ms);
    }
  });
  auto busy = p99(50);
  done = true;
  dribble.join();
  EXPECT_LT(busy, std::max(4 * quiet, quiet + 200ms))
      << "p99 quiet " << std::chrono::duration<double, std::milli>(quiet).count() << " ms, under attack "
      << std::chrono::duration<double, std::milli>(busy).count() << " ms";

  // The deadlines: a bare connect is closed after the handshake's, a head still dribbling
  // after the head's, a kept-alive connection after its idle time.
  Raw idle(Port());
  ASSERT_TRUE(idle.Handshake());
  ASSERT_TRUE(idle.Send("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(idle.ReadStatus(), 200);
  EXPECT_TRUE(idle.ClosedWithin(2500ms)) << "an idle kept-alive connection";
  EXPECT_TRUE(bare.back()->ClosedWithin(2500ms)) << "a connect without a ClientHello";
  EXPECT_TRUE(slow.back()->ClosedWithin(3500ms)) << "a head that never ends";
}

// A stop is not held up by clients that never finish asking.
TEST_F(HostileFront, AStopClosesHalfSentRequestsAtOnce) {
  Start();
  Raw bare(Port());
  Raw slow(Port());
  ASSERT_TRUE(slow.Handshake());
  ASSERT_TRUE(slow.Send("GET /api/health HTTP/1.1\r\nHost: x\r\nX-Slow: "));
  Raw idle(Port());
  ASSERT_TRUE(idle.Handshake());
  ASSERT_TRUE(idle.Send("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(idle.ReadStatus(), 200);
  auto start = Clock::now();
  EXPECT_EQ(server_->Terminate(), 0);
  EXPECT_LT(Clock::now() - start, 3s) << "the head deadline is 10 s, the handshake's 5 s";
}

TEST_F(HostileFront, ConnectionsBeyondTheCapPerAddressAreAnswered503) {
  Start({"--max-connections-per-address", "4", "--max-connections", "8"});
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Raw>(Port(), "127.0.0.9"));
    ASSERT_TRUE(held.back()->Handshake());
  }
  Raw fifth(Port(), "127.0.0.9");
  ASSERT_TRUE(fifth.Handshake());
  fifth.Send(kHealthRequest);
  std::string head;
  EXPECT_EQ(fifth.ReadStatus(&head), 503);
  EXPECT_NE(head.find("Retry-After"), std::string::npos) << head;
  EXPECT_TRUE(HealthOnce(Port())) << "another address still gets in";
  // The cap in total: four more from another address fill it.
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Raw>(Port(), "127.0.0.10"));
    ASSERT_TRUE(held.back()->Handshake());
  }
  held.push_back(std::make_unique<Raw>(Port(), "127.0.0.11"));
  ASSERT_TRUE(held.back()->Handshake());
  Raw over(Port(), "127.0.0.12");
  ASSERT_TRUE(over.Handshake());
  over.Send(kHealthRequest);
  EXPECT_EQ(over.ReadStatus(), 503);
  held.clear();  // a closed connection gives its place back
  bool answered = false;
  for (int i = 0; i < 50 && !answered; ++i) {
    answered = HealthOnce(Port()).has_value();
    if (!answered) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(answered);
}

TEST_F(HostileFront, Tls12OffersOnlyAeadSuites) {
  Start();
  struct Case {
    const char* suites;
    bool accepted;
  };
  for (const Case& c : {Case{"ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-AES128-SHA256:"
                             "ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES128-SHA:AES128-SHA:AES256-SHA256",
                             false},
                        Case{"ECDHE-ECDSA-AES128-GCM-SHA256", true}, Case{"ECDHE-ECDSA-CHACHA20-POLY1305", true}}) {
    Raw r(Port());
    EXPECT_EQ(r.Handshake(c.suites), c.accepted) << c.suites;
  }
}

TEST_F(HostileFront, EveryFileInTheDataFolderIsTheServersAlone) {
  Start();
  Client client(Port(), server_->CertPath());
  ASSERT_EQ(client.Post("/accounts/create", R"({"email":"fern@example.com","password":"correct horse"})").status, 200);
  ASSERT_EQ(client.Post("/accounts/reset", R"({"email":"fern@example.com"})").status, 200);
  ASSERT_EQ(client
                .Post(std::string(online::endpoints::kBasePath) + std::string(online::endpoints::kProgressUpload),
                      ProgressBody({NewId(), "Fern", 5}), Secret("secret-of-installation-A"))
                .status,
            200);
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_.Path() / "data")) {
    if (e.path().filename() == "server.log") continue;  // the test's, not the server's
    if (!e.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(e.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << e.path();
  }
  EXPECT_GE(files, 7) << "two stores with their logs, the key, the certificate and a mail";
}

// A fault every request meets (here the players' table gone from under the server) writes
// a few lines, not one per request.
TEST_F(HostileFront, ARepeatedFaultWritesAFewLogLinesNotOnePerRequest) {
  postgres_ = PostgresCluster::Shared().NewDatabase();
  Start();
  Client client(Port(), server_->CertPath());
  std::string upload = std::string(online::endpoints::kBasePath) + std::string(online::endpoints::kProgressUpload);
  ASSERT_EQ(client.Post(upload, ProgressBody({NewId(), "", 5}), Secret("secret-of-installation-A")).status, 200);
  PGconn* pg = PQconnectdb(postgres_.c_str());
  ASSERT_EQ(PQstatus(pg), CONNECTION_OK);
  PQclear(PQexec(pg, "ALTER TABLE players RENAME TO players_gone"));
  PQfinish(pg);
  int refused = 0;
  for (int i = 0; i < 200; ++i)
    refused += client.Post(upload, ProgressBody({NewId(), "", 5}), Secret("secret-of-installation-A")).status == 503;
  EXPECT_EQ(refused, 200);
  std::string log = Log();
  std::size_t lines = 0;
  for (std::size_t at = log.find("storage fault"); at != std::string::npos; at = log.find("storage fault", at + 1))
    ++lines;
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, static_cast<std::size_t>(server::LogLimiter::kLinesPerWindow)) << log;
}

TEST(LogLimiter, KeepsAFewLinesOfAKindAMinuteAndCountsTheRest) {
  std::vector<std::string> out;
  auto now = Clock::time_point{} + 1h;
  server::LogLimiter limiter([&](const std::string& l) { out.push_back(l); }, [&] { return now; });
  for (int i = 0; i < 1000; ++i) limiter.Write("disk", "disk full " + std::to_string(i));
  limiter.Write("other", "another kind");
  ASSERT_EQ(out.size(), static_cast<std::size_t>(server::LogLimiter::kLinesPerWindow) + 1);
  EXPECT_EQ(out.back(), "another kind");
  now += server::LogLimiter::kWindow;
  limiter.Write("disk", "disk full again");
  ASSERT_GE(out.size(), 2u);
  EXPECT_NE(out[out.size() - 2].find(std::to_string(1000 - server::LogLimiter::kLinesPerWindow)), std::string::npos)
      << out[out.size() - 2];
  EXPECT_EQ(out.back(), "disk full again");
}

}  // namespace
