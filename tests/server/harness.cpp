/*
 * Runs the real server, and a PostgreSQL cluster if a test wants one, as separate processes in
 * temporary folders, and talks to the server over HTTPS. Fixture ties the parts together: it takes
 * a new database from the shared cluster when asked for Postgres, then starts a ServerProcess on
 * its own data folder, whose port and certificate path a Client needs. Short-lived programs go
 * through RunToEnd, which collects their output, while the server and the cluster run on until a
 * destructor signals them. Cluster options have to be set before the first use of the shared
 * cluster, since its constructor reads them once.
 */
#include "tests/server/harness.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/calendar.h"
#include "core/records.h"

namespace server_test {
namespace {

#ifdef TF_SERVER_EXE
constexpr const char* kServerExe = TF_SERVER_EXE;
#else
constexpr const char* kServerExe = "tumblefern-server";
#endif
// TUMBLEFERN_TEST_SERVER runs the tests against another build of the server (an older one,
// to measure what it did).
std::string ServerExe() {
  const char* other = std::getenv("TUMBLEFERN_TEST_SERVER");
  return other && *other ? other : kServerExe;
}
constexpr const char* kPgBin = "/usr/lib/postgresql/15/bin";

// Runs argv to its end; returns its exit code and output. Throws when it cannot start.
CommandResult RunToEnd(const std::vector<std::string>& argv, const std::string& stdinText = "") {
  int out[2], in[2];
  // Close-on-exec, so nothing the command leaves running (a postmaster) keeps the pipes open.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(in[1]);
    close(out[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached when execv fails: the caller then sees exit code 127, not an exception. _exit skips
    // the destructors and exit handlers copied from the test process.
    _exit(127);
  }
  // If the parent kept its own copy of out[1], it would never see the end of the output and the
  // read loop below would hang.
  close(in[0]);
  close(out[1]);
  if (!stdinText.empty()) {
    ssize_t w = write(in[1], stdinText.data(), stdinText.size());
    (void)w;
  }
  close(in[1]);
  CommandResult r;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool IsRoot() { return geteuid() == 0; }

// PostgreSQL refuses to run as root: as root, its programs run as the "postgres" user.
std::vector<std::string> AsPostgresUser(std::vector<std::string> argv) {
  if (!IsRoot()) return argv;
  argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
  return argv;
}

}  // namespace

std::string BackendName(Backend b) { return b == Backend::Sqlite ? "Sqlite" : "Postgres"; }

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tf-server-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {
std::string& ClusterOptions() {
  static std::string options = "-c fsync=off -c shared_buffers=16MB";
  return options;
}
}  // namespace

void PostgresCluster::SetOptions(std::string options) { ClusterOptions() = std::move(options); }

PostgresCluster& PostgresCluster::Shared() {
  static PostgresCluster cluster;
  return cluster;
}

PostgresCluster::PostgresCluster() {
  fs::path data = dir_.Path() / "data";
  if (IsRoot()) {
    struct passwd* pw = getpwnam("postgres");
    if (!pw) throw std::runtime_error("no postgres user to run PostgreSQL as");
    if (chown(dir_.Path().c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown");
  }
  auto init = RunToEnd(AsPostgresUser({std::string(kPgBin) + "/initdb", "-D", data.string(), "-A", "trust", "-U",
                                       "postgres", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"}));
  if (init.exitCode != 0) throw std::runtime_error("initdb failed: " + init.out);
  // -w makes pg_ctl wait until the cluster accepts connections, so the PID file can be read right
  // after. -l sends the postmaster's output to a file; on the inherited pipe it would keep
  // RunToEnd reading for as long as the cluster runs.
  auto start = RunToEnd(AsPostgresUser(
      {std::string(kPgBin) + "/pg_ctl", "-D", data.string(), "-l", (dir_.Path() / "log").string(), "-w", "-o",
       "-c listen_addresses='' -k " + dir_.Path().string() + " -c max_connections=200 " + ClusterOptions(), "start"}));
  if (start.exitCode != 0) throw std::runtime_error("pg_ctl start failed: " + start.out);
  // The first line of postmaster.pid is the PID. pg_ctl has exited by now and the postmaster is no
  // child of this process, so the PID is the only handle on it.
  std::ifstream pidFile(data / "postmaster.pid");
  pidFile >> postmaster_;
  if (postmaster_ <= 0) throw std::runtime_error("no postmaster PID");
  // A small watcher that stops the cluster by its PID if this process dies without running
  // its destructors (a crash, a ctest time-out): it waits for the end of a pipe only this
  // process holds.
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t watcher = fork();
  if (watcher == 0) {
    // The watcher's own copy of the write end would keep the pipe open. Nothing is ever written to
    // it, so read blocks until the last write end closes and then returns 0; the kernel closes it
    // after a crash as well.
    close(p[1]);
    char c;
    while (read(p[0], &c, 1) > 0) {
    }
    kill(postmaster_, SIGQUIT);
    _exit(0);
  }
  close(p[0]);
  watcherPipe_ = p[1];
}

PostgresCluster::~PostgresCluster() {
  if (watcherPipe_ >= 0) close(watcherPipe_);
  if (postmaster_ > 0) {
    kill(postmaster_, SIGQUIT);  // immediate shutdown
    // waitpid works only for children, so signal 0 asks whether the PID still exists, up to 100
    // times 20 ms, 2 seconds in all. dir_ is removed after this body, once the cluster has been
    // told to stop.
    for (int i = 0; i < 100 && kill(postmaster_, 0) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (kill(postmaster_, 0) == 0) kill(postmaster_, SIGKILL);
  }
}

std::string PostgresCluster::NewDatabase() {
  // In process 4242 the names are t4242_0, t4242_1 and so on; letters, digits and underscores need
  // no quoting in the SQL below.
  std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(next_++);
  std::string socket = dir_.Path().string();
  auto r = RunToEnd(AsPostgresUser({std::string(kPgBin) + "/psql", "-h", socket, "-U", "postgres", "-d", "postgres",
                                    "-q", "-c", "CREATE DATABASE " + name}));
  if (r.exitCode != 0) throw std::runtime_error("CREATE DATABASE failed: " + r.out);
  return "host=" + socket + " user=postgres dbname=" + name;
}

ServerProcess::ServerProcess(fs::path dataDir, std::string postgres, std::vector<std::string> extraArgs)
    : dataDir_(std::move(dataDir)) {
  fs::create_directories(dataDir_);
  fs::path portFile = dataDir_ / "port";
  // A port file left by an earlier run on this folder would be read below as the new server's
  // port.
  fs::remove(portFile);
  std::vector<std::string> argv = {ServerExe(),   "--data-dir",  dataDir_.string(), "--listen",
                                   "127.0.0.1:0", "--port-file", portFile.string()};
  if (!postgres.empty()) argv.insert(argv.end(), {"--postgres", postgres});
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  fs::path log = dataDir_ / "server.log";
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // The setting outlasts execv. It fires when the thread that called fork ends, so that thread
    // has to live as long as the server.
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(portFile);
    if (in >> port_ && port_ > 0) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its PID may be reused and must not be signalled again.
      pid_ = -1;
      std::ifstream l(log);
      std::stringstream s;
      s << l.rdbuf();
      throw std::runtime_error("tumblefern-server exited at start: " + s.str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An exception from a constructor skips the destructor, so the child is stopped here first.
  Kill();
  throw std::runtime_error("tumblefern-server did not start listening");
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 250; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Kill();
  }
}

int ServerProcess::Wait() {
  int status = 0;
  waitpid(pid_, &status, 0);
  // Marks the process as gone, so a later Kill, Terminate or destructor sends no signal. Exit code
  // 3 comes back as 3, an end by SIGKILL as -9.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

int ServerProcess::Terminate() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  return Wait();
}

void ServerProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  Wait();
}

CommandResult ServerProcess::Run(const fs::path& dataDir, const std::string& postgres,
                                 const std::vector<std::string>& args, const std::string& stdinText) {
  std::vector<std::string> argv = {ServerExe(), "--data-dir", dataDir.string()};
  if (!postgres.empty()) argv.insert(argv.end(), {"--postgres", postgres});
  argv.insert(argv.end(), args.begin(), args.end());
  return RunToEnd(argv, stdinText);
}

Client::Client(int port, const std::string& certPath) : http_(std::make_unique<httplib::SSLClient>("127.0.0.1", port)) {
  // A server killed under a request must fail that request, not the test process.
  signal(SIGPIPE, SIG_IGN);
  http_->set_ca_cert_path(certPath);
  http_->enable_server_certificate_verification(true);
  http_->set_keep_alive(true);
  http_->set_tcp_nodelay(true);
  http_->set_connection_timeout(5, 0);
  http_->set_read_timeout(10, 0);
}

void Client::SetSourceAddress(const std::string& ip) { http_->set_interface(ip); }
void Client::SetKeepAlive(bool on) { http_->set_keep_alive(on); }

namespace {
Reply From(const httplib::Result& r) {
  Reply out;
  if (!r) return out;
  out.status = r->status;
  out.body = r->body;
  out.contentType = r->get_header_value("Content-Type");
  // httplib compares header names without regard to case, but this copy compares them exactly, so
  // look a name up as the server wrote it. Repeated headers are all kept.
  out.headers.insert(r->headers.begin(), r->headers.end());
  return out;
}
httplib::Headers ToHeaders(const Headers& h) { return httplib::Headers(h.begin(), h.end()); }
}  // namespace

Reply Client::Get(const std::string& path, const Headers& headers) {
  return From(http_->Get(path, ToHeaders(headers)));
}
Reply Client::Head(const std::string& path) { return From(http_->Head(path)); }
Reply Client::Post(const std::string& path, const std::string& body, const Headers& headers) {
  return From(http_->Post(path, ToHeaders(headers), body, "application/json; charset=utf-8"));
}
Reply Client::Send(const std::string& method, const std::string& path, const std::string& body) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.body = body;
  return From(http_->send(req));
}

// The server is the last member, so it is stopped before dir and the data in it are removed.
Fixture::Fixture(Backend backend) {
  if (backend == Backend::Postgres) postgres = PostgresCluster::Shared().NewDatabase();
  server = std::make_unique<ServerProcess>(dir.Path() / "data", postgres);
}

void Fixture::Restart() {
  // Stops the old server first: assigning alone would build the new one while the old still ran on
  // the same data. The new one asks for a free port again, so make a new Client afterwards.
  server.reset();
  server = std::make_unique<ServerProcess>(dir.Path() / "data", postgres);
}

CommandResult Fixture::Command(const std::vector<std::string>& args, const std::string& stdinText) const {
  return ServerProcess::Run(dir.Path() / "data", postgres, args, stdinText);
}

std::string NewId() { return core::NewPlayerId(); }

std::string ProgressBody(const Progress& p) {
  core::GeneralData d;
  d.PlayerId = p.PlayerId;
  d.Username = p.Username;
  d.Highscore = p.Highscore;
  d.WeeklyHighscore = p.WeeklyHighscore;
  // Week 0 itself cannot be sent, since 0 is replaced by the current week; 12 goes out as 12.
  d.WeekNo = p.WeekNo == 0 ? core::GetCurrentWeek() : p.WeekNo;
  d.Hearts = p.Hearts;
  return online::ToWireText(d);
}

Headers Secret(const std::string& secret) { return {{"X-Tumblefern-Installation", secret}}; }

}  // namespace server_test
