/*
 * Turns the parts of a look into pixels on a canvas. PaintPart leads: it converts a part with
 * ShapeOf and StyleOf, then adds pebbles and grass to rectangles, or paints a picture file
 * instead. GeometryOf sets the spacing of those details and is also used by the tiled drawing, so
 * both must get the same ppu and os. Scattered details come from a hash of their position and not
 * from a random source, which keeps them still from one painting to the next.
 */
#include "desktop/painting.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "desktop/pictures.h"
#include "engine/device.h"

namespace desktop::painting {

namespace {
Style StyleOf(const PartSpec& p, float os) {
  Style st;
  st.fill = p.color;
  st.fill2 = p.color2;
  st.gradient = p.gradient;
  // Without an outline of its own a part gets a darker version of its fill, with the fill's alpha.
  // An outline given as transparent ends up with width 0.
  Rgba outline = p.outline ? *p.outline : Darker(p.color, 0.5f);
  if (!p.outline) outline.a = p.color.a;
  st.outline = outline;
  st.outlineWidth = outline.a > 0 ? std::max(0.f, p.outlineWidth * os) : 0.f;
  st.gloss = p.gloss;
  st.opacity = p.opacity;
  st.sweep = p.sweep;
  return st;
}

// Sizes become pixels, and radius and thickness are fractions of the smaller side: 2 by 1 units at
// ppu 50 is 100 by 50, and radius 0.5 becomes 25. Rotation and the points' y change sign because
// canvas y runs downwards.
Shape ShapeOf(const PartSpec& p, float cx, float cy, float ppu) {
  Shape s;
  s.kind = p.kind;
  s.cx = cx;
  s.cy = cy;
  s.w = p.size.x * ppu;
  s.h = p.size.y * ppu;
  float m = std::min(s.w, s.h);
  s.radius = p.radius * m;
  s.rotation = -p.rotation;
  s.thickness = p.thickness * m;
  s.spikes = p.spikes;
  s.inner = p.inner;
  for (auto& q : p.points) s.points.push_back({q.x * s.w, -q.y * s.h});
  return s;
}

// Paints one part whose centre is at (cx, cy) canvas pixels (before the canvas origin).
}  // namespace

// Mixes the bits so that neighbouring inputs give unrelated results. Unsigned arithmetic wraps by
// definition, and 0 stays 0.
uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}
// Uses 24 bits because a float holds whole numbers of that size exactly; both 0 and 1 can occur.
float Hash01(uint32_t x) { return static_cast<float>(Hash(x) & 0xFFFFFF) / static_cast<float>(0xFFFFFF); }

std::string Key(const Rgba& c) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.3f,%.3f,%.3f,%.3f", c.r, c.g, c.b, c.a);
  return buf;
}

// Failures are cached as well, so a missing file is tried once and then stays null. The returned
// pointer remains valid because map entries do not move and none are erased.
const PngPicture* LoadPngPicture(const std::string& name) {
  static std::map<std::string, std::optional<PngPicture>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second ? &*it->second : nullptr;
  std::optional<PngPicture> pic;
  auto file = engine::Paths::Assets() / "pictures" / (name + ".png");
  png_image img;
  // libpng's simplified reader wants the struct zeroed and its version set before the first call.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&img, file.c_str())) {
    img.format = PNG_FORMAT_RGBA;
    PngPicture p;
    p.w = static_cast<int>(img.width);
    p.h = static_cast<int>(img.height);
    p.rgba.resize(PNG_IMAGE_SIZE(img));
    if (png_image_finish_read(&img, nullptr, p.rgba.data(), 0, nullptr))
      pic = std::move(p);
    else
      png_image_free(&img);
  }
  auto& slot = cache[name];
  slot = std::move(pic);
  return slot ? &*slot : nullptr;
}

