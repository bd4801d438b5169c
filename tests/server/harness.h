// What the server's tests stand on: a temporary folder, a private PostgreSQL cluster, the real
// tumblefern-server program on a free loopback port, and an HTTPS client that trusts only the
// certificate that server made. Everything started here is stopped by its PID when its object
// goes away, also when a test fails.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "online/wire_records.h"

namespace server_test {

namespace fs = std::filesystem;

enum class Backend { Sqlite, Postgres };
std::string BackendName(Backend b);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// One PostgreSQL cluster for the whole test process (initdb in a temporary folder, a Unix
// socket only, no TCP); every caller gets a database of its own.
class PostgresCluster {
 public:
  static PostgresCluster& Shared();
  // Server settings for the cluster Shared() makes, before its first call. The tests' default
  // turns fsync off: they kill our server, never PostgreSQL or the machine.
  static void SetOptions(std::string options);
  ~PostgresCluster();
  // A new empty database; returns its libpq connection string.
  std::string NewDatabase();
  // The cluster's main process (its backends are its children).
  pid_t Postmaster() const { return postmaster_; }

 private:
  PostgresCluster();
  TempDir dir_;
  pid_t postmaster_ = -1;
  int watcherPipe_ = -1;
  int next_ = 0;
};

struct CommandResult {
  int exitCode = -1;
  std::string out;  // standard output and standard error together
};

// The server program, started by the constructor and stopped by the destructor.
class ServerProcess {
 public:
  // `store`: empty for SQLite, else a libpq connection string.
  ServerProcess(fs::path dataDir, std::string postgres, std::vector<std::string> extraArgs = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  std::string CertPath() const { return (dataDir_ / "tls" / "cert.pem").string(); }
  // SIGTERM, then waits; returns the exit status (or -signal).
  int Terminate();
  // SIGKILL, then waits.
  void Kill();
  bool Running() const { return pid_ > 0; }

  // Runs `tumblefern-server --data-dir ... [--postgres ...] args...` to its end.
  static CommandResult Run(const fs::path& dataDir, const std::string& postgres, const std::vector<std::string>& args,
                           const std::string& stdinText = "");

 private:
  int Wait();
  fs::path dataDir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Reply {
  int status = 0;  // 0: no answer at all
  std::string body;
  std::string contentType;
  std::multimap<std::string, std::string> headers;  // names as the server wrote them
};

using Headers = std::multimap<std::string, std::string>;

// HTTPS to 127.0.0.1:port, verifying the server's own certificate.
class Client {
 public:
  Client(int port, const std::string& certPath);
  Reply Get(const std::string& path, const Headers& headers = {});
  Reply Head(const std::string& path);
  Reply Post(const std::string& path, const std::string& body, const Headers& headers = {});
  Reply Send(const std::string& method, const std::string& path, const std::string& body = "");
  // Connects from this loopback address (127.0.0.2, ...), as another client would.
  void SetSourceAddress(const std::string& ip);
  // A new connection for every request, as a client that closes them would make.
  void SetKeepAlive(bool on);

 private:
  std::unique_ptr<httplib::SSLClient> http_;
};

// A fresh server (and store) for one test.
struct Fixture {
  explicit Fixture(Backend backend);
  ServerProcess& Server() { return *server; }
  Client MakeClient() const { return Client(server->Port(), server->CertPath()); }
  // Restarts the server on the same data (after Kill or Terminate).
  void Restart();
  CommandResult Command(const std::vector<std::string>& args, const std::string& stdinText = "") const;

  TempDir dir;
  std::string postgres;  // empty for SQLite
  std::unique_ptr<ServerProcess> server;
};

// A progress upload body: a fresh record with the given fields set.
struct Progress {
  std::string PlayerId;
  std::string Username;
  int Highscore = 0;
  int WeeklyHighscore = 0;
  int WeekNo = 0;  // 0: the current week
  int Hearts = 0;
};
std::string ProgressBody(const Progress& p);
Headers Secret(const std::string& secret);
std::string NewId();

}  // namespace server_test
