// Model players: play first lives of the Game scene headless with the game's own code, the
// way players of a given skill would, and sum up how long they live, what kills them and how
// the runs grow. They see what the bot sees (tools/bot/look.h) and tap as one of:
//   reactive: taps a reaction time after a hazard's window of taps opens (the first frame a
//             tap gets past it); the time is normal, mean mu, spread 0.2 mu; a share of the
//             taps is missed (the finger never lands; it tries again a reaction time later);
//   aiming:   sees the whole window coming and aims at its middle, off by a normal error of
//             spread sigma;
//   bot:      the project's bot (its planner, with its own jitter).
// A run is a function of its seed, so the same options give the same table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace model {

enum class Kind { Reactive, Aiming, Bot };

struct Model {
  std::string name;
  Kind kind = Kind::Reactive;
  double mu = 0.25;         // reactive: mean reaction time, seconds
  double missShare = 0.03;  // reactive: share of taps missed
  double sigma = 0.05;      // aiming: timing error, seconds
};

// One first life.
struct Life {
  double seconds = 0;   // of running, from the first segment to the death (or the cap)
  bool capped = false;  // still alive at the cap
  int score = 0;
  std::string hazard;         // what killed it: "Level04Steps/Normal 42 m blocked"
  std::vector<int> taps;      // taps in each minute begun
  std::vector<int> newKinds;  // kinds of ground (segment and form) met for the first time, by minute
};

// Plays the first life of a normal run with `seed`, for at most capSeconds of running.
Life PlayFirstLife(const Model& m, uint64_t seed, double capSeconds);

struct Options {
  int runs = 200;
  double capMinutes = 15;
  int jobs = 8;
  uint64_t seed = 1;
};

// The lives of every model (runs each, seeds seed, seed + 1, ...), played in `jobs` processes.
std::map<std::string, std::vector<Life>> PlayAll(const std::vector<Model>& models, const Options& options);

struct Summary {
  int runs = 0, capped = 0;
  double p10 = 0, median = 0, p90 = 0;
  double scoreMedian = 0;
  std::vector<std::pair<std::string, double>> killers;  // most first, share of deaths
  std::vector<double> tapsPerMinute;                    // mean over the lives that ran the whole minute
  std::vector<double> newKindsPerMinute;
};
Summary Summarise(const std::vector<Life>& lives);

// The table: one block per model.
void PrintTable(const std::vector<Model>& models, const std::map<std::string, std::vector<Life>>& lives,
                std::FILE* out);

// The models of the table: reactive at 200, 250, 300 and 350 ms (3 % missed), aiming at
// sigma 30, 50 and 80 ms, and the bot. `quick`: the 250 ms reactive and the 50 ms aiming one.
std::vector<Model> StandardModels(bool quick);

}  // namespace model
