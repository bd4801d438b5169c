#include "desktop/painter.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "desktop/focus.h"
#include "desktop/pictures.h"
#include "engine/components.h"
#include "engine/device.h"
#include "engine/text_input.h"
#include "engine/widgets.h"

namespace desktop {

using engine::Object;
using engine::Vec2;
using engine::Widget;
using engine::WidgetKind;
using nlohmann::json;

namespace {
constexpr float kPi = 3.14159265358979f;
// Pictures wider than this are drawn as repeated pieces (long ground), when they allow it.
constexpr int kTileAbove = 1400;
// Sprites and texts unused for this many frames are let go.
constexpr uint64_t kSpriteKeepFrames = 600;
constexpr uint64_t kTextKeepFrames = 300;
// The keyboard focus ring around a button.
constexpr Rgba kFocusRing{1.f, 0.55f, 0.05f, 1};

template <class F>
void ForEachActive(Object& o, F&& f) {
  if (!o.activeSelf() || o.IsDestroyed()) return;
  f(o);
  for (size_t i = 0; i < o.children().size(); ++i) ForEachActive(*o.children()[i], f);
}

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}
float Hash01(uint32_t x) { return static_cast<float>(Hash(x) & 0xFFFFFF) / static_cast<float>(0xFFFFFF); }

std::string Key(const Rgba& c) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.3f,%.3f,%.3f,%.3f", c.r, c.g, c.b, c.a);
  return buf;
}

// Widgets name a picture file outside the assets with this prefix (the share sheet does).
constexpr const char* kFilePicturePrefix = "file:";

// A picture file of our own assets (assets/pictures/NAME.png), read once, as RGBA.
struct PngPicture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};
const PngPicture* LoadPngPicture(const std::string& name) {
  static std::map<std::string, std::optional<PngPicture>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second ? &*it->second : nullptr;
  std::optional<PngPicture> pic;
  auto file = engine::Paths::Assets() / "pictures" / (name + ".png");
  png_image img;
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

// Paints a picture file scaled into a box (centre, size in canvas pixels).
void PaintPng(Canvas& c, const PngPicture& p, float cx, float cy, float w, float h, float opacity) {
  cx += c.origin.x;
  cy += c.origin.y;
  int x0 = std::max(0, static_cast<int>(cx - w / 2)), x1 = std::min(c.width(), static_cast<int>(cx + w / 2 + 1));
  int y0 = std::max(0, static_cast<int>(cy - h / 2)), y1 = std::min(c.height(), static_cast<int>(cy + h / 2 + 1));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      float u = (static_cast<float>(x) + 0.5f - (cx - w / 2)) / w,
            v = (static_cast<float>(y) + 0.5f - (cy - h / 2)) / h;
      if (u < 0 || u >= 1 || v < 0 || v >= 1) continue;
      int sx = std::min(p.w - 1, static_cast<int>(u * static_cast<float>(p.w)));
      int sy = std::min(p.h - 1, static_cast<int>(v * static_cast<float>(p.h)));
      const uint8_t* s = &p.rgba[(static_cast<size_t>(sy) * static_cast<size_t>(p.w) + static_cast<size_t>(sx)) * 4];
      float a = s[3] / 255.f * opacity;
      Rgba& d = c.At(x, y);
      d.r = s[0] / 255.f * a + d.r * (1 - a);
      d.g = s[1] / 255.f * a + d.g * (1 - a);
      d.b = s[2] / 255.f * a + d.b * (1 - a);
      d.a = a + d.a * (1 - a);
    }
}

// The repeating pattern of a long plain shape: scallops of its grass, pebbles, and the
// width of one repeated piece and of its end caps, all in canvas pixels.
struct TileGeometry {
  int period = 32;  // scallop spacing
  int cell = 64;    // pebble cell
  int tile = 256;   // repeated piece
  int cap = 32;     // end piece
};
TileGeometry GeometryOf(const PartSpec& p, float ppu, float os) {
  TileGeometry g;
  float gh = p.grass ? p.grassHeight * ppu : 24.f;
  g.period = std::max(6, static_cast<int>(std::lround(gh * 1.25f)));
  g.cell = g.period * 2;
  g.tile = g.cell * std::max(1, static_cast<int>(std::ceil(256.0 / g.cell)));
  float hpx = p.size.y * ppu, wpx = p.size.x * ppu;
  float radius = p.radius * std::min(wpx, hpx);
  int need = static_cast<int>(std::ceil(radius + p.outlineWidth * os + gh * 0.6f + 4));
  g.cap = g.period * std::max(1, static_cast<int>(std::ceil(static_cast<double>(need) / g.period)));
  return g;
}

