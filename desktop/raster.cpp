/*
 * Paints shapes by measuring, at each pixel centre, the signed distance to the shape's edge and
 * turning it into coverage, colour and a blend over what is already there. Paint bounds the work
 * to a box, turns each pixel into the shape's own frame and asks Distance, which picks a formula
 * by kind. Heart and Star have no formula: Paint first fills their points, and Distance called
 * directly on one without points answers 1e9. Pixels stay premultiplied until ToSurface divides
 * alpha back out.
 */
#include "desktop/raster.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace desktop {

namespace {
constexpr float kPi = 3.14159265358979f;

float Clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
float Dot(engine::Vec2 a, engine::Vec2 b) { return a.x * b.x + a.y * b.y; }

// An approximation, exact for circles: k0 is 1 on the edge and k1 scales the result back to
// pixels. With both radii 10 and p at (15, 0), k0 = 1.5 and k1 = 0.15, giving 5. At the centre k1
// is 0, hence the separate return.
float EllipseDistance(engine::Vec2 p, float rx, float ry) {
  rx = std::max(rx, 0.01f);
  ry = std::max(ry, 0.01f);
  float k0 = std::sqrt((p.x / rx) * (p.x / rx) + (p.y / ry) * (p.y / ry));
  float k1 = std::sqrt((p.x / (rx * rx)) * (p.x / (rx * rx)) + (p.y / (ry * ry)) * (p.y / (ry * ry)));
  if (k1 < 1e-6f) return -std::min(rx, ry);
  return k0 * (k0 - 1.f) / k1;
}

// Keeps the smallest squared distance to an edge and flips the sign at each edge crossed level
// with p, so concave outlines and either winding work. Fewer than three corners count as far away
// and paint nothing.
float PolygonDistance(engine::Vec2 p, const std::vector<engine::Vec2>& v) {
  const size_t n = v.size();
  if (n < 3) return 1e9f;
  float d = Dot(p - v[0], p - v[0]);
  float s = 1;
  for (size_t i = 0, j = n - 1; i < n; j = i, ++i) {
    engine::Vec2 e = v[j] - v[i], w = p - v[i];
    // The floor under the divisor keeps two equal neighbouring corners from dividing by zero.
    float t = std::clamp(Dot(w, e) / std::max(Dot(e, e), 1e-9f), 0.f, 1.f);
    engine::Vec2 b = w - e * t;
    d = std::min(d, Dot(b, b));
    // One end is tested with >= and the other with <, so a corner exactly level with p is not
    // counted twice.
    bool c1 = p.y >= v[i].y, c2 = p.y<v[j].y, c3 = e.x * w.y> e.y * w.x;
    if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
  }
  return s * std::sqrt(d);
}

// Heart and star become polygons once per paint.
std::vector<engine::Vec2> HeartPoints(float w, float h) {
  std::vector<engine::Vec2> pts;
  const int n = 72;
  // The classic heart curve spans x in [-16, 16] and y in [-17, 12]; scaled to w x h.
  for (int i = 0; i < n; ++i) {
    float t = 2 * kPi * static_cast<float>(i) / n;
    float x = 16 * std::pow(std::sin(t), 3.f);
    float y = 13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t);
    // The curve has y up and the canvas y down, hence the minus. Adding 2.5 centres the range: 12
    // becomes -h/2 and -17 becomes h/2.
    pts.push_back({x / 32.f * w, -(y + 2.5f) / 29.f * h});
  }
  return pts;
}

std::vector<engine::Vec2> StarPoints(float w, float h, int spikes, float inner) {
  std::vector<engine::Vec2> pts;
  spikes = std::max(spikes, 3);
  for (int i = 0; i < spikes * 2; ++i) {
    float a = kPi * static_cast<float>(i) / static_cast<float>(spikes) - kPi / 2;
    float r = i % 2 ? inner : 1.f;
    // Five spikes reach h/2 above the centre but only about 0.405h below it; the small shift down
    // evens that out.
    pts.push_back({std::cos(a) * r * w / 2, std::sin(a) * r * h / 2 + h * 0.04f});
  }
  return pts;
}
}  // namespace

