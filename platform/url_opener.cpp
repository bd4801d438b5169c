#include "platform/url_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

extern char** environ;

namespace platform {

void DesktopUrlOpener::Open(const std::string& url) {
  // Only web addresses: anything else could make xdg-open run a local file.
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
    std::fprintf(stderr, "not opening a non-web address: %s\n", url.c_str());
    return;
  }
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "could not start xdg-open for %s\n", url.c_str());
    return;
  }
  // xdg-open returns quickly once it has handed the address over; reap it so no zombie stays.
  int status = 0;
  waitpid(pid, &status, 0);
}

namespace {
std::shared_ptr<UrlOpener>& Slot() {
  static std::shared_ptr<UrlOpener> opener = std::make_shared<RecordingUrlOpener>();
  return opener;
}
}  // namespace

UrlOpener& GetUrlOpener() { return *Slot(); }
void SetUrlOpener(std::shared_ptr<UrlOpener> opener) {
  Slot() = opener ? std::move(opener) : std::make_shared<RecordingUrlOpener>();
}

}  // namespace platform
