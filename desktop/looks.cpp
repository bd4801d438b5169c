#include "desktop/looks.h"

#include <cmath>
#include <stdexcept>

#include "desktop/pictures.h"

namespace desktop {

using nlohmann::json;

namespace {

float Num(const json& j, const char* key, float def) {
  if (!j.contains(key)) return def;
  if (!j[key].is_number()) throw std::invalid_argument(std::string("\"") + key + "\" must be a number");
  return j[key].get<float>();
}

engine::Vec2 Vec(const json& j, const char* key, engine::Vec2 def) {
  if (!j.contains(key)) return def;
  const json& v = j[key];
  if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
    throw std::invalid_argument(std::string("\"") + key + "\" must be [x, y]");
  return {v[0].get<float>(), v[1].get<float>()};
}

std::pair<float, float> Pair(const json& j, const char* key, std::pair<float, float> def) {
  if (!j.contains(key)) return def;
  engine::Vec2 v = Vec(j, key, {def.first, def.second});
  return {v.x, v.y};
}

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
  for (PartSpec p : pic) {
    p.offset = {host.offset.x + p.offset.x * host.size.x, host.offset.y + p.offset.y * host.size.y};
    p.size = {p.size.x * host.size.x, p.size.y * host.size.y};
    p.opacity *= host.opacity;
    if (host.outline && host.outline->a == 0) p.outline = host.outline;
    out.push_back(std::move(p));
  }
}

}  // namespace

Rgba ParseRgba(const json& j) {
  if (j.is_string()) {
    std::string s = j.get<std::string>();
    if ((s.size() == 7 || s.size() == 9) && s[0] == '#') {
      try {
        auto hex = [&](size_t i) { return std::stoi(s.substr(i, 2), nullptr, 16) / 255.f; };
        return {hex(1), hex(3), hex(5), s.size() == 9 ? hex(7) : 1.f};
      } catch (const std::exception&) {
      }
    }
  } else if (j.is_array() && (j.size() == 3 || j.size() == 4)) {
    bool ok = true;
    for (auto& e : j) ok = ok && e.is_number();
    if (ok) return {j[0].get<float>() / 255, j[1].get<float>() / 255, j[2].get<float>() / 255, j.size() == 4 ? j[3].get<float>() / 255 : 1.f};
  }
  throw std::invalid_argument("expected a colour \"#rrggbb\" or [r, g, b], got " + j.dump());
}

