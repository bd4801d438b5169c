// Watching a recorded run: the desktop opens a second window of the game that plays the
// recording back (tumblefern --replay FILE), so the player's own game and saves are never
// touched by it. Headless runs and tests record the request instead.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

class ReplayViewer {
 public:
  virtual ~ReplayViewer() = default;
  // Returns at once; the viewer plays on its own.
  virtual void Watch(const std::string& file) = 0;
};

// Starts this same program with --replay FILE (an argument list, no shell).
class DesktopReplayViewer : public ReplayViewer {
 public:
  void Watch(const std::string& file) override;
};

// Keeps every file it was asked to play.
class RecordingReplayViewer : public ReplayViewer {
 public:
  void Watch(const std::string& file) override { watched.push_back(file); }
  std::vector<std::string> watched;
};

// The viewer the game uses; a RecordingReplayViewer until the app installs another.
ReplayViewer& GetReplayViewer();
void SetReplayViewer(std::shared_ptr<ReplayViewer> viewer);

}  // namespace platform