Style StyleOf(const PartSpec& p, float os) {
  Style st;
  st.fill = p.color;
  st.fill2 = p.color2;
  st.gradient = p.gradient;
  Rgba outline = p.outline ? *p.outline : Darker(p.color, 0.5f);
  if (!p.outline) outline.a = p.color.a;
  st.outline = outline;
  st.outlineWidth = outline.a > 0 ? std::max(0.f, p.outlineWidth * os) : 0.f;
  st.gloss = p.gloss;
  st.opacity = p.opacity;
  st.sweep = p.sweep;
  return st;
}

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
// Long shapes pass the x range that the canvas covers so only what shows is painted.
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
    int k0 = std::max(0, static_cast<int>((fromX - left) / static_cast<float>(g.cell)) - 1);
    int k1 = static_cast<int>((toX - left) / static_cast<float>(g.cell)) + 1;
    for (int k = k0; k <= k1; ++k)
      for (int n = 0; n < 2; ++n) {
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
      band.radius = std::max(0.f, std::min(s.radius, gh / 2) - inset);
      c.Paint(band, bs);
      for (int k = k0; k <= k1; ++k) {
        float x = left + (static_cast<float>(k) + 0.5f) * static_cast<float>(g.period);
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

// Margin around a painted look, in pixels.
int MarginOf(const LookSpec& s, float os) {
  float ow = 0;
  for (auto& p : s.parts) ow = std::max(ow, p.outlineWidth);
  return static_cast<int>(std::ceil(ow * os)) + 3;
}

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

}  // namespace

// --- viewport ---

Viewport Viewport::Fit(int outputW, int outputH) {
  Viewport v;
  v.outputW = std::max(1, outputW);
  v.outputH = std::max(1, outputH);
  v.scale = std::min(static_cast<float>(v.outputW) / kReferenceWidth, static_cast<float>(v.outputH) / kReferenceHeight);
  v.w = std::max(1, static_cast<int>(std::lround(kReferenceWidth * v.scale)));
  v.h = std::max(1, static_cast<int>(std::lround(kReferenceHeight * v.scale)));
  v.x = (v.outputW - v.w) / 2;
  v.y = (v.outputH - v.h) / 2;
  return v;
}

Vec2 Viewport::ToReference(float px, float py) const {
  return {(px - static_cast<float>(x)) / scale, (py - static_cast<float>(y)) / scale};
}

SDL_Rect Viewport::ToOutput(const engine::Rect& r) const {
  int x0 = x + static_cast<int>(std::lround(r.x * scale)), y0 = y + static_cast<int>(std::lround(r.y * scale));
  int x1 = x + static_cast<int>(std::lround((r.x + r.w) * scale)),
      y1 = y + static_cast<int>(std::lround((r.y + r.h) * scale));
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// --- painter ---

struct Painter::ObjectState {
  std::weak_ptr<const int> life;
  json look;                               // the look it was compiled from
  const CompiledLook* compiled = nullptr;  // world objects; null when the look is broken
  WidgetLookKeys widget;                   // widgets
  double firstSeen = 0;
  int lastStatus = 0;
  double statusSince = 0;
};

struct Painter::Drawable {
  Object* object;
  ObjectState* state;
  int layer;
  size_t order;
};

Painter::Painter(SDL_Renderer* renderer, TextEngine& text) : renderer_(renderer), text_(text) {}

Painter::~Painter() {
  if (filePicture_.texture) SDL_DestroyTexture(filePicture_.texture);
  for (auto& [k, s] : sprites_) FreeSprite(s);
  for (auto& [k, t] : texts_)
    if (t.texture) SDL_DestroyTexture(t.texture);
}

void Painter::ReportOnce(const std::string& what) {
  if (reported_.emplace(what, true).second) std::fprintf(stderr, "window: %s\n", what.c_str());
}

void Painter::FreeSprite(Sprite& s) {
  if (s.whole) SDL_DestroyTexture(s.whole);
  if (s.core) SDL_DestroyTexture(s.core);
  s = Sprite{};
}

Sprite Painter::MakeSprite(const Canvas& c) {
  Sprite sp;
  sp.w = c.width();
  sp.h = c.height();
  SDL_Surface* surf = c.ToSurface();
  sp.whole = SDL_CreateTextureFromSurface(renderer_, surf);
  if (!sp.whole) {
    SDL_FreeSurface(surf);
    throw std::runtime_error(std::string("window: cannot make a texture: ") + SDL_GetError());
  }
  SDL_SetTextureBlendMode(sp.whole, SDL_BLENDMODE_BLEND);
  // The opaque middle: rows whose longest opaque run is close to the widest one.
  if (sp.w * sp.h >= 12000) {
    std::vector<std::pair<int, int>> runs(static_cast<size_t>(sp.h), {0, 0});
    int widest = 0;
    for (int y = 0; y < sp.h; ++y) {
      int best = 0, bestStart = 0, start = -1;
      for (int x = 0; x <= sp.w; ++x) {
        bool opaque = x < sp.w && c.At(x, y).a >= 0.999f;
        if (opaque && start < 0) start = x;
        if (!opaque && start >= 0) {
          if (x - start > best) best = x - start, bestStart = start;
          start = -1;
        }
      }
      runs[static_cast<size_t>(y)] = {bestStart, bestStart + best};
      widest = std::max(widest, best);
    }
    int bestY0 = 0, bestY1 = 0, bestL = 0, bestR = 0;
    long bestArea = 0;
    for (int y = 0; y < sp.h;) {
      auto ok = [&](int yy) {
        return widest > 0 &&
               runs[static_cast<size_t>(yy)].second - runs[static_cast<size_t>(yy)].first >= widest * 9 / 10;
      };
      if (!ok(y)) {
        ++y;
        continue;
      }
      int y1 = y, l = 0, r = sp.w;
      while (y1 < sp.h && ok(y1)) {
        l = std::max(l, runs[static_cast<size_t>(y1)].first);
        r = std::min(r, runs[static_cast<size_t>(y1)].second);
        ++y1;
      }
      long area = static_cast<long>(std::max(0, r - l)) * (y1 - y);
      if (area > bestArea) bestArea = area, bestY0 = y, bestY1 = y1, bestL = l, bestR = r;
      y = y1;
    }
    if (bestArea >= 8000 && bestArea * 10 >= static_cast<long>(sp.w) * sp.h * 3) {
      SDL_Rect core{bestL, bestY0, bestR - bestL, bestY1 - bestY0};
      SDL_Surface* cs = SDL_CreateRGBSurfaceWithFormat(0, core.w, core.h, 32, SDL_PIXELFORMAT_ARGB8888);
      SDL_SetSurfaceBlendMode(surf, SDL_BLENDMODE_NONE);
      SDL_BlitSurface(surf, &core, cs, nullptr);
      sp.core = SDL_CreateTextureFromSurface(renderer_, cs);
      SDL_FreeSurface(cs);
      if (sp.core) {
        SDL_SetTextureBlendMode(sp.core, SDL_BLENDMODE_NONE);
        auto rim = [&](SDL_Rect r) {
          if (r.w > 0 && r.h > 0) sp.pieces.push_back({sp.whole, r, r.x, r.y});
        };
        rim({0, 0, sp.w, core.y});
        rim({0, core.y + core.h, sp.w, sp.h - core.y - core.h});
        rim({0, core.y, core.x, core.h});
        rim({core.x + core.w, core.y, sp.w - core.x - core.w, core.h});
        sp.pieces.push_back({sp.core, {0, 0, core.w, core.h}, core.x, core.y});
      }
    }
  }
  SDL_FreeSurface(surf);
  return sp;
}

Sprite& Painter::Bake(const std::string& key, const std::function<Canvas()>& paint, float anchorX, float anchorY) {
  auto it = sprites_.find(key);
  if (it == sprites_.end()) {
    Sprite s = MakeSprite(paint());
    s.anchorX = anchorX;
    s.anchorY = anchorY;
    it = sprites_.emplace(key, s).first;
  }
  it->second.lastUsed = frame_;
  return it->second;
}

void Painter::DrawSprite(const Sprite& s, int x, int y, Uint8 alpha, SDL_Color tint) {
  bool plain = alpha == 255 && tint.r == 255 && tint.g == 255 && tint.b == 255;
  if (plain && !s.pieces.empty()) {
    for (auto& p : s.pieces) {
      SDL_Rect dst{x + p.dx, y + p.dy, p.src.w, p.src.h};
      SDL_RenderCopy(renderer_, p.texture, &p.src, &dst);
    }
    return;
  }
  SDL_SetTextureAlphaMod(s.whole, alpha);
  SDL_SetTextureColorMod(s.whole, tint.r, tint.g, tint.b);
  SDL_Rect dst{x, y, s.w, s.h};
  SDL_RenderCopy(renderer_, s.whole, nullptr, &dst);
  SDL_SetTextureAlphaMod(s.whole, 255);
  SDL_SetTextureColorMod(s.whole, 255, 255, 255);
}

void Painter::DrawFlipped(const Sprite& s, int x, int y, Uint8 alpha) {
  SDL_SetTextureAlphaMod(s.whole, alpha);
  SDL_Rect dst{x, y, s.w, s.h};
  SDL_RenderCopyEx(renderer_, s.whole, nullptr, &dst, 0, nullptr, SDL_FLIP_HORIZONTAL);
  SDL_SetTextureAlphaMod(s.whole, 255);
}

bool Painter::PointsAlongTheLine(const std::string& picture) {
  // An arrow that means "back" points the other way when the line reads right to left.
  return picture == "back";
}

void Painter::DrawSpriteEx(const Sprite& s, float cx, float cy, float scale, float angleDeg, Uint8 alpha) {
  if (scale == 1 && std::fmod(std::abs(angleDeg), 360.f) < 0.01f) {
    DrawSprite(s, static_cast<int>(std::lround(cx - s.anchorX)), static_cast<int>(std::lround(cy - s.anchorY)), alpha);
    return;
  }
  SDL_FRect dst{cx - s.anchorX * scale, cy - s.anchorY * scale, static_cast<float>(s.w) * scale,
                static_cast<float>(s.h) * scale};
  SDL_FPoint centre{s.anchorX * scale, s.anchorY * scale};
  SDL_SetTextureAlphaMod(s.whole, alpha);
  SDL_RenderCopyExF(renderer_, s.whole, nullptr, &dst, -angleDeg, &centre, SDL_FLIP_NONE);
  SDL_SetTextureAlphaMod(s.whole, 255);
}

// --- frame ---

void Painter::Draw(engine::World& world, int outputW, int outputH) {
  ++frame_;
  view_ = Viewport::Fit(outputW, outputH);
  ppu_ = static_cast<float>(view_.h) / SceneLookOf(world).camera.unitsPerScreenHeight;

  // Letterbox bars, then everything inside the view.
  SDL_RenderSetClipRect(renderer_, nullptr);
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(renderer_, 16, 20, 24, 255);
  SDL_RenderClear(renderer_);
  SDL_Rect vr{view_.x, view_.y, view_.w, view_.h};
  SDL_RenderSetClipRect(renderer_, &vr);

  UpdateCamera(world);
  DrawBackground(world);

  // World objects with a look (widgets use theirs for styling only), in layer order.
  std::vector<Drawable> drawables;
  std::vector<Object*> effects;
  size_t order = 0;
  for (auto& root : world.roots())
    ForEachActive(*root, [&](Object& o) {
      if (o.effect() && o.effect()->playing()) effects.push_back(&o);
      if (o.widget() || !o.look.is_object() || o.look.empty()) return;
      ObjectState& st = StateOf(o, world);
      if (!st.compiled) return;
      drawables.push_back({&o, &st, st.compiled->base().layer, order++});
    });
  std::stable_sort(drawables.begin(), drawables.end(),
                   [](const Drawable& a, const Drawable& b) { return a.layer < b.layer; });
  for (size_t i = 0; i < drawables.size();) {
    size_t end = i;
    while (end < drawables.size() && drawables[end].layer == drawables[i].layer) ++end;
    // A layer's pits: their insides under its objects, their walls over its ground.
    std::vector<PitOpening> pits = PitsAmong(drawables, i, end);
    for (const PitOpening& pit : pits) DrawPitInside(pit);
    for (; i < end; ++i) DrawWorldObject(drawables[i], world);
    for (const PitOpening& pit : pits) DrawPitWall(pit);
  }
  for (Object* o : effects) {
    const LookSpec* style = nullptr;
    LookSpec none;
    if (!o->widget() && o->look.is_object() && !o->look.empty()) {
      ObjectState& st = StateOf(*o, world);
      if (st.compiled) style = &st.compiled->base();
    }
    Vec2 p = o->Position() + (style ? style->offset : Vec2{});
    float sx = static_cast<float>(view_.x) + static_cast<float>(view_.w) / 2 + (p.x - camera_.x) * ppu_;
    float sy = static_cast<float>(view_.y) + static_cast<float>(view_.h) / 2 - (p.y - camera_.y) * ppu_;
    DrawEffect(o->effect()->kind, style ? *style : none, sx, sy, world.time());
  }

  // Widgets over the world, parents before children.
  mirror_ = MirrorsLayout(world);
  for (auto& root : world.roots())
    ForEachActive(*root, [&](Object& o) {
      if (Widget* w = o.widget()) DrawWidget(o, *w, world);
    });
  SDL_RenderSetClipRect(renderer_, nullptr);
  if (frame_ % 120 == 0) Evict();
}

const SceneLook& Painter::SceneLookOf(engine::World& world) {
  // Only the settings the window reads are compared, once a frame.
  const json& settings = world.sceneSettings();
  static const json kAbsent;
  bool same = sceneCompiled_;
  for (const char* key : {"camera", "background", "clearColor"}) {
    if (!same) break;
    const json& was = sceneSettings_;
    auto a = settings.find(key);
    auto b = was.find(key);
    same = (a == settings.end() ? kAbsent : *a) == (b == was.end() ? kAbsent : *b);
  }
  if (!same) {
    std::vector<std::string> problems;
    scene_ = ParseSceneLook(settings, problems);
    for (auto& p : problems) ReportOnce(p);
    sceneSettings_ = json::object();
    for (const char* key : {"camera", "background", "clearColor"})
      if (settings.contains(key)) sceneSettings_[key] = settings[key];
    sceneCompiled_ = true;
  }
  return scene_;
}

void Painter::UpdateCamera(engine::World& world) {
  const CameraSpec& cam = scene_.camera;
  if (cam.follow != followPath_) {
    followPath_ = cam.follow;
    follow_.reset();
    followSearchedAt_ = 0;
  }
  const std::string& path = cam.follow;
  if (!path.empty() && !follow_ && (followSearchedAt_ == 0 || frame_ - followSearchedAt_ >= 30)) {
    followSearchedAt_ = frame_;
    Object* found = world.Find(path);
    if (!found)
      for (auto& root : world.roots()) {
        ForEachActive(*root, [&](Object& o) {
          if (!found && o.name == path) found = &o;
        });
        if (found) break;
      }
    if (found) follow_ = found->ref();
  }
  if (Object* t = follow_.get()) {
    Vec2 p = t->Position();
    camera_ = {p.x + cam.offset.x, cam.followY ? p.y + cam.offset.y : cam.offset.y};
    cameraPlaced_ = true;
  } else if (!cameraPlaced_ || path.empty()) {
    camera_ = {cam.position.x + cam.offset.x, cam.position.y + cam.offset.y};
  }
}

Painter::ObjectState& Painter::StateOf(Object& o, engine::World& world) {
  auto& slot = objects_[&o];
  if (slot && slot->life.lock() == o.life() && slot->look == o.look) return *slot;
  bool same = slot && slot->life.lock() == o.life();
  double first = same ? slot->firstSeen : world.time();
  slot = std::make_unique<ObjectState>();
  slot->life = o.life();
  slot->look = o.look;
  slot->firstSeen = first;
  slot->statusSince = world.time();
  if (o.widget()) {
    try {
      slot->widget = ParseWidgetLook(o.look);
    } catch (const std::exception& e) {
      ReportOnce("the look of widget '" + o.Path() + "' is drawn plain: " + e.what());
    }
    return *slot;
  }
  std::string key = o.look.dump();
  Vec2 size{1, 1};
  if (auto* c = o.collider()) size = c->size;
  key += "|" + std::to_string(size.x) + "," + std::to_string(size.y);
  auto it = looks_.find(key);
  if (it == looks_.end()) {
    try {
      it = looks_.emplace(key, std::make_unique<CompiledLook>(o.look, size)).first;
    } catch (const std::exception& e) {
      ReportOnce("the look of '" + o.Path() + "' cannot be drawn: " + e.what());
      return *slot;
    }
  }
  slot->compiled = it->second.get();
  return *slot;
}

// --- world objects ---

void Painter::DrawWorldObject(const Drawable& d, engine::World& world) {
  Object& o = *d.object;
  ObjectState& st = *d.state;
  const CompiledLook& look = *st.compiled;
  int status = 0;
  if (look.hasStates())
    if (engine::Animator* a = o.animator()) status = a->TryGetInteger(look.statusParam()).value_or(0);
  double now = world.time();
  if (status != st.lastStatus) {
    st.lastStatus = status;
    st.statusSince = now;
  }
  double inState = now - st.statusSince;
  const int variant = look.VariantKey(status, inState);
  const LookSpec& style = look.Resolve(status, inState);
  Vec2 p = o.Position() + style.offset;
  if (style.bobAmp != 0)
    p.y += style.bobAmp * std::sin(static_cast<float>(now) * 2 * kPi * style.bobHz + static_cast<float>(d.order));
  float sx = static_cast<float>(view_.x) + static_cast<float>(view_.w) / 2 + (p.x - camera_.x * style.parallax) * ppu_;
  float sy = static_cast<float>(view_.y) + static_cast<float>(view_.h) / 2 - (p.y - camera_.y) * ppu_;
  float os = static_cast<float>(view_.h) / kReferenceHeight;

  if (style.burst) DrawBurst(*style.burst, sx, sy, now - st.firstSeen, reinterpret_cast<uintptr_t>(&o));
  if (style.empty()) return;
  float scale =
      1 + (style.pulseAmt != 0 ? style.pulseAmt * std::sin(static_cast<float>(now) * 2 * kPi * style.pulseHz) : 0.f);
  float reach = std::max({std::abs(style.minX), std::abs(style.maxX), std::abs(style.minY), std::abs(style.maxY)}) *
                ppu_ * 1.5f * scale;
  bool rotated = style.spin != 0 || style.angle != 0;
  float left = sx + (rotated ? -reach : style.minX * ppu_ * scale),
        right = sx + (rotated ? reach : style.maxX * ppu_ * scale);
  float top = sy - (rotated ? reach : style.maxY * ppu_ * scale),
        bottom = sy - (rotated ? -reach : style.minY * ppu_ * scale);
  if (right < view_.x || left > view_.x + view_.w || bottom < view_.y || top > view_.y + view_.h) return;
  Uint8 alpha = static_cast<Uint8>(std::clamp(style.opacity, 0.f, 1.f) * 255);

  int m = MarginOf(style, os);
  int cw = static_cast<int>(std::ceil((style.maxX - style.minX) * ppu_)) + 2 * m;
  int ch = static_cast<int>(std::ceil((style.maxY - style.minY) * ppu_)) + 2 * m;
  float ax = -style.minX * ppu_ + static_cast<float>(m), ay = style.maxY * ppu_ + static_cast<float>(m);
  char base[96];
  std::snprintf(base, sizeof base, "L%p|%d|%.2f", static_cast<const void*>(&look), variant, ppu_);

  if (style.tileable && cw > kTileAbove && !rotated && scale == 1) {
    SDL_Rect screen{static_cast<int>(std::lround(sx - ax)), static_cast<int>(std::lround(sy - ay)), cw, ch};
    DrawTiled(style, look, variant, screen, alpha);
    return;
  }
  if (static_cast<long long>(cw) * ch > 16'000'000) {
    ReportOnce("the look of '" + o.Path() + "' is too large to draw");
    return;
  }
  float ppu = ppu_;
  Sprite& s = Bake(
      base,
      [&] {
        Canvas c(cw, ch);
        for (auto& part : style.parts)
          PaintPart(c, part, ax + part.offset.x * ppu, ay - part.offset.y * ppu, ppu, os, 0, static_cast<float>(cw));
        return c;
      },
      ax, ay);
  float angle = style.angle + style.spin * static_cast<float>(inState);
  DrawSpriteEx(s, sx, sy, scale, angle, alpha);
}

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
  float cx = static_cast<float>(view_.x) + static_cast<float>(view_.w) / 2 - camera_.x * pit.parallax * ppu_;
  float cy = static_cast<float>(view_.y) + static_cast<float>(view_.h) / 2 + camera_.y * ppu_;
  int left = static_cast<int>(std::floor(cx + x0 * ppu_)), right = static_cast<int>(std::ceil(cx + x1 * ppu_));
  int y0 = static_cast<int>(std::lround(cy - top * ppu_)), y1 = static_cast<int>(std::lround(cy - pit.bottom * ppu_));
  return {left, y0, right - left, y1 - y0};
}

void Painter::DrawTiled(const LookSpec& style, const CompiledLook& look, int variant, SDL_Rect screen, Uint8 alpha) {
  const PartSpec& part = style.parts[0];
  float os = static_cast<float>(view_.h) / kReferenceHeight;
  TileGeometry g = GeometryOf(part, ppu_, os);
  const int cw = screen.w, ch = screen.h;
  const int m = MarginOf(style, os);
  const float ax = -style.minX * ppu_ + static_cast<float>(m), ay = style.maxY * ppu_ + static_cast<float>(m);
  const float pcx = ax + part.offset.x * ppu_, pcy = ay - part.offset.y * ppu_;
  const float shapeLeft = pcx - part.size.x * ppu_ / 2;  // pattern phase
  const float ppu = ppu_;
  auto window = [&](int x0, int w) {
    return [=, &part]() {
      Canvas c(w, ch);
      c.origin = {static_cast<float>(-x0), 0};
      PaintPart(c, part, pcx, pcy, ppu, os, static_cast<float>(x0), static_cast<float>(x0 + w));
      return c;
    };
  };
  char base[96];
  std::snprintf(base, sizeof base, "T%p|%d|%.2f|%d", static_cast<const void*>(&look), variant, ppu_, cw);
  int cap = std::min(g.cap + m, cw / 2);
  int firstTile = static_cast<int>(std::ceil((static_cast<float>(cap) - shapeLeft) / static_cast<float>(g.tile)));
  int tileX0 = static_cast<int>(std::lround(shapeLeft)) + firstTile * g.tile;
  Sprite& tile = Bake(std::string(base) + "|mid", window(tileX0, g.tile), 0, 0);

  // Middle pieces, clipped between the caps and to the view.
  SDL_Rect vr{view_.x, view_.y, view_.w, view_.h};
  SDL_Rect mid{screen.x + cap, screen.y, cw - 2 * cap, ch};
  SDL_Rect clip;
  if (SDL_IntersectRect(&vr, &mid, &clip)) {
    SDL_RenderSetClipRect(renderer_, &clip);
    int origin = screen.x + static_cast<int>(std::lround(shapeLeft));
    int k0 = static_cast<int>(std::floor(static_cast<float>(clip.x - origin) / static_cast<float>(g.tile)));
    int k1 = static_cast<int>(std::floor(static_cast<float>(clip.x + clip.w - origin) / static_cast<float>(g.tile)));
    for (int k = k0; k <= k1; ++k) DrawSprite(tile, origin + k * g.tile, screen.y, alpha);
    SDL_RenderSetClipRect(renderer_, &vr);
  }
  if (screen.x + cap >= view_.x)
    DrawSprite(Bake(std::string(base) + "|left", window(0, cap), 0, 0), screen.x, screen.y, alpha);
  if (screen.x + cw - cap <= view_.x + view_.w)
    DrawSprite(Bake(std::string(base) + "|right", window(cw - cap, cap), 0, 0), screen.x + cw - cap, screen.y, alpha);
}

void Painter::DrawEffect(const std::string& kind, const LookSpec& style, float cx, float cy, double t) {
  const EffectSpec& e = style.effect;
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
    SDL_RenderCopyF(renderer_, dot.whole, nullptr, &dst);
    SDL_SetTextureBlendMode(dot.whole, SDL_BLENDMODE_BLEND);
    SDL_SetTextureColorMod(dot.whole, 255, 255, 255);
    SDL_SetTextureAlphaMod(dot.whole, 255);
  };
  float r = e.radius * ppu_;
  if (kind == "shield") {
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
    float k = r * (1 + 0.04f * std::sin(tf * 5)) / 64.f;
    SDL_FRect dst{cx - 64 * k, cy - 64 * k, 128 * k, 128 * k};
    SDL_SetTextureAlphaMod(ring.whole, 200);
    SDL_RenderCopyF(renderer_, ring.whole, nullptr, &dst);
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
  int n = std::max(1, e.count);
  for (int i = 0; i < n; ++i) {
    float fi = static_cast<float>(i);
    float a = 2 * kPi * fi / static_cast<float>(n) + tf * 1.6f;
    float rr = r * (0.75f + 0.2f * std::sin(tf * 3 + fi * 1.7f));
    float px = cx + std::cos(a) * rr, py = cy - std::sin(a) * rr;
    float tw = 0.5f + 0.5f * std::sin(tf * 9 + fi * 2.3f);
    float size = ppu_ * (0.18f + 0.2f * tw);
    Rgba c = Mix(Rgba{1, 1, 1, 1}, e.color, 0.5f * (1 - tw));
    SDL_Color tint = tintOf(c);
    SDL_SetTextureColorMod(star.whole, tint.r, tint.g, tint.b);
    SDL_SetTextureAlphaMod(star.whole, static_cast<Uint8>(150 + 105 * tw));
    SDL_FRect dst{px - size / 2, py - size / 2, size, size};
    SDL_RenderCopyExF(renderer_, star.whole, nullptr, &dst, static_cast<double>(tf * 90 + fi * 20), nullptr,
                      SDL_FLIP_NONE);
  }
  SDL_SetTextureColorMod(star.whole, 255, 255, 255);
  SDL_SetTextureAlphaMod(star.whole, 255);
}

void Painter::DrawBurst(const BurstSpec& b, float cx, float cy, double age, uintptr_t seed) {
  float k = static_cast<float>(age) / b.duration;
  if (k < 0 || k >= 1) return;
  Sprite& dot = Bake(
      "fx|dot", [] { return SoftDot(96); }, 48, 48);
  float r = b.radius * ppu_;
  auto put = [&](float x, float y, float radius, Rgba c, float alpha, SDL_BlendMode mode) {
    SDL_SetTextureBlendMode(dot.whole, mode);
    SDL_SetTextureColorMod(dot.whole, static_cast<Uint8>(c.r * 255), static_cast<Uint8>(c.g * 255),
                           static_cast<Uint8>(c.b * 255));
    SDL_SetTextureAlphaMod(dot.whole, static_cast<Uint8>(std::clamp(alpha, 0.f, 1.f) * 255));
    SDL_FRect dst{x - radius, y - radius, radius * 2, radius * 2};
    SDL_RenderCopyF(renderer_, dot.whole, nullptr, &dst);
  };
  // A flash, then puffs flying out and fading from the hot colour to the cool one.
  put(cx, cy, r * (0.5f + 0.9f * k), b.color, (1 - k) * 0.9f, SDL_BLENDMODE_ADD);
  auto s = static_cast<uint32_t>(seed >> 4);
  for (int i = 0; i < b.count; ++i) {
    uint32_t h = s * 31u + static_cast<uint32_t>(i) * 977u;
    float a = 2 * kPi * (static_cast<float>(i) + Hash01(h)) / static_cast<float>(b.count);
    float speed = 0.6f + 0.5f * Hash01(h + 1);
    float ease = 1 - (1 - k) * (1 - k);
    float d = r * speed * ease;
    float x = cx + std::cos(a) * d, y = cy - std::sin(a) * d + ppu_ * 0.6f * k * k;
    float size = ppu_ * (0.28f + 0.22f * Hash01(h + 2)) * (1 - 0.6f * k);
    put(x, y, size, Mix(b.color, b.color2, k), 1 - k, SDL_BLENDMODE_BLEND);
  }
  SDL_SetTextureBlendMode(dot.whole, SDL_BLENDMODE_BLEND);
  SDL_SetTextureColorMod(dot.whole, 255, 255, 255);
  SDL_SetTextureAlphaMod(dot.whole, 255);
}

// --- background ---

void Painter::DrawBackground(engine::World& world) {
  const SceneLook& scene = scene_;
  if (!scene.background) {
    const Rgba& c = scene.clearColor;
    SDL_Rect vr{view_.x, view_.y, view_.w, view_.h};
    SDL_SetRenderDrawColor(renderer_, static_cast<Uint8>(c.r * 255), static_cast<Uint8>(c.g * 255),
                           static_cast<Uint8>(c.b * 255), 255);
    SDL_RenderFillRect(renderer_, &vr);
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
std::string SizeKey(int w, int h) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "|%dx%d", w, h);
  return buf;
}
}  // namespace

