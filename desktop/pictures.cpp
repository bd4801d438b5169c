/*
 * Holds the pictures that are drawn from shapes instead of files, as a table from name to parts.
 * Definitions writes them as JSON, in the same form ParsePart reads, and Table parses them once on
 * first use and keeps the result for the life of the program. ProceduralPicture, IsGlyph and
 * ProceduralPictureNames only look things up in that table. Helpers such as LeafPoints compute the
 * outlines that are too curved to type in by hand.
 */
#include "desktop/pictures.h"

#include <algorithm>
#include <cmath>
#include <map>

// g++ 12 reports its own false "maybe uninitialized" inside nlohmann::json for long
// nested initialiser lists such as the tables below.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace desktop {

using nlohmann::json;

namespace {
constexpr float kPi = 3.14159265358979f;

// Writes each point as an array of two numbers, the form of a part's "points".
json Pts(const std::vector<std::pair<float, float>>& v) {
  json a = json::array();
  for (auto& [x, y] : v) a.push_back({x, y});
  return a;
}

// A leaf along the diagonal from bottom left to top right.
json LeafPoints() {
  // Both edges are collected in one pass from the bottom left tip to the top right one, then
  // joined into a single closed outline.
  std::vector<std::pair<float, float>> up, down;
  const int n = 18;
  for (int i = 0; i <= n; ++i) {
    float t = static_cast<float>(i) / n;
    // The length runs from -0.62 to 0.62 and the half width from 0 at the tips to 0.26 in the
    // middle. As a float, kPi lies slightly above pi, so the last sine falls just below zero;
    // without the max, pow would return NaN for it.
    float along = -0.62f + 1.24f * t, w = 0.26f * std::pow(std::max(0.f, std::sin(kPi * t)), 0.8f);
    // 0.7071 is the cosine of 45 degrees, which lays the length on the diagonal: the tips land at
    // about 0.44 on both axes.
    float x = along * 0.7071f, y = along * 0.7071f;
    // Steps sideways from the diagonal, up and left here and down and right on the next line. In
    // the middle of the leaf the step is 0.18 on each axis.
    up.push_back({x - w * 0.7071f, y + w * 0.7071f});
    down.push_back({x + w * 0.7071f, y - w * 0.7071f});
  }
  std::vector<std::pair<float, float>> all(up.begin(), up.end());
  // The lower edge is walked backwards so that the outline runs round the leaf; in forward order
  // it would cross itself.
  for (auto it = down.rbegin(); it != down.rend(); ++it) all.push_back(*it);
  return Pts(all);
}

// A horseshoe opening upwards.
json MagnetPoints() {
  std::vector<std::pair<float, float>> p;
  // The outer and inner radius leave a band 0.26 wide, and the straight legs rise from the arc's
  // centre height to 0.44.
  const float ro = 0.46f, ri = 0.2f, top = 0.44f, cy = -0.02f;
  p.push_back({-ro, top});
  for (int i = 0; i <= 16; ++i) {
    // From pi to two pi, so the arc goes from the left through the bottom to the right. At i = 8
    // it reaches its lowest point, (0, -0.48).
    float a = kPi + kPi * static_cast<float>(i) / 16;
    p.push_back({ro * std::cos(a), cy + ro * std::sin(a)});
  }
  p.push_back({ro, top});
  // Crosses the end of the right leg to its inner side, from where the path returns.
  p.push_back({ri, top});
  // The inner arc runs from right to left, against the outer one, so that the two enclose a band.
  for (int i = 16; i >= 0; --i) {
    float a = kPi + kPi * static_cast<float>(i) / 16;
    p.push_back({ri * std::cos(a), cy + ri * std::sin(a)});
  }
  p.push_back({-ri, top});
  return Pts(p);
}

// clang-format off (a data table: one row a line)
json Cloud(const char* color) {
  // Three ellipses stand on a wide rounded strip. Their lowest points, between -0.33 and -0.27,
  // lie near or within the strip's lower edge at -0.33, which gives a flat base. Outlines are off
  // because they would show where the puffs overlap.
  return json::array({
      {{"shape", "ellipse"},
       {"offset", {-0.22, -0.08}},
       {"size", {0.5, 0.5}},
       {"color", color},
       {"shade", 0.08},
       {"outline", false}},
      {{"shape", "ellipse"},
       {"offset", {0.05, 0.08}},
       {"size", {0.55, 0.7}},
       {"color", color},
       {"shade", 0.08},
       {"outline", false}},
      {{"shape", "ellipse"},
       {"offset", {0.27, -0.1}},
       {"size", {0.45, 0.45}},
       {"color", color},
       {"shade", 0.08},
       {"outline", false}},
      {{"shape", "roundrect"},
       {"offset", {0.02, -0.2}},
       {"size", {0.9, 0.26}},
       {"radius", 0.5},
       {"color", color},
       {"shade", 0.08},
       {"outline", false}},
  });
}

// In each picture the rows are listed from back to front, as parts are painted in order. Offsets
// count from the middle with y upwards, and points are fractions of their own part's size, so
// shrinking a part shrinks its points as well.
json Definitions() {
  const char* white = "#ffffff";
  json d;
  // Even a single part must sit in an array, because Table walks the rows; a bare object would be
  // walked field by field.
  d["heart"] = json::array(
      {{{"shape", "heart"}, {"color", "#ff5c7a"}, {"color2", "#e8294f"}, {"gloss", 0.9}, {"outline", "#a3173a"}}});
  // The vein starts at -0.5, beyond the leaf's tip at -0.44, and so doubles as a short stalk. It
  // stops at 0.3, short of the upper tip.
  d["leaf"] = json::array({
      {{"shape", "polygon"},
       {"points", LeafPoints()},
       {"color", "#7ad65b"},
       {"color2", "#34a046"},
       {"outline", "#1f6b2d"},
       {"gloss", 0.5}},
      {{"shape", "capsule"},
       {"points", Pts({{-0.5f, -0.5f}, {0.3f, 0.3f}})},
       {"thickness", 0.05},
       {"color", "#1f6b2d"},
       {"outline", false},
       {"shade", 0}},
  });
  d["star"] = json::array({{{"shape", "star"},
                            {"inner", 0.5},
                            {"color", "#ffe45c"},
                            {"color2", "#ffb01f"},
                            {"gloss", 0.8},
                            {"outline", "#c77800"}}});
  // The pale tips sit at x 0.33, the middle of a leg that runs from 0.2 to 0.46, and end at 0.44,
  // level with the legs. Changing the radii or the top in MagnetPoints means moving them too.
  d["magnet"] = json::array({
      {{"shape", "polygon"},
       {"points", MagnetPoints()},
       {"color", "#ff5247"},
       {"color2", "#c9201f"},
       {"outline", "#7d1010"},
       {"gloss", 0.4}},
      {{"shape", "rect"},
       {"offset", {-0.33, 0.34}},
       {"size", {0.25, 0.2}},
       {"color", "#eef2f5"},
       {"outline", "#6d7882"}},
      {{"shape", "rect"},
       {"offset", {0.33, 0.34}},
       {"size", {0.25, 0.2}},
       {"color", "#eef2f5"},
       {"outline", "#6d7882"}},
  });
  // The same eight points appear twice, the second time in a part of size 0.55, which brings the
  // shoulder from 0.42 in to 0.23. A change of outline has to be made in both lists.
  d["shield"] = json::array({
      {{"shape", "polygon"},
       {"points", Pts({{-0.42f, 0.4f},
                       {0, 0.48f},
                       {0.42f, 0.4f},
                       {0.4f, 0.02f},
                       {0.26f, -0.3f},
                       {0, -0.49f},
                       {-0.26f, -0.3f},
                       {-0.4f, 0.02f}})},
       {"color", "#5ab8ff"},
       {"color2", "#2a6fdb"},
       {"outline", "#1a3f8a"},
       {"gloss", 0.7}},
      {{"shape", "polygon"},
       {"size", {0.55, 0.55}},
       {"offset", {0, 0.02}},
       {"points", Pts({{-0.42f, 0.4f},
                       {0, 0.48f},
                       {0.42f, 0.4f},
                       {0.4f, 0.02f},
                       {0.26f, -0.3f},
                       {0, -0.49f},
                       {-0.26f, -0.3f},
                       {-0.4f, 0.02f}})},
       {"color", "#cfeaff"},
       {"shade", 0.1},
       {"outline", false}},
  });
  // Two chevrons on a disc, each made of two strokes that share their peak. The upper one is the
  // lower one moved up by 0.22, from (0, 0.06) to (0, 0.28).
  d["multiplier"] = json::array({
      {{"shape", "circle"}, {"color", "#ffc53d"}, {"color2", "#f08a1c"}, {"outline", "#9a4f00"}, {"gloss", 0.7}},
      {{"shape", "capsule"},
       {"points", Pts({{-0.22f, -0.14f}, {0, 0.06f}})},
       {"thickness", 0.1},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "capsule"},
       {"points", Pts({{0, 0.06f}, {0.22f, -0.14f}})},
       {"thickness", 0.1},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "capsule"},
       {"points", Pts({{-0.22f, 0.08f}, {0, 0.28f}})},
       {"thickness", 0.1},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "capsule"},
       {"points", Pts({{0, 0.28f}, {0.22f, 0.08f}})},
       {"thickness", 0.1},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
  });
  // The flames come first so that the tanks hide their tops: a flame reaches up to -0.22 and a
  // tank down to -0.27. The red strap comes last and bridges the gap of 0.06 between the tanks.
  d["jetpack"] = json::array({
      {{"shape", "triangle"},
       {"offset", {-0.18, -0.36}},
       {"size", {0.2, 0.28}},
       {"points", Pts({{-0.5f, 0.5f}, {0.5f, 0.5f}, {0, -0.5f}})},
       {"color", "#ffd23f"},
       {"color2", "#ff5a1f"},
       {"outline", false}},
      {{"shape", "triangle"},
       {"offset", {0.18, -0.36}},
       {"size", {0.2, 0.28}},
       {"points", Pts({{-0.5f, 0.5f}, {0.5f, 0.5f}, {0, -0.5f}})},
       {"color", "#ffd23f"},
       {"color2", "#ff5a1f"},
       {"outline", false}},
      {{"shape", "roundrect"},
       {"offset", {-0.18, 0.06}},
       {"size", {0.3, 0.66}},
       {"radius", 0.5},
       {"color", "#b8c4cc"},
       {"color2", "#6c7a86"},
       {"outline", "#3a444d"},
       {"gloss", 0.6}},
      {{"shape", "roundrect"},
       {"offset", {0.18, 0.06}},
       {"size", {0.3, 0.66}},
       {"radius", 0.5},
       {"color", "#b8c4cc"},
       {"color2", "#6c7a86"},
       {"outline", "#3a444d"},
       {"gloss", 0.6}},
      {{"shape", "rect"}, {"offset", {0, 0.1}}, {"size", {0.2, 0.12}}, {"color", "#e8413c"}, {"outline", "#7d1010"}},
  });
  // A ring's thickness is a fraction of its own smaller side, so 0.04 on the ring of 0.86 is about
  // 0.034 of the picture.
  d["tyre"] = json::array({
      {{"shape", "ring"}, {"thickness", 0.3}, {"color", "#4a4f57"}, {"color2", "#23262b"}, {"outline", "#111315"}},
      {{"shape", "ring"},
       {"size", {0.86, 0.86}},
       {"thickness", 0.04},
       {"color", "#6a717b"},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "circle"},
       {"size", {0.36, 0.36}},
       {"color", "#c9d1d8"},
       {"color2", "#8d98a2"},
       {"outline", "#3a444d"}},
  });
  // Pupils must follow the whites they lie on. They sit at 0.12 against the whites' 0.15, and a
  // little lower, so the eyes look inwards and down. The brows drop from 0.22 outside to 0.15 near
  // the middle, which makes the frown.
  d["enemy"] = json::array({
      {{"shape", "star"},
       {"spikes", 11},
       {"inner", 0.78},
       {"color", "#8e5bd6"},
       {"color2", "#5a2f99"},
       {"outline", "#2f1556"}},
      {{"shape", "circle"},
       {"size", {0.72, 0.72}},
       {"offset", {0, -0.02}},
       {"color", "#a77ce6"},
       {"color2", "#6c3fb0"},
       {"outline", false},
       {"gloss", 0.5}},
      {{"shape", "circle"},
       {"offset", {-0.15, 0.06}},
       {"size", {0.22, 0.24}},
       {"color", white},
       {"shade", 0},
       {"outline", "#2f1556"}},
      {{"shape", "circle"},
       {"offset", {0.15, 0.06}},
       {"size", {0.22, 0.24}},
       {"color", white},
       {"shade", 0},
       {"outline", "#2f1556"}},
      {{"shape", "circle"},
       {"offset", {-0.12, 0.04}},
       {"size", {0.1, 0.11}},
       {"color", "#1b1030"},
       {"shade", 0},
       {"outline", false}},
      {{"shape", "circle"},
       {"offset", {0.12, 0.04}},
       {"size", {0.1, 0.11}},
       {"color", "#1b1030"},
       {"shade", 0},
       {"outline", false}},
      {{"shape", "capsule"},
       {"points", Pts({{-0.3f, 0.22f}, {-0.06f, 0.15f}})},
       {"thickness", 0.07},
       {"color", "#2f1556"},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "capsule"},
       {"points", Pts({{0.3f, 0.22f}, {0.06f, 0.15f}})},
       {"thickness", 0.07},
       {"color", "#2f1556"},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "capsule"},
       {"points", Pts({{-0.1f, -0.17f}, {0.1f, -0.17f}})},
       {"thickness", 0.06},
       {"color", "#2f1556"},
       {"outline", false},
       {"shade", 0}},
  });
  // The brace ends at 0.34, just inside the inner panel, whose half width is 0.37.
  d["crate"] = json::array({
      {{"shape", "roundrect"}, {"radius", 0.08}, {"color", "#d9a05b"}, {"color2", "#a8692f"}, {"outline", "#5c3513"}},
      {{"shape", "rect"},
       {"size", {0.74, 0.74}},
       {"color", "#c98a45"},
       {"shade", 0.1},
       {"outline", "#7a4a1c"},
       {"outlineWidth", 2}},
      {{"shape", "capsule"},
       {"points", Pts({{-0.34f, -0.34f}, {0.34f, 0.34f}})},
       {"thickness", 0.1},
       {"color", "#b87a3a"},
       {"outline", "#7a4a1c"},
       {"outlineWidth", 2}},
  });
  // The two lowest points lie on the bottom edge at -0.5, so the rock stands flat on whatever its
  // box stands on.
  d["rock"] = json::array({
      {{"shape", "polygon"},
       {"points",
        Pts({{-0.5f, -0.5f}, {-0.42f, 0.05f}, {-0.15f, 0.42f}, {0.2f, 0.48f}, {0.45f, 0.15f}, {0.5f, -0.5f}})},
       {"color", "#aab4bd"},
       {"color2", "#6d7882"},
       {"outline", "#3a444d"},
       {"gloss", 0.4}},
  });
  // The middle ellipse is last and lighter, which puts it in front of the two side ones.
  d["bush"] = json::array({
      {{"shape", "ellipse"},
       {"offset", {-0.25, -0.12}},
       {"size", {0.55, 0.6}},
       {"color", "#5fbf4f"},
       {"color2", "#2f8a3a"},
       {"outline", "#1f5e27"}},
      {{"shape", "ellipse"},
       {"offset", {0.22, -0.1}},
       {"size", {0.6, 0.65}},
       {"color", "#5fbf4f"},
       {"color2", "#2f8a3a"},
       {"outline", "#1f5e27"}},
      {{"shape", "ellipse"},
       {"offset", {0, 0.1}},
       {"size", {0.62, 0.75}},
       {"color", "#6fcf5a"},
       {"color2", "#378f3f"},
       {"outline", "#1f5e27"},
       {"gloss", 0.4}},
  });
  // The crown covers the top of the trunk: it reaches down to -0.22 while the trunk goes up to
  // -0.09. Painting the trunk second would show it in front of the leaves.
  d["tree"] = json::array({
      {{"shape", "roundrect"},
       {"offset", {0, -0.3}},
       {"size", {0.16, 0.42}},
       {"radius", 0.3},
       {"color", "#9a6a3f"},
       {"color2", "#6b4423"},
       {"outline", "#3f2612"}},
      {{"shape", "ellipse"},
       {"offset", {0, 0.14}},
       {"size", {0.8, 0.72}},
       {"color", "#6fcf5a"},
       {"color2", "#2f8a3a"},
       {"outline", "#1f5e27"},
       {"gloss", 0.4}},
  });
  // The stem ends at 0.1, behind a blossom that reaches down to about -0.1. Blossom and centre
  // share the offset (0, 0.2) and must be moved together.
  d["flower"] = json::array({
      {{"shape", "capsule"},
       {"points", Pts({{0, -0.5f}, {0, 0.1f}})},
       {"thickness", 0.08},
       {"color", "#3f9a3f"},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "star"},
       {"offset", {0, 0.2}},
       {"size", {0.6, 0.6}},
       {"spikes", 5},
       {"inner", 0.7},
       {"color", "#ff9ec4"},
       {"outline", "#c2507e"}},
      {{"shape", "circle"}, {"offset", {0, 0.2}}, {"size", {0.2, 0.2}}, {"color", "#ffe45c"}, {"outline", false}},
  });
  d["cloud"] = Cloud(white);
  // The bars run from 0.07 to 0.27 on either side of the middle, leaving a gap of 0.14.
  d["pause"] = json::array({
      {{"shape", "roundrect"},
       {"offset", {-0.17, 0}},
       {"size", {0.2, 0.7}},
       {"radius", 0.4},
       {"color", white},
       {"shade", 0.08},
       {"outline", false}},
      {{"shape", "roundrect"},
       {"offset", {0.17, 0}},
       {"size", {0.2, 0.7}},
       {"radius", 0.4},
       {"color", white},
       {"shade", 0.08},
       {"outline", false}},
  });
  // Moved right by 0.06 because a triangle's weight lies towards its flat side; centred by its box
  // it would look too far left.
  d["play"] = json::array({{{"shape", "triangle"},
                            {"offset", {0.06, 0}},
                            {"size", {0.66, 0.76}},
                            {"points", Pts({{-0.5f, 0.5f}, {0.5f, 0}, {-0.5f, -0.5f}})},
                            {"color", white},
                            {"shade", 0.08},
                            {"outline", false}}});
  // Scroll controls of the board lists.
  d["up"] = json::array({{{"shape", "triangle"},
                          {"offset", {0, 0.04}},
                          {"size", {0.7, 0.56}},
                          {"points", Pts({{-0.5f, -0.5f}, {0, 0.5f}, {0.5f, -0.5f}})},
                          {"color", white},
                          {"shade", 0.08},
                          {"outline", false}}});
  // The upside-down twin of "up": points and offset are mirrored, so a change to one belongs in
  // the other.
  d["down"] = json::array({{{"shape", "triangle"},
                            {"offset", {0, -0.04}},
                            {"size", {0.7, 0.56}},
                            {"points", Pts({{-0.5f, 0.5f}, {0.5f, 0.5f}, {0, -0.5f}})},
                            {"color", white},
                            {"shade", 0.08},
                            {"outline", false}}});
  // The arrow head's points aim right, and the turn of 180 degrees makes it aim left. At y 0.34 it
  // sits on the top of the ring, whose outer edge is at 0.36.
  d["replay"] = json::array({
      {{"shape", "ring"},
       {"size", {0.72, 0.72}},
       {"thickness", 0.14},
       {"color", white},
       {"shade", 0.08},
       {"outline", false},
       {"sweep", 0.8}},
      {{"shape", "triangle"},
       {"offset", {-0.1, 0.34}},
       {"size", {0.28, 0.3}},
       {"points", Pts({{0.5f, 0}, {-0.5f, 0.5f}, {-0.5f, -0.5f}})},
       {"rotation", 180},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
  });
  // The walls reach up to 0.04 and the roof down to -0.02, so no gap shows between them. The roof
  // stands out 0.15 beyond the walls on each side.
  d["home"] = json::array({
      {{"shape", "triangle"},
       {"offset", {0, 0.2}},
       {"size", {0.86, 0.44}},
       {"color", white},
       {"shade", 0.08},
       {"outline", false}},
      {{"shape", "rect"},
       {"offset", {0, -0.17}},
       {"size", {0.56, 0.42}},
       {"color", white},
       {"shade", 0.08},
       {"outline", false}},
  });
  // Both strokes run through the middle, so the cross stays centred as long as their ends stay
  // opposite.
  d["close"] = json::array({
      {{"shape", "capsule"},
       {"points", Pts({{-0.3f, -0.3f}, {0.3f, 0.3f}})},
       {"thickness", 0.16},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "capsule"},
       {"points", Pts({{-0.3f, 0.3f}, {0.3f, -0.3f}})},
       {"thickness", 0.16},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
  });
  // Both sound pictures start with this part, so the loudspeaker stays in place when one is
  // swapped for the other.
  json speaker = {
      {"shape", "polygon"},
      {"points",
       Pts({{-0.42f, 0.14f}, {-0.22f, 0.14f}, {0.02f, 0.36f}, {0.02f, -0.36f}, {-0.22f, -0.14f}, {-0.42f, -0.14f}})},
      {"color", white},
      {"shade", 0.08},
      {"outline", false}};
  // The two waves share a centre. Their thickness is relative to their own size, so the larger
  // ring has the smaller number: 0.12 of 0.34 and 0.06 of 0.74 both come to about 0.04.
  d["sound_on"] = json::array({speaker,
                               {{"shape", "ring"},
                                {"offset", {0.06, 0}},
                                {"size", {0.34, 0.34}},
                                {"thickness", 0.12},
                                {"color", white},
                                {"outline", false},
                                {"shade", 0},
                                {"sweep", 0.5}},
                               {{"shape", "ring"},
                                {"offset", {0.06, 0}},
                                {"size", {0.74, 0.74}},
                                {"thickness", 0.06},
                                {"color", white},
                                {"outline", false},
                                {"shade", 0},
                                {"sweep", 0.5}}});
  // The cross is centred at x 0.28, clear of the loudspeaker, which ends at 0.02.
  d["sound_off"] = json::array({speaker,
                                {{"shape", "capsule"},
                                 {"points", Pts({{0.14f, -0.16f}, {0.42f, 0.16f}})},
                                 {"thickness", 0.09},
                                 {"color", white},
                                 {"outline", false},
                                 {"shade", 0}},
                                {{"shape", "capsule"},
                                 {"points", Pts({{0.14f, 0.16f}, {0.42f, -0.16f}})},
                                 {"thickness", 0.09},
                                 {"color", white},
                                 {"outline", false},
                                 {"shade", 0}}});
  // The red plate keeps this from counting as a glyph, although its triangle is white.
  d["video"] = json::array({
      {{"shape", "roundrect"},
       {"size", {0.9, 0.66}},
       {"radius", 0.25},
       {"color", "#ff5247"},
       {"color2", "#c9201f"},
       {"outline", "#7d1010"},
       {"gloss", 0.5}},
      {{"shape", "triangle"},
       {"offset", {0.04, 0}},
       {"size", {0.3, 0.34}},
       {"points", Pts({{-0.5f, 0.5f}, {0.5f, 0}, {-0.5f, -0.5f}})},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
  });
  // The handles are painted first so that the cup hides their inner sides. The stem then overlaps
  // the cup's lower tip slightly, and the foot, painted last, covers the stem's lower end.
  d["trophy"] = json::array({
      {{"shape", "ring"},
       {"offset", {-0.26, 0.16}},
       {"size", {0.3, 0.3}},
       {"thickness", 0.06},
       {"color", "#ffc53d"},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "ring"},
       {"offset", {0.26, 0.16}},
       {"size", {0.3, 0.3}},
       {"thickness", 0.06},
       {"color", "#ffc53d"},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "polygon"},
       {"offset", {0, 0.14}},
       {"size", {0.56, 0.6}},
       {"points", Pts({{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.3f, -0.3f}, {0, -0.5f}, {-0.3f, -0.3f}})},
       {"color", "#ffd84d"},
       {"color2", "#f0a21c"},
       {"outline", "#9a5f00"},
       {"gloss", 0.7}},
      {{"shape", "rect"}, {"offset", {0, -0.25}}, {"size", {0.1, 0.2}}, {"color", "#f0a21c"}, {"outline", "#9a5f00"}},
      {{"shape", "roundrect"},
       {"offset", {0, -0.4}},
       {"size", {0.44, 0.14}},
       {"radius", 0.3},
       {"color", "#b3702a"},
       {"outline", "#5c3513"}},
  });
  // The hub is grey rather than white, so IsGlyph answers no for the whole picture.
  d["gear"] = json::array({
      {{"shape", "star"}, {"spikes", 8}, {"inner", 0.78}, {"color", white}, {"shade", 0.08}, {"outline", false}},
      {{"shape", "circle"}, {"size", {0.34, 0.34}}, {"color", "#6d7882"}, {"shade", 0}, {"outline", false}},
  });
  // The wheels' tops lie at -0.25 and the basket's bottom at -0.16; the space between them is left
  // open.
  d["cart"] = json::array({
      {{"shape", "polygon"},
       {"points", Pts({{-0.46f, 0.32f}, {0.46f, 0.32f}, {0.34f, -0.16f}, {-0.3f, -0.16f}})},
       {"color", white},
       {"shade", 0.08},
       {"outline", false}},
      {{"shape", "circle"}, {"offset", {-0.22, -0.34}}, {"size", {0.18, 0.18}}, {"color", white}, {"outline", false}},
      {{"shape", "circle"}, {"offset", {0.22, -0.34}}, {"size", {0.18, 0.18}}, {"color", white}, {"outline", false}},
  });
  // The lines run between the centres of the dots and come first, so the dots cover their ends.
  // Moving a dot means moving the line's end with it.
  d["share"] = json::array({
      {{"shape", "capsule"},
       {"points", Pts({{-0.25f, 0}, {0.25f, 0.28f}})},
       {"thickness", 0.07},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "capsule"},
       {"points", Pts({{-0.25f, 0}, {0.25f, -0.28f}})},
       {"thickness", 0.07},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "circle"}, {"offset", {-0.25, 0}}, {"size", {0.26, 0.26}}, {"color", white}, {"outline", false}},
      {{"shape", "circle"}, {"offset", {0.25, 0.28}}, {"size", {0.26, 0.26}}, {"color", white}, {"outline", false}},
      {{"shape", "circle"}, {"offset", {0.25, -0.28}}, {"size", {0.26, 0.26}}, {"color", white}, {"outline", false}},
  });
  // The head ends at -0.01 and the shoulders begin at -0.07; that small gap keeps two white shapes
  // without outlines apart.
  d["user"] = json::array({
      {{"shape", "circle"},
       {"offset", {0, 0.18}},
       {"size", {0.38, 0.38}},
       {"color", white},
       {"shade", 0.08},
       {"outline", false}},
      {{"shape", "ellipse"},
       {"offset", {0, -0.32}},
       {"size", {0.74, 0.5}},
       {"color", white},
       {"shade", 0.08},
       {"outline", false}},
  });
  // The strokes share the point (-0.08, -0.24); both must change together or the tick comes apart.
  d["check"] = json::array({
      {{"shape", "capsule"},
       {"points", Pts({{-0.3f, 0}, {-0.08f, -0.24f}})},
       {"thickness", 0.15},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "capsule"},
       {"points", Pts({{-0.08f, -0.24f}, {0.34f, 0.26f}})},
       {"thickness", 0.15},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
  });
  // The body reaches up to 0.09 and hides the lower part of the ring, which goes down to -0.09, so
  // only a bow remains visible.
  d["lock"] = json::array({
      {{"shape", "ring"},
       {"offset", {0, 0.16}},
       {"size", {0.44, 0.5}},
       {"thickness", 0.1},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "roundrect"},
       {"offset", {0, -0.16}},
       {"size", {0.64, 0.5}},
       {"radius", 0.2},
       {"color", white},
       {"shade", 0.08},
       {"outline", false}},
  });
  // The settings menu: the language, the makers' address and the about page.
  d["globe"] = json::array({
      {{"shape", "ring"},
       {"size", {0.84, 0.84}},
       {"thickness", 0.08},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "ring"},
       {"size", {0.38, 0.84}},
       {"thickness", 0.07},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "capsule"},
       {"points", Pts({{-0.4f, 0}, {0.4f, 0}})},
       {"thickness", 0.07},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "capsule"},
       {"points", Pts({{-0.33f, 0.21f}, {0.33f, 0.21f}})},
       {"thickness", 0.06},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "capsule"},
       {"points", Pts({{-0.33f, -0.21f}, {0.33f, -0.21f}})},
       {"thickness", 0.06},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
  });
  // An envelope: its edges and its flap, drawn as lines.
  using Point = std::pair<float, float>;
  // Each entry is one stroke from point to point: four edges, then the two halves of the flap,
  // which meet at (0, -0.04). The strokes share their corner points, so a corner has to be changed
  // in each stroke that touches it.
  const std::pair<Point, Point> envelope[] = {{{-0.42f, 0.28f}, {0.42f, 0.28f}},   {{0.42f, 0.28f}, {0.42f, -0.28f}},
                                              {{0.42f, -0.28f}, {-0.42f, -0.28f}}, {{-0.42f, -0.28f}, {-0.42f, 0.28f}},
                                              {{-0.42f, 0.28f}, {0, -0.04f}},      {{0, -0.04f}, {0.42f, 0.28f}}};
  json mail = json::array();
  // Gives all six strokes the same thickness and colour, so the line's weight is set in one place.
  for (const auto& [a, b] : envelope)
    mail.push_back({{"shape", "capsule"},
                    {"points", Pts({a, b})},
                    {"thickness", 0.08},
                    {"color", white},
                    {"outline", false},
                    {"shade", 0}});
  d["mail"] = mail;
  // The dot's lower edge is at 0.135 and the stroke's line begins at 0.03, which keeps them apart
  // inside the ring.
  d["info"] = json::array({
      {{"shape", "ring"},
       {"size", {0.84, 0.84}},
       {"thickness", 0.08},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "circle"}, {"offset", {0, 0.2}}, {"size", {0.13, 0.13}}, {"color", white}, {"outline", false}},
      {{"shape", "capsule"},
       {"points", Pts({{0, 0.03f}, {0, -0.22f}})},
       {"thickness", 0.11},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
  });
  // The shaft and both halves of the head start from the same point, (-0.28, 0), the tip of the
  // arrow.
  d["back"] = json::array({
      {{"shape", "capsule"},
       {"points", Pts({{-0.28f, 0}, {0.32f, 0}})},
       {"thickness", 0.14},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "capsule"},
       {"points", Pts({{-0.28f, 0}, {0, 0.28f}})},
       {"thickness", 0.14},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
      {{"shape", "capsule"},
       {"points", Pts({{-0.28f, 0}, {0, -0.28f}})},
       {"thickness", 0.14},
       {"color", white},
       {"outline", false},
       {"shade", 0}},
  });
  return d;
}

