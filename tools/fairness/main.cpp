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
  int part = 1, parts = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick")
      options.quick = true;
    else if (a == "--jobs" && i + 1 < argc)
      options.jobs = std::atoi(argv[++i]);
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (a == "--part" && i + 1 < argc && std::sscanf(argv[++i], "%d/%d", &part, &parts) == 2 && parts >= 1 &&
             part >= 1 && part <= parts)
      continue;
    else {
      std::fprintf(stderr,
                   "usage: tumblefern_fairness [--quick] [--jobs N] [--only TEXT] [--part K/N]\n"
                   "  --quick     the segments, the power-ups before them, some tutorial hand-overs, the revivals\n"
                   "  --jobs N    play in N processes (default 2)\n"
                   "  --only TEXT only the courses whose label holds TEXT\n"
                   "  --part K/N  only every N-th line of courses (a course and its revivals), from the K-th on\n");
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
    if (parts > 1) {
      // A part takes whole lines (a course with its revivals), so each is played once.
      auto lines = fairness::Lines(courses);
      std::vector<bool> keep(courses.size(), false);
      for (size_t l = static_cast<size_t>(part - 1); l < lines.size(); l += static_cast<size_t>(parts))
        for (size_t i : lines[l]) keep[i] = true;
      std::vector<fairness::Course> mine;
      for (size_t i = 0; i < courses.size(); ++i)
        if (keep[i]) mine.push_back(courses[i]);
      courses = std::move(mine);
    }
    auto reports = fairness::Sweep(courses, options);
    int unfair = fairness::PrintTable(reports, stdout);
    std::filesystem::remove_all(dir);
    return unfair == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tumblefern_fairness: %s\n", e.what());
    return 2;
  }
}