// Sky with its sun: one opaque picture.
void Painter::DrawSky(const BackgroundSpec& bg) {
  const int vw = view_.w, vh = view_.h;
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
              float d = std::hypot(static_cast<float>(x) - scx, static_cast<float>(y) - scy) / (r * 3);
              if (d >= 1) continue;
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
  SDL_SetTextureBlendMode(sky.whole, SDL_BLENDMODE_NONE);
  DrawSprite(sky, view_.x, view_.y);
}

void Painter::DrawClouds(const BackgroundLayerSpec& layer, double time) {
  const CloudLayerSpec& cl = layer.clouds;
  const int vw = view_.w, vh = view_.h;
  const float os = static_cast<float>(vh) / kReferenceHeight;
  const std::string layerKey = layer.key + SizeKey(vw, vh);
  const float size = cl.size * os;
  const float span = static_cast<float>(vw) * 1.6f;
  float shift = (camera_.x * layer.parallax + static_cast<float>(time) * cl.drift) * ppu_;
  for (int i = 0; i < cl.count; ++i) {
    uint32_t h = cl.seed * 131u + static_cast<uint32_t>(i) * 7u;
    float scale = 0.7f + 0.6f * Hash01(h);
    int cwid = static_cast<int>(size * scale), chei = static_cast<int>(size * scale * 0.6f);
    char key[64];
    std::snprintf(key, sizeof key, "|cloud%d", cwid);
    Sprite& cloud = Bake(
        layerKey + key,
        [&] {
          Canvas c(cwid + 8, chei + 8);
          float fw = static_cast<float>(cwid), fh = static_cast<float>(chei);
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
  auto ridge = [&](float x) {  // pixels from the top of the view
    float u = x / static_cast<float>(tw) * 2 * kPi;
    float v = 0.62f * std::sin(u * static_cast<float>(waves) + p1) +
              0.38f * std::sin(u * static_cast<float>(waves * 2 + 1) + p2);
    return (1 - height - amp * v) * static_cast<float>(vh);
  };
  float highest = static_cast<float>(vh);
  for (int x = 0; x < tw; x += 4) highest = std::min(highest, ridge(static_cast<float>(x)));
  float treeH = trees > 0 ? 0.16f * static_cast<float>(vh) : 0;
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
            float cover = std::clamp(fy - ry + 0.5f, 0.f, 1.f);
            if (cover <= 0) continue;
            float t = (fy - ry) / std::max(1.f, static_cast<float>(lh) - ry);
            Rgba fill = Mix(col, col2, std::clamp(t, 0.f, 1.f));
            float inEdge = std::clamp(fy - ry - ow + 0.5f, 0.f, 1.f);
            Rgba p = Mix(edge, fill, inEdge);
            c.At(x, y) = Rgba{p.r * cover, p.g * cover, p.b * cover, cover};
          }
        }
        // Round trees on the ridge, spaced so the strip still repeats without a seam.
        for (int i = 0; i < trees; ++i) {
          uint32_t h = seed * 97u + static_cast<uint32_t>(i) * 13u;
          float x =
              (static_cast<float>(i) + 0.3f + 0.4f * Hash01(h)) * static_cast<float>(tw) / static_cast<float>(trees);
          float th = treeH * (0.6f + 0.4f * Hash01(h + 1));
          float baseY = ridge(x) - static_cast<float>(top) + th * 0.1f;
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
            PaintPart(c, crown, cx, baseY - th * 0.62f, 1, os, 0, static_cast<float>(tw));
          }
        }
        return c;
      },
      0, 0);
  float shift = std::fmod(camera_.x * layer.parallax * ppu_, static_cast<float>(tw));
  if (shift < 0) shift += static_cast<float>(tw);
  int x0 = view_.x - static_cast<int>(shift);
  for (int x = x0; x < view_.x + vw; x += tw) DrawSprite(strip, x, view_.y + top);
}

