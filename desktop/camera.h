// Where things land on the output: the reference screen fitted into the output (Viewport),
// and the world seen through the scene's camera (Camera). Every world-to-screen mapping of
// the painter goes through Camera, so the world, its pits and its backgrounds agree.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

#include "desktop/looks.h"
#include "engine/math.h"
#include "engine/world.h"

namespace desktop {

constexpr int kReferenceWidth = 1280;
constexpr int kReferenceHeight = 720;

// Where the reference screen sits in an output of a given size: scaled to fit, centred,
// with bars on the long sides.
struct Viewport {
  int outputW = kReferenceWidth, outputH = kReferenceHeight;
  int x = 0, y = 0, w = kReferenceWidth, h = kReferenceHeight;
  float scale = 1;  // output pixels per reference pixel
  static Viewport Fit(int outputW, int outputH);
  // Output pixels to reference pixels, and back.
  engine::Vec2 ToReference(float px, float py) const;
  SDL_Rect ToOutput(const engine::Rect& r) const;
};

// The scene camera of one frame: its centre in world units, its scale, and the object it
// follows (looked up again, at most twice a second, when that object goes away).
class Camera {
 public:
  // Places the camera for a frame drawn into `view` at `ppu` output pixels per world unit.
  void Update(engine::World& world, const CameraSpec& spec, const Viewport& view, float ppu, uint64_t frame);

  engine::Vec2 centre() const { return centre_; }
  float ppu() const { return ppu_; }
  const Viewport& view() const { return view_; }

  // A world point on the output, for a layer that moves by `parallax` of the camera's
  // horizontal motion (1: with the world).
  engine::Vec2 ToScreen(engine::Vec2 p, float parallax = 1) const {
    return {static_cast<float>(view_.x) + static_cast<float>(view_.w) / 2 + (p.x - centre_.x * parallax) * ppu_,
            static_cast<float>(view_.y) + static_cast<float>(view_.h) / 2 - (p.y - centre_.y) * ppu_};
  }
  // The output point of the world's origin for such a layer; a world point is then at
  // (origin.x + x * ppu, origin.y - y * ppu). Pixel edges (pits) are measured from it.
  engine::Vec2 Origin(float parallax) const {
    return {static_cast<float>(view_.x) + static_cast<float>(view_.w) / 2 - centre_.x * parallax * ppu_,
            static_cast<float>(view_.y) + static_cast<float>(view_.h) / 2 + centre_.y * ppu_};
  }
  // How far a layer of that parallax has scrolled, in output pixels (backgrounds).
  float Scroll(float parallax) const { return centre_.x * parallax * ppu_; }

 private:
  Viewport view_;
  float ppu_ = 72;
  engine::Vec2 centre_;
  bool placed_ = false;
  engine::Ref<engine::Object> follow_;
  std::string followPath_;
  uint64_t followSearchedAt_ = 0;
};

}  // namespace desktop
