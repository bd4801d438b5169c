/*
 * Plays a recording by starting the running program again as a separate process, and holds the
 * viewer in use, a recording one by default. A detached thread waits for each started process.
 */
#include "platform/replay_viewer.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <thread>

extern char** environ;

namespace platform {

void DesktopReplayViewer::Watch(const std::string& file) {
  std::string prog = "tumblefern", flag = "--replay";
  char* argv[] = {prog.data(), flag.data(), const_cast<char*>(file.c_str()), nullptr};
  pid_t pid;
  // The path /proc/self/exe names the running executable itself, so neither PATH nor the working
  // directory matters; argv[0] is only a label.
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "could not start the replay viewer for %s\n", file.c_str());
    return;
  }
  // The viewer runs as long as the player watches; it is reaped when it closes.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
}

namespace {
std::shared_ptr<ReplayViewer>& Current() {
  static std::shared_ptr<ReplayViewer> viewer = std::make_shared<RecordingReplayViewer>();
  return viewer;
}
}  // namespace

ReplayViewer& GetReplayViewer() { return *Current(); }
void SetReplayViewer(std::shared_ptr<ReplayViewer> viewer) {
  Current() = viewer ? std::move(viewer) : std::make_shared<RecordingReplayViewer>();
}

}  // namespace platform