// --- widgets ---

namespace {
// A widget's place in a mirrored layout: reflected about the screen's middle, which
// reflects every widget within its parent alike.
engine::Rect MirroredRect(engine::Rect r) {
  r.x = static_cast<float>(kReferenceWidth) - r.x - r.w;
  return r;
}
}  // namespace

bool Painter::MirrorsLayout(const engine::World& world) {
  if (!world.rightToLeft) return false;
  const json& settings = world.sceneSettings();
  auto it = settings.find("mirrorForRightToLeft");
  return it != settings.end() && it->is_boolean() && it->get<bool>();
}

const std::string& Painter::AlignOf(const Widget& w) const {
  static const std::string kLeft = "left", kRight = "right";
  if (!mirror_) return w.align;
  if (w.align == kLeft) return kRight;
  if (w.align == kRight) return kLeft;
  return w.align;
}

void Painter::DrawWidget(Object& o, Widget& w, engine::World& world) {
  SDL_Rect r = view_.ToOutput(mirror_ ? MirroredRect(w.ScreenRect()) : w.ScreenRect());
  if (r.w <= 0 || r.h <= 0) return;
  const WidgetLookKeys& keys = StateOf(o, world).widget;
  switch (w.kind) {
    case WidgetKind::Panel: DrawPanel(w, keys, r); break;
    case WidgetKind::Image: DrawImage(w, keys, r); break;
    case WidgetKind::Slider: DrawSlider(w, keys, r); break;
    case WidgetKind::Button: DrawButton(w, keys, r); break;
    case WidgetKind::Text: DrawText(w, TextLookOf(keys, w), r); break;
    case WidgetKind::Input: DrawInput(w, keys, r, world.focused() == &o); break;
  }
}

