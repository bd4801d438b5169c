// A private PostgreSQL for a test: a fresh cluster in a temporary folder, listening only on
// a Unix socket there, started as a child process and stopped by its PID (also when the
// test fails, from the destructor). When the test runs as root, the cluster runs as the
// "postgres" user, since PostgreSQL refuses to run as root.
#pragma once

#include <filesystem>
#include <string>

namespace accounts_test {

class PrivatePostgres {
 public:
  // Starts the cluster; throws with the tool's output when it cannot.
  PrivatePostgres();
  ~PrivatePostgres();
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  // A libpq connection string for a new, empty database.
  std::string NewDatabase(const std::string& name);
  // Whether PostgreSQL's programs are installed here at all.
  static bool Available();

 private:
  std::filesystem::path dir_;
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace accounts_test
