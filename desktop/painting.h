// What the painter's files share (not for use outside the painter): walking the active
// objects, the hashes that place scattered details, looks painted onto canvases, and the
// painter's records of the objects it draws.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/looks.h"
#include "desktop/painter.h"
#include "desktop/raster.h"
#include "engine/world.h"

namespace desktop {

namespace painting {

constexpr float kPi = 3.14159265358979f;

// Calls f on o and on each of its active descendants, parents before children.
template <class F>
void ForEachActive(engine::Object& o, F&& f) {
  if (!o.activeSelf() || o.IsDestroyed()) return;
  f(o);
  for (size_t i = 0; i < o.children().size(); ++i) ForEachActive(*o.children()[i], f);
}

uint32_t Hash(uint32_t x);
float Hash01(uint32_t x);  // 0..1
// A colour as text, for sprite keys.
std::string Key(const Rgba& c);

// Widgets name a picture file outside the assets with this prefix (the share sheet does).
constexpr const char* kFilePicturePrefix = "file:";

// A picture file of our own assets (assets/pictures/NAME.png), read once, as RGBA.
struct PngPicture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};
const PngPicture* LoadPngPicture(const std::string& name);
// Paints a picture file scaled into a box (centre, size in canvas pixels).
void PaintPng(Canvas& c, const PngPicture& p, float cx, float cy, float w, float h, float opacity);

// The repeating pattern of a long plain shape: scallops of its grass, pebbles, and the
// width of one repeated piece and of its end caps, all in canvas pixels.
struct TileGeometry {
  int period = 32;  // scallop spacing
  int cell = 64;    // pebble cell
  int tile = 256;   // repeated piece
  int cap = 32;     // end piece
};
TileGeometry GeometryOf(const PartSpec& p, float ppu, float os);

// Paints one part whose centre is at (cx, cy) canvas pixels (before the canvas origin).
// Long shapes pass the x range that the canvas covers so only what shows is painted.
void PaintPart(Canvas& c, const PartSpec& p, float cx, float cy, float ppu, float os, float fromX, float toX);
// Margin around a painted look, in pixels.
int MarginOf(const LookSpec& s, float os);
// A soft round dot, white, fading to its rim (glows and puffs).
Canvas SoftDot(int size);

}  // namespace painting

// What the painter keeps of an object it draws: the look it compiled, and since when.
struct Painter::ObjectState {
  std::weak_ptr<const int> life;
  nlohmann::json look;                     // the look it was compiled from
  const CompiledLook* compiled = nullptr;  // world objects; null when the look is broken
  WidgetLookKeys widget;                   // widgets
  double firstSeen = 0;
  int lastStatus = 0;
  double statusSince = 0;
};

// A world object in the frame's drawing order.
struct Painter::Drawable {
  engine::Object* object;
  ObjectState* state;
  int layer;
  size_t order;
};

}  // namespace desktop
