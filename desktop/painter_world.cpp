/*
 * Draws world objects and their moving lights into the frame. DrawWorldObject picks the look for
 * the object's status, places it through the camera, skips it when out of view, and draws one
 * baked sprite or hands a long look to DrawTiled. Sprites are asked for by a text key, so what
 * changes the pixels belongs in that key. DrawEffect and DrawBurst tint one shared white dot; they
 * set its blend, colour and alpha before a copy and must put them back, or the next user inherits
 * them.
 */
#include "desktop/painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "desktop/painting.h"
#include "engine/components.h"

namespace desktop {

using engine::Object;
using engine::Vec2;
using namespace painting;

namespace {
// Pictures wider than this are drawn as repeated pieces (long ground), when they allow it.
constexpr int kTileAbove = 1400;
}  // namespace

void Painter::DrawWorldObject(const Drawable& d, engine::World& world) {
  Object& o = *d.object;
  ObjectState& st = *d.state;
  const CompiledLook& look = *st.compiled;
  int status = 0;
  if (look.hasStates())
    if (engine::Animator* a = o.animator()) status = a->TryGetInteger(look.statusParam()).value_or(0);
  double now = world.time();
  // A new status restarts the clock, so timed variants and spin begin from zero with each change.
  if (status != st.lastStatus) {
    st.lastStatus = status;
    st.statusSince = now;
  }
  double inState = now - st.statusSince;
  // Key and look are asked with the same status and time, so the sprite key names the variant
  // really painted.
  const int variant = look.VariantKey(status, inState);
  const LookSpec& style = look.Resolve(status, inState);
  Vec2 p = o.Position() + style.offset;
  // The drawing order serves as a phase in radians, so objects sharing a look do not bob in step.
  if (style.bobAmp != 0)
    p.y += style.bobAmp * std::sin(static_cast<float>(now) * 2 * kPi * style.bobHz + static_cast<float>(d.order));
  const float ppu = camera_.ppu();
  const Vec2 at = camera_.ToScreen(p, style.parallax);
  const float sx = at.x, sy = at.y;
  // Outline widths follow the view's height: at twice the reference height os is 2 and outlines
  // are twice as thick.
  float os = static_cast<float>(view_.h) / kReferenceHeight;

  // Comes before the empty check because a look may be a burst and nothing else. Age counts from
  // firstSeen, not from the last status change, and the object's address keeps the scatter the
  // same in each frame.
  if (style.burst) DrawBurst(*style.burst, sx, sy, now - st.firstSeen, reinterpret_cast<uintptr_t>(&o));
  if (style.empty()) return;
  float scale =
      1 + (style.pulseAmt != 0 ? style.pulseAmt * std::sin(static_cast<float>(now) * 2 * kPi * style.pulseHz) : 0.f);
  // A turned look can reach as far as its corner, at most 1.42 times its largest extent; 1.5
  // covers that at any angle.
  float reach = std::max({std::abs(style.minX), std::abs(style.maxX), std::abs(style.minY), std::abs(style.maxY)}) *
                ppu * 1.5f * scale;
  bool rotated = style.spin != 0 || style.angle != 0;
  float left = sx + (rotated ? -reach : style.minX * ppu * scale),
        right = sx + (rotated ? reach : style.maxX * ppu * scale);
  // World y grows upwards and screen y downwards, so maxY gives the top edge.
  float top = sy - (rotated ? reach : style.maxY * ppu * scale),
        bottom = sy - (rotated ? -reach : style.minY * ppu * scale);
  if (right < view_.x || left > view_.x + view_.w || bottom < view_.y || top > view_.y + view_.h) return;
  Uint8 alpha = static_cast<Uint8>(std::clamp(style.opacity, 0.f, 1.f) * 255);

  int m = MarginOf(style, os);
  // The size leaves the pulse out, since scale is applied when drawing and one sprite then serves
  // the whole pulse. A look 2 units wide at 50 pixels a unit with margin 5 needs 110 columns.
  int cw = static_cast<int>(std::ceil((style.maxX - style.minX) * ppu)) + 2 * m;
  int ch = static_cast<int>(std::ceil((style.maxY - style.minY) * ppu)) + 2 * m;
  // The object's own point in canvas pixels. With minX -1, ppu 50 and margin 5, ax is 55.
  float ax = -style.minX * ppu + static_cast<float>(m), ay = style.maxY * ppu + static_cast<float>(m);
  char base[96];
  std::snprintf(base, sizeof base, "L%p|%d|%.2f", static_cast<const void*>(&look), variant, ppu);

  // DrawTiled neither turns nor scales its pieces, so only upright looks at exactly scale 1 may go
  // there; without a pulse the scale is exactly 1.
  if (style.tileable && cw > kTileAbove && !rotated && scale == 1) {
    SDL_Rect screen{static_cast<int>(std::lround(sx - ax)), static_cast<int>(std::lround(sy - ay)), cw, ch};
    DrawTiled(style, look, variant, screen, alpha);
    return;
  }
  // Multiplied as long long because the product of two ints could overflow. A canvas of 4000 by
  // 4000 still passes; anything larger is reported and not drawn.
  if (static_cast<long long>(cw) * ch > 16'000'000) {
    ReportOnce("the look of '" + o.Path() + "' is too large to draw");
    return;
  }
  Sprite& s = Bake(
      base,
      [&] {
        Canvas c(cw, ch);
        // Parts are painted in list order, so later ones cover earlier ones.
        for (auto& part : style.parts)
          PaintPart(c, part, ax + part.offset.x * ppu, ay - part.offset.y * ppu, ppu, os, 0, static_cast<float>(cw));
        return c;
      },
      ax, ay);
  float angle = style.angle + style.spin * static_cast<float>(inState);
  DrawSpriteEx(s, sx, sy, scale, angle, alpha);
}

// Draws a long look as a left cap, a repeated middle piece and a right cap, all cut from the same
// imagined full canvas. Only the first part is painted, and screen is the box of the whole look,
// margin included.
void Painter::DrawTiled(const LookSpec& style, const CompiledLook& look, int variant, SDL_Rect screen, Uint8 alpha) {
  const PartSpec& part = style.parts[0];
  const float ppu = camera_.ppu();
  float os = static_cast<float>(view_.h) / kReferenceHeight;
  TileGeometry g = GeometryOf(part, ppu, os);
  const int cw = screen.w, ch = screen.h;
  const int m = MarginOf(style, os);
  const float ax = -style.minX * ppu + static_cast<float>(m), ay = style.maxY * ppu + static_cast<float>(m);
  const float pcx = ax + part.offset.x * ppu, pcy = ay - part.offset.y * ppu;
  // PaintPart counts its scallops and pebbles from this same edge, so pieces cut in step with it
  // join without a seam.
  const float shapeLeft = pcx - part.size.x * ppu / 2;  // pattern phase
  // Paints columns x0 to x0 + w of the full look: the part keeps its full-size centre and the
  // canvas origin is moved left by x0.
  auto window = [&](int x0, int w) {
    return [=, &part]() {
      Canvas c(w, ch);
      c.origin = {static_cast<float>(-x0), 0};
      PaintPart(c, part, pcx, pcy, ppu, os, static_cast<float>(x0), static_cast<float>(x0 + w));
      return c;
    };
  };
  char base[96];
  std::snprintf(base, sizeof base, "T%p|%d|%.2f|%d", static_cast<const void*>(&look), variant, ppu, cw);
  // Held to half the width so that the two caps cannot overlap.
  int cap = std::min(g.cap + m, cw / 2);
  // Finds the first pattern repeat at or after the cap. With cap 60, shapeLeft 5 and tile 256 it
  // is repeat 1, and the piece is cut from column 261.
  int firstTile = static_cast<int>(std::ceil((static_cast<float>(cap) - shapeLeft) / static_cast<float>(g.tile)));
  int tileX0 = static_cast<int>(std::lround(shapeLeft)) + firstTile * g.tile;
  Sprite& tile = Bake(std::string(base) + "|mid", window(tileX0, g.tile), 0, 0);

  // Middle pieces, clipped between the caps and to the view.
  SDL_Rect vr{view_.x, view_.y, view_.w, view_.h};
  SDL_Rect mid{screen.x + cap, screen.y, cw - 2 * cap, ch};
  SDL_Rect clip;
  if (SDL_IntersectRect(&vr, &mid, &clip)) {
    list_.SetClip(&clip);
    int origin = screen.x + static_cast<int>(std::lround(shapeLeft));
    // Only the repeats that touch the clip are drawn. With origin -600, tile 256 and a clip from 0
    // to 1280, k runs from 2 to 7 and the first piece starts at -88.
    int k0 = static_cast<int>(std::floor(static_cast<float>(clip.x - origin) / static_cast<float>(g.tile)));
    int k1 = static_cast<int>(std::floor(static_cast<float>(clip.x + clip.w - origin) / static_cast<float>(g.tile)));
    for (int k = k0; k <= k1; ++k) DrawSprite(tile, origin + k * g.tile, screen.y, alpha);
    // Goes back to the view's clip, which the caps below still need.
    list_.SetClip(&vr);
  }
  if (screen.x + cap >= view_.x)
    DrawSprite(Bake(std::string(base) + "|left", window(0, cap), 0, 0), screen.x, screen.y, alpha);
  if (screen.x + cw - cap <= view_.x + view_.w)
    DrawSprite(Bake(std::string(base) + "|right", window(cw - cap, cap), 0, 0), screen.x + cw - cap, screen.y, alpha);
}

// Draws a glow, and on top of it a ring for "shield", nothing for "glow" and circling stars for
// any other kind. All motion comes from t, so no state is kept between frames.
void Painter::DrawEffect(const std::string& kind, const LookSpec& style, float cx, float cy, double t) {
  const EffectSpec& e = style.effect;
  const float ppu = camera_.ppu();
  float tf = static_cast<float>(t);
  Sprite& dot = Bake(
      "fx|dot", [] { return SoftDot(96); }, 48, 48);
  auto tintOf = [](Rgba c) {
    return SDL_Color{static_cast<Uint8>(c.r * 255), static_cast<Uint8>(c.g * 255), static_cast<Uint8>(c.b * 255), 255};
  };
  auto glow = [&](float radiusPx, Rgba c, float alpha) {
    SDL_SetTextureBlendMode(dot.whole, SDL_BLENDMODE_ADD);
    SDL_Color tint = tintOf(c);
    SDL_SetTextureColorMod(dot.whole, tint.r, tint.g, tint.b);
    SDL_SetTextureAlphaMod(dot.whole, static_cast<Uint8>(std::clamp(alpha, 0.f, 1.f) * 255));
    SDL_FRect dst{cx - radiusPx, cy - radiusPx, radiusPx * 2, radiusPx * 2};
    list_.CopyF(dot.whole, nullptr, dst);
    SDL_SetTextureBlendMode(dot.whole, SDL_BLENDMODE_BLEND);
    SDL_SetTextureColorMod(dot.whole, 255, 255, 255);
    SDL_SetTextureAlphaMod(dot.whole, 255);
  };
  float r = e.radius * ppu;
  if (kind == "shield") {
    // Baked white and without a colour in its key, so one ring serves every colour and size by
    // tint and stretch.
    Sprite& ring = Bake(
        "fx|ring",
        [] {
          Canvas c(128, 128);
          Shape s;
          s.kind = ShapeKind::Ring;
          s.cx = s.cy = 64;
          s.w = s.h = 120;
          s.thickness = 8;
          Style st;
          st.fill = {1, 1, 1, 1};
          st.gloss = 0.8f;
          c.Paint(s, st);
          return c;
        },
        64, 64);
    glow(r * 1.1f, e.color, 0.35f);
    SDL_Color tint = tintOf(e.color);
    SDL_SetTextureColorMod(ring.whole, tint.r, tint.g, tint.b);
    // Half the 128 pixel canvas is mapped to r, with a wobble of 4 percent either way.
    float k = r * (1 + 0.04f * std::sin(tf * 5)) / 64.f;
    SDL_FRect dst{cx - 64 * k, cy - 64 * k, 128 * k, 128 * k};
    SDL_SetTextureAlphaMod(ring.whole, 200);
    list_.CopyF(ring.whole, nullptr, dst);
    SDL_SetTextureAlphaMod(ring.whole, 255);
    SDL_SetTextureColorMod(ring.whole, 255, 255, 255);
    return;
  }
  glow(r * 1.3f, e.color, 0.55f + 0.2f * std::sin(tf * 6));
  if (kind == "glow") return;
  // Sparkle: twinkling four-point stars circling the object.
  Sprite& star = Bake(
      "fx|twinkle",
      [] {
        Canvas c(64, 64);
        Shape s;
        s.kind = ShapeKind::Star;
        s.spikes = 4;
        s.inner = 0.22f;
        s.cx = s.cy = 32;
        s.w = s.h = 62;
        Style st;
        st.fill = {1, 1, 1, 1};
        c.Paint(s, st);
        return c;
      },
      32, 32);
  SDL_SetTextureBlendMode(star.whole, SDL_BLENDMODE_BLEND);
  // At least one star, which also keeps the division by n below valid.
  int n = std::max(1, e.count);
  for (int i = 0; i < n; ++i) {
    float fi = static_cast<float>(i);
    // Stars are spaced evenly, four of them 90 degrees apart, and the whole circle turns at 1.6
    // radians a second.
    float a = 2 * kPi * fi / static_cast<float>(n) + tf * 1.6f;
    float rr = r * (0.75f + 0.2f * std::sin(tf * 3 + fi * 1.7f));
    float px = cx + std::cos(a) * rr, py = cy - std::sin(a) * rr;
    // Runs from 0 to 1 and drives size, tint and alpha together; alpha stays within 150 to 255.
    float tw = 0.5f + 0.5f * std::sin(tf * 9 + fi * 2.3f);
    float size = ppu * (0.18f + 0.2f * tw);
    Rgba c = Mix(Rgba{1, 1, 1, 1}, e.color, 0.5f * (1 - tw));
    SDL_Color tint = tintOf(c);
    SDL_SetTextureColorMod(star.whole, tint.r, tint.g, tint.b);
    SDL_SetTextureAlphaMod(star.whole, static_cast<Uint8>(150 + 105 * tw));
    SDL_FRect dst{px - size / 2, py - size / 2, size, size};
    list_.CopyExF(star.whole, nullptr, dst, static_cast<double>(tf * 90 + fi * 20), nullptr, SDL_FLIP_NONE);
  }
  SDL_SetTextureColorMod(star.whole, 255, 255, 255);
  SDL_SetTextureAlphaMod(star.whole, 255);
}

void Painter::DrawBurst(const BurstSpec& b, float cx, float cy, double age, uintptr_t seed) {
  // The burst's progress. From 1 on nothing is drawn, so a finished burst costs only this test.
  float k = static_cast<float>(age) / b.duration;
  if (k < 0 || k >= 1) return;
  const float ppu = camera_.ppu();
  Sprite& dot = Bake(
      "fx|dot", [] { return SoftDot(96); }, 48, 48);
  float r = b.radius * ppu;
  auto put = [&](float x, float y, float radius, Rgba c, float alpha, SDL_BlendMode mode) {
    SDL_SetTextureBlendMode(dot.whole, mode);
    SDL_SetTextureColorMod(dot.whole, static_cast<Uint8>(c.r * 255), static_cast<Uint8>(c.g * 255),
                           static_cast<Uint8>(c.b * 255));
    SDL_SetTextureAlphaMod(dot.whole, static_cast<Uint8>(std::clamp(alpha, 0.f, 1.f) * 255));
    SDL_FRect dst{x - radius, y - radius, radius * 2, radius * 2};
    list_.CopyF(dot.whole, nullptr, dst);
  };
  // A flash, then puffs flying out and fading from the hot colour to the cool one.
  put(cx, cy, r * (0.5f + 0.9f * k), b.color, (1 - k) * 0.9f, SDL_BLENDMODE_ADD);
  // Drops the lowest address bits, which alignment tends to make equal for all objects.
  auto s = static_cast<uint32_t>(seed >> 4);
  for (int i = 0; i < b.count; ++i) {
    uint32_t h = s * 31u + static_cast<uint32_t>(i) * 977u;
    // Each puff stays within its own slice of the circle: with 8 puffs, somewhere inside its 45
    // degrees.
    float a = 2 * kPi * (static_cast<float>(i) + Hash01(h)) / static_cast<float>(b.count);
    float speed = 0.6f + 0.5f * Hash01(h + 1);
    // Fast at first, then slowing: halfway through the time a puff has covered three quarters of
    // its way.
    float ease = 1 - (1 - k) * (1 - k);
    float d = r * speed * ease;
    float x = cx + std::cos(a) * d, y = cy - std::sin(a) * d + ppu * 0.6f * k * k;
    float size = ppu * (0.28f + 0.22f * Hash01(h + 2)) * (1 - 0.6f * k);
    put(x, y, size, Mix(b.color, b.color2, k), 1 - k, SDL_BLENDMODE_BLEND);
  }
  SDL_SetTextureBlendMode(dot.whole, SDL_BLENDMODE_BLEND);
  SDL_SetTextureColorMod(dot.whole, 255, 255, 255);
  SDL_SetTextureAlphaMod(dot.whole, 255);
}

}  // namespace desktop
