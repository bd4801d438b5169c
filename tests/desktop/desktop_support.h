// Shared by the window tests: SDL's dummy drivers, the fixture scene of this folder, and
// small picture checks.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <set>

#include "engine/backends.h"

namespace desktop_test {

// Tests run without a display or a sound card.
inline void UseDummyDrivers() {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
}

inline std::filesystem::path FixtureAssets() { return std::filesystem::path(TF_SOURCE_DIR) / "tests/fixtures/desktop"; }

inline const uint8_t* Pixel(const engine::Image& img, int x, int y) {
  return &img.rgb[(static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x)) * 3];
}

// Distinct colours in a picture, each channel cut to 5 bits so noise does not count.
inline size_t DistinctColours(const engine::Image& img) {
  std::set<uint32_t> seen;
  for (size_t i = 0; i + 2 < img.rgb.size(); i += 3)
    seen.insert((uint32_t(img.rgb[i] >> 3) << 10) | (uint32_t(img.rgb[i + 1] >> 3) << 5) |
                uint32_t(img.rgb[i + 2] >> 3));
  return seen.size();
}

}  // namespace desktop_test