Sprite& Painter::RoundBox(const char* tag, SDL_Rect box, Rgba fill, Rgba fill2, float radius, WidgetOutline outline,
                          float gloss, bool shadow, float lip) {
  const float s = view_.scale;
  const float ow = outline.width * s;
  int pad = static_cast<int>(std::ceil((shadow ? 6 : 0) * s + lip)) + 2;
  char key[256];
  std::snprintf(key, sizeof key, "W%s|%dx%d|%s|%s|%.1f|%s|%.1f|%.2f|%d|%.1f", tag, box.w, box.h, Key(fill).c_str(),
                Key(fill2).c_str(), radius, Key(outline.color).c_str(), ow, gloss, shadow ? 1 : 0, lip);
  return Bake(
      key,
      [&] {
        Canvas c(box.w + 4, box.h + pad + 2);
        float cx = static_cast<float>(box.w + 4) / 2, cy = static_cast<float>(box.h) / 2 + 2;
        Shape sh;
        sh.kind = ShapeKind::Rect;
        sh.cx = cx;
        sh.cy = cy;
        sh.w = static_cast<float>(box.w);
        sh.h = static_cast<float>(box.h);
        sh.radius = radius;
        if (shadow) {
          Shape sd = sh;
          sd.cy += 5 * s;
          Style ss;
          ss.fill = {0, 0, 0, 0.22f};
          c.Paint(sd, ss);
        }
        if (lip > 0) {
          Shape ls = sh;
          ls.cy += lip;
          Style st;
          st.fill = Darker(fill2, 0.3f);
          st.outline = outline.color;
          st.outlineWidth = ow;
          c.Paint(ls, st);
        }
        Style st;
        st.fill = fill;
        st.fill2 = fill2;
        st.gradient = true;
        st.outline = outline.color;
        st.outlineWidth = ow;
        st.gloss = gloss;
        c.Paint(sh, st);
        return c;
      },
      2, 2);
}

