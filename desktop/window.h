// The game in a desktop window: drawing, sound and input through SDL2 on the same game
// code as the headless build.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/world.h"

namespace desktop {

struct RunOptions {
  std::string scene = "Start";  // the scene the game starts in
  std::optional<int> frames;    // close after this many frames (demos, smoke tests)
  std::string screenshot;       // when the window closes, write its last frame here (PNG)
  bool fullscreen = false;      // start full screen (F11 switches at any time)
  bool vsync = true;
  int width = 1280, height = 720;  // window size, shrunk to fit the screen
  // A replay: `setup` fills the world instead of loading `scene` (and brings its own input;
  // the window's input then only closes the window: Esc, a pad's B, the skip control), and
  // `step` plays each frame instead of the clock's, until it returns false.
  std::function<void(engine::World&)> setup;
  std::function<bool(engine::World&)> step;
  // Called after each frame, once whatever it drew is on screen.
  std::function<void(engine::World&)> shown;
};

// Whether a window can be opened here: a display is there (or SDL_VIDEODRIVER names one).
bool CanOpenWindow();

// Shows `text` in a small window of its own with an OK control, and returns once it is
// closed; false when no such window could be shown.
bool ShowMessageWindow(const std::string& title, const std::string& text);

// Opens a resizable window, installs window drawing, SDL2_mixer sound and window input in
// `world`, loads `options.scene` and runs frames, paced by vsync or the world's target
// frame rate, until the window is closed or the frames are done. Returns the process exit
// code. Throws when no window can be opened.
int RunWindowed(engine::World& world, const RunOptions& options);

}  // namespace desktop
