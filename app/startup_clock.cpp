#include "app/startup_clock.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "frontend/home.h"

namespace app {

long long MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::optional<double> SecondsSinceExec() {
  const char* at = std::getenv("TUMBLEFERN_EXEC_CLOCK");
  if (!at || !*at || std::strspn(at, "0123456789") != std::strlen(at) || std::strlen(at) > 18) return std::nullopt;
  return static_cast<double>(MonotonicNanoseconds() - std::atoll(at)) / 1e9;
}

std::function<void(engine::World&)> StartupTimingPrinter(std::string loadingScene) {
  if (!SecondsSinceExec()) return {};
  struct Seen {
    bool first = false;
    bool home = false;
  };
  auto seen = std::make_shared<Seen>();
  return [seen, loadingScene](engine::World& world) {
    if (!seen->first) {
      seen->first = true;
      std::fprintf(stderr, "startup: first frame on screen %.3f s after exec\n", SecondsSinceExec().value_or(0));
    }
    // The first scene after the loading screen: Home once its panel shows (the frame that
    // shows it is drawn and on screen, so the next event is the player's), or a new player's
    // first run.
    const std::string& scene = world.activeScene();
    if (seen->home || scene.empty() || scene == loadingScene) return;
    if (scene == "Home") {
      frontend::HomeUIManager* ui = frontend::HomeUIManager::instance.get();
      engine::Object* home = ui ? ui->Home.get() : nullptr;
      engine::Object* simple = ui ? ui->Simple.get() : nullptr;
      if (!(home && home->ActiveInHierarchy()) && !(simple && simple->ActiveInHierarchy())) return;
    }
    seen->home = true;
    std::fprintf(stderr, "startup: %s takes input %.3f s after exec\n", scene.c_str(), SecondsSinceExec().value_or(0));
  };
}

}  // namespace app