Sprite* Painter::PictureSprite(const Widget& w, int width, int height, int steps) {
  const auto* pic = ProceduralPicture(w.picture);
  const PngPicture* png = pic ? nullptr : LoadPngPicture(w.picture);
  if (!pic && !png) {
    ReportOnce("no picture called \"" + w.picture + "\" (widget '" + w.object().Path() + "')");
    return nullptr;
  }
  const float s = view_.scale;
  char key[200];
  std::snprintf(key, sizeof key, "Wpic|%s|%dx%d|%d", w.picture.c_str(), width, height, steps);
  return &Bake(
      key,
      [&] {
        Canvas c(width, height);
        float side = static_cast<float>(std::min(width, height));
        float cx = static_cast<float>(width) / 2, cy = static_cast<float>(height) / 2;
        if (pic) {
          for (const PartSpec& p : *pic) {
            PartSpec q = p;
            q.offset = {p.offset.x * side, p.offset.y * side};
            q.size = {p.size.x * side, p.size.y * side};
            PaintPart(c, q, cx + q.offset.x, cy - q.offset.y, 1, s, 0, static_cast<float>(width));
          }
        } else {
          PaintPng(c, *png, cx, cy, static_cast<float>(width), static_cast<float>(height), 1);
        }
        if (steps < 120) c.Wipe(static_cast<float>(steps) / 120.f);
        return c;
      },
      0, 0);
}

void Painter::DrawPanel(const Widget& w, const WidgetLookKeys& keys, SDL_Rect r) {
  Rgba color = ToRgba(w.color);
  if (color.a <= 0) return;
  const PanelLook look = PanelLookOf(keys, w);
  bool full = w.rect.w >= kReferenceWidth && w.rect.h >= kReferenceHeight;
  if (full && look.radius == 0 && look.outline.width == 0 && color.a >= 1 && !look.givenColor2) {
    // A whole-screen backdrop: a plain fill is much cheaper than a picture.
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer_, w.color.r, w.color.g, w.color.b, 255);
    SDL_RenderFillRect(renderer_, &r);
    return;
  }
  Sprite& sp = RoundBox("panel", r, Lighter(color, 0.04f), look.color2, look.radius * view_.scale, look.outline,
                        look.gloss, look.shadow, 0);
  DrawSprite(sp, r.x - 2, r.y - 2);
}

void Painter::DrawFilePicture(const Widget& w, SDL_Rect r) {
  std::string path = w.picture.substr(std::strlen(kFilePicturePrefix));
  std::error_code ec;
  auto written = std::filesystem::last_write_time(path, ec);
  FilePicture& fp = filePicture_;
  if (!fp.texture || fp.path != path || fp.written != written) {
    if (fp.texture) SDL_DestroyTexture(fp.texture);
    fp = FilePicture{path, written};
    try {
      engine::Image img = engine::ReadPng(path);
      SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormatFrom(img.rgb.data(), img.width, img.height, 24, img.width * 3,
                                                             SDL_PIXELFORMAT_RGB24);
      if (surf) {
        fp.texture = SDL_CreateTextureFromSurface(renderer_, surf);
        SDL_FreeSurface(surf);
      }
      fp.w = img.width;
      fp.h = img.height;
    } catch (const std::exception& e) {
      ReportOnce(e.what());
    }
    if (!fp.texture) return;
  }
  if (fp.w <= 0 || fp.h <= 0 || r.w <= 0 || r.h <= 0) return;
  float scale =
      std::min(static_cast<float>(r.w) / static_cast<float>(fp.w), static_cast<float>(r.h) / static_cast<float>(fp.h));
  SDL_Rect dst{0, 0, static_cast<int>(std::lround(static_cast<float>(fp.w) * scale)),
               static_cast<int>(std::lround(static_cast<float>(fp.h) * scale))};
  dst.x = r.x + (r.w - dst.w) / 2;
  dst.y = r.y + (r.h - dst.h) / 2;
  SDL_RenderCopy(renderer_, fp.texture, nullptr, &dst);
}

