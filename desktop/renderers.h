// The two ways the painter's pictures leave the program: into a window, or offscreen into
// a surface with SDL's software renderer (screenshots, tests, the benchmark). Both keep the
// last finished frame for Capture(), which the sharing feature uses.
#pragma once

#include <SDL.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/painter.h"
#include "desktop/text.h"
#include "engine/backends.h"

namespace desktop {

// Draws every frame into a surface of a fixed size with the software renderer.
class OffscreenRenderer : public engine::Renderer {
 public:
  explicit OffscreenRenderer(int width = kReferenceWidth, int height = kReferenceHeight);
  ~OffscreenRenderer() override;
  OffscreenRenderer(const OffscreenRenderer&) = delete;
  OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;

  void Render(engine::World& world) override;
  // The last finished frame as RGB (the clear colour before the first frame).
  engine::Image Capture() const override;
  Painter& painter() { return *painter_; }
  TextEngine& text() { return *text_; }
  int frames() const { return frames_; }

 private:
  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  std::unique_ptr<TextEngine> text_;
  std::unique_ptr<Painter> painter_;
  int frames_ = 0;
};

// Draws into a window. Each frame is drawn into a texture first and then shown, so the last
// finished frame can be read back at any time. Only what changed is drawn, and a frame that
// changed nothing is not shown (the window keeps the last one; PresentAgain when the window
// system asks for it again).
class WindowRenderer : public engine::Renderer {
 public:
  // Uses the window's accelerated renderer when there is one (with vsync if asked), else
  // the software one.
  WindowRenderer(SDL_Window* window, bool vsync);
  ~WindowRenderer() override;
  WindowRenderer(const WindowRenderer&) = delete;
  WindowRenderer& operator=(const WindowRenderer&) = delete;

  void Render(engine::World& world) override;
  engine::Image Capture() const override;
  // Puts the last finished frame on the window again, without drawing: for a window that was
  // hidden while the frame was drawn.
  void PresentAgain();
  // Where the reference screen sits in the window (for mapping clicks).
  Viewport viewport() const;
  bool vsync() const { return vsync_; }

 private:
  SDL_Window* window_;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* frame_ = nullptr;
  int frameW_ = 0, frameH_ = 0;
  bool vsync_ = false;
  std::unique_ptr<TextEngine> text_;
  std::unique_ptr<Painter> painter_;
};

// The displays whose OpenGL the processor draws, remembered between starts: finding it out
// takes an OpenGL context, a few hundred milliseconds before the first frame, so a display
// found so is given the software renderer at once on the next starts. An entry holds for a
// week, then the display is tried again (a driver may have come). The file is the user's
// cache ($XDG_CACHE_HOME or ~/.cache, tumblefern/software-gl); without one nothing is kept.
namespace software_gl {
std::filesystem::path File();
// The display the window opens on ("x11::0"), empty when it cannot be told.
std::string CurrentDisplay();
bool Remembered(const std::filesystem::path& file, const std::string& display, std::time_t now);
void Remember(const std::filesystem::path& file, const std::string& display, std::time_t now);
}  // namespace software_gl

// Installs the offscreen renderer in a world (the headless run with --screenshot).
OffscreenRenderer& InstallOffscreenRenderer(engine::World& world, int width = kReferenceWidth,
                                            int height = kReferenceHeight);

}  // namespace desktop