Rgba ToRgba(engine::Color c) { return {c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f}; }
Rgba Mix(Rgba a, Rgba b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}
Rgba Darker(Rgba c, float amount) { return {c.r * (1 - amount), c.g * (1 - amount), c.b * (1 - amount), c.a}; }
Rgba Lighter(Rgba c, float amount) {
  return {c.r + (1 - c.r) * amount, c.g + (1 - c.g) * amount, c.b + (1 - c.b) * amount, c.a};
}

float ContrastRatio(Rgba a, Rgba b) {
  auto linear = [](float v) {
    v = std::clamp(v, 0.f, 1.f);
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
  };
  auto luminance = [&](Rgba c) { return 0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b); };
  float la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

float Distance(const Shape& s, engine::Vec2 p) {
  switch (s.kind) {
    case ShapeKind::Rect: {
      // A corner radius cannot exceed half the shorter side: 50 on a 40 x 20 box becomes 10.
      float r = std::min({s.radius, s.w / 2, s.h / 2});
      float qx = std::abs(p.x) - (s.w / 2 - r), qy = std::abs(p.y) - (s.h / 2 - r);
      float ox = std::max(qx, 0.f), oy = std::max(qy, 0.f);
      return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.f) - r;
    }
    case ShapeKind::Ellipse: return EllipseDistance(p, s.w / 2, s.h / 2);
    case ShapeKind::Ring: {
      float t = std::max(s.thickness, 1.f);
      // Measures from the middle line of the band, so the outer edge still matches w and h: width
      // 20 with thickness 4 covers radii 6 to 10.
      return std::abs(EllipseDistance(p, s.w / 2 - t / 2, s.h / 2 - t / 2)) - t / 2;
    }
    case ShapeKind::Capsule: {
      if (s.points.size() < 2) return 1e9f;
      engine::Vec2 a = s.points[0], b = s.points[1];
      engine::Vec2 pa = p - a, ba = b - a;
      float t = std::clamp(Dot(pa, ba) / std::max(Dot(ba, ba), 1e-9f), 0.f, 1.f);
      return (pa - ba * t).Length() - s.thickness / 2;
    }
    case ShapeKind::Polygon:
    case ShapeKind::Heart:
    case ShapeKind::Star: return PolygonDistance(p, s.points);
  }
  return 1e9f;
}

Canvas::Canvas(int width, int height) : w_(std::max(width, 1)), h_(std::max(height, 1)) {
  // Widened before multiplying, so a huge size is refused instead of overflowing int.
  if (static_cast<long long>(w_) * h_ > 16'000'000) throw std::invalid_argument("canvas: picture too large");
  px_.assign(static_cast<size_t>(w_) * static_cast<size_t>(h_), Rgba{0, 0, 0, 0});
}

void Canvas::FillVertical(Rgba top, Rgba bottom) {
  for (int y = 0; y < h_; ++y) {
    Rgba c = Mix(top, bottom, h_ > 1 ? static_cast<float>(y) / static_cast<float>(h_ - 1) : 0.f);
    c.a = 1;
    for (int x = 0; x < w_; ++x) At(x, y) = c;
  }
}

