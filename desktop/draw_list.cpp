/*
 * Records a frame's drawing commands with the output pixels each may touch, then draws only what
 * differs from the frame before. Begin starts the list, the drawing methods add to it through Add
 * and Bound, and Finish compares it with the last list through Changed and replays commands
 * through Run. Textures used in a frame must stay alive until its Finish, since Run draws with
 * them; those of the previous list are only compared by address.
 */
#include "desktop/draw_list.h"

#include <algorithm>
#include <cmath>

namespace desktop {

namespace {
// Changed parts beyond this many are drawn as one.
constexpr size_t kMostParts = 24;

bool Empty(const SDL_Rect& r) { return r.w <= 0 || r.h <= 0; }

// Rectangles that merely share an edge do not meet here, as they have no pixel in common; Merge is
// wider and joins those too.
bool Meet(const SDL_Rect& a, const SDL_Rect& b) {
  return !Empty(a) && !Empty(b) && a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool Holds(const SDL_Rect& outer, const SDL_Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

SDL_Rect Union(const SDL_Rect& a, const SDL_Rect& b) {
  int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

SDL_Rect Intersection(const SDL_Rect& a, const SDL_Rect& b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  // Rectangles that lie apart give a size of 0, which Empty recognises.
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

bool SameRect(const SDL_Rect& a, const SDL_Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }
bool SameFRect(const SDL_FRect& a, const SDL_FRect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// Parts that overlap or touch become one; too many become one.
void Merge(std::vector<SDL_Rect>& parts) {
  bool merged = true;
  // Each join restarts the search, because the larger rectangle may now reach one that was already
  // passed over. In the end no two parts overlap, which matters because Finish replays commands
  // per part: a translucent fill would otherwise blend twice where two parts cross.
  while (merged) {
    merged = false;
    for (size_t i = 0; i < parts.size() && !merged; ++i)
      for (size_t j = i + 1; j < parts.size(); ++j) {
        const SDL_Rect& a = parts[i];
        const SDL_Rect& b = parts[j];
        // With <=, {0, 0, 10, 10} and {10, 0, 5, 10} join into {0, 0, 15, 10}.
        if (a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h) {
          parts[i] = Union(a, b);
          parts.erase(parts.begin() + static_cast<ptrdiff_t>(j));
          merged = true;
          break;
        }
      }
  }
  if (parts.size() > kMostParts) {
    SDL_Rect all = parts[0];
    for (const SDL_Rect& r : parts) all = Union(all, r);
    parts.assign(1, all);
  }
}
}  // namespace

bool DrawList::Command::operator==(const Command& o) const {
  // The source, centre and clip count only when their flags are set. Bounds and exact are left out
  // because they are worked out from the other fields, the texture and the output size, and Finish
  // draws everything when that size changes.
  return kind == o.kind && texture == o.texture && hasSrc == o.hasSrc && (!hasSrc || SameRect(src, o.src)) &&
         SameRect(dst, o.dst) && SameFRect(fdst, o.fdst) && angle == o.angle && hasCentre == o.hasCentre &&
         (!hasCentre || (centre.x == o.centre.x && centre.y == o.centre.y)) && flip == o.flip && r == o.r && g == o.g &&
         b == o.b && a == o.a && blend == o.blend && clipped == o.clipped && (!clipped || SameRect(clip, o.clip));
}

void DrawList::Begin(int w, int h) {
  // Only the new list is emptied; last_ must survive for the comparison in Finish.
  next_.clear();
  w_ = w;
  h_ = h;
  clipped_ = false;
}

void DrawList::SetClip(const SDL_Rect* clip) {
  clipped_ = clip != nullptr;
  clip_ = clip ? *clip : SDL_Rect{};
}

DrawList::Command& DrawList::Add(Command::Kind kind, SDL_Texture* t, const SDL_Rect* src) {
  // The reference is good only until the next Add, which may move the vector's contents.
  Command& c = next_.emplace_back();
  c.kind = kind;
  c.texture = t;
  c.hasSrc = src != nullptr;
  if (src) c.src = *src;
  c.clipped = clipped_;
  c.clip = clip_;
  if (t) {
    // Read now, because the painter may change the mods for its next copy long before Finish runs.
    SDL_GetTextureColorMod(t, &c.r, &c.g, &c.b);
    SDL_GetTextureAlphaMod(t, &c.a);
    SDL_GetTextureBlendMode(t, &c.blend);
  }
  return c;
}

void DrawList::Bound(Command& c, float x0, float y0, float x1, float y1) const {
  // Rounds outwards so that partly covered pixels count: 1.2 to 3.5 becomes 1 to 4. The command's
  // clip must already be set, as it is by Add.
  SDL_Rect r{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)), 0, 0};
  r.w = static_cast<int>(std::ceil(x1)) - r.x;
  r.h = static_cast<int>(std::ceil(y1)) - r.y;
  r = Intersection(r, {0, 0, w_, h_});
  if (c.clipped) r = Intersection(r, c.clip);
  c.bounds = r;
}

void DrawList::Clear(Uint8 r, Uint8 g, Uint8 b) {
  Command& c = Add(Command::Kind::Clear, nullptr, nullptr);
  c.r = r, c.g = g, c.b = b, c.a = 255;
  c.blend = SDL_BLENDMODE_NONE;
  // Add copied the current clip, which a clear must not obey.
  c.clipped = false;
  c.bounds = {0, 0, w_, h_};
}

void DrawList::Fill(const SDL_Rect& rect, Uint8 r, Uint8 g, Uint8 b, Uint8 a, SDL_BlendMode blend) {
  Command& c = Add(Command::Kind::Fill, nullptr, nullptr);
  c.dst = rect;
  c.r = r, c.g = g, c.b = b, c.a = a;
  c.blend = blend;
  Bound(c, static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.x + rect.w),
        static_cast<float>(rect.y + rect.h));
}

void DrawList::Copy(SDL_Texture* t, const SDL_Rect* src, const SDL_Rect& dst) {
  Command& c = Add(Command::Kind::Copy, t, src);
  c.dst = dst;
  int tw = 0, th = 0;
  if (!src) SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
  // Only an unscaled copy can be cut anywhere without changing its other pixels. Without a source
  // rectangle the whole texture is used, so its own size is compared.
  c.exact = src ? src->w == dst.w && src->h == dst.h : tw == dst.w && th == dst.h;
  Bound(c, static_cast<float>(dst.x), static_cast<float>(dst.y), static_cast<float>(dst.x + dst.w),
        static_cast<float>(dst.y + dst.h));
}

void DrawList::CopyF(SDL_Texture* t, const SDL_Rect* src, const SDL_FRect& dst) {
  Command& c = Add(Command::Kind::CopyF, t, src);
  c.fdst = dst;
  c.exact = false;
  // One more pixel on each side allows for edges that fall between pixels.
  Bound(c, dst.x - 1, dst.y - 1, dst.x + dst.w + 1, dst.y + dst.h + 1);
}

void DrawList::CopyEx(SDL_Texture* t, const SDL_Rect* src, const SDL_Rect& dst, double angle, SDL_RendererFlip flip) {
  Command& c = Add(Command::Kind::CopyEx, t, src);
  c.dst = dst;
  c.angle = angle;
  c.flip = flip;
  c.exact = false;
  // Turned about its middle: within the circle through its corners.
  float cx = static_cast<float>(dst.x) + static_cast<float>(dst.w) / 2,
        cy = static_cast<float>(dst.y) + static_cast<float>(dst.h) / 2;
  // For 30 x 40 the diagonal is 50, so reach is 25 and the bounds go 27 pixels each way from the
  // middle with the margin of 2. Unturned, half the width and height are enough.
  float reach = angle == 0 ? 0 : std::hypot(static_cast<float>(dst.w), static_cast<float>(dst.h)) / 2;
  float hw = std::max(reach, static_cast<float>(dst.w) / 2) + 2,
        hh = std::max(reach, static_cast<float>(dst.h) / 2) + 2;
  Bound(c, cx - hw, cy - hh, cx + hw, cy + hh);
}

void DrawList::CopyExF(SDL_Texture* t, const SDL_Rect* src, const SDL_FRect& dst, double angle,
                       const SDL_FPoint* centre, SDL_RendererFlip flip) {
  Command& c = Add(Command::Kind::CopyExF, t, src);
  c.fdst = dst;
  c.angle = angle;
  c.flip = flip;
  c.hasCentre = centre != nullptr;
  if (centre) c.centre = *centre;
  c.exact = false;
  // Turned about its centre: within the circle around it through the farthest corner.
  float px = centre ? centre->x : dst.w / 2, py = centre ? centre->y : dst.h / 2;
  float reach = 0;
  // The centre is measured from the rectangle's own corner. Turning 30 x 40 about {0, 0} makes the
  // opposite corner the farthest, at 50, so reach ends up as 52.
  for (float x : {0.f, dst.w})
    for (float y : {0.f, dst.h}) reach = std::max(reach, std::hypot(x - px, y - py));
  float cx = dst.x + px, cy = dst.y + py;
  reach += 2;
  Bound(c, cx - reach, cy - reach, cx + reach, cy + reach);
}

std::vector<SDL_Rect> DrawList::Changed(const std::vector<Command>& before, const std::vector<Command>& after,
                                        const std::unordered_set<SDL_Texture*>& forgotten) {
  // A forgotten texture never counts as the same, even at an equal address, so its commands are
  // drawn again.
  auto same = [&](const Command& a, const Command& b) {
    return a == b && (!a.texture || forgotten.count(a.texture) == 0);
  };
  // A pixel keeps its colour when the commands touching it are the same, in the same order:
  // the lists' common start and end can be passed over.
  size_t n = before.size(), m = after.size(), head = 0, tail = 0;
  while (head < n && head < m && same(before[head], after[head])) ++head;
  while (tail < n - head && tail < m - head && same(before[n - 1 - tail], after[m - 1 - tail])) ++tail;
  std::vector<SDL_Rect> parts;
  auto add = [&](const Command& c) {
    if (!Empty(c.bounds)) parts.push_back(c.bounds);
  };
  // When equally many commands remain in the middle, they are compared in pairs and only differing
  // pairs count. Both bounds are added: the old place must be uncovered and the new one painted.
  // Otherwise the whole middle of both lists counts. Going from A B C to A X B C leaves a head of
  // 1 and a tail of 2, so only X is added.
  if (n - head - tail == m - head - tail) {
    for (size_t i = head; i < n - tail; ++i)
      if (!same(before[i], after[i])) add(before[i]), add(after[i]);
  } else {
    for (size_t i = head; i < n - tail; ++i) add(before[i]);
    for (size_t i = head; i < m - tail; ++i) add(after[i]);
  }
  Merge(parts);
  // A scaled or rotated copy that reaches into a part is drawn whole: the part grows.
  for (bool grown = !parts.empty(); grown;) {
    grown = false;
    // Only the new list matters here, since the old commands are not drawn again.
    for (const Command& c : after) {
      if (c.exact || Empty(c.bounds)) continue;
      for (SDL_Rect& p : parts)
        if (Meet(p, c.bounds) && !Holds(p, c.bounds)) {
          p = Union(p, c.bounds);
          // A grown part may now cut into another such copy, so the commands are gone through
          // again until nothing grows. This ends because bounds never leave the recorded output.
          grown = true;
        }
    }
    if (grown) Merge(parts);
  }
  return parts;
}

void DrawList::Run(SDL_Renderer* renderer, const Command& c, const SDL_Rect* part) {
  SDL_Rect clip = c.clip;
  bool clipped = c.clipped;
  if (part) {
    // The command's own clip still applies inside the part.
    clip = c.clipped ? Intersection(c.clip, *part) : *part;
    if (Empty(clip)) return;
    clipped = true;
  }
  SDL_RenderSetClipRect(renderer, clipped ? &clip : nullptr);
  using Kind = Command::Kind;
  if (c.kind == Kind::Clear || c.kind == Kind::Fill) {
    SDL_SetRenderDrawBlendMode(renderer, c.blend);
    SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
    if (c.kind == Kind::Fill)
      SDL_RenderFillRect(renderer, &c.dst);
    else if (part)
      SDL_RenderFillRect(renderer, &clip);  // a clear ignores the clip: a part is filled instead
    else
      SDL_RenderClear(renderer);
    return;
  }
  // The texture's mods are set for the copy and put back after it, so that the painter
  // finds them as it left them.
  Uint8 r, g, b, a;
  SDL_BlendMode blend;
  SDL_GetTextureColorMod(c.texture, &r, &g, &b);
  SDL_GetTextureAlphaMod(c.texture, &a);
  SDL_GetTextureBlendMode(c.texture, &blend);
  SDL_SetTextureColorMod(c.texture, c.r, c.g, c.b);
  SDL_SetTextureAlphaMod(c.texture, c.a);
  SDL_SetTextureBlendMode(c.texture, c.blend);
  const SDL_Rect* src = c.hasSrc ? &c.src : nullptr;
  switch (c.kind) {
    case Kind::Copy: SDL_RenderCopy(renderer, c.texture, src, &c.dst); break;
    case Kind::CopyF: SDL_RenderCopyF(renderer, c.texture, src, &c.fdst); break;
    case Kind::CopyEx: SDL_RenderCopyEx(renderer, c.texture, src, &c.dst, c.angle, nullptr, c.flip); break;
    case Kind::CopyExF:
      SDL_RenderCopyExF(renderer, c.texture, src, &c.fdst, c.angle, c.hasCentre ? &c.centre : nullptr, c.flip);
      break;
    default: break;
  }
  // Later Add calls read these mods from the texture, so values left over from a replay would be
  // recorded as the painter's.
  SDL_SetTextureColorMod(c.texture, r, g, b);
  SDL_SetTextureAlphaMod(c.texture, a);
  SDL_SetTextureBlendMode(c.texture, blend);
}

bool DrawList::Finish(SDL_Renderer* renderer) {
  stats_ = Stats{};
  stats_.commands = next_.size();
  const long long area = static_cast<long long>(w_) * h_;
  // The last size starts at -1 and invalid_ at true, so the first frame is drawn whole.
  bool whole = invalid_ || w_ != lastW_ || h_ != lastH_;
  std::vector<SDL_Rect> parts;
  if (!whole) {
    parts = Changed(last_, next_, forgotten_);
    long long drawn = 0;
    // Parts do not overlap after Merge, so the sum counts no pixel twice. At 1280 x 720 the area
    // is 921600, and more than 460800 changed pixels switch to a whole redraw.
    for (const SDL_Rect& p : parts) drawn += static_cast<long long>(p.w) * p.h;
    // Most of the frame changed: one pass over it is cheaper than many clipped ones.
    whole = drawn * 2 > area;
    if (!whole) stats_.pixels = drawn;
  }
  // Cleared only after the comparison. The old list is replaced below, so its addresses no longer
  // matter.
  forgotten_.clear();
  if (whole) {
    for (const Command& c : next_) Run(renderer, c, nullptr);
    stats_.replayed = next_.size();
    stats_.pixels = area;
    stats_.whole = true;
  } else {
    for (const SDL_Rect& p : parts)
      for (const Command& c : next_)
        if (Meet(c.bounds, p)) {
          // Every command meeting the part is replayed in recorded order, including unchanged
          // ones, because the pixels beneath and above a change have to be rebuilt as well.
          Run(renderer, c, &p);
          ++stats_.replayed;
        }
  }
  // Run leaves its last clip on the renderer, which would cut whatever is drawn next.
  if (whole || !parts.empty()) SDL_RenderSetClipRect(renderer, nullptr);
  // This frame becomes the one to compare with; the swap keeps the old list's memory for the next
  // recording.
  last_.swap(next_);
  next_.clear();
  lastW_ = w_;
  lastH_ = h_;
  invalid_ = false;
  // False means the target was not touched, so the caller need not show it again.
  return whole || !parts.empty();
}

}  // namespace desktop