void Painter::DrawImage(const Widget& w, const WidgetLookKeys& keys, SDL_Rect r) {
  const ImageLook look = ImageLookOf(keys, w);
  float fill = w.radial ? std::clamp(w.fillAmount, 0.f, 1.f) : 1.f;
  int steps = static_cast<int>(std::lround(fill * 120));
  if (steps == 0 && w.radial) return;
  if (w.picture.rfind(kFilePicturePrefix, 0) == 0) {
    DrawFilePicture(w, r);
    return;
  }
  if (!w.picture.empty()) {
    Sprite* sp = PictureSprite(w, r.w, r.h, steps);
    if (!sp) return;
    // The colour tints the picture when it is set (alpha above 0).
    SDL_Color tint{255, 255, 255, 255};
    Uint8 alpha = 255;
    if (w.color.a > 0) {
      tint = {w.color.r, w.color.g, w.color.b, 255};
      alpha = w.color.a;
    }
    DrawSprite(*sp, r.x, r.y, alpha, tint);
    return;
  }
  Rgba color = ToRgba(w.color);
  if (color.a <= 0) return;
  const float s = view_.scale;
  const float ow = look.outline.width * s;
  char key[200];
  std::snprintf(key, sizeof key, "Wimg|%d|%dx%d|%d|%s|%.2f|%.1f|%s|%.1f", static_cast<int>(look.shape), r.w, r.h, steps,
                Key(color).c_str(), look.thickness, look.radius, Key(look.outline.color).c_str(), ow);
  Sprite& sp = Bake(
      key,
      [&] {
        Canvas c(r.w, r.h);
        Shape sh;
        sh.kind = look.shape == ImageShape::Circle ? ShapeKind::Ellipse
                  : look.shape == ImageShape::Ring ? ShapeKind::Ring
                                                   : ShapeKind::Rect;
        sh.cx = static_cast<float>(r.w) / 2;
        sh.cy = static_cast<float>(r.h) / 2;
        sh.w = static_cast<float>(r.w) - 2;
        sh.h = static_cast<float>(r.h) - 2;
        sh.radius = look.shape == ImageShape::RoundRect ? look.radius * s : 0;
        sh.thickness = look.thickness * std::min(sh.w, sh.h);
        Style st;
        st.fill = Lighter(color, 0.08f);
        st.fill2 = Darker(color, 0.12f);
        st.gradient = true;
        st.outline = look.outline.color;
        st.outlineWidth = ow;
        st.sweep = static_cast<float>(steps) / 120.f;
        c.Paint(sh, st);
        return c;
      },
      0, 0);
  DrawSprite(sp, r.x, r.y);
}

void Painter::DrawSlider(const Widget& w, const WidgetLookKeys& keys, SDL_Rect r) {
  const SliderLook look = SliderLookOf(keys, w);
  const float s = view_.scale;
  float range = w.maxValue - w.minValue;
  float k = range != 0 ? std::clamp((w.value - w.minValue) / range, 0.f, 1.f) : 0.f;
  float radius = static_cast<float>(r.h) / 2;
  DrawSprite(RoundBox("track", r, look.track, look.track, radius, {}, 0, false, 0), r.x - 2, r.y - 2);
  int inset = std::max(2, r.h / 8);
  SDL_Rect fr{r.x + inset, r.y + inset, r.w - 2 * inset, r.h - 2 * inset};
  int fw = static_cast<int>(std::lround(static_cast<float>(fr.w) * k));
  if (fw > 0 && fr.h > 0) {
    Sprite& fs = RoundBox("fill", fr, Lighter(look.fill, 0.15f), Darker(look.fill, 0.12f), static_cast<float>(fr.h) / 2,
                          {}, 0.5f, false, 0);
    // The fill is the full bar cut at its value, with the bar's round end put back on.
    int capW = std::min(fw, fr.h / 2 + 2);
    SDL_Rect src{2, 0, fw - capW, fs.h};
    SDL_Rect dst{fr.x, fr.y - 2, fw - capW, fs.h};
    if (src.w > 0) SDL_RenderCopy(renderer_, fs.whole, &src, &dst);
    SDL_Rect csrc{2 + fr.w - capW, 0, capW, fs.h};
    SDL_Rect cdst{fr.x + fw - capW, fr.y - 2, capW, fs.h};
    SDL_RenderCopy(renderer_, fs.whole, &csrc, &cdst);
  }
  if (look.knob) {
    const Rgba knob = *look.knob;
    int d = r.h + static_cast<int>(8 * s);
    SDL_Rect kr{fr.x + fw - d / 2, r.y + r.h / 2 - d / 2, d, d};
    Sprite& ks = RoundBox("knob", kr, Lighter(knob, 0.1f), Darker(knob, 0.15f), static_cast<float>(d) / 2,
                          {Darker(knob, 0.45f), 2}, 0.6f, false, 0);
    DrawSprite(ks, kr.x - 2, kr.y - 2);
  }
}

void Painter::DrawButton(const Widget& w, const WidgetLookKeys& keys, SDL_Rect r) {
  const ButtonLook look = ButtonLookOf(keys, w);
  const float s = view_.scale;
  const ButtonState state = StateOfButton(w);
  Rgba color = ToRgba(w.color);
  bool visible = color.a > 0;
  Uint8 alpha = w.interactable ? 255 : 140;
  // Held down, the body sinks onto its lip; under the pointer, it lights up.
  int sink = state.pressed && !look.flat ? static_cast<int>(3 * s) : 0;
  if (state.hovered) color = Lighter(color, 0.12f);
  if (state.pressed) color = Darker(color, 0.1f);
  if (visible) {
    float lip = look.flat ? 0 : 4 * s - static_cast<float>(sink);
    SDL_Rect body{r.x, r.y + sink, r.w, r.h - static_cast<int>(4 * s) * (look.flat ? 0 : 1)};
    Sprite& sp = RoundBox("button", body, Lighter(color, 0.18f), Darker(color, 0.1f), look.radius * s, look.outline,
                          look.gloss, look.shadow && !state.pressed, lip);
    DrawSprite(sp, r.x - 2, r.y - 2 + sink, alpha,
               w.interactable ? SDL_Color{255, 255, 255, 255} : SDL_Color{190, 190, 190, 255});
  }
  if (!w.picture.empty()) {
    int side = visible ? static_cast<int>(static_cast<float>(std::min(r.w, r.h)) * 0.62f) : std::min(r.w, r.h);
    SDL_Rect pr{r.x + (r.w - side) / 2, r.y + (r.h - side) / 2 - (visible ? static_cast<int>(2 * s) : 0) + sink, side,
                side};
    if (Sprite* ps = PictureSprite(w, side, side, 120)) {
      if (mirror_ && PointsAlongTheLine(w.picture))
        DrawFlipped(*ps, pr.x, pr.y, alpha);
      else
        DrawSprite(*ps, pr.x, pr.y, alpha);
    }
  }
  if (!w.text.empty()) {
    SDL_Rect tr{r.x + static_cast<int>(8 * s), r.y + sink, r.w - static_cast<int>(16 * s),
                r.h - (visible ? static_cast<int>(4 * s) : 0)};
    DrawText(w, TextLookOf(keys, w), tr);
  }
  if (state.focused) DrawFocusRing(r, look.radius * s);
}

Painter::ButtonState Painter::StateOfButton(const Widget& w) {
  const ButtonStates& states = CurrentButtonStates();
  const Object* self = &w.object();
  ButtonState state;
  state.focused = states.focused.get() == self;
  state.pressed = w.interactable && states.pressed.get() == self;
  state.hovered = w.interactable && !state.pressed && states.hovered.get() == self;
  return state;
}

void Painter::DrawFocusRing(SDL_Rect r, float radius) {
  // A warm ring just outside the button, thick enough to be seen on every panel colour.
  const float s = view_.scale;
  int gap = static_cast<int>(std::lround(6 * s));
  SDL_Rect ring{r.x - gap, r.y - gap, r.w + 2 * gap, r.h + 2 * gap};
  WidgetOutline outline{kFocusRing, 5};
  Sprite& sp =
      RoundBox("focus", ring, {0, 0, 0, 0}, {0, 0, 0, 0}, radius + static_cast<float>(gap), outline, 0, false, 0);
  DrawSprite(sp, ring.x - 2, ring.y - 2);
}