// clang-format on
const std::map<std::string, std::vector<PartSpec>>& Table() {
  // Built on the first call and not changed afterwards, so pointers into it stay valid. The
  // language makes this initialisation run once even if several threads arrive together.
  static const auto table = [] {
    std::map<std::string, std::vector<PartSpec>> t;
    // Must be a named variable: items() only refers to the JSON, and a temporary would be gone
    // before the loop ran.
    const json defs = Definitions();
    // Parts keep the order of their rows. An entry is made with its first part, so a name with an
    // empty array would not appear in the table. The box of 1 by 1 lets offsets and sizes be read
    // as fractions of the picture.
    for (auto& [name, parts] : defs.items())
      for (auto& p : parts) t[name].push_back(ParsePart(p, {1, 1}));
    return t;
  }();
  return table;
}
}  // namespace

// Returns null for an unknown name; otherwise the parts belong to the table and must not be freed.
const std::vector<PartSpec>* ProceduralPicture(const std::string& name) {
  auto& t = Table();
  auto it = t.find(name);
  return it == t.end() ? nullptr : &it->second;
}

// Tells whether a picture is plain white throughout and can therefore take any colour by tinting.
// One part that fails is enough for a no.
bool IsGlyph(const std::string& name) {
  const std::vector<PartSpec>* parts = ProceduralPicture(name);
  // all_of is true for an empty list, so a picture without parts has to be turned away here.
  if (!parts || parts->empty()) return false;
  // White, or a white shaded towards grey: tinting keeps the shading.
  auto white = [](Rgba c) { return c.r == 1 && c.g == 1 && c.b == 1; };
  // Any equal mix of red, green and blue will do, as a tint then darkens it without shifting its
  // hue.
  auto grey = [](Rgba c) { return c.r == c.g && c.g == c.b; };
  return std::all_of(parts->begin(), parts->end(), [&](const PartSpec& p) {
    // The second colour matters only where there is a gradient. The outline must be given and
    // fully transparent: with none given, StyleOf would draw a darker edge of its own. Grass,
    // speckles and pits bring in further colours or detail, so they rule a part out.
    return !p.none && p.picture.empty() && white(p.color) && (!p.gradient || grey(p.color2)) && p.outline &&
           p.outline->a == 0 && !p.grass && !p.speckle && !p.pit;
  });
}

// The names come out sorted, because the table is an ordered map.
std::vector<std::string> ProceduralPictureNames() {
  std::vector<std::string> out;
  for (auto& [k, v] : Table()) out.push_back(k);
  return out;
}

}  // namespace desktop