void PaintPng(Canvas& c, const PngPicture& p, float cx, float cy, float w, float h, float opacity) {
  cx += c.origin.x;
  cy += c.origin.y;
  int x0 = std::max(0, static_cast<int>(cx - w / 2)), x1 = std::min(c.width(), static_cast<int>(cx + w / 2 + 1));
  int y0 = std::max(0, static_cast<int>(cy - h / 2)), y1 = std::min(c.height(), static_cast<int>(cy + h / 2 + 1));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      // Samples at the pixel's centre: in a box 10 wide starting at column 0, pixel 2 gives u
      // 0.25, which is column 16 of a picture 64 wide.
      float u = (static_cast<float>(x) + 0.5f - (cx - w / 2)) / w,
            v = (static_cast<float>(y) + 0.5f - (cy - h / 2)) / h;
      if (u < 0 || u >= 1 || v < 0 || v >= 1) continue;
      int sx = std::min(p.w - 1, static_cast<int>(u * static_cast<float>(p.w)));
      int sy = std::min(p.h - 1, static_cast<int>(v * static_cast<float>(p.h)));
      const uint8_t* s = &p.rgba[(static_cast<size_t>(sy) * static_cast<size_t>(p.w) + static_cast<size_t>(sx)) * 4];
      // The file's colour is not multiplied by its alpha but the canvas colour is, so each channel
      // is multiplied by a before blending.
      float a = s[3] / 255.f * opacity;
      Rgba& d = c.At(x, y);
      d.r = s[0] / 255.f * a + d.r * (1 - a);
      d.g = s[1] / 255.f * a + d.g * (1 - a);
      d.b = s[2] / 255.f * a + d.b * (1 - a);
      d.a = a + d.a * (1 - a);
    }
}

// The repeating pattern of a long plain shape: scallops of its grass, pebbles, and the
TileGeometry GeometryOf(const PartSpec& p, float ppu, float os) {
  TileGeometry g;
  float gh = p.grass ? p.grassHeight * ppu : 24.f;
  // At least 6, so tiny scales cannot lead to a division by zero. Without grass gh is 24, giving
  // period 30, cell 60 and tile 300.
  g.period = std::max(6, static_cast<int>(std::lround(gh * 1.25f)));
  g.cell = g.period * 2;
  // A whole number of cells, and so an even number of scallops, at least 256 pixels long; both
  // patterns therefore repeat exactly from piece to piece.
  g.tile = g.cell * std::max(1, static_cast<int>(std::ceil(256.0 / g.cell)));
  float hpx = p.size.y * ppu, wpx = p.size.x * ppu;
  float radius = p.radius * std::min(wpx, hpx);
  // The cap must hold everything that differs at an end. Radius 20, outline 3 and gh 24 need 42
  // pixels, rounded up to two periods of 30.
  int need = static_cast<int>(std::ceil(radius + p.outlineWidth * os + gh * 0.6f + 4));
  g.cap = g.period * std::max(1, static_cast<int>(std::ceil(static_cast<double>(need) / g.period)));
  return g;
}

