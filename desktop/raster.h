// A small painter for our own pictures: shapes given by signed distance, filled with a
// vertical gradient, outlined, optionally glossed, all anti-aliased. Every sprite the
// window shows (characters, pickups, panels, hills) is painted here once and then reused
// as a texture, so the per-frame work is only copying.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "engine/math.h"

namespace desktop {

// Straight (not premultiplied) colour, components 0..1.
struct Rgba {
  float r = 1, g = 1, b = 1, a = 1;
};
Rgba ToRgba(engine::Color c);
Rgba Mix(Rgba a, Rgba b, float t);
// Towards black by `amount` (0..1), keeping alpha.
Rgba Darker(Rgba c, float amount);
Rgba Lighter(Rgba c, float amount);
// How far apart two opaque colours stand for the eye, as the accessibility guidelines count
// it: 1 for the same colour up to 21 for black on white (alpha is not looked at).
float ContrastRatio(Rgba a, Rgba b);

enum class ShapeKind { Rect, Ellipse, Polygon, Capsule, Ring, Heart, Star };

// A shape in canvas pixels (y down), around its centre.
struct Shape {
  ShapeKind kind = ShapeKind::Rect;
  float cx = 0, cy = 0;              // centre
  float w = 0, h = 0;                // full size
  float radius = 0;                  // Rect: corner radius
  float rotation = 0;                // degrees, clockwise on screen
  float thickness = 0;               // Ring: width of the band; Capsule: width of the line
  std::vector<engine::Vec2> points;  // Polygon: corners relative to the centre; Capsule: its two ends
  int spikes = 5;                    // Star
  float inner = 0.5f;                // Star: inner radius as a fraction of the outer one
};

struct Style {
  Rgba fill;
  Rgba fill2;  // bottom colour of the gradient
  bool gradient = false;
  float outlineWidth = 0;  // pixels, drawn inside the shape's edge
  Rgba outline{0, 0, 0, 1};
  float gloss = 0;  // strength of a soft highlight near the top left, 0..1
  float opacity = 1;
  // Radial wipe: only the part from 12 o'clock clockwise to `sweep` (0..1 of a turn) is painted.
  float sweep = 1;
};

// Premultiplied RGBA pixels; painting composes "over" what is there.
class Canvas {
 public:
  Canvas(int width, int height);
  int width() const { return w_; }
  int height() const { return h_; }
  // Paints a shape over what is there.
  void Paint(const Shape& in, const Style& st);
  // Pixel access (premultiplied).
  Rgba& At(int x, int y) { return px_[static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)]; }
  const Rgba& At(int x, int y) const {
    return px_[static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)];
  }
  // A vertical gradient over the whole canvas (opaque).
  void FillVertical(Rgba top, Rgba bottom);
  // Pixels outside the radial wipe become transparent (0..1 of a turn from 12 o'clock).
  void Wipe(float sweep);
  // An ARGB8888 surface with straight alpha; the caller frees it.
  SDL_Surface* ToSurface() const;
  // Offsets every shape painted afterwards (pieces of a long shape).
  engine::Vec2 origin;

 private:
  int w_, h_;
  std::vector<Rgba> px_;
};

// Signed distance (pixels, negative inside) of a point in canvas pixels to a shape.
float Distance(const Shape& s, engine::Vec2 p);

}  // namespace desktop