void Canvas::Paint(const Shape& in, const Style& st) {
  Shape s = in;
  if (s.kind == ShapeKind::Heart) s.points = HeartPoints(s.w, s.h);
  if (s.kind == ShapeKind::Star) s.points = StarPoints(s.w, s.h, s.spikes, s.inner);
  const float cx = s.cx + origin.x, cy = s.cy + origin.y;
  float ext = std::max(s.w, s.h);
  if (s.kind == ShapeKind::Polygon || s.kind == ShapeKind::Capsule)
    for (auto& p : s.points) ext = std::max(ext, 2 * (std::abs(p.x) + std::abs(p.y) + s.thickness));
  // Three quarters of the longer side covers a box at any angle, since half a square's diagonal is
  // about 0.707 of its side.
  float half = s.rotation != 0 ? ext * 0.75f : 0;
  float hx = (half > 0 ? half : s.w / 2) + 2, hy = (half > 0 ? half : s.h / 2) + 2;
  // Points may lie outside w and h, so these two kinds take their bounds from the points; the
  // extra 2 pixels leave room for the soft edge.
  if (s.kind == ShapeKind::Polygon || s.kind == ShapeKind::Capsule) hx = hy = ext / 2 + 2;
  int x0 = std::max(0, static_cast<int>(std::floor(cx - hx))), x1 = std::min(w_, static_cast<int>(std::ceil(cx + hx)));
  int y0 = std::max(0, static_cast<int>(std::floor(cy - hy))), y1 = std::min(h_, static_cast<int>(std::ceil(cy + hy)));
  const float rad = s.rotation * kPi / 180.f;
  // The angle is negated because the pixel is turned back, not the shape forward. Gradient, gloss
  // and sweep use the turned point and so rotate with the shape.
  const float cs = std::cos(-rad), sn = std::sin(-rad);
  const Rgba white{1, 1, 1, 1};
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
      engine::Vec2 q{dx * cs - dy * sn, dx * sn + dy * cs};
      float d = Distance(s, q);
      // The edge fades over one pixel: distance -0.5 gives full cover, 0 gives half, 0.5 none.
      float cover = Clamp01(0.5f - d);
      if (cover <= 0) continue;
      if (st.sweep < 1) {
        // Swapped arguments put zero at the top, growing clockwise: right is 0.25, and left, a
        // negative angle, becomes 0.75.
        float ang = std::atan2(q.x, -q.y);
        float frac = ang >= 0 ? ang / (2 * kPi) : 1 + ang / (2 * kPi);
        if (frac > st.sweep) continue;
      }
      Rgba c = st.fill;
      if (st.gradient) c = Mix(st.fill, st.fill2, Clamp01((q.y + s.h / 2) / std::max(s.h, 1.f)));
      float inner = 1;
      if (st.outlineWidth > 0) {
        // 0 inside the outline band and 1 deeper in: with a width of 3, distance -1 is outline and
        // -4 is fill.
        inner = Clamp01(0.5f - (d + st.outlineWidth));
        c = Mix(st.outline, c, inner);
      }
      if (st.gloss > 0) {
        float gd = EllipseDistance({q.x + s.w * 0.14f, q.y + s.h * 0.24f}, s.w * 0.26f, s.h * 0.14f);
        float g = Clamp01(0.5f - gd / std::max(2.f, s.h * 0.08f));
        c = Mix(c, white, st.gloss * g * inner * 0.55f);
      }
      // The colour is still straight here; multiplying it by this alpha below makes it
      // premultiplied like the canvas.
      float a = cover * c.a * st.opacity;
      Rgba& dst = At(x, y);
      dst.r = c.r * a + dst.r * (1 - a);
      dst.g = c.g * a + dst.g * (1 - a);
      dst.b = c.b * a + dst.b * (1 - a);
      dst.a = a + dst.a * (1 - a);
    }
}

// Unlike a style's sweep, this erases whatever has been painted so far, around the canvas centre,
// so it belongs after the painting.
void Canvas::Wipe(float sweep) {
  if (sweep >= 1) return;
  float cx = w_ / 2.f, cy = h_ / 2.f;
  for (int y = 0; y < h_; ++y)
    for (int x = 0; x < w_; ++x) {
      float ang = std::atan2(static_cast<float>(x) + 0.5f - cx, -(static_cast<float>(y) + 0.5f - cy));
      float frac = ang >= 0 ? ang / (2 * kPi) : 1 + ang / (2 * kPi);
      if (frac > sweep) At(x, y) = Rgba{0, 0, 0, 0};
    }
}

SDL_Surface* Canvas::ToSurface() const {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w_, h_, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!s) throw std::runtime_error(std::string("canvas: out of memory: ") + SDL_GetError());
  for (int y = 0; y < h_; ++y) {
    // Rows are stepped by pitch, in bytes, because SDL may pad them beyond the pixels' width.
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch);
    for (int x = 0; x < w_; ++x) {
      const Rgba& p = At(x, y);
      float a = Clamp01(p.a);
      // Premultiplied 0.5 at alpha 0.5 comes out as 255; a fully transparent pixel has nothing to
      // divide by and becomes 0.
      auto u = [&](float v) { return static_cast<uint32_t>(std::lround(Clamp01(a > 0 ? v / a : 0) * 255.f)); };
      row[x] = (static_cast<uint32_t>(std::lround(a * 255.f)) << 24) | (u(p.r) << 16) | (u(p.g) << 8) | u(p.b);
    }
  }
  return s;
}

}  // namespace desktop