// A part marked none shows only its picture file, or nothing if that cannot be read.
void PaintPart(Canvas& c, const PartSpec& p, float cx, float cy, float ppu, float os, float fromX, float toX) {
  if (p.none && !p.picture.empty()) {
    if (const PngPicture* png = LoadPngPicture(p.picture))
      PaintPng(c, *png, cx, cy, p.size.x * ppu, p.size.y * ppu, p.opacity);
    return;
  }
  Shape s = ShapeOf(p, cx, cy, ppu);
  Style st = StyleOf(p, os);
  c.Paint(s, st);
  if (p.kind != ShapeKind::Rect) return;
  TileGeometry g = GeometryOf(p, ppu, os);
  float left = cx - s.w / 2, top = cy - s.h / 2;
  if (p.speckle) {
    float bodyTop = top + (p.grass ? p.grassHeight * ppu : 0) + 4 * os, bodyBottom = top + s.h - 6 * os;
    int periodCells = g.tile / g.cell;
    // Takes a cell more on each side, since a pebble may reach over its cell's edge, and never
    // starts below 0, so the remainder below is not negative.
    int k0 = std::max(0, static_cast<int>((fromX - left) / static_cast<float>(g.cell)) - 1);
    int k1 = static_cast<int>((toX - left) / static_cast<float>(g.cell)) + 1;
    for (int k = k0; k <= k1; ++k)
      for (int n = 0; n < 2; ++n) {
        // The cell number wraps at the tile's length: with 5 cells to a tile, cells 0 and 5 get
        // the same pebbles.
        uint32_t h = static_cast<uint32_t>((k % periodCells) * 2 + n) * 7919u + 17u;
        float x = left + (static_cast<float>(k) + Hash01(h)) * static_cast<float>(g.cell);
        float y = bodyTop + (bodyBottom - bodyTop) * Hash01(h + 1);
        float r = (1.6f + 2.2f * Hash01(h + 2)) * os;
        if (x - r < left + 6 * os || x + r > left + s.w - 6 * os || bodyBottom <= bodyTop) continue;
        Shape dot;
        dot.kind = ShapeKind::Ellipse;
        dot.cx = x;
        dot.cy = y;
        dot.w = r * 2.4f;
        dot.h = r * 1.8f;
        Style ds;
        ds.fill = *p.speckle;
        ds.opacity = 0.55f * p.opacity;
        c.Paint(dot, ds);
      }
  }
  if (p.grass) {
    // The band and its scallops are painted twice, outline colour then grass inset, so
    // they share one outline.
    float gh = p.grassHeight * ppu, ow = std::max(1.5f, p.outlineWidth * os);
    Rgba grass = *p.grass, edge = Darker(grass, 0.45f);
    float r = static_cast<float>(g.period) * 0.5f;
    int k0 = std::max(0, static_cast<int>((fromX - left) / static_cast<float>(g.period)) - 1);
    int k1 = std::min(static_cast<int>(s.w / static_cast<float>(g.period)),
                      static_cast<int>((toX - left) / static_cast<float>(g.period)) + 1);
    for (int pass = 0; pass < 2; ++pass) {
      float inset = pass == 0 ? 0 : ow;
      Style bs;
      bs.fill = pass == 0 ? edge : Lighter(grass, 0.12f);
      bs.fill2 = pass == 0 ? edge : grass;
      bs.gradient = true;
      bs.opacity = p.opacity;
      Shape band;
      band.kind = ShapeKind::Rect;
      band.cx = cx;
      band.cy = top + gh * 0.5f;
      band.w = s.w - inset * 2;
      band.h = gh - inset * 2;
      // The radius shrinks with the inset so that the edge keeps an even width round the corners.
      band.radius = std::max(0.f, std::min(s.radius, gh / 2) - inset);
      c.Paint(band, bs);
      for (int k = k0; k <= k1; ++k) {
        float x = left + (static_cast<float>(k) + 0.5f) * static_cast<float>(g.period);
        // Leaves out scallops that would stick out past the rounded ends.
        if (x - r < left + s.radius * 0.5f || x + r > left + s.w - s.radius * 0.5f) continue;
        Shape sc;
        sc.kind = ShapeKind::Ellipse;
        sc.cx = x;
        sc.cy = top + gh;
        sc.w = (r - inset) * 2;
        sc.h = (r * 0.8f - inset) * 2;
        c.Paint(sc, bs);
      }
    }
  }
}

// The widest outline in pixels plus 3 spare: width 4 at os 1.5 gives 9.
int MarginOf(const LookSpec& s, float os) {
  float ow = 0;
  for (auto& p : s.parts) ow = std::max(ow, p.outlineWidth);
  return static_cast<int>(std::ceil(ow * os)) + 3;
}

// Alpha falls with the square of the distance left to the rim, so halfway out it is a quarter. All
// four channels are equal because the colour is stored multiplied by alpha.
Canvas SoftDot(int size) {
  Canvas c(size, size);
  float r = size / 2.f;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      float d = std::hypot(static_cast<float>(x) + 0.5f - r, static_cast<float>(y) + 0.5f - r) / r;
      float a = d >= 1 ? 0 : (1 - d) * (1 - d);
      c.At(x, y) = Rgba{a, a, a, a};
    }
  return c;
}

}  // namespace desktop::painting
