// A real tumblefern-server for the client's tests and benchmarks: started on a free loopback
// port with a data folder of its own (SQLite, and the self-signed certificate it makes on
// first start), stopped by its PID when the object goes away, also when a test fails. The
// server also dies with the process that started it.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace server_test {

namespace fs = std::filesystem;

#ifdef TF_SERVER_EXE
inline constexpr const char* kServerExe = TF_SERVER_EXE;
#else
inline constexpr const char* kServerExe = "";
#endif

inline bool ServerBuilt() { return kServerExe[0] != '\0' && fs::exists(kServerExe); }

class ServerProcess {
 public:
  // Starts the server serving `dataDir` and waits until it listens (or throws).
  explicit ServerProcess(fs::path dataDir) : dataDir_(std::move(dataDir)) {
    if (!ServerBuilt()) throw std::runtime_error("tumblefern-server is not built");
    fs::create_directories(dataDir_);
    fs::path portFile = dataDir_ / "port";
    fs::remove(portFile);
    std::vector<std::string> args = {kServerExe,    "--data-dir",  dataDir_.string(), "--listen",
                                     "127.0.0.1:0", "--port-file", portFile.string()};
    std::string log = (dataDir_ / "server.log").string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork the server");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::FILE* out = std::freopen(log.c_str(), "a", stdout);
      if (out) ::dup2(::fileno(stdout), STDERR_FILENO);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("tumblefern-server stopped at start; see " + log);
      }
      std::ifstream in(portFile);
      if (in >> port_ && port_ > 0 && fs::exists(CertFile())) return;
      port_ = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    throw std::runtime_error("tumblefern-server did not start listening; see " + log);
  }
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // SIGTERM, and SIGKILL if it has not stopped within a few seconds.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string Origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string BaseUrl() const { return Origin() + "/api/"; }
  std::string HealthUrl() const { return BaseUrl() + "health"; }
  fs::path CertFile() const { return dataDir_ / "tls" / "cert.pem"; }
  const fs::path& dataDir() const { return dataDir_; }

  // Runs one operator command against the server's store and gives back what it printed.
  std::string Command(const std::string& command) const {
    std::string line = std::string(kServerExe) + " --data-dir '" + dataDir_.string() + "' " + command + " 2>&1";
    std::FILE* p = ::popen(line.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + line);
    std::string out;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
  }

 private:
  fs::path dataDir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace server_test
