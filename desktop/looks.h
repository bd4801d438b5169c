// The look vocabulary: how a scene object says what it looks like in the window. A look is
// the object's "look" block in scene or template data; an object without one is not drawn.
//
//   "look": {
//     "layer": 0,                 draw order among world objects: higher is in front
//     "size": [w, h],             world units; default: the first collider's size, else [1, 1]
//     "offset": [x, y],           world units from the object's position (its centre)
//     "shape": "roundrect",       rect, roundrect, circle, ellipse, triangle, polygon, capsule,
//                                 ring, heart, star, none (default: rect, or none with a picture)
//     "points": [[x, y], ...],    triangle/polygon corners, capsule ends: fractions of the size,
//                                 origin at the centre, y up (triangle default: pointing up)
//     "radius": 0.25,             roundrect corners, fraction of the shorter side
//     "thickness": 0.2,           ring band and capsule width, fraction of the shorter side
//     "spikes": 5, "inner": 0.5,  star points and inner radius (fraction of the outer)
//     "rotation": 0,              degrees, counter-clockwise
//     "color": "#6cc24a",         fill ("#rrggbb", "#rrggbbaa" or [r, g, b(, a)])
//     "color2": "#3f8f2e",        bottom colour of a vertical gradient (default: shaded fill)
//     "shade": 0.22,              strength of that automatic shading; 0 for a flat fill
//     "gloss": 0.6,               soft highlight at the top left, 0..1
//     "outline": "#2f5d27",       outline colour, or false; default a darker fill
//     "outlineWidth": 3,          pixels at 720 lines
//     "opacity": 1,
//     "sweep": 1,                 only this share of a turn is painted, from 12 o'clock clockwise
//     "picture": "heart",         a named picture filling the size (see pictures.h), or a PNG
//                                 assets/pictures/NAME.png
//     "grass": "#7bd35a",         rect/roundrect: a grass band with a scalloped edge on top,
//     "grassHeight": 0.3,           in world units
//     "speckle": "#8a5a3b",       rect/roundrect: scattered pebbles in this colour
//     "pit": true,                a piece of ground (rect with grass) that a pit may open
//                                 beside: where no other such piece of its layer continues
//                                 it, the pit's dark inside is painted beyond its ends, and
//                                 its ends are shaded as the pit's walls. Or an object:
//                                 {"color": top of the inside, "color2": its bottom,
//                                  "reach": world units beyond each end, "wall": world units
//                                  of each end shaded}
//     "parts": [{...}, ...],      more shapes drawn over the main one, each with the keys above
//                                 (size and offset in world units from the look's centre)
//     "byStatus": {"0": {...}, "1": {...}},   overrides chosen by the animator's integer
//     "statusParam": "Status",                parameter (default "Status")
//     "frames": [{...}, {...}], "fps": 8,     overrides cycled over time (in a state, too)
//     "bob": [0.12, 1.5],         bob up and down: amplitude (units), cycles per second
//     "pulse": [0.08, 2],         grow and shrink: fraction, cycles per second
//     "spin": 0,                  degrees per second (counter-clockwise)
//     "angle": 0,                 fixed tilt of the whole look, degrees counter-clockwise
//     "parallax": 1,              share of the camera's horizontal motion: 1 moves with the
//                                 world, 0.3 is a far-away background piece
//     "effect": {"color": "#ffe36e", "radius": 1.1, "count": 8},
//                                 how the object's visual effect looks while it plays (the
//                                 effect's kind picks the pattern: "sparkle", "glow", "shield")
//     "burst": {"duration": 0.6, "color": "#ffd25e", "color2": "#ff6b3d", "count": 14,
//               "radius": 1.4}    an explosion that plays once from the object's appearance
//   }
//
// Widgets use the same block for their extra styling: "radius" (reference pixels),
// "outline" (a colour, or false), "outlineWidth", "shadow" (true/false), "gloss", "bold"
// (text weight), "color2" (panels' bottom colour), "flat" (buttons without their lip),
// "shape" and "thickness" for colour images ("rect", "circle", "ring", "roundrect"),
// "track" and "knob" colours for sliders. A widget look is read once, when the window first
// draws the widget; what a key does not give comes from its kind's Default...Look function.
//
// Adding a widget look: a key goes into WidgetLookKeys and ParseWidgetLook; a kind's new
// setting goes into its ...Look struct, its default into Default...Look and the override
// into ...LookOf. A new widget kind gets the three of its own and a Draw... function in
// painter_widgets.cpp that Painter::DrawWidget dispatches to.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/raster.h"
#include "engine/math.h"

