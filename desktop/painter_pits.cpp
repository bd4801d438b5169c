/*
 * Finds the open pits beside pieces of ground and paints their insides and walls. PitsAmong
 * measures the pieces in world units and returns an opening for each end that no other piece
 * continues. DrawPitInside and DrawPitWall take such an opening, turn it into output pixels
 * through PitRect and draw a sprite baked for that pixel size. An opening points at the pit inside
 * the compiled look, so it must not outlive that look.
 */
#include "desktop/painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "desktop/painting.h"

namespace desktop {

using engine::Vec2;

// Reads the half-open range from..to. Pieces at 0..4 and 6..10 with a reach of 5 give, among
// others, a right opening 4..6 cut short by the neighbour, and a left opening at 6 with inside
// false, so the gap is painted once but gets a wall at both ends.
std::vector<Painter::PitOpening> Painter::PitsAmong(const std::vector<Drawable>& drawables, size_t from, size_t to) {
  std::vector<PitOpening> pieces;  // first the pieces of ground, as openings without a side
  for (size_t i = from; i < to; ++i) {
    const LookSpec& base = drawables[i].state->compiled->base();
    if (base.parts.empty() || !base.parts[0].pit) continue;
    const PartSpec& part = base.parts[0];
    Vec2 c = drawables[i].object->Position() + base.offset + part.offset;
    PitOpening p;
    p.x0 = c.x - part.size.x / 2;
    p.x1 = c.x + part.size.x / 2;
    p.top = c.y + part.size.y / 2;
    p.bottom = c.y - part.size.y / 2;
    p.grass = part.grassHeight;
    p.parallax = base.parallax;
    p.pit = &*part.pit;
    pieces.push_back(p);
  }
  std::vector<PitOpening> pits;
  constexpr float kTouch = 0.01f;  // pieces this close continue each other
  // Pieces affect each other only where their heights overlap; one wholly above or below neither
  // continues a piece nor shortens its pit.
  auto side = [](const PitOpening& a, const PitOpening& b) { return a.bottom < b.top && b.bottom < a.top; };
  for (const PitOpening& p : pieces) {
    // Beyond the right end: up to the next piece, or as far as the pit reaches.
    float to = p.x1 + p.pit->reach;
    bool continued = false;
    for (const PitOpening& q : pieces) {
      if (&q == &p || !side(p, q)) continue;
      if (q.x0 <= p.x1 + kTouch && q.x1 > p.x1 + kTouch)
        continued = true;
      else if (q.x0 > p.x1)
        to = std::min(to, q.x0);
    }
    if (!continued) {
      PitOpening o = p;
      o.x0 = p.x1;
      o.x1 = to;
      o.wallOnLeft = true;
      pits.push_back(o);
    }
    // Beyond the left end, unless a piece to the left ends within reach: its right side
    // has the pit already (and only its wall is this piece's).
    bool continuedLeft = false, shared = false;
    for (const PitOpening& q : pieces) {
      if (&q == &p || !side(p, q)) continue;
      if (q.x1 >= p.x0 - kTouch && q.x0 < p.x0 - kTouch)
        continuedLeft = true;
      else if (q.x1 < p.x0 && q.x1 >= p.x0 - p.pit->reach)
        shared = true;
    }
    if (!continuedLeft) {
      PitOpening o = p;
      o.x0 = p.x0 - p.pit->reach;
      o.x1 = p.x0;
      o.wallOnLeft = false;
      o.inside = !shared;
      pits.push_back(o);
    }
  }
  return pits;
}

void Painter::DrawPitInside(const PitOpening& pit) {
  if (!pit.inside || pit.x1 <= pit.x0) return;
  SDL_Rect r = PitRect(pit, pit.x0, pit.x1, pit.top);
  if (r.w <= 0 || r.h <= 0 || r.x > view_.x + view_.w || r.x + r.w < view_.x) return;
  char key[64];
  std::snprintf(key, sizeof key, "pit%p|%d|%d", static_cast<const void*>(pit.pit), r.w, r.h);
  const PitLook& look = *pit.pit;
  Sprite& s = Bake(
      key,
      [&] {
        Canvas c(r.w, r.h);
        Shape box;
        box.kind = ShapeKind::Rect;
        box.cx = static_cast<float>(r.w) / 2;
        box.cy = static_cast<float>(r.h) / 2;
        box.w = static_cast<float>(r.w);
        box.h = static_cast<float>(r.h);
        Style st;
        st.fill = look.color;
        st.fill2 = look.color2;
        st.gradient = true;
        c.Paint(box, st);
        return c;
      },
      0, 0);
  DrawSprite(s, r.x, r.y);
}

void Painter::DrawPitWall(const PitOpening& pit) {
  if (pit.pit->wall <= 0) return;
  // The wall is the end of the piece of ground beside the pit, below its grass.
  float edge = pit.wallOnLeft ? pit.x0 : pit.x1;
  // The wall lies on the ground's side of the edge, not in the gap: an edge at 4 with the wall on
  // the left and 0.5 thick gives 3.5..4.
  float x0 = pit.wallOnLeft ? edge - pit.pit->wall : edge, x1 = pit.wallOnLeft ? edge : edge + pit.pit->wall;
  SDL_Rect r = PitRect(pit, x0, x1, pit.top - pit.grass);
  if (r.w <= 0 || r.h <= 0 || r.x > view_.x + view_.w || r.x + r.w < view_.x) return;
  char key[64];
  std::snprintf(key, sizeof key, "wall%p|%d|%d|%d", static_cast<const void*>(pit.pit), r.w, r.h,
                pit.wallOnLeft ? 1 : 0);
  const Rgba dark = pit.pit->color2;
  const bool edgeOnRight = pit.wallOnLeft;
  // Darkest at the pit's edge.
  Sprite& s = Bake(
      key,
      [&] {
        Canvas c(r.w, r.h);
        for (int x = 0; x < r.w; ++x) {
          // Measured at pixel centres: in a wall 10 pixels wide with its edge on the right, t runs
          // from 0.05 to 0.95 and alpha from about 0.002 to 0.63. The colour is stored multiplied
          // by that alpha.
          float t = (static_cast<float>(x) + 0.5f) / static_cast<float>(r.w);
          float a = 0.7f * (edgeOnRight ? t * t : (1 - t) * (1 - t));
          for (int y = 0; y < r.h; ++y) c.At(x, y) = Rgba{dark.r * a, dark.g * a, dark.b * a, a};
        }
        return c;
      },
      0, 0);
  DrawSprite(s, r.x, r.y);
}

SDL_Rect Painter::PitRect(const PitOpening& pit, float x0, float x1, float top) const {
  const float ppu = camera_.ppu();
  const Vec2 origin = camera_.Origin(pit.parallax);
  const float cx = origin.x, cy = origin.y;
  // Rounding outward keeps a partly covered column from being left bare: 600.5 to 700.5 becomes
  // 600 to 701. World y grows upward and output y downward, hence the subtractions below.
  int left = static_cast<int>(std::floor(cx + x0 * ppu)), right = static_cast<int>(std::ceil(cx + x1 * ppu));
  int y0 = static_cast<int>(std::lround(cy - top * ppu)), y1 = static_cast<int>(std::lround(cy - pit.bottom * ppu));
  return {left, y0, right - left, y1 - y0};
}

}  // namespace desktop
