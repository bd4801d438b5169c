// Starting helper programs of the desktop (systemd-run, notify-send, ...). A program is
// always started with an argument list, looked up on PATH, and never through a shell, so a
// text handed over as an argument can never become a command.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs argv[0] with the arguments argv[1..] and waits for it to end. Returns its exit
  // status, or -1 when it could not be started or was killed. Its standard output is
  // dropped; its standard error goes to the game's.
  virtual int Run(const std::vector<std::string>& argv) = 0;
};

// posix_spawnp and waitpid.
class SpawnProcessRunner : public ProcessRunner {
 public:
  int Run(const std::vector<std::string>& argv) override;
};

// Keeps every command line instead of running it; `answer` (when set) gives each one's
// exit status, else 0.
class RecordingProcessRunner : public ProcessRunner {
 public:
  int Run(const std::vector<std::string>& argv) override {
    commands.push_back(argv);
    return answer ? answer(argv) : 0;
  }
  std::vector<std::vector<std::string>> commands;
  std::function<int(const std::vector<std::string>&)> answer;
};

// Whether a program of that name is found on PATH (an executable file).
bool ProgramOnPath(const std::string& name);

}  // namespace platform
