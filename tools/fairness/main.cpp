// tumblefern_fairness: plays every stretch of level the Game scene can make and prints, for
// each hazard, the widest window of taps that survive it. Exits 1 when one is unfair.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "engine/device.h"
#include "tools/fairness/fairness.h"

int main(int argc, char** argv) {
  fairness::Options options;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick")
      options.quick = true;
    else if (a == "--jobs" && i + 1 < argc)
      options.jobs = std::atoi(argv[++i]);
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: tumblefern_fairness [--quick] [--jobs N] [--only TEXT]\n"
                   "  --quick     the segments, the power-ups before them, some tutorial hand-overs, the revivals\n"
                   "  --jobs N    play in N processes (default 2)\n"
                   "  --only TEXT only the courses whose label holds TEXT\n");
      return 2;
    }
  }
  try {
    // Nothing here saves, but a run that ends would: keep it away from the player's folder.
    std::string dir = std::string("/tmp/tumblefern-fairness-data-") + std::to_string(::getpid());
    engine::Paths::Override(dir);
    auto courses = fairness::GameCourses(options.quick);
    if (!only.empty())
      std::erase_if(courses, [&](const fairness::Course& c) { return c.label.find(only) == std::string::npos; });
    auto reports = fairness::Sweep(courses, options);
    int unfair = fairness::PrintTable(reports, stdout);
    std::filesystem::remove_all(dir);
    return unfair == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tumblefern_fairness: %s\n", e.what());
    return 2;
  }
}
