/*
 * Runs a throwaway PostgreSQL server for tests, in a temporary folder that holds its data, log and
 * socket. The constructor creates the cluster, starts the server as a child process and waits for
 * its socket; databases can then be added, each returned as a connection string. The destructor
 * stops the server before it deletes the folder.
 */
#include "tests/accounts/private_postgres.h"

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/test_world.h"

namespace accounts_test {

namespace {

const std::filesystem::path kBin = "/usr/lib/postgresql/15/bin";

// Runs a program (as `user` when not empty) and waits; its output goes to `log`.
int Run(const std::vector<std::string>& args, const std::string& user, const std::filesystem::path& log,
        bool wait = true) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    FILE* f = std::fopen(log.c_str(), "a");
    if (f) {
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
    }
    // In a process group of its own, the child is not hit by a Ctrl-C meant for the tests.
    setpgid(0, 0);
    if (!user.empty()) {
      passwd* pw = getpwnam(user.c_str());
      // The group is changed first, because after setuid the process no longer has the right to do
      // it.
      if (!pw || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) _exit(126);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit leaves out the parent's exit handlers and buffered output, which the fork copied.
    _exit(127);
  }
  // Without waiting, the result is the child's process id, which the caller must reap; otherwise
  // it is the exit code, or -1 when a signal ended the program.
  if (!wait) return pid;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool PrivatePostgres::Available() { return std::filesystem::exists(kBin / "initdb") && std::filesystem::exists(kBin / "postgres"); }

PrivatePostgres::PrivatePostgres() {
  dir_ = test_support::MakeTempDir("accounts-pg");
  std::string user;
  // PostgreSQL refuses to run as root, so root hands the folder to the postgres user and runs the
  // programs as that user.
  if (geteuid() == 0) {
    user = "postgres";
    passwd* pw = getpwnam(user.c_str());
    if (!pw) throw std::runtime_error("running as root and there is no postgres user");
    if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("cannot hand the folder to postgres");
  }
  auto log = dir_ / "log.txt";
  std::filesystem::path data = dir_ / "data";
  if (Run({(kBin / "initdb").string(), "-D", data.string(), "-U", "tester", "--auth=trust", "-E", "UTF8",
           "--no-instructions"},
          user, log) != 0)
    throw std::runtime_error("initdb failed; see " + log.string());
  // With TCP off, the number only names the socket file: process 45123 gets 20000 + 5123 = 25123.
  // It stays within 20000 to 39999.
  port_ = 20000 + static_cast<int>(getpid() % 20000);
  // No TCP at all: only the Unix socket in our own folder.
  pid_ = Run({(kBin / "postgres").string(), "-D", data.string(), "-k", dir_.string(), "-c", "listen_addresses=",
              "-p", std::to_string(port_), "-c", "fsync=off"},
             user, log, false);
  auto socket = dir_ / (".s.PGSQL." + std::to_string(port_));
  // Waits at most 200 × 50 ms, ten seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!std::filesystem::exists(socket)) throw std::runtime_error("postgres did not start; see " + log.string());
  // The socket file can appear before the server is ready for queries, hence the extra pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

PrivatePostgres::~PrivatePostgres() {
  if (pid_ > 0) {
    kill(pid_, SIGINT);  // fast shutdown
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // If the loop has already reaped the child, waitpid gives -1 here and no SIGKILL is sent to a
    // process id that may be reused. Zero means it is still running after ten seconds.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  // With an error code, remove_all reports a failed deletion without throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string PrivatePostgres::NewDatabase(const std::string& name) {
  // libpq takes a host that begins with a slash as the folder of a Unix socket.
  std::string conn = "host=" + dir_.string() + " port=" + std::to_string(port_) + " user=tester";
  int rc = Run({(kBin / "createdb").string(), "-h", dir_.string(), "-p", std::to_string(port_), "-U", "tester", name}, "",
               dir_ / "createdb.txt");
  if (rc != 0) throw std::runtime_error("createdb failed");
  return conn + " dbname=" + name;
}

}  // namespace accounts_test
