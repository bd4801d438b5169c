/*
 * Paints the backdrop of a frame into the draw list, either a flat colour or a sky with layers
 * over it in their listed order. Pictures are baked once per layer style and view size, and later
 * frames only work out where to put them. Cloud and hill positions follow from the seed, the
 * camera and, for clouds, the world time, so nothing is remembered between frames. The compiled
 * scene, the view and the camera must already be up to date for this frame.
 */
#include "desktop/painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "desktop/painting.h"
#include "desktop/pictures.h"

namespace desktop {

using namespace painting;

void Painter::DrawBackground(engine::World& world) {
  const SceneLook& scene = scene_;
  if (!scene.background) {
    // Fills only the view, so the letterbox bars keep their own colour. Channels run from 0 to 1
    // and are cut to whole bytes, 0.5 becoming 127.
    const Rgba& c = scene.clearColor;
    SDL_Rect vr{view_.x, view_.y, view_.w, view_.h};
    list_.Fill(vr, static_cast<Uint8>(c.r * 255), static_cast<Uint8>(c.g * 255), static_cast<Uint8>(c.b * 255), 255,
               SDL_BLENDMODE_NONE);
    return;
  }
  DrawSky(*scene.background);
  for (const BackgroundLayerSpec& layer : scene.background->layers) {
    switch (layer.kind) {
      case BackgroundLayerKind::Clouds: DrawClouds(layer, world.time()); break;
      case BackgroundLayerKind::Hills: DrawHills(layer); break;
    }
  }
}

namespace {
// Gives "|1280x720" for example. With the size in the key, a resized view bakes new pictures and
// the old ones age out of the cache.
std::string SizeKey(int w, int h) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "|%dx%d", w, h);
  return buf;
}
}  // namespace

// Sky with its sun: one opaque picture.
void Painter::DrawSky(const BackgroundSpec& bg) {
  const int vw = view_.w, vh = view_.h;
  // Output pixels per reference pixel: 2 when the view is twice the reference height.
  const float os = static_cast<float>(vh) / kReferenceHeight;
  Sprite& sky = Bake(
      "bg|sky|" + bg.key + SizeKey(vw, vh),
      [&] {
        Canvas c(vw, vh);
        c.FillVertical(bg.skyTop, bg.skyBottom);
        if (bg.sun) {
          const SunSpec& sun = *bg.sun;
          const Rgba col = sun.color;
          float r = sun.radius * os;
          float scx = sun.at.x * static_cast<float>(vw), scy = sun.at.y * static_cast<float>(vh);
          // Halo first, then the disc.
          for (int y = std::max(0, static_cast<int>(scy - r * 3)); y < std::min(vh, static_cast<int>(scy + r * 3)); ++y)
            for (int x = std::max(0, static_cast<int>(scx - r * 3)); x < std::min(vw, static_cast<int>(scx + r * 3));
                 ++x) {
              // Distance from the sun's centre, scaled to reach 1 at three radii, where the halo
              // ends.
              float d = std::hypot(static_cast<float>(x) - scx, static_cast<float>(y) - scy) / (r * 3);
              if (d >= 1) continue;
              // Fades with the square of the distance: 0.45 at the centre, 0.2 at the disc's edge
              // (d = 1/3) and 0 at the rim, so the halo has no visible border.
              float a = 0.45f * (1 - d) * (1 - d);
              Rgba& p = c.At(x, y);
              p = Mix(p, Rgba{col.r, col.g, col.b, 1}, a);
            }
          Shape disc;
          disc.kind = ShapeKind::Ellipse;
          disc.cx = scx;
          disc.cy = scy;
          disc.w = disc.h = r * 2;
          Style st;
          st.fill = Lighter(col, 0.3f);
          st.fill2 = col;
          st.gradient = true;
          c.Paint(disc, st);
        }
        return c;
      },
      0, 0);
  // MakeSprite turns blending on for the whole picture; the sky lies beneath everything else, so
  // it can be copied straight.
  SDL_SetTextureBlendMode(sky.whole, SDL_BLENDMODE_NONE);
  DrawSprite(sky, view_.x, view_.y);
}