void Painter::DrawInput(const Widget& w, const WidgetLookKeys& keys, SDL_Rect box, bool focused) {
  const InputLook look = InputLookOf(keys, w);
  const float s = view_.scale;
  WidgetOutline rim = focused ? look.focusOutline : look.outline;
  Sprite& sp = RoundBox("input", box, look.fill, Darker(look.fill, 0.04f), look.radius * s, rim, 0, false, 0);
  DrawSprite(sp, box.x - 2, box.y - 2, w.interactable ? 255 : 150);

  const int pad = static_cast<int>(std::lround(look.padding * s));
  SDL_Rect r{box.x + pad, box.y, box.w - 2 * pad, box.h};
  if (r.w <= 0) return;
  int px = std::max(6, static_cast<int>(std::lround(w.fontSize * s)));
  std::string shown = engine::text_input::Shown(w);
  bool empty = shown.empty();
  const std::string& line = empty ? w.placeholder : shown;
  int caretX = 0, tw = 0, th = 0;
  SDL_Texture* tex = nullptr;
  if (!line.empty()) {
    try {
      // Never shrunk like a label: the field scrolls instead.
      TextBlock block = text_.Layout(line, px, 0, look.bold);
      if (!empty) caretX = text_.Layout(shown.substr(0, engine::text_input::ShownCaret(w)), px, 0, look.bold).width;
      SDL_Surface* surf = text_.Render(block, px, "left", look.bold);
      tex = SDL_CreateTextureFromSurface(renderer_, surf);
      tw = surf->w;
      th = surf->h;
      SDL_FreeSurface(surf);
    } catch (const std::exception& ex) {
      ReportOnce(std::string("input text cannot be drawn: ") + ex.what());
    }
  }
  const int scroll = caretX > r.w ? caretX - r.w : 0;
  SDL_Rect oldClip;
  SDL_RenderGetClipRect(renderer_, &oldClip);
  const bool hadClip = SDL_RenderIsClipEnabled(renderer_);
  SDL_RenderSetClipRect(renderer_, &r);
  auto channel = [](float v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
  const Uint8 cr = channel(look.text.r), cg = channel(look.text.g), cb = channel(look.text.b);
  if (tex) {
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    SDL_SetTextureColorMod(tex, cr, cg, cb);
    SDL_SetTextureAlphaMod(tex, channel(empty ? look.placeholderAlpha : 1));
    SDL_Rect dst{r.x - scroll, r.y + (r.h - th) / 2, tw, th};
    SDL_RenderCopy(renderer_, tex, nullptr, &dst);
    SDL_DestroyTexture(tex);
  }
  if (focused && (frame_ / static_cast<uint64_t>(std::max(1, look.caretBlinkFrames))) % 2 == 0) {
    int ch = std::max(4, static_cast<int>(static_cast<float>(px) * 1.15f));
    SDL_Rect caret{r.x + caretX - scroll, r.y + (r.h - ch) / 2, std::max(2, static_cast<int>(2 * s)), ch};
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer_, cr, cg, cb, 230);
    SDL_RenderFillRect(renderer_, &caret);
  }
  SDL_RenderSetClipRect(renderer_, hadClip ? &oldClip : nullptr);
}

void Painter::DrawText(const Widget& w, const TextLook& look, SDL_Rect r) {
  if (w.text.empty() || w.textColor.a == 0 || r.w <= 0 || r.h <= 0) return;
  const std::string& align = AlignOf(w);
  const bool bold = look.bold;
  int px = std::max(6, static_cast<int>(std::lround(w.fontSize * view_.scale)));
  char meta[96];
  std::snprintf(meta, sizeof meta, "\x1f%d|%d|%d|%d|%s", px, r.w, r.h, bold ? 1 : 0, align.c_str());
  std::string key = w.text + meta;
  auto it = texts_.find(key);
  if (it == texts_.end()) {
    TextEntry e;
    try {
      // Shrink until the text fits its box (long translations, small buttons).
      int size = px;
      TextBlock block = text_.Layout(w.text, size, r.w, bold);
      // One line only has to fit across: Arabic and Chinese fonts have tall line boxes
      // that would shrink a line that fits well enough. Wrapped lines must fit down too.
      auto tooBig = [&](const TextBlock& b) {
        return b.width > r.w || (b.lines.size() > 1 && static_cast<float>(b.height) > static_cast<float>(r.h) * 1.25f);
      };
      while (size > 8 && tooBig(block)) {
        size = std::max(8, static_cast<int>(static_cast<float>(size) * 0.9f));
        block = text_.Layout(w.text, size, r.w, bold);
      }
      SDL_Surface* surf = text_.Render(block, size, align, bold);
      e.texture = SDL_CreateTextureFromSurface(renderer_, surf);
      e.w = surf->w;
      e.h = surf->h;
      SDL_FreeSurface(surf);
      if (e.texture) SDL_SetTextureBlendMode(e.texture, SDL_BLENDMODE_BLEND);
    } catch (const std::exception& ex) {
      ReportOnce(std::string("text cannot be drawn: ") + ex.what());
    }
    it = texts_.emplace(key, e).first;
  }
  TextEntry& e = it->second;
  e.lastUsed = frame_;
  if (!e.texture) return;
  int x = align == "left" ? r.x : align == "right" ? r.x + r.w - e.w : r.x + (r.w - e.w) / 2;
  int y = r.y + (r.h - e.h) / 2;
  if (look.shadow) {
    SDL_SetTextureColorMod(e.texture, 0, 0, 0);
    SDL_SetTextureAlphaMod(e.texture, static_cast<Uint8>(w.textColor.a * 0.35f));
    SDL_Rect sd{x, y + std::max(1, static_cast<int>(std::lround(2.5f * view_.scale))), e.w, e.h};
    SDL_RenderCopy(renderer_, e.texture, nullptr, &sd);
  }
  SDL_SetTextureColorMod(e.texture, w.textColor.r, w.textColor.g, w.textColor.b);
  SDL_SetTextureAlphaMod(e.texture, w.textColor.a);
  SDL_Rect dst{x, y, e.w, e.h};
  SDL_RenderCopy(renderer_, e.texture, nullptr, &dst);
}

Widget* Painter::ButtonAt(engine::World& world, Vec2 p) {
  if (MirrorsLayout(world)) p.x = static_cast<float>(kReferenceWidth) - p.x;
  return ButtonAtLayout(world, p);
}

Widget* Painter::ButtonAtLayout(engine::World& world, Vec2 p) {
  // The topmost widget that takes the point in drawing order: a button, or a visible panel
  // or picture over it (a dialog's backdrop keeps clicks from the controls beneath).
  Widget* hit = nullptr;
  for (auto& root : world.roots())
    ForEachActive(*root, [&](Object& o) {
      Widget* w = o.widget();
      if (!w || !w->ScreenRect().Contains(p)) return;
      if (w->kind == WidgetKind::Button || w->kind == WidgetKind::Input) {
        hit = w;
        return;
      }
      bool insideButton = false;
      for (Object* a = o.parent(); a && !insideButton; a = a->parent())
        insideButton = a->widget() && a->widget()->kind == WidgetKind::Button;
      bool covers = (w->kind == WidgetKind::Panel || w->kind == WidgetKind::Image) && w->color.a > 0 &&
                    !(w->rect.w >= kReferenceWidth && w->rect.h >= kReferenceHeight && !o.parent());
      if (covers && !insideButton) hit = nullptr;
    });
  return hit && hit->interactable ? hit : nullptr;
}

void Painter::Evict() {
  for (auto it = sprites_.begin(); it != sprites_.end();) {
    if (frame_ - it->second.lastUsed > kSpriteKeepFrames) {
      FreeSprite(it->second);
      it = sprites_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = texts_.begin(); it != texts_.end();) {
    if (frame_ - it->second.lastUsed > kTextKeepFrames) {
      if (it->second.texture) SDL_DestroyTexture(it->second.texture);
      it = texts_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = objects_.begin(); it != objects_.end();)
    it = it->second->life.expired() ? objects_.erase(it) : std::next(it);
}

}  // namespace desktop
