// Command-line options of the tumblefern executable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct Options {
  bool headless = false;
  std::optional<int> frames;  // stop after this many frames
  uint64_t seed = 1;
  bool seedGiven = false;
  std::string dataDir;  // empty: the XDG default
  bool printRecords = false;
  bool bot = false;
  double botMinutes = 5;
  std::string screenshot;  // write the last frame here as PNG
  std::string scene;       // start in this scene instead of the start scene
  std::string replay;      // play this recording back
  bool help = false;
  // The backend: its base URL, the certificate file to pin and the connectivity probe's
  // address, each replacing the deployment setting of the same meaning when given.
  std::string backendUrl;
  std::string backendCert;
  std::string probeUrl;
};

// The most frames a headless run takes (a day at 60 frames a second) and the most minutes of
// game time a bot plays.
inline constexpr unsigned long long kMaxFrames = 60ull * 60 * 60 * 24;
inline constexpr double kMaxMinutes = 24 * 60;

// Exit statuses of the executable.
inline constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitAlreadyRunning = 3;

// Parses argv; throws std::invalid_argument with a message for the player on bad input.
Options ParseOptions(const std::vector<std::string>& args);
extern const char* kUsage;

}  // namespace app
