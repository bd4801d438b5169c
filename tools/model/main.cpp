// tumblefern_model: plays first lives of the Game scene with model players and prints, per
// model, how long they live, what kills them, and taps and new kinds of ground per minute.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "engine/device.h"
#include "tools/model/model.h"

// Turns the flags into options, has the chosen models play their lives in worker processes, and
// prints one table from what comes back. The exit code gives no verdict on the game: 0 once the
// table is printed, 2 for bad flags or a run that could not be played.
int main(int argc, char** argv) {
  model::Options options;
  bool quick = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps `i` past the value it takes, so the loop doesn't read it as a flag. With nothing left
    // it gives "", which the number parsers read as 0.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--quick") {
      quick = true;
      // Flags apply in order: `--quick --runs 50` plays 50 runs, `--runs 50 --quick` plays 24.
      options.runs = 24;
      options.capMinutes = 3;
    } else if (a == "--runs") {
      options.runs = std::atoi(value());
    } else if (a == "--cap") {
      // Fractions work: 0.5 ends a life at 30 s of running.
      options.capMinutes = std::atof(value());
    } else if (a == "--jobs") {
      options.jobs = std::atoi(value());
    } else if (a == "--seed") {
      options.seed = std::strtoull(value(), nullptr, 10);
    } else if (a == "--only") {
      only = value();
    } else {
      std::fprintf(stderr,
                   "usage: tumblefern_model [--quick] [--runs N] [--cap MINUTES] [--jobs N] [--seed S] [--only TEXT]\n"
                   "  --quick        24 runs of the 250 ms reactive and the 50 ms aiming model, 3 minutes at most\n"
                   "  --runs N       first lives per model (default 200)\n"
                   "  --cap MINUTES  a life still going after this much running ends there (default 15)\n"
                   "  --jobs N       play in N processes (default 8)\n"
                   "  --seed S       the first run's seed; run k has S + k (default 1)\n"
                   "  --only TEXT    only the models whose name holds TEXT\n");
      return 2;
    }
  }
  // `--jobs` needs no check here, since PlayAll raises anything below 1 to one worker.
  if (options.runs < 1 || options.capMinutes <= 0) {
    std::fprintf(stderr, "tumblefern_model: --runs and --cap must be positive\n");
    return 2;
  }
  try {
    // A first life never ends its run, but keep whatever the game writes out of the player's folder.
    std::string dir = std::string("/tmp/tumblefern-model-data-") + std::to_string(::getpid());
    // Must come before PlayAll: the workers it forks inherit this folder.
    engine::Paths::Override(dir);
    auto models = model::StandardModels(quick);
    if (!only.empty())
      std::erase_if(models, [&](const model::Model& m) { return m.name.find(only) == std::string::npos; });
    auto lives = model::PlayAll(models, options);
    std::printf("%d first lives a model, at most %.0f minutes each, seeds %llu on\n", options.runs, options.capMinutes,
                static_cast<unsigned long long>(options.seed));
    // `lives` is sorted by name, so `models` sets the order of the rows.
    model::PrintTable(models, lives, stdout);
    std::filesystem::remove_all(dir);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tumblefern_model: %s\n", e.what());
    return 2;
  }
}