namespace engine {
class Widget;
}

namespace desktop {

// The inside and the walls of a pit beside a piece of ground.
struct PitLook {
  Rgba color{0.16f, 0.10f, 0.06f, 1}, color2{0.04f, 0.025f, 0.015f, 1};
  float reach = 4;    // world units beyond each end: half the widest pit, or more
  float wall = 0.3f;  // world units of each end shaded as a wall
};

// A shape of a look, in world units (y up) around the look's centre.
struct PartSpec {
  bool none = false;
  ShapeKind kind = ShapeKind::Rect;
  engine::Vec2 offset, size{1, 1};
  float radius = 0;    // fraction of the shorter side
  float rotation = 0;  // degrees, counter-clockwise
  float thickness = 0.2f;
  int spikes = 5;
  float inner = 0.5f;
  std::vector<engine::Vec2> points;  // fractions of the size, y up
  Rgba color{1, 1, 1, 1}, color2;
  bool gradient = false;
  float shade = 0.22f;
  std::optional<Rgba> outline;  // empty: automatic; alpha 0: none
  float outlineWidth = 3;       // pixels at 720 lines
  float gloss = 0;
  float opacity = 1;
  float sweep = 1;  // ring/pie wipe: share of a turn from 12 o'clock
  std::string picture;
  std::optional<Rgba> grass;
  float grassHeight = 0.3f;
  std::optional<Rgba> speckle;
  std::optional<PitLook> pit;
};

struct EffectSpec {
  Rgba color{1.f, 0.89f, 0.43f, 1};
  float radius = 1.1f;  // world units
  int count = 8;
};

struct BurstSpec {
  float duration = 0.6f;
  Rgba color{1.f, 0.82f, 0.37f, 1}, color2{1.f, 0.42f, 0.24f, 1};
  int count = 14;
  float radius = 1.4f;
};

// One resolved look (a state and a frame chosen).
struct LookSpec {
  int layer = 0;
  float parallax = 1;
  engine::Vec2 size{1, 1}, offset;
  std::vector<PartSpec> parts;  // in painting order; the main shape first
  float bobAmp = 0, bobHz = 1, pulseAmt = 0, pulseHz = 1, spin = 0, angle = 0, opacity = 1;
  EffectSpec effect;
  std::optional<BurstSpec> burst;
  // Bounds of everything painted, world units around the look's centre (left, bottom, right, top).
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  // A long plain shape that is drawn as repeated pieces rather than one huge picture.
  bool tileable = false;
  bool empty() const { return parts.empty(); }
};

// Reads a colour ("#rrggbb", "#rrggbbaa", [r, g, b(, a)]); throws std::invalid_argument.
Rgba ParseRgba(const nlohmann::json& j);

// A look block with its states and frames, every one compiled when the look is read, so
// drawing it never parses or throws.
class CompiledLook {
 public:
  // `defaultSize` applies when the look gives none (the object's collider). Throws
  // std::invalid_argument naming the key on a malformed look, its states and frames included.
  CompiledLook(const nlohmann::json& look, engine::Vec2 defaultSize);
  const std::string& statusParam() const { return statusParam_; }
  bool hasStates() const { return states_.size() > 1; }
  // The look for a status value (ignored without states) at a time in seconds (frames).
  const LookSpec& Resolve(int status, double seconds) const;
  // A key that differs whenever Resolve gives a different look.
  int VariantKey(int status, double seconds) const;
  // The frame-independent summary (layer, parallax, size): the base look.
  const LookSpec& base() const { return states_.at(-1).frames.front(); }

