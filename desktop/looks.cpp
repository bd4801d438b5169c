/*
 * Turns JSON blocks into plain structs that can be drawn without touching JSON again. For a scene
 * object, the CompiledLook constructor merges the base block with each state and each frame, Build
 * turns every merged block into a LookSpec of parts with bounds, and Resolve later only picks one
 * by status and time. For a widget, ParseWidgetLook reads the given keys into optionals, and each
 * kind's LookOf function lays them over defaults derived from the widget itself. ParseSceneLook
 * handles camera, clear colour and background. Malformed object and widget looks throw, while
 * scene settings collect their problems as text and carry on.
 */
#include "desktop/looks.h"

#include <cmath>
#include <stdexcept>

#include "desktop/pictures.h"
#include "engine/widgets.h"

namespace desktop {

using nlohmann::json;

namespace {

// The default stands in for an absent key only: a key that is present with null or a string
// throws. The range is not checked here, so callers clamp where they need to.
float Num(const json& j, const char* key, float def) {
  if (!j.contains(key)) return def;
  if (!j[key].is_number()) throw std::invalid_argument(std::string("\"") + key + "\" must be a number");
  return j[key].get<float>();
}

// Both numbers must be given: there is no way to set one and keep the default of the other.
engine::Vec2 Vec(const json& j, const char* key, engine::Vec2 def) {
  if (!j.contains(key)) return def;
  const json& v = j[key];
  if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
    throw std::invalid_argument(std::string("\"") + key + "\" must be [x, y]");
  return {v[0].get<float>(), v[1].get<float>()};
}

// Vec2 serves only as a carrier for two unrelated numbers, so that Vec's check and error message
// are shared. "bob": [0.12, 1.5] comes back as first 0.12, second 1.5.
std::pair<float, float> Pair(const json& j, const char* key, std::pair<float, float> def) {
  if (!j.contains(key)) return def;
  engine::Vec2 v = Vec(j, key, {def.first, def.second});
  return {v.x, v.y};
}

// Several names share a kind: "roundrect" is a Rect that ParsePart gives a different default
// radius, and "triangle" is a Polygon with default corners. For "none" the returned Rect is a mere
// filler, so a caller has to look at the flag before it trusts the kind.
ShapeKind KindOf(const std::string& s, bool& none) {
  none = false;
  if (s == "rect" || s == "roundrect") return ShapeKind::Rect;
  if (s == "circle" || s == "ellipse") return ShapeKind::Ellipse;
  if (s == "triangle" || s == "polygon") return ShapeKind::Polygon;
  if (s == "capsule") return ShapeKind::Capsule;
  if (s == "ring") return ShapeKind::Ring;
  if (s == "heart") return ShapeKind::Heart;
  if (s == "star") return ShapeKind::Star;
  if (s == "none") {
    none = true;
    return ShapeKind::Rect;
  }
  throw std::invalid_argument("unknown shape \"" + s + "\"");
}

// Scales a picture's unit-box parts into the box of the part that names it.
void ExpandPicture(const PartSpec& host, const std::vector<PartSpec>& pic, std::vector<PartSpec>& out) {
  // Each part is copied because the picture's own list must stay in unit-box form for the next
  // host that names it.
  for (PartSpec p : pic) {
    // With a host of size 2 by 1 at offset (1, 0), a part at (0.25, 0.5) of size (0.5, 0.5) lands
    // at (1.5, 0.5) with size (1, 0.5).
    p.offset = {host.offset.x + p.offset.x * host.size.x, host.offset.y + p.offset.y * host.size.y};
    p.size = {p.size.x * host.size.x, p.size.y * host.size.y};
    p.opacity *= host.opacity;
    // Alpha 0 is how "outline": false is stored. Only that switch is passed on to the parts; a
    // coloured outline on the host leaves theirs as they are.
    if (host.outline && host.outline->a == 0) p.outline = host.outline;
    out.push_back(std::move(p));
  }
}

}  // namespace

// Strings and lists both end up as shares of 1: "#ff8000" gives 1, 128/255 (about 0.5), 0 and
// alpha 1. In a list the alpha runs to 255 like the other channels, so [255, 128, 0, 128] is about
// half opaque. List values are not clamped.
Rgba ParseRgba(const json& j) {
  if (j.is_string()) {
    std::string s = j.get<std::string>();
    if ((s.size() == 7 || s.size() == 9) && s[0] == '#') {
      // A pair of characters that stoi cannot read ends in the empty handler and falls through to
      // the throw at the bottom, so that bad strings and bad lists give the same message.
      try {
        auto hex = [&](size_t i) { return std::stoi(s.substr(i, 2), nullptr, 16) / 255.f; };
        return {hex(1), hex(3), hex(5), s.size() == 9 ? hex(7) : 1.f};
      } catch (const std::exception&) {
      }
    }
  } else if (j.is_array() && (j.size() == 3 || j.size() == 4)) {
    bool ok = true;
    for (auto& e : j) ok = ok && e.is_number();
    if (ok)
      return {j[0].get<float>() / 255, j[1].get<float>() / 255, j[2].get<float>() / 255,
              j.size() == 4 ? j[3].get<float>() / 255 : 1.f};
  }
  throw std::invalid_argument("expected a colour \"#rrggbb\" or [r, g, b], got " + j.dump());
}

// Reads one shape, be it the look's main one or an entry of "parts". The shape's name is settled
// early because the defaults for radius, thickness and points depend on it, and "grass" has to be
// read before "pit" is checked against it.
PartSpec ParsePart(const json& j, engine::Vec2 defaultSize) {
  PartSpec p;
  p.size = Vec(j, "size", defaultSize);
  p.offset = Vec(j, "offset", {0, 0});
  if (j.contains("picture")) {
    if (!j["picture"].is_string()) throw std::invalid_argument("\"picture\" must be a name");
    p.picture = j["picture"].get<std::string>();
  }
  // With a picture and no shape, "none" keeps a default rectangle from being painted behind the
  // picture.
  std::string shape = j.contains("shape") ? j["shape"].get<std::string>() : (p.picture.empty() ? "rect" : "none");
  p.kind = KindOf(shape, p.none);
  p.radius = Num(j, "radius", shape == "roundrect" ? 0.25f : 0.f);
  p.rotation = Num(j, "rotation", 0);
  p.thickness = Num(j, "thickness", shape == "capsule" ? 0.15f : 0.2f);
  // The cast drops the fraction, so 5.9 gives 5 spikes.
  p.spikes = static_cast<int>(Num(j, "spikes", 5));
  p.inner = Num(j, "inner", 0.5f);
  if (j.contains("points")) {
    if (!j["points"].is_array()) throw std::invalid_argument("\"points\" must be a list of [x, y]");
    for (auto& e : j["points"]) {
      if (!e.is_array() || e.size() != 2 || !e[0].is_number() || !e[1].is_number())
        throw std::invalid_argument("\"points\" must be a list of [x, y]");
      p.points.push_back({e[0].get<float>(), e[1].get<float>()});
    }
  } else if (shape == "triangle") {
    // Corners are fractions of the size around the centre, so these run from -0.5 to 0.5 and touch
    // the edges of the box, tip at the top.
    p.points = {{0, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}};
  } else if (shape == "capsule") {
    p.points = {{-0.5f, 0}, {0.5f, 0}};
  }
  // This tests the name rather than the kind, because triangles share the Polygon kind. A polygon
  // must bring its own corners, whereas a capsule without "points" has already received its two
  // ends above.
  if ((shape == "polygon" && p.points.size() < 3) || (shape == "capsule" && p.points.size() != 2))
    throw std::invalid_argument("\"points\" has too few corners for a " + shape);
  if (j.contains("color")) p.color = ParseRgba(j["color"]);
  p.shade = Num(j, "shade", 0.22f);
  if (j.contains("color2")) {
    p.color2 = ParseRgba(j["color2"]);
    p.gradient = true;
  } else if (p.shade > 0) {
    // The bottom colour must be taken before the next line overwrites the fill it derives from. At
    // the default shade of 0.22 the bottom is darkened by 0.22 and the top lightened by 0.077; a
    // given "color2" leaves the fill untouched.
    p.color2 = Darker(p.color, p.shade);
    p.color = Lighter(p.color, p.shade * 0.35f);
    p.gradient = true;
  }
  if (j.contains("outline")) {
    if (j["outline"].is_boolean()) {
      // Three states are kept apart here: an empty optional (key absent or true) means the
      // automatic outline, alpha 0 means none, and anything else is the colour itself.
      if (!j["outline"].get<bool>()) p.outline = Rgba{0, 0, 0, 0};
    } else {
      p.outline = ParseRgba(j["outline"]);
    }
  }
  p.outlineWidth = Num(j, "outlineWidth", 3);
  p.gloss = Num(j, "gloss", 0);
  p.opacity = Num(j, "opacity", 1);
  p.sweep = Num(j, "sweep", 1);
  if (j.contains("grass")) p.grass = ParseRgba(j["grass"]);
  p.grassHeight = Num(j, "grassHeight", 0.3f);
  if (j.contains("speckle")) p.speckle = ParseRgba(j["speckle"]);
  if (j.contains("pit")) {
    const json& pit = j["pit"];
    if (pit.is_boolean()) {
      if (pit.get<bool>()) p.pit = PitLook{};
    } else if (pit.is_object()) {
      // Starts from PitLook's own defaults, so an object may give just the keys it wants to
      // change, and {} is the same as true.
      PitLook s;
      if (pit.contains("color")) s.color = ParseRgba(pit["color"]);
      if (pit.contains("color2")) s.color2 = ParseRgba(pit["color2"]);
      s.reach = Num(pit, "reach", s.reach);
      s.wall = Num(pit, "wall", s.wall);
      if (s.reach < 0 || s.wall < 0) throw std::invalid_argument("\"pit\": \"reach\" and \"wall\" must not be below 0");
      p.pit = s;
    } else {
      throw std::invalid_argument("\"pit\" must be true, false or an object");
    }
    // Reached with "pit": false as well, but then the optional is empty and any shape passes.
    if (p.pit && (p.kind != ShapeKind::Rect || !p.grass))
      throw std::invalid_argument("\"pit\" belongs to a rect with grass (a piece of ground)");
  }
  return p;
}

namespace {

// The state's block merged onto the base: a state's keys replace the base's whole.
json Merge(const json& base, const json& over) {
  json j = base;
  // Nested values are not combined: if the base has "effect" with radius 2 and count 4 and the
  // state gives "effect" with only count 6, the base's radius is lost and EffectSpec's 1.1
  // applies. The same goes for "parts", whose list is replaced as one.
  for (auto& [k, v] : over.items()) j[k] = v;
  return j;
}

}  // namespace

// Splits the block into the base and its states, then compiles them all, so a mistake in a rarely
// shown state surfaces at once. Precedence rises from base to state to frame.
CompiledLook::CompiledLook(const json& look, engine::Vec2 defaultSize) {
  if (!look.is_object()) throw std::invalid_argument("a look must be an object");
  json base = look;
  // Keyed by the parsed number, so "1" and "01" mean the same state, and the one met later
  // replaces the other.
  std::map<int, json> byStatus;
  if (look.contains("byStatus")) {
    const json& bs = look["byStatus"];
    if (!bs.is_object()) throw std::invalid_argument("\"byStatus\" must map values to looks");
    for (auto& [k, v] : bs.items()) {
      int value = 0;
      try {
        size_t used = 0;
        value = std::stoi(k, &used);
        // stoi stops at the first character that is not a digit, so "1x" would pass as 1 without
        // this length check. The empty message does not matter, as the handler below replaces it.
        if (used != k.size()) throw std::invalid_argument("");
      } catch (const std::exception&) {
        throw std::invalid_argument("\"byStatus\" keys must be whole numbers, not \"" + k + "\"");
      }
      // -1 is the slot of the base look in states_, so a negative key could overwrite it.
      if (value < 0) throw std::invalid_argument("\"byStatus\" keys must not be negative, not \"" + k + "\"");
      if (!v.is_object()) throw std::invalid_argument("\"byStatus\"." + k + " must be a look");
      byStatus[value] = v;
    }
    // Without this, every state merged from the base would carry the whole table of states along.
    base.erase("byStatus");
  }
  if (look.contains("statusParam")) {
    if (!look["statusParam"].is_string()) throw std::invalid_argument("\"statusParam\" must be a name");
    statusParam_ = look["statusParam"].get<std::string>();
    base.erase("statusParam");
  }
  auto compile = [&](const json& block) {
    State st;
    json j = block;
    // A state block was merged with the base before it arrives here, so a state without "frames"
    // inherits the base's frames, and their keys win over the state's own. A state that should
    // stand still has to give an empty list.
    json frames = j.contains("frames") ? j["frames"] : json::array();
    if (!frames.is_array()) throw std::invalid_argument("\"frames\" must be a list of looks");
    st.fps = Num(j, "fps", 8);
    j.erase("frames");
    j.erase("fps");
    // An empty list counts as no frames, so every state holds at least one LookSpec. base() and
    // Resolve rely on that when they index without checking.
    if (frames.empty()) {
      st.frames.push_back(Build(j, defaultSize));
      return st;
    }
    for (const json& f : frames) {
      if (!f.is_object()) throw std::invalid_argument("each of \"frames\" must be a look");
      st.frames.push_back(Build(Merge(j, f), defaultSize));
    }
    return st;
  };
  // The base is stored under -1 unconditionally; StateFor and base() use at(-1) and would throw
  // without it. It also explains why hasStates compares the size with 1.
  states_[-1] = compile(base);
  for (auto& [value, block] : byStatus) states_[value] = compile(Merge(base, block));
}

const CompiledLook::State& CompiledLook::StateFor(int status) const {
  // Statuses without a block of their own (and negative ones) draw the base look.
  auto it = status >= 0 ? states_.find(status) : states_.end();
  return it != states_.end() ? it->second : states_.at(-1);
}

// At 8 frames per second with 4 frames, 0.7 seconds gives floor(5.6) = 5, and 5 % 4 = frame 1.
// Times before zero count as zero, and a rate of 0 stays on the first frame.
int CompiledLook::FrameOf(const State& st, double seconds) const {
  auto n = static_cast<int>(st.frames.size());
  if (n <= 1) return 0;
  return static_cast<int>(std::floor(std::max(seconds, 0.0) * st.fps)) % n;
}

int CompiledLook::VariantKey(int status, double seconds) const {
  // Statuses without a block of their own collapse to -1, as in StateFor, so they share the base
  // look's keys instead of each getting a new one.
  int st = status >= 0 && states_.count(status) ? status : -1;
  // Status 2 at frame 3 gives 3003, and the base look occupies 0 to 999. The numbering needs frame
  // indexes below 1000, or one state would run into the next.
  return (st + 1) * 1000 + FrameOf(StateFor(status), seconds);
}

// The reference points into this object's own storage, so it holds only as long as the
// CompiledLook lives.
const LookSpec& CompiledLook::Resolve(int status, double seconds) const {
  const State& st = StateFor(status);
  return st.frames[static_cast<size_t>(FrameOf(st, seconds))];
}

// Compiles one fully merged block. The size is read early because the main shape and any part
// without a size of its own fall back to it, and the bounds come last because they need the
// finished parts.
LookSpec CompiledLook::Build(const json& j, engine::Vec2 defaultSize) {
  LookSpec s;
  s.layer = static_cast<int>(Num(j, "layer", 0));
  s.parallax = Num(j, "parallax", 1);
  s.size = Vec(j, "size", defaultSize);
  s.offset = Vec(j, "offset", {0, 0});
  s.opacity = Num(j, "opacity", 1);
  auto bob = Pair(j, "bob", {0, 1});
  s.bobAmp = bob.first;
  s.bobHz = bob.second;
  auto pulse = Pair(j, "pulse", {0, 1});
  s.pulseAmt = pulse.first;
  s.pulseHz = pulse.second;
  s.spin = Num(j, "spin", 0);
  s.angle = Num(j, "angle", 0);
  if (j.contains("effect")) {
    const json& e = j["effect"];
    if (!e.is_object()) throw std::invalid_argument("\"effect\" must be an object");
    if (e.contains("color")) s.effect.color = ParseRgba(e["color"]);
    // The fallback is the field's present value, so the defaults are kept in one place, the
    // struct's initialisers.
    s.effect.radius = Num(e, "radius", s.effect.radius);
    s.effect.count = static_cast<int>(Num(e, "count", static_cast<float>(s.effect.count)));
  }
  if (j.contains("burst")) {
    const json& b = j["burst"];
    if (!b.is_object()) throw std::invalid_argument("\"burst\" must be an object");
    BurstSpec burst;
    if (b.contains("color")) burst.color = ParseRgba(b["color"]);
    if (b.contains("color2")) burst.color2 = ParseRgba(b["color2"]);
    // Keeps the duration above zero: 0 or a negative value becomes 0.05 seconds.
    burst.duration = std::max(0.05f, Num(b, "duration", burst.duration));
    burst.count = static_cast<int>(Num(b, "count", static_cast<float>(burst.count)));
    burst.radius = Num(b, "radius", burst.radius);
    // Set whenever the key is present, so "burst": {} gives a burst made entirely of defaults.
    s.burst = burst;
  }

  // The main shape is the look itself (size and offset relative to the look's centre).
  json main = j;
  // The offset is already held in s.offset. Left in the block, it would also shift the main shape
  // away from the look's centre.
  main.erase("offset");
  main.erase("size");
  // One of these three keys is needed for a main shape. Otherwise a look made only of "parts" or
  // an "effect" would gain a white default rectangle. An explicit "none" turns it off whatever
  // else is given.
  bool hasMain = !(main.contains("shape") && main["shape"] == "none") &&
                 (main.contains("shape") || main.contains("color") || main.contains("picture"));
  // Turns one parsed part into its painted entries, in order. A part with both a shape and a
  // picture yields the shape first, so the picture lies on top of it.
  auto addPart = [&](const PartSpec& p) {
    if (!p.picture.empty()) {
      if (!p.none) {
        PartSpec under = p;
        under.picture.clear();
        s.parts.push_back(under);
      }
      // A null result means the name is not a procedural picture, and the part is then kept as a
      // single entry that carries the file's name.
      if (const auto* pic = ProceduralPicture(p.picture)) {
        ExpandPicture(p, *pic, s.parts);
        return;
      }
      PartSpec png = p;  // drawn from assets/pictures/NAME.png by the painter
      // The shape, if there was one, has already been added on its own; the flag keeps this entry
      // from standing for it a second time.
      png.none = true;
      s.parts.push_back(png);
      return;
    }
    if (!p.none) s.parts.push_back(p);
  };
  // The main shape goes in before the others because the list is in painting order.
  if (hasMain) addPart(ParsePart(main, s.size));
  if (j.contains("parts")) {
    if (!j["parts"].is_array()) throw std::invalid_argument("\"parts\" must be a list of shapes");
    for (auto& pj : j["parts"]) {
      if (!pj.is_object()) throw std::invalid_argument("each of \"parts\" must be an object");
      addPart(ParsePart(pj, s.size));
    }
  }
  // Bounds, with room for rotation.
  bool first = true;
  for (auto& p : s.parts) {
    float hx = p.size.x / 2, hy = p.size.y / 2;
    // Half the diagonal covers the box at any angle, so the angle itself is not needed: a 3 by 4
    // part gets 2.5 in both directions.
    if (p.rotation != 0) hx = hy = std::sqrt(hx * hx + hy * hy);
    if (p.kind == ShapeKind::Polygon || p.kind == ShapeKind::Capsule)
      for (auto& q : p.points) {
        // Corners may lie outside the unit box, so the extent grows to the farthest one plus a
        // margin of the thickness. For a 2 by 1 capsule with ends at 0.5 and thickness 0.15, that
        // is 1 + 0.15 = 1.15 instead of 1.
        hx = std::max(hx, std::abs(q.x) * p.size.x + p.thickness * std::min(p.size.x, p.size.y));
        hy = std::max(hy, std::abs(q.y) * p.size.y + p.thickness * std::min(p.size.x, p.size.y));
      }
    float l = p.offset.x - hx, r = p.offset.x + hx, b = p.offset.y - hy, t = p.offset.y + hy;
    // Leaves room for grass above the top edge: 0.09 units at the default height of 0.3.
    if (p.grass) t += p.grassHeight * 0.3f;
    // The first part sets the box outright. Growing it from the initial zeros would pull the
    // look's centre into it even when all parts lie to one side. Without parts the bounds stay
    // zero.
    if (first) {
      s.minX = l, s.maxX = r, s.minY = b, s.maxY = t;
      first = false;
    } else {
      s.minX = std::min(s.minX, l), s.maxX = std::max(s.maxX, r);
      s.minY = std::min(s.minY, b), s.maxY = std::max(s.maxY, t);
    }
  }
  // Only a single, upright rectangle that neither turns nor changes size qualifies. The picture
  // test is needed because an entry for a picture file can have the filler kind Rect. Bobbing is
  // allowed, as it merely moves the shape.
  s.tileable = s.parts.size() == 1 && s.parts[0].kind == ShapeKind::Rect && s.parts[0].rotation == 0 &&
               s.parts[0].picture.empty() && s.angle == 0 && s.spin == 0 && s.pulseAmt == 0;
  return s;
}

// --- widget looks ---

namespace {

// Keeps "not given" apart from a given 0, so "radius": 0 can override a rounded default. The 0
// passed to Num is never returned as a default, since the key is known to exist.
std::optional<float> OptNum(const json& j, const char* key) {
  if (!j.contains(key)) return std::nullopt;
  return Num(j, key, 0);
}

std::optional<bool> OptBool(const json& j, const char* key) {
  if (!j.contains(key)) return std::nullopt;
  if (!j[key].is_boolean()) throw std::invalid_argument(std::string("\"") + key + "\" must be true or false");
  return j[key].get<bool>();
}

std::optional<Rgba> OptColor(const json& j, const char* key) {
  if (!j.contains(key)) return std::nullopt;
  // ParseRgba does not know which key it is reading, so the name is put in front of its message
  // here.
  try {
    return ParseRgba(j[key]);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(std::string("\"") + key + "\": " + e.what());
  }
}

// A box's outline: the look's colour and width over the kind's own.
WidgetOutline OutlineOf(const WidgetLookKeys& keys, WidgetOutline fallback) {
  // Switching the outline off wins over a given "outlineWidth". Otherwise colour and width are
  // replaced independently, and whichever is missing comes from the fallback.
  if (keys.outline && keys.outline->a == 0) return {};
  WidgetOutline o = fallback;
  if (keys.outline) o.color = *keys.outline;
  if (keys.outlineWidth) o.width = *keys.outlineWidth;
  return o;
}

// Size alone decides; the widget's position is not looked at.
bool FullScreen(const engine::Widget& w) { return w.rect.w >= 1280 && w.rect.h >= 720; }

}  // namespace

// Checks every key whatever the widget's kind, so a malformed "knob" throws on a button too, while
// a well-formed one is simply not used by ButtonLookOf. A null block is the same as one without
// keys.
WidgetLookKeys ParseWidgetLook(const json& look) {
  WidgetLookKeys k;
  if (look.is_null()) return k;
  if (!look.is_object()) throw std::invalid_argument("a look must be an object");
  k.radius = OptNum(look, "radius");
  k.outlineWidth = OptNum(look, "outlineWidth");
  k.gloss = OptNum(look, "gloss");
  k.thickness = OptNum(look, "thickness");
  k.shadow = OptBool(look, "shadow");
  k.bold = OptBool(look, "bold");
  k.flat = OptBool(look, "flat");
  if (look.contains("outline")) {
    if (look["outline"].is_boolean()) {
      if (!look["outline"].get<bool>()) k.outline = Rgba{0, 0, 0, 0};
    } else {
      k.outline = OptColor(look, "outline");
    }
  }
  k.color2 = OptColor(look, "color2");
  k.track = OptColor(look, "track");
  k.knob = OptColor(look, "knob");
  k.focusOutline = OptColor(look, "focusOutline");
  if (look.contains("shape")) {
    const json& sh = look["shape"];
    // Since only these four names get through, ImageLookOf can treat whatever is not one of the
    // other three as "rect".
    if (!sh.is_string() || (sh != "rect" && sh != "circle" && sh != "ring" && sh != "roundrect"))
      throw std::invalid_argument("\"shape\" of a widget must be \"rect\", \"circle\", \"ring\" or \"roundrect\"");
    k.shape = sh.get<std::string>();
  }
  return k;
}

PanelLook DefaultPanelLook(const engine::Widget& w) {
  // A whole-screen backdrop is square and flat; a dialog is rounded and lifted.
  PanelLook l;
  Rgba color = ToRgba(w.color);
  bool full = FullScreen(w);
  l.radius = full ? 0 : 18;
  // A panel that is at most half opaque gets no shadow, even when it is a dialog.
  l.shadow = !full && color.a > 0.5f;
  l.gloss = 0;
  l.color2 = Darker(color, 0.08f);
  return l;
}

PanelLook PanelLookOf(const WidgetLookKeys& keys, const engine::Widget& w) {
  PanelLook l = DefaultPanelLook(w);
  l.radius = keys.radius.value_or(l.radius);
  l.outline = OutlineOf(keys, l.outline);
  l.shadow = keys.shadow.value_or(l.shadow);
  l.gloss = keys.gloss.value_or(l.gloss);
  if (keys.color2) {
    l.color2 = *keys.color2;
    l.givenColor2 = true;
  }
  return l;
}

ImageLook DefaultImageLook(const engine::Widget& w) {
  ImageLook l;
  l.shape = w.radial ? ImageShape::Ring : ImageShape::Rect;
  l.thickness = 0.22f;
  l.radius = 12;
  // The width of 0 hides the outline, but the colour is prepared so that ImageLookOf only has to
  // raise the width for other shapes.
  l.outline = {Darker(ToRgba(w.color), 0.4f), 0};
  return l;
}

ImageLook ImageLookOf(const WidgetLookKeys& keys, const engine::Widget& w) {
  ImageLook l = DefaultImageLook(w);
  if (keys.shape) {
    const std::string& s = *keys.shape;
    l.shape = s == "circle"      ? ImageShape::Circle
              : s == "ring"      ? ImageShape::Ring
              : s == "roundrect" ? ImageShape::RoundRect
                                 : ImageShape::Rect;
  }
  // Shapes other than a plain box get a thin outline unless the look says otherwise.
  if (l.shape != ImageShape::Rect) l.outline.width = 2;
  l.thickness = keys.thickness.value_or(l.thickness);
  l.radius = keys.radius.value_or(l.radius);
  // Has to follow the width of 2 set above, so that a width from the look, or "outline": false,
  // has the last word.
  l.outline = OutlineOf(keys, l.outline);
  return l;
}

SliderLook DefaultSliderLook(const engine::Widget& w) {
  SliderLook l;
  // A fully transparent widget colour counts as not set, and SliderLook's own fill remains.
  if (w.color.a > 0) l.fill = ToRgba(w.color);
  return l;
}

SliderLook SliderLookOf(const WidgetLookKeys& keys, const engine::Widget& w) {
  SliderLook l = DefaultSliderLook(w);
  l.track = keys.track.value_or(l.track);
  // Left empty when the key is absent, since the lack of a knob is what makes the bar a gauge.
  if (keys.knob) l.knob = keys.knob;
  return l;
}

ButtonBody ButtonBodyOf(Rgba c) { return {Lighter(c, 0.18f), Darker(c, 0.1f)}; }

ButtonLook DefaultButtonLook(const engine::Widget& w) {
  ButtonLook l;
  // The corners grow with the height up to a limit: a height of 50 gives 16, while 100 would give
  // 32 and is held at 26.
  l.radius = std::min(w.rect.h * 0.32f, 26.f);
  l.flat = false;
  l.outline = {Darker(ToRgba(w.color), 0.5f), 2};
  l.gloss = 0.45f;
  l.shadow = false;
  if (w.color.a > 0 && w.textColor.a > 0) {
    const ButtonBody body = ButtonBodyOf(ToRgba(w.color));
    // The body is a gradient, so a symbol is judged at both ends of the area it covers, 0.19 and
    // 0.81 of the height, and the lower contrast counts.
    auto weakest = [&](Rgba ink) {
      return std::min(ContrastRatio(ink, body.At(kButtonPictureTop)),
                      ContrastRatio(ink, body.At(kButtonPictureBottom)));
    };
    Rgba text = ToRgba(w.textColor);
    // The text colour competes as an opaque ink, so a translucent label does not produce a
    // translucent symbol.
    text.a = 1;
    // On a tie the default white glyph stays.
    if (weakest(text) > weakest(l.glyph)) l.glyph = text;
  }
  return l;
}

ButtonLook ButtonLookOf(const WidgetLookKeys& keys, const engine::Widget& w) {
  ButtonLook l = DefaultButtonLook(w);
  l.radius = keys.radius.value_or(l.radius);
  l.flat = keys.flat.value_or(l.flat);
  l.outline = OutlineOf(keys, l.outline);
  l.gloss = keys.gloss.value_or(l.gloss);
  l.shadow = keys.shadow.value_or(l.shadow);
  return l;
}

// The fill is settled before the outline because the rim is a darker shade of it. The widget's
// text colour is taken only if its channels sum to less than 600: a grey of 190 (570) is used, one
// of 200 (600) is not.
InputLook DefaultInputLook(const engine::Widget& w) {
  InputLook l;
  l.radius = std::min(w.rect.h * 0.3f, 14.f);
  if (w.color.a > 0) l.fill = ToRgba(w.color);
  l.outline = {Darker(l.fill, 0.35f), 2};
  l.focusOutline = {Rgba{0.18f, 0.52f, 0.92f, 1}, 3};
  // The scene's text colour when it reads on the light box, else the dark default.
  if (w.textColor.a > 0 && w.textColor.r + w.textColor.g + w.textColor.b < 600) l.text = ToRgba(w.textColor);
  return l;
}

InputLook InputLookOf(const WidgetLookKeys& keys, const engine::Widget& w) {
  InputLook l = DefaultInputLook(w);
  l.radius = keys.radius.value_or(l.radius);
  l.outline = OutlineOf(keys, l.outline);
  // Only the colour can be changed; the width of the focus rim stays at the default, even when
  // "outline" is false.
  if (keys.focusOutline) l.focusOutline.color = *keys.focusOutline;
  l.bold = keys.bold.value_or(l.bold);
  return l;
}

TextLook DefaultTextLook(const engine::Widget& w) {
  TextLook l;
  l.bold = true;
  // A weighted brightness on the 0 to 255 scale, with green counting most. Pure green gives about
  // 150 and gets a shadow, pure red about 77 and does not.
  float lum = 0.3f * w.textColor.r + 0.59f * w.textColor.g + 0.11f * w.textColor.b;
  l.shadow = lum > 140;
  return l;
}

TextLook TextLookOf(const WidgetLookKeys& keys, const engine::Widget& w) {
  TextLook l = DefaultTextLook(w);
  l.bold = keys.bold.value_or(l.bold);
  l.shadow = keys.shadow.value_or(l.shadow);
  return l;
}

// --- the scene's camera and background ---

namespace {

// Runs one setting's reader; a malformed one is reported and keeps its default.
template <class F>
void ReadSetting(const char* name, std::vector<std::string>& problems, F&& read) {
  // Catching std::exception also covers the JSON library's own errors. Nothing is rolled back, so
  // a reader that must be all or nothing should fill a local value and assign it as its last step,
  // as the camera's does.
  try {
    read();
  } catch (const std::exception& e) {
    problems.push_back(std::string("scene setting \"") + name + "\": " + e.what());
  }
}

CloudLayerSpec ParseClouds(const json& j) {
  CloudLayerSpec c;
  if (auto col = OptColor(j, "color")) c.color = *col;
  c.count = static_cast<int>(Num(j, "count", static_cast<float>(c.count)));
  c.top = Num(j, "top", c.top);
  c.bottom = Num(j, "bottom", c.bottom);
  c.size = Num(j, "size", c.size);
  c.drift = Num(j, "drift", c.drift);
  c.opacity = Num(j, "opacity", c.opacity);
  c.seed = static_cast<uint32_t>(Num(j, "seed", static_cast<float>(c.seed)));
  return c;
}

HillLayerSpec ParseHills(const json& j) {
  HillLayerSpec h;
  // The main colour comes first because the three below default to darker shades of it.
  if (auto col = OptColor(j, "color")) h.color = *col;
  h.color2 = OptColor(j, "color2").value_or(Darker(h.color, 0.18f));
  h.outline = OptColor(j, "outline").value_or(Darker(h.color, 0.28f));
  h.treeColor = OptColor(j, "treeColor").value_or(Darker(h.color, 0.12f));
  h.height = Num(j, "height", h.height);
  h.amplitude = Num(j, "amplitude", h.amplitude);
  // At least one wave is kept, so 0 and negative values become 1.
  h.waves = std::max(1, static_cast<int>(Num(j, "waves", static_cast<float>(h.waves))));
  h.seed = static_cast<uint32_t>(Num(j, "seed", static_cast<float>(h.seed)));
  h.trees = static_cast<int>(Num(j, "trees", 0));
  return h;
}

}  // namespace

// Each setting has its own reader, so a mistake in one adds a line to problems and leaves the
// others intact.
SceneLook ParseSceneLook(const json& settings, std::vector<std::string>& problems) {
  SceneLook s;
  if (settings.contains("camera")) {
    ReadSetting("camera", problems, [&] {
      const json& cam = settings["camera"];
      if (!cam.is_object()) throw std::invalid_argument("must be an object");
      CameraSpec c;
      if (cam.contains("follow")) {
        if (!cam["follow"].is_string()) throw std::invalid_argument("\"follow\" must be an object path");
        c.follow = cam["follow"].get<std::string>();
      }
      c.offset = Vec(cam, "offset", c.offset);
      c.position = Vec(cam, "position", c.position);
      if (auto fy = OptBool(cam, "followY")) c.followY = *fy;
      // Keeps the visible height positive: 0 becomes half a unit.
      c.unitsPerScreenHeight = std::max(0.5f, Num(cam, "unitsPerScreenHeight", c.unitsPerScreenHeight));
      s.camera = c;
    });
  }
  if (settings.contains("clearColor"))
    ReadSetting("clearColor", problems, [&] { s.clearColor = ParseRgba(settings["clearColor"]); });
  if (settings.contains("background") && settings["background"].is_object()) {
    const json& bg = settings["background"];
    BackgroundSpec b;
    // The key is the text of the entire block, so a change to any part of it, layers included,
    // gives a new key.
    b.key = bg.dump();
    // Sky, sun and each layer are read separately, so a bad sun costs neither the sky nor the
    // hills. An empty background object still counts and gets the default sky.
    ReadSetting("background", problems, [&] {
      if (!bg.contains("sky")) return;
      const json& sky = bg["sky"];
      if (!sky.is_array() || sky.size() != 2) throw std::invalid_argument("\"sky\" must be [top, bottom] colours");
      b.skyTop = ParseRgba(sky[0]);
      b.skyBottom = ParseRgba(sky[1]);
    });
    if (bg.contains("sun"))
      ReadSetting("background", problems, [&] {
        const json& sun = bg["sun"];
        if (!sun.is_object()) throw std::invalid_argument("\"sun\" must be an object");
        SunSpec sp;
        if (auto col = OptColor(sun, "color")) sp.color = *col;
        sp.at = Vec(sun, "at", sp.at);
        sp.radius = Num(sun, "radius", sp.radius);
        b.sun = sp;
      });
    if (bg.contains("layers") && bg["layers"].is_array()) {
      int index = 0;
      for (const json& layer : bg["layers"]) {
        // Counted before the skip below, so the number is the entry's place in the list. It goes
        // into the key, which keeps two identical layers apart.
        ++index;
        if (!layer.is_object()) continue;
        ReadSetting("background", problems, [&] {
          BackgroundLayerSpec l;
          std::string kind =
              layer.contains("kind") && layer["kind"].is_string() ? layer["kind"].get<std::string>() : "hills";
          if (kind != "hills" && kind != "clouds") throw std::invalid_argument("unknown layer kind \"" + kind + "\"");
          l.kind = kind == "clouds" ? BackgroundLayerKind::Clouds : BackgroundLayerKind::Hills;
          l.parallax = Num(layer, "parallax", l.parallax);
          l.key = "bg|" + std::to_string(index) + "|" + layer.dump();
          if (l.kind == BackgroundLayerKind::Clouds)
            l.clouds = ParseClouds(layer);
          else
            l.hills = ParseHills(layer);
          // Comes last in the reader, so a layer that throws is left out as a whole instead of
          // being added half read.
          b.layers.push_back(std::move(l));
        });
      }
    }
    s.background = std::move(b);
  }
  return s;
}

}  // namespace desktop
