// Small value types shared by the engine: 2D vectors, rectangles and colours.
#pragma once

#include <cmath>
#include <cstdint>

namespace engine {

// A point or direction in world units (physics metres) or, for widgets, reference pixels.
struct Vec2 {
  float x = 0, y = 0;
  constexpr Vec2() = default;
  constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
  Vec2& operator+=(Vec2 o) {
    x += o.x;
    y += o.y;
    return *this;
  }
  Vec2& operator-=(Vec2 o) {
    x -= o.x;
    y -= o.y;
    return *this;
  }
  constexpr bool operator==(const Vec2&) const = default;
  float Length() const { return std::sqrt(x * x + y * y); }
};

// Moves `from` towards `to` by at most `maxStep` units.
inline Vec2 MoveTowards(Vec2 from, Vec2 to, float maxStep) {
  Vec2 d = to - from;
  float len = d.Length();
  if (len <= maxStep || len == 0.f) return to;
  return from + d * (maxStep / len);
}

// An axis-aligned rectangle: x, y of its top-left corner, then width and height.
struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  bool Contains(Vec2 p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
};

// 8-bit RGBA colour.
struct Color {
  uint8_t r = 255, g = 255, b = 255, a = 255;
  constexpr bool operator==(const Color&) const = default;
};

}  // namespace engine
