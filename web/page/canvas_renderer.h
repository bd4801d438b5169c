// The painter in the browser: the window's painter, unchanged, draws each frame into a
// memory surface with SDL's software renderer (SDL is only the rasteriser here: no SDL
// window, sound or input), and the frames that changed are put on the page's canvas. The
// canvas's backing store follows the page's size and rotation, up to the size at which the
// reference screen is drawn 1:1; the painter letterboxes the game into it.
#pragma once

#include <SDL.h>

#include <memory>

#include "desktop/painter.h"
#include "desktop/text.h"
#include "engine/backends.h"

namespace web {

class CanvasRenderer : public engine::Renderer {
 public:
  CanvasRenderer();
  ~CanvasRenderer() override;
  CanvasRenderer(const CanvasRenderer&) = delete;
  CanvasRenderer& operator=(const CanvasRenderer&) = delete;

  void Render(engine::World& world) override;
  engine::Image Capture() const override;
  // Where the reference screen sits in the canvas's backing store (for the input).
  desktop::Viewport viewport() const { return desktop::Viewport::Fit(w_, h_); }
  // The drawing time of the last frame in milliseconds (painter and canvas).
  double lastFrameMs() const { return lastMs_; }

 private:
  void Resize(int w, int h);
  void Release();

  int w_ = 0, h_ = 0;
  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  std::unique_ptr<desktop::TextEngine> text_;
  std::unique_ptr<desktop::Painter> painter_;
  double lastMs_ = 0;
};

// The size the canvas's backing store should have now: the page's size in device pixels,
// scaled down so that the reference screen fits at most 1:1.
void BackingSize(double cssW, double cssH, double pixelRatio, int& w, int& h);

}  // namespace web