// Places each cloud from hashes of the seed and its index, so it keeps its size, height and
// starting place from frame to frame.
void Painter::DrawClouds(const BackgroundLayerSpec& layer, double time) {
  const CloudLayerSpec& cl = layer.clouds;
  const int vw = view_.w, vh = view_.h;
  const float os = static_cast<float>(vh) / kReferenceHeight;
  const std::string layerKey = layer.key + SizeKey(vw, vh);
  const float size = cl.size * os;
  const float span = static_cast<float>(vw) * 1.6f;
  // World units turned into pixels. Camera at 20, parallax 0.5 and 10 seconds of drift 0.2 make 12
  // units, or 1200 pixels at 100 per unit; a growing shift moves clouds left.
  float shift = (camera_.centre().x * layer.parallax + static_cast<float>(time) * cl.drift) * camera_.ppu();
  for (int i = 0; i < cl.count; ++i) {
    // h, h + 1 and h + 2 feed scale, place and height; the step of 7 keeps neighbouring clouds
    // from sharing these inputs.
    uint32_t h = cl.seed * 131u + static_cast<uint32_t>(i) * 7u;
    float scale = 0.7f + 0.6f * Hash01(h);
    int cwid = static_cast<int>(size * scale), chei = static_cast<int>(size * scale * 0.6f);
    char key[64];
    std::snprintf(key, sizeof key, "|cloud%d", cwid);
    // Clouds of a layer that come out equally wide share one sprite.
    Sprite& cloud = Bake(
        layerKey + key,
        [&] {
          Canvas c(cwid + 8, chei + 8);
          float fw = static_cast<float>(cwid), fh = static_cast<float>(chei);
          // Each part is taken by value, so recolouring and resizing leave the shared picture
          // untouched. Offsets count upwards, hence the minus in py, and the 8 extra pixels leave
          // a margin of 4 on each side.
          for (PartSpec p : *ProceduralPicture("cloud")) {
            p.color = cl.color;
            p.color2 = Darker(cl.color, 0.06f);
            float px = (fw + 8) / 2 + p.offset.x * fw, py = (fh + 8) / 2 - p.offset.y * fh;
            p.size = {p.size.x * fw, p.size.y * fh};
            PaintPart(c, p, px, py, 1, os, 0, fw + 8);
          }
          return c;
        },
        0, 0);
    float base = Hash01(h + 1) * span;
    // Wraps the cloud within 1.6 view widths. With a span of 1600, base 200 and shift 500 give
    // -300, which becomes 1300. Taking off the cloud's width lets it slide out on the left before
    // it returns beyond the right edge, if it is narrower than 0.6 of the view.
    float x = std::fmod(base - shift, span);
    if (x < 0) x += span;
    x -= static_cast<float>(cwid);
    float y = (cl.top + (cl.bottom - cl.top) * Hash01(h + 2)) * static_cast<float>(vh);
    DrawSprite(cloud, view_.x + static_cast<int>(x), view_.y + static_cast<int>(y),
               static_cast<Uint8>(cl.opacity * 255));
  }
}

