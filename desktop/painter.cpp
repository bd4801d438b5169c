/*
 * Builds each frame as a recorded list: the background, world objects layer by layer with their
 * pits, playing effects, then widgets, after which the list is carried out on the renderer.
 * Settings, object looks, pictures and texts are turned into cached results, so a frame that
 * changes little mostly looks things up. Cached pictures and texts carry the frame number of their
 * last use, and a periodic sweep drops old ones. Textures leave through one function that also
 * tells the draw list, so no list entry outlives its texture.
 */
#include "desktop/painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "desktop/painting.h"
#include "engine/components.h"

namespace desktop {

using engine::Object;
using engine::Vec2;
using engine::Widget;
using nlohmann::json;
using namespace painting;

namespace {
// Sprites and texts unused for this many frames are let go.
constexpr uint64_t kSpriteKeepFrames = 600;
constexpr uint64_t kTextKeepFrames = 300;
}  // namespace

Painter::Painter(SDL_Renderer* renderer, TextEngine& text) : renderer_(renderer), text_(text) {}

// SDL frees a renderer's textures along with it, so the painter must be destroyed while its
// renderer still exists.
Painter::~Painter() {
  if (filePicture_.texture) DestroyTexture(filePicture_.texture);
  for (auto& [k, s] : sprites_) FreeSprite(s);
  for (auto& [k, t] : texts_)
    if (t.texture) DestroyTexture(t.texture);
}

void Painter::DestroyTexture(SDL_Texture* t) {
  list_.Forget(t);
  SDL_DestroyTexture(t);
}

// emplace reports an insertion only for a text not yet in the map, so a problem met on every frame
// prints a single line.
void Painter::ReportOnce(const std::string& what) {
  if (reported_.emplace(what, true).second) std::fprintf(stderr, "window: %s\n", what.c_str());
}

// Resetting the whole struct also empties pieces, which hold the same texture pointers and would
// dangle otherwise.
void Painter::FreeSprite(Sprite& s) {
  if (s.whole) DestroyTexture(s.whole);
  if (s.core) DestroyTexture(s.core);
  s = Sprite{};
}

// Uploads the canvas as one blended texture and, for large pictures, looks for an opaque rectangle
// to split off as the core. The caller owns the textures and sets the anchors. The surface is
// freed on the throwing path too.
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
    // For each row, the longest opaque run as [start, end); a row without opaque pixels keeps {0,
    // 0}.
    std::vector<std::pair<int, int>> runs(static_cast<size_t>(sp.h), {0, 0});
    int widest = 0;
    for (int y = 0; y < sp.h; ++y) {
      int best = 0, bestStart = 0, start = -1;
      // x runs one step past the last column so that a run touching the right edge is closed as
      // well.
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
    // Groups neighbouring rows whose run is at least 9/10 of the widest and intersects their runs.
    // With a widest run of 200, rows [0, 200) and [15, 200) both pass the limit of 180 and share
    // [15, 200).
    for (int y = 0; y < sp.h;) {
      auto ok = [&](int yy) {
        // Without the test for zero, every row of a picture with no opaque pixel would pass as 0
        // >= 0.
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
      // Long runs in one group may still not overlap, which makes r - l negative; such a group
      // counts as area 0.
      long area = static_cast<long>(std::max(0, r - l)) * (y1 - y);
      if (area > bestArea) bestArea = area, bestY0 = y, bestY1 = y1, bestL = l, bestR = r;
      y = y1;
    }
    // The core must have 8000 pixels and 30% of the picture. A 200x100 picture is bound by the
    // 8000, a 400x100 one needs 12000.
    if (bestArea >= 8000 && bestArea * 10 >= static_cast<long>(sp.w) * sp.h * 3) {
      SDL_Rect core{bestL, bestY0, bestR - bestL, bestY1 - bestY0};
      SDL_Surface* cs = SDL_CreateRGBSurfaceWithFormat(0, core.w, core.h, 32, SDL_PIXELFORMAT_ARGB8888);
      // With blending off the blit copies the pixels as they are instead of mixing them with the
      // empty new surface.
      SDL_SetSurfaceBlendMode(surf, SDL_BLENDMODE_NONE);
      SDL_BlitSurface(surf, &core, cs, nullptr);
      sp.core = SDL_CreateTextureFromSurface(renderer_, cs);
      SDL_FreeSurface(cs);
      // If the core texture could not be made, pieces stays empty and DrawSprite falls back to the
      // whole picture.
      if (sp.core) {
        SDL_SetTextureBlendMode(sp.core, SDL_BLENDMODE_NONE);
        auto rim = [&](SDL_Rect r) {
          if (r.w > 0 && r.h > 0) sp.pieces.push_back({sp.whole, r, r.x, r.y});
        };
        // Top and bottom strips take the full width, side strips only the core's height, so
        // nothing overlaps and no translucent pixel is blended twice. A 200x100 picture with its
        // core at (20, 10), 160x80, gets two 200x10 strips and two 20x80 ones.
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

// paint runs only when the key is new, and the anchors are stored only then, so the key must name
// everything that affects either. The reference survives later insertions into the map, but not
// the sprite's eviction.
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

// The split pieces serve only undimmed, untinted draws, because the core is copied without
// blending and would ignore alpha. Opacity comes from alpha; tint.a is not read.
void Painter::DrawSprite(const Sprite& s, int x, int y, Uint8 alpha, SDL_Color tint) {
  bool plain = alpha == 255 && tint.r == 255 && tint.g == 255 && tint.b == 255;
  if (plain && !s.pieces.empty()) {
    for (auto& p : s.pieces) {
      SDL_Rect dst{x + p.dx, y + p.dy, p.src.w, p.src.h};
      list_.Copy(p.texture, &p.src, dst);
    }
    return;
  }
  SDL_SetTextureAlphaMod(s.whole, alpha);
  SDL_SetTextureColorMod(s.whole, tint.r, tint.g, tint.b);
  SDL_Rect dst{x, y, s.w, s.h};
  list_.Copy(s.whole, nullptr, dst);
  // Modulation belongs to the texture, and the rims in pieces share this one without setting it,
  // so it must go back to neutral.
  SDL_SetTextureAlphaMod(s.whole, 255);
  SDL_SetTextureColorMod(s.whole, 255, 255, 255);
}

// Puts the sprite's anchor at (cx, cy). Unscaled and at a full turn, such as 0 or 720 degrees, it
// rounds to whole pixels and uses DrawSprite, which can take the faster pieces.
void Painter::DrawSpriteEx(const Sprite& s, float cx, float cy, float scale, float angleDeg, Uint8 alpha) {
  if (scale == 1 && std::fmod(std::abs(angleDeg), 360.f) < 0.01f) {
    DrawSprite(s, static_cast<int>(std::lround(cx - s.anchorX)), static_cast<int>(std::lround(cy - s.anchorY)), alpha);
    return;
  }
  SDL_FRect dst{cx - s.anchorX * scale, cy - s.anchorY * scale, static_cast<float>(s.w) * scale,
                static_cast<float>(s.h) * scale};
  SDL_FPoint centre{s.anchorX * scale, s.anchorY * scale};
  SDL_SetTextureAlphaMod(s.whole, alpha);
  // SDL turns clockwise for positive angles, so the sign is flipped to make positive angles turn
  // counterclockwise.
  list_.CopyExF(s.whole, nullptr, dst, -angleDeg, &centre, SDL_FLIP_NONE);
  SDL_SetTextureAlphaMod(s.whole, 255);
}

// --- frame ---

bool Painter::Draw(engine::World& world, int outputW, int outputH) {
  ++frame_;
  list_.Begin(outputW, outputH);
  view_ = Viewport::Fit(outputW, outputH);
  // SceneLookOf also refreshes scene_, which the camera update and the background read below, so
  // it has to come first. A view 1080 pixels high showing 10 units gives 108 pixels per unit.
  const float ppu = static_cast<float>(view_.h) / SceneLookOf(world).camera.unitsPerScreenHeight;

  // Letterbox bars, then everything inside the view.
  list_.SetClip(nullptr);
  list_.Clear(16, 20, 24);
  SDL_Rect vr{view_.x, view_.y, view_.w, view_.h};
  list_.SetClip(&vr);

  // Clouds and hills scroll by the camera, so it is moved before the background is drawn.
  camera_.Update(world, scene_.camera, view_, ppu, frame_);
  DrawBackground(world);

  // World objects with a look (widgets use theirs for styling only), in layer order.
  std::vector<Drawable> drawables;
  std::vector<Object*> effects;
  size_t order = 0;
  for (auto& root : world.roots())
    ForEachActive(*root, [&](Object& o) {
      // Comes before the look test, so an effect plays even on an object without a look, or on a
      // widget.
      if (o.effect() && o.effect()->playing()) effects.push_back(&o);
      if (o.widget() || !o.look.is_object() || o.look.empty()) return;
      ObjectState& st = StateOf(o, world);
      if (!st.compiled) return;
      drawables.push_back({&o, &st, st.compiled->base().layer, order++});
    });
  // Stable, so objects of one layer keep their order in the tree, later ones on top.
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
    Vec2 at = camera_.ToScreen(p);
    DrawEffect(o->effect()->kind, style ? *style : none, at.x, at.y, world.time());
  }

  // Widgets over the world, parents before children.
  mirror_ = MirrorsLayout(world);
  for (auto& root : world.roots())
    ForEachActive(*root, [&](Object& o) {
      if (Widget* w = o.widget()) DrawWidget(o, *w, world);
    });
  list_.SetClip(nullptr);
  bool changed = list_.Finish(renderer_);
  // Runs after Finish, when this frame's recorded textures have been used. A sprite goes 601 to
  // 720 frames after its last use, depending on where the sweep falls.
  if (frame_ % 120 == 0) Evict();
  return changed;
}

const SceneLook& Painter::SceneLookOf(engine::World& world) {
  // Only the settings the window reads are compared, once a frame.
  const json& settings = world.sceneSettings();
  // Stands in for a missing key, so absent on both sides counts as unchanged.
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

// Returns the object's cached state, rebuilt when its look changes. The map is keyed by address,
// which a new object may reuse, so the life token must match too.
Painter::ObjectState& Painter::StateOf(Object& o, engine::World& world) {
  auto& slot = objects_[&o];
  if (slot && slot->life.lock() == o.life() && slot->look == o.look) return *slot;
  bool same = slot && slot->life.lock() == o.life();
  // A changed look keeps the time the object was first seen; a new object at an old address starts
  // afresh.
  double first = same ? slot->firstSeen : world.time();
  slot = std::make_unique<ObjectState>();
  slot->life = o.life();
  // Stored before parsing, so a look that fails is not tried again each frame, only once it
  // changes.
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
  // Objects with equal look text and collider size share one compiled look; without a collider the
  // size is 1 by 1.
  key += "|" + std::to_string(size.x) + "," + std::to_string(size.y);
  auto it = looks_.find(key);
  if (it == looks_.end()) {
    try {
      it = looks_.emplace(key, std::make_unique<CompiledLook>(o.look, size)).first;
    } catch (const std::exception& e) {
      ReportOnce("the look of '" + o.Path() + "' cannot be drawn: " + e.what());
      // compiled stays null here, and Draw leaves such an object out.
      return *slot;
    }
  }
  slot->compiled = it->second.get();
  return *slot;
}

// Drops sprites and texts by age and object states by the end of their object. Compiled looks are
// kept, since states point into them.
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
      if (it->second.texture) DestroyTexture(it->second.texture);
      it = texts_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = objects_.begin(); it != objects_.end();)
    it = it->second->life.expired() ? objects_.erase(it) : std::next(it);
}

}  // namespace desktop
