/*
 * Draws the world into a memory surface and copies the pixels to the page's canvas. Each Render
 * reads the page's size, derives the backing size from it, rebuilds surface, renderer and painter
 * if that size changed, and then draws. Capture reads the same surface, so it shows what was last
 * drawn there.
 */
#include "web/page/canvas_renderer.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

// clang-format off
// The page's size in CSS pixels and its device pixel ratio.
EM_JS(void, tf_page_size, (double* out), {
  const c = Module.canvas;
  HEAPF64[out >> 3] = c.clientWidth || window.innerWidth;
  HEAPF64[(out >> 3) + 1] = c.clientHeight || window.innerHeight;
  HEAPF64[(out >> 3) + 2] = window.devicePixelRatio || 1;
});

// Puts `w` x `h` RGBA pixels on the canvas, resizing its backing store when it differs.
EM_JS(void, tf_present, (const void* pixels, int w, int h), {
  const c = Module.canvas;
  if (c.width != w || c.height != h) {
    // Setting a canvas's width or height clears it, even to the same value, hence the check above.
    c.width = w;
    c.height = h;
  }
  if (!Module.tfCanvasContext || Module.tfCanvasContext.canvas !== c)
    Module.tfCanvasContext = c.getContext("2d", {alpha : false});
  const img = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, w * h * 4), w, h);
  Module.tfCanvasContext.putImageData(img, 0, 0);
  if (Module.onFirstFrame) {
    Module.onFirstFrame();
    // Cleared so that the page's hook runs for the first presented frame only.
    Module.onFirstFrame = null;
  }
});
// clang-format on

namespace web {

// The smaller of the two ratios decides. A page 2 times the reference width and 3 times its height
// has scale 2, giving the reference width by 1.5 times its height; a page below the reference in
// either direction keeps its device pixels.
void BackingSize(double cssW, double cssH, double pixelRatio, int& w, int& h) {
  double pw = std::max(1.0, cssW * pixelRatio), ph = std::max(1.0, cssH * pixelRatio);
  double scale = std::min(pw / desktop::kReferenceWidth, ph / desktop::kReferenceHeight);
  if (scale > 1) {
    pw /= scale;
    ph /= scale;
  }
  w = std::max(1, static_cast<int>(std::lround(pw)));
  h = std::max(1, static_cast<int>(std::lround(ph)));
}

CanvasRenderer::CanvasRenderer() : text_(std::make_unique<desktop::TextEngine>()) {}

CanvasRenderer::~CanvasRenderer() { Release(); }

// Goes from user to used: the painter draws through the renderer, which draws into the surface.
// The cleared pointers let it run again harmlessly, as Resize and the destructor both call it.
void CanvasRenderer::Release() {
  painter_.reset();
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (surface_) SDL_FreeSurface(surface_);
  renderer_ = nullptr;
  surface_ = nullptr;
}

void CanvasRenderer::Resize(int w, int h) {
  Release();
  // Bytes R, G, B, A in memory: what the canvas takes as it is.
  surface_ = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ABGR8888);
  if (!surface_) throw std::runtime_error(std::string("page: no surface: ") + SDL_GetError());
  renderer_ = SDL_CreateSoftwareRenderer(surface_);
  if (!renderer_) throw std::runtime_error(std::string("page: no software renderer: ") + SDL_GetError());
  // The text engine outlives each painter, so a resize doesn't rebuild it. If a step above throws,
  // painter_ stays empty and the next Render tries again.
  painter_ = std::make_unique<desktop::Painter>(renderer_, *text_);
  w_ = w;
  h_ = h;
}

void CanvasRenderer::Render(engine::World& world) {
  double t0 = emscripten_get_now();
  double page[3];
  tf_page_size(page);
  int w = 0, h = 0;
  BackingSize(page[0], page[1], page[2], w, h);
  if (!painter_ || w != w_ || h != h_) Resize(w, h);
  // When Draw returns false the copy is skipped and the canvas keeps its picture.
  if (painter_->Draw(world, w_, h_)) tf_present(surface_->pixels, w_, h_);
  lastMs_ = emscripten_get_now() - t0;
}

// Returns an empty image before the first Render. Otherwise it drops alpha: with w_ 100, pixel x 2
// of row 1 goes to byte 306 of rgb.
engine::Image CanvasRenderer::Capture() const {
  engine::Image img;
  if (!surface_) return img;
  img.width = w_;
  img.height = h_;
  img.rgb.resize(static_cast<size_t>(w_) * static_cast<size_t>(h_) * 3);
  for (int y = 0; y < h_; ++y) {
    // Rows are found by pitch, which may be larger than w_ * 4.
    const auto* row = static_cast<const uint8_t*>(surface_->pixels) + static_cast<ptrdiff_t>(y) * surface_->pitch;
    uint8_t* out = &img.rgb[static_cast<size_t>(y) * static_cast<size_t>(w_) * 3];
    for (int x = 0; x < w_; ++x) {
      out[x * 3] = row[x * 4];
      out[x * 3 + 1] = row[x * 4 + 1];
      out[x * 3 + 2] = row[x * 4 + 2];
    }
  }
  return img;
}

}  // namespace web