// Hills: a seamless strip twice the view wide, scrolled.
void Painter::DrawHills(const BackgroundLayerSpec& layer) {
  const HillLayerSpec& hl = layer.hills;
  const int vw = view_.w, vh = view_.h;
  const float os = static_cast<float>(vh) / kReferenceHeight;
  const int tw = vw * 2;
  const float height = hl.height, amp = hl.amplitude;
  const int waves = hl.waves, trees = hl.trees;
  const uint32_t seed = hl.seed;
  const Rgba col = hl.color, col2 = hl.color2, edge = hl.outline, treeCol = hl.treeColor;
  float p1 = Hash01(seed) * 2 * kPi, p2 = Hash01(seed + 9) * 2 * kPi;
  // Both sines make a whole number of turns over the strip (3 and 7 for waves = 3), so its ends
  // meet. Their weights add up to 1, so height 0.3 and amplitude 0.1 keep the ridge between 60%
  // and 80% of the way down.
  auto ridge = [&](float x) {  // pixels from the top of the view
    float u = x / static_cast<float>(tw) * 2 * kPi;
    float v = 0.62f * std::sin(u * static_cast<float>(waves) + p1) +
              0.38f * std::sin(u * static_cast<float>(waves * 2 + 1) + p2);
    return (1 - height - amp * v) * static_cast<float>(vh);
  };
  float highest = static_cast<float>(vh);
  for (int x = 0; x < tw; x += 4) highest = std::min(highest, ridge(static_cast<float>(x)));
  float treeH = trees > 0 ? 0.16f * static_cast<float>(vh) : 0;
  // Cuts off the empty rows above the hills and trees, with 4 spare pixels because the ridge was
  // sampled only every fourth column. A peak at 600 in a view of 1000, without trees, starts the
  // strip at 596 and makes it 404 high.
  int top = std::max(0, static_cast<int>(highest - treeH) - 4);
  int lh = vh - top;
  Sprite& strip = Bake(
      layer.key + SizeKey(vw, vh),
      [&] {
        Canvas c(tw, lh);
        float ow = 3 * os;
        for (int x = 0; x < tw; ++x) {
          float ry = ridge(static_cast<float>(x) + 0.5f) - static_cast<float>(top);
          for (int y = std::max(0, static_cast<int>(ry) - 1); y < lh; ++y) {
            float fy = static_cast<float>(y) + 0.5f;
            // Share of the pixel below the ridge, for a smooth edge: with ry = 10.3, row 10 is
            // covered 0.7 and row 11 fully.
            float cover = std::clamp(fy - ry + 0.5f, 0.f, 1.f);
            if (cover <= 0) continue;
            // Gradient position from ridge to strip bottom; the floor of 1 avoids dividing by zero
            // where the ridge reaches the bottom.
            float t = (fy - ry) / std::max(1.f, static_cast<float>(lh) - ry);
            Rgba fill = Mix(col, col2, std::clamp(t, 0.f, 1.f));
            // 0 within the outline's width below the ridge, 1 under it, so Mix goes from outline
            // to fill.
            float inEdge = std::clamp(fy - ry - ow + 0.5f, 0.f, 1.f);
            Rgba p = Mix(edge, fill, inEdge);
            // Colour is stored already multiplied by its coverage.
            c.At(x, y) = Rgba{p.r * cover, p.g * cover, p.b * cover, cover};
          }
        }
        // Round trees on the ridge, spaced so the strip still repeats without a seam.
        for (int i = 0; i < trees; ++i) {
          uint32_t h = seed * 97u + static_cast<uint32_t>(i) * 13u;
          // Each tree has its own slot and stays off its ends. In a strip of 2000 with 10 trees, a
          // hash of 0.5 puts the first at 100.
          float x =
              (static_cast<float>(i) + 0.3f + 0.4f * Hash01(h)) * static_cast<float>(tw) / static_cast<float>(trees);
          float th = treeH * (0.6f + 0.4f * Hash01(h + 1));
          // Sinks the foot a tenth of the tree's height below the ridge, so no gap shows on a
          // slope.
          float baseY = ridge(x) - static_cast<float>(top) + th * 0.1f;
          // A tree reaching over one end of the strip is painted again at the other, where its cut
          // part belongs.
          for (int copy = -1; copy <= 1; ++copy) {
            float cx = x + static_cast<float>(copy * tw);
            PartSpec trunk;
            trunk.kind = ShapeKind::Rect;
            trunk.size = {th * 0.12f, th * 0.4f};
            trunk.radius = 0.3f;
            trunk.color = Darker(treeCol, 0.45f);
            trunk.color2 = Darker(treeCol, 0.55f);
            trunk.gradient = true;
            trunk.outline = Rgba{0, 0, 0, 0};
            PaintPart(c, trunk, cx, baseY - th * 0.2f, 1, os, 0, static_cast<float>(tw));
            PartSpec crown;
            crown.kind = ShapeKind::Ellipse;
            crown.size = {th * 0.62f, th * 0.72f};
            crown.color = Lighter(treeCol, 0.1f);
            crown.color2 = Darker(treeCol, 0.1f);
            crown.gradient = true;
            crown.outline = edge;
            crown.outlineWidth = 2.5f;
            crown.gloss = 0.3f;
            // Painted after the trunk and reaching below its top, so the crown hides the join.
            PaintPart(c, crown, cx, baseY - th * 0.62f, 1, os, 0, static_cast<float>(tw));
          }
        }
        return c;
      },
      0, 0);
  // Brings the scroll into one strip width; fmod keeps the sign, so -300 with a strip of 2000
  // becomes 1700.
  float shift = std::fmod(camera_.Scroll(layer.parallax), static_cast<float>(tw));
  if (shift < 0) shift += static_cast<float>(tw);
  int x0 = view_.x - static_cast<int>(shift);
  // One copy is enough until the shift exceeds the view's width. At shift 1700 in a view 1000
  // wide, copies at -1700 and 300 cover it.
  for (int x = x0; x < view_.x + vw; x += tw) DrawSprite(strip, x, view_.y + top);
}

}  // namespace desktop