 private:
  struct State {
    float fps = 8;
    std::vector<LookSpec> frames;  // one when the state does not cycle
  };
  static LookSpec Build(const nlohmann::json& j, engine::Vec2 defaultSize);
  const State& StateFor(int status) const;
  int FrameOf(const State& st, double seconds) const;
  std::map<int, State> states_;  // by status value; -1 is the base look
  std::string statusParam_ = "Status";
};

// Parses one shape block (a look, or one of its parts). `size`/`offset` defaults given.
PartSpec ParsePart(const nlohmann::json& j, engine::Vec2 defaultSize);

// --- widget looks ---

// The keys a widget's look block gives, checked once; a key the block leaves out is empty.
struct WidgetLookKeys {
  std::optional<float> radius, outlineWidth, gloss, thickness;  // reference pixels; thickness a fraction
  std::optional<bool> shadow, bold, flat;
  std::optional<Rgba> outline;  // alpha 0: "outline": false
  std::optional<Rgba> color2, track, knob;
  std::optional<Rgba> focusOutline;  // input fields: the rim while the field has the focus
  std::optional<std::string> shape;  // colour images: rect, circle, ring, roundrect
};
// Throws std::invalid_argument naming the key on a malformed block.
WidgetLookKeys ParseWidgetLook(const nlohmann::json& look);

// An outline of a widget's box: colour and width in reference pixels (0 for none).
struct WidgetOutline {
  Rgba color{0, 0, 0, 0};
  float width = 0;
};

struct PanelLook {
  float radius = 18;  // reference pixels
  WidgetOutline outline;
  bool shadow = true;
  float gloss = 0;
  Rgba color2;               // bottom colour of the gradient
  bool givenColor2 = false;  // the look chose it (else a shade of the fill)
};
PanelLook DefaultPanelLook(const engine::Widget& w);
PanelLook PanelLookOf(const WidgetLookKeys& keys, const engine::Widget& w);

enum class ImageShape { Rect, Circle, Ring, RoundRect };
struct ImageLook {
  ImageShape shape = ImageShape::Rect;
  float thickness = 0.22f;  // ring band, fraction of the shorter side
  float radius = 12;        // roundrect corners, reference pixels
  WidgetOutline outline;
};
ImageLook DefaultImageLook(const engine::Widget& w);
ImageLook ImageLookOf(const WidgetLookKeys& keys, const engine::Widget& w);

struct SliderLook {
  Rgba track{0, 0, 0, 0.28f};
  Rgba fill{1, 0.85f, 0.35f, 1};  // the widget's colour when it has one
  std::optional<Rgba> knob;       // none: the bar is a gauge, not a control
};
SliderLook DefaultSliderLook(const engine::Widget& w);
SliderLook SliderLookOf(const WidgetLookKeys& keys, const engine::Widget& w);

struct ButtonLook {
  float radius = 26;  // reference pixels
  bool flat = false;  // no lip under the body
  WidgetOutline outline;
  float gloss = 0.45f;
  bool shadow = false;
  Rgba glyph{1, 1, 1, 1};  // the colour a one-colour symbol (IsGlyph) takes on the body
};
// A button's body of colour `c` is a gradient from `top` to `bottom`.
struct ButtonBody {
  Rgba top, bottom;
  Rgba At(float t) const { return Mix(top, bottom, t); }  // t: 0 at the top, 1 at the bottom
};
ButtonBody ButtonBodyOf(Rgba c);
// A button's picture fills this share of the body's shorter side, in its middle.
inline constexpr float kButtonPictureShare = 0.62f;
// Where a picture on a button begins and ends, as shares of the body's height from the top.
inline constexpr float kButtonPictureTop = (1 - kButtonPictureShare) / 2,
                       kButtonPictureBottom = (1 + kButtonPictureShare) / 2;
// A symbol shows white on its button, or in the button's text colour where that stands out
// more from the body behind it (a light body).
ButtonLook DefaultButtonLook(const engine::Widget& w);
ButtonLook ButtonLookOf(const WidgetLookKeys& keys, const engine::Widget& w);

// An input field: a light box, its rim in the accent colour while it has the focus, the
// text dark and regular on it, the placeholder dimmed, the caret blinking.
struct InputLook {
  float radius = 14;           // reference pixels
  WidgetOutline outline;       // without the focus
  WidgetOutline focusOutline;  // with it
  Rgba fill{1, 1, 1, 0.96f};
  Rgba text{0.16f, 0.16f, 0.19f, 1};
  bool bold = false;
  float padding = 12;  // reference pixels between the rim and the text
  float placeholderAlpha = 0.45f;
  int caretBlinkFrames = 32;                   // frames on, then as many off
  Rgba selection{0.36f, 0.62f, 0.96f, 0.45f};  // behind selected text
};
InputLook DefaultInputLook(const engine::Widget& w);
InputLook InputLookOf(const WidgetLookKeys& keys, const engine::Widget& w);

// How text is set, in Text widgets and on buttons.
struct TextLook {
  bool bold = true;
  bool shadow = false;  // a soft drop shadow, on by default under light text
};
TextLook DefaultTextLook(const engine::Widget& w);
TextLook TextLookOf(const WidgetLookKeys& keys, const engine::Widget& w);

// --- the scene's camera and background ---

struct CameraSpec {
  std::string follow;  // path or name of the object followed; empty for a fixed camera
  engine::Vec2 offset, position;
  bool followY = false;
  float unitsPerScreenHeight = 10;
};

struct SunSpec {
  Rgba color{1, 0.96f, 0.78f, 1};
  engine::Vec2 at{0.8f, 0.2f};  // shares of the view
  float radius = 60;            // reference pixels
};

struct CloudLayerSpec {
  Rgba color{1, 1, 1, 1};
  int count = 5;
  float top = 0.06f, bottom = 0.38f;  // shares of the view
  float size = 150;                   // reference pixels
  float drift = 0.3f;                 // units per second
  float opacity = 0.92f;
  uint32_t seed = 11;
};

struct HillLayerSpec {
  Rgba color{0.55f, 0.8f, 0.45f, 1}, color2, outline, treeColor;
  float height = 0.35f, amplitude = 0.06f;  // shares of the view
  int waves = 3;
  uint32_t seed = 3;
  int trees = 0;
};

enum class BackgroundLayerKind { Hills, Clouds };
struct BackgroundLayerSpec {
  BackgroundLayerKind kind = BackgroundLayerKind::Hills;
  float parallax = 0.2f;
  std::string key;  // identifies the layer's pictures
  CloudLayerSpec clouds;
  HillLayerSpec hills;
};

struct BackgroundSpec {
  Rgba skyTop{0.49f, 0.78f, 0.95f, 1}, skyBottom{0.87f, 0.95f, 1.f, 1};
  std::optional<SunSpec> sun;
  std::vector<BackgroundLayerSpec> layers;
  std::string key;  // identifies the sky's picture
};

// The scene settings the window reads, compiled once per scene.
struct SceneLook {
  CameraSpec camera;
  std::optional<BackgroundSpec> background;  // none: a plain clear colour
  Rgba clearColor{0.13f, 0.16f, 0.19f, 1};
};
// Reads "camera", "background" and "clearColor". A malformed setting is reported to
// `problems` (one line each) and left at its default.
SceneLook ParseSceneLook(const nlohmann::json& settings, std::vector<std::string>& problems);

}  // namespace desktop
