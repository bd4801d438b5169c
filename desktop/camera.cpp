/*
 * Fits the 1280 x 720 reference screen into any output size and decides each frame where the
 * camera's centre lies. Camera::Update stores the view, the scale and the centre that the header's
 * mapping methods read, so it has to run before they are used for a frame. The centre comes from a
 * followed object when there is one, otherwise from the scene's fixed position.
 */
#include "desktop/camera.h"

#include <algorithm>
#include <cmath>

#include "desktop/painting.h"

namespace desktop {

using engine::Object;
using engine::Vec2;

Viewport Viewport::Fit(int outputW, int outputH) {
  Viewport v;
  // Sizes of at least 1 keep scale above zero, which ToReference divides by. An output of 1920 x
  // 1200 gives scale min(1.5, 1.67) = 1.5, a 1920 x 1080 view and y = 60.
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
  // Edges are rounded, not sizes, so rectangles sharing an edge still meet without a gap. At scale
  // 1.5, the spans 0 to 1 and 1 to 2 become 0 to 2 and 2 to 3.
  int x0 = x + static_cast<int>(std::lround(r.x * scale)), y0 = y + static_cast<int>(std::lround(r.y * scale));
  int x1 = x + static_cast<int>(std::lround((r.x + r.w) * scale)),
      y1 = y + static_cast<int>(std::lround((r.y + r.h) * scale));
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

void Camera::Update(engine::World& world, const CameraSpec& cam, const Viewport& view, float ppu, uint64_t frame) {
  view_ = view;
  ppu_ = ppu;
  if (cam.follow != followPath_) {
    // A new path drops the old object and allows a search at once.
    followPath_ = cam.follow;
    follow_.reset();
    followSearchedAt_ = 0;
  }
  const std::string& path = cam.follow;
  if (!path.empty() && !follow_ && (followSearchedAt_ == 0 || frame - followSearchedAt_ >= 30)) {
    // Stamped before the search, so a failed one also waits 30 frames before the next.
    followSearchedAt_ = frame;
    Object* found = world.Find(path);
    if (!found)
      for (auto& root : world.roots()) {
        painting::ForEachActive(*root, [&](Object& o) {
          if (!found && o.name == path) found = &o;
        });
        if (found) break;
      }
    if (found) follow_ = found->ref();
  }
  if (Object* t = follow_.get()) {
    Vec2 p = t->Position();
    // Without followY the height ignores the object and stays at the offset.
    centre_ = {p.x + cam.offset.x, cam.followY ? p.y + cam.offset.y : cam.offset.y};
    placed_ = true;
  } else if (!placed_ || path.empty()) {
    // Used when nothing is followed, or until a followed object is first found. After that, a lost
    // object leaves the centre where it last was.
    centre_ = {cam.position.x + cam.offset.x, cam.position.y + cam.offset.y};
  }
}

}  // namespace desktop
