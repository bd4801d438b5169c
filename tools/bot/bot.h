// The bot: plays the game headless the way a player would, reading the world ahead and tapping,
// and reports every finished run as one JSON line (death: "enemy", "blocked", "fall", or
// "unavoidable" when it saw no way on while running on the ground with both jumps in hand):
//   {"score": 412, "hearts": 37, "leaves": 5, "powerups": 2, "death": "enemy", "seconds": 61.4,
//    "valid": true, "tutorial": false}
// The same seed plays the same runs.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

namespace engine {
class World;
}

namespace bot {

struct Options {
  double minutes = 5;  // stop once this much game time has passed
  uint64_t seed = 1;
  const char* startScene = "Start";
  // How far off a tap may land, in frames either way (a player's timing is not perfect).
  int jitterFrames = 6;
  // Stops tapping this many seconds into each life of a run (-1: never), so that runs end
  // and revivals come (tests).
  double lookAwayAfter = -1;
  // Called once per minute of game time (benchmarks watch memory with it).
  std::function<void(int minute, engine::World&)> everyMinute;
  // Checked every frame: play stops once it says so (tests that need one run).
  std::function<bool()> stopWhen;
};

struct Summary {
  int runs = 0;
  double seconds = 0;  // game time played
  size_t peakObjects = 0;
  // The run still going when the time ran out, if one was.
  bool inProgress = false;
  int score = 0, hearts = 0, leaves = 0;
  double runSeconds = 0;
};

// Plays in `world` (which must be empty and headless) until the time is up.
Summary Play(engine::World& world, const Options& options, std::ostream& out);

}  // namespace bot