PartSpec ParsePart(const json& j, engine::Vec2 defaultSize) {
  PartSpec p;
  p.size = Vec(j, "size", defaultSize);
  p.offset = Vec(j, "offset", {0, 0});
  if (j.contains("picture")) {
    if (!j["picture"].is_string()) throw std::invalid_argument("\"picture\" must be a name");
    p.picture = j["picture"].get<std::string>();
  }
  std::string shape = j.contains("shape") ? j["shape"].get<std::string>() : (p.picture.empty() ? "rect" : "none");
  p.kind = KindOf(shape, p.none);
  p.radius = Num(j, "radius", shape == "roundrect" ? 0.25f : 0.f);
  p.rotation = Num(j, "rotation", 0);
  p.thickness = Num(j, "thickness", shape == "capsule" ? 0.15f : 0.2f);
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
    p.points = {{0, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}};
  } else if (shape == "capsule") {
    p.points = {{-0.5f, 0}, {0.5f, 0}};
  }
  if ((shape == "polygon" && p.points.size() < 3) || (shape == "capsule" && p.points.size() != 2))
    throw std::invalid_argument("\"points\" has too few corners for a " + shape);
  if (j.contains("color")) p.color = ParseRgba(j["color"]);
  p.shade = Num(j, "shade", 0.22f);
  if (j.contains("color2")) {
    p.color2 = ParseRgba(j["color2"]);
    p.gradient = true;
  } else if (p.shade > 0) {
    p.color2 = Darker(p.color, p.shade);
    p.color = Lighter(p.color, p.shade * 0.35f);
    p.gradient = true;
  }
  if (j.contains("outline")) {
    if (j["outline"].is_boolean()) {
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
  return p;
}

CompiledLook::CompiledLook(const json& look, engine::Vec2 defaultSize) : base_(look), defaultSize_(defaultSize) {
  if (!look.is_object()) throw std::invalid_argument("a look must be an object");
  if (look.contains("byStatus")) {
    const json& bs = look["byStatus"];
    if (!bs.is_object()) throw std::invalid_argument("\"byStatus\" must map values to looks");
    for (auto& [k, v] : bs.items()) {
      int value = 0;
      try {
        size_t used = 0;
        value = std::stoi(k, &used);
        if (used != k.size()) throw std::invalid_argument("");
      } catch (const std::exception&) {
        throw std::invalid_argument("\"byStatus\" keys must be whole numbers, not \"" + k + "\"");
      }
      if (!v.is_object()) throw std::invalid_argument("\"byStatus\"." + k + " must be a look");
      byStatus_[value] = v;
    }
    base_.erase("byStatus");
  }
  if (look.contains("statusParam")) {
    statusParam_ = look["statusParam"].get<std::string>();
    base_.erase("statusParam");
  }
  Resolve(0, 0);  // malformed looks fail here, once
}

namespace {
// The state's block merged onto the base, without its frame list.
json StateBlock(const json& base, const std::map<int, json>& byStatus, int status, json& frames, float& fps) {
  json j = base;
  auto it = byStatus.find(status);
  if (it != byStatus.end()) {
    for (auto& [k, v] : it->second.items()) j[k] = v;  // a state's keys replace the base's whole
  }
  frames = j.contains("frames") ? j["frames"] : json::array();
  if (!frames.is_array()) throw std::invalid_argument("\"frames\" must be a list of looks");
  fps = Num(j, "fps", 8);
  j.erase("frames");
  j.erase("fps");
  return j;
}
}  // namespace

int CompiledLook::VariantKey(int status, double seconds) const {
  // Statuses without a block of their own (and negative ones) draw the base look.
  int st = status >= 0 && byStatus_.count(status) ? status : -1;
  bool hasFrames = base_.contains("frames") || (st >= 0 && byStatus_.at(st).contains("frames"));
  if (!hasFrames) return (st + 1) * 1000;
  json frames;
  float fps = 8;
  StateBlock(base_, byStatus_, st, frames, fps);
  int n = static_cast<int>(frames.size());
  int frame = n > 0 ? static_cast<int>(std::floor(std::max(seconds, 0.0) * fps)) % n : 0;
  return (st + 1) * 1000 + frame;
}

const LookSpec& CompiledLook::Resolve(int status, double seconds) {
  int key = VariantKey(status, seconds);
  auto it = resolved_.find(key);
  if (it != resolved_.end()) return it->second;
  int st = key / 1000 - 1, frame = key % 1000;
  json frames;
  float fps = 8;
  json j = StateBlock(base_, byStatus_, st, frames, fps);
  if (!frames.empty()) {
    const json& f = frames[static_cast<size_t>(frame) % frames.size()];
    if (!f.is_object()) throw std::invalid_argument("each of \"frames\" must be a look");
    for (auto& [k, v] : f.items()) j[k] = v;
  }
  return resolved_.emplace(key, Build(j)).first->second;
}

LookSpec CompiledLook::Build(const json& j) const {
  LookSpec s;
  s.layer = static_cast<int>(Num(j, "layer", 0));
  s.parallax = Num(j, "parallax", 1);
  s.size = Vec(j, "size", defaultSize_);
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
    s.effect.radius = Num(e, "radius", s.effect.radius);
    s.effect.count = static_cast<int>(Num(e, "count", static_cast<float>(s.effect.count)));
  }
  if (j.contains("burst")) {
    const json& b = j["burst"];
    if (!b.is_object()) throw std::invalid_argument("\"burst\" must be an object");
    BurstSpec burst;
    if (b.contains("color")) burst.color = ParseRgba(b["color"]);
    if (b.contains("color2")) burst.color2 = ParseRgba(b["color2"]);
    burst.duration = std::max(0.05f, Num(b, "duration", burst.duration));
    burst.count = static_cast<int>(Num(b, "count", static_cast<float>(burst.count)));
    burst.radius = Num(b, "radius", burst.radius);
    s.burst = burst;
  }

  // The main shape is the look itself (size and offset relative to the look's centre).
  json main = j;
  main.erase("offset");
  main.erase("size");
  bool hasMain = !(main.contains("shape") && main["shape"] == "none") &&
                 (main.contains("shape") || main.contains("color") || main.contains("picture"));
  auto addPart = [&](const PartSpec& p) {
    if (!p.picture.empty()) {
      if (!p.none) {
        PartSpec under = p;
        under.picture.clear();
        s.parts.push_back(under);
      }
      if (const auto* pic = ProceduralPicture(p.picture)) {
        ExpandPicture(p, *pic, s.parts);
        return;
      }
      PartSpec png = p;  // drawn from assets/pictures/NAME.png by the painter
      png.none = true;
      s.parts.push_back(png);
      return;
    }
    if (!p.none) s.parts.push_back(p);
  };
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
    if (p.rotation != 0) hx = hy = std::sqrt(hx * hx + hy * hy);
    if (p.kind == ShapeKind::Polygon || p.kind == ShapeKind::Capsule)
      for (auto& q : p.points) {
        hx = std::max(hx, std::abs(q.x) * p.size.x + p.thickness * std::min(p.size.x, p.size.y));
        hy = std::max(hy, std::abs(q.y) * p.size.y + p.thickness * std::min(p.size.x, p.size.y));
      }
    float l = p.offset.x - hx, r = p.offset.x + hx, b = p.offset.y - hy, t = p.offset.y + hy;
    if (p.grass) t += p.grassHeight * 0.3f;
    if (first) {
      s.minX = l, s.maxX = r, s.minY = b, s.maxY = t;
      first = false;
    } else {
      s.minX = std::min(s.minX, l), s.maxX = std::max(s.maxX, r);
      s.minY = std::min(s.minY, b), s.maxY = std::max(s.maxY, t);
    }
  }
  s.tileable = s.parts.size() == 1 && s.parts[0].kind == ShapeKind::Rect && s.parts[0].rotation == 0 &&
               s.parts[0].picture.empty() && s.angle == 0 && s.spin == 0 && s.pulseAmt == 0;
  return s;
}

}  // namespace desktop
