/*
 * Draws user interface widgets. DrawWidget converts a widget's rectangle from reference units to
 * output pixels, mirrored if the layout is, and passes it to the method for its kind. Those
 * methods bake boxes and pictures into sprites, and text into textures, under string keys built
 * from what shapes the pixels, so an unchanged widget reuses them from frame to frame. Anything
 * new that alters baked pixels must therefore go into the key as well, while text colour and
 * placement are applied at each draw.
 */
#include "desktop/painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "desktop/focus.h"
#include "desktop/painting.h"
#include "desktop/pictures.h"
#include "engine/device.h"
#include "engine/text_input.h"
#include "engine/widgets.h"

namespace desktop {

using engine::Object;
using engine::Widget;
using engine::WidgetKind;
using namespace painting;

namespace {
// The keyboard focus ring around a button.
constexpr Rgba kFocusRing{1.f, 0.55f, 0.05f, 1};

// A widget's place in a mirrored layout: reflected about the screen's middle, which
// reflects every widget within its parent alike.
engine::Rect MirroredRect(engine::Rect r) {
  // Reflects in reference units, before any scaling, so a widget flush with the left edge ends up
  // flush with the right one and keeps its width.
  r.x = static_cast<float>(kReferenceWidth) - r.x - r.w;
  return r;
}
}  // namespace

// Swaps only left and right; any other alignment passes through. The result refers either to a
// static string or to the widget's own, so it must not be kept longer than the widget.
const std::string& Painter::AlignOf(const Widget& w) const {
  static const std::string kLeft = "left", kRight = "right";
  if (!mirror_) return w.align;
  if (w.align == kLeft) return kRight;
  if (w.align == kRight) return kLeft;
  return w.align;
}

void Painter::DrawWidget(Object& o, Widget& w, engine::World& world) {
  SDL_Rect r = view_.ToOutput(mirror_ ? MirroredRect(w.ScreenRect()) : w.ScreenRect());
  // The methods below size canvases from this rectangle, so an empty one stops here.
  if (r.w <= 0 || r.h <= 0) return;
  const WidgetLookKeys& keys = StateOf(o, world).widget;
  switch (w.kind) {
    case WidgetKind::Panel: DrawPanel(w, keys, r); break;
    case WidgetKind::Image: DrawImage(w, keys, r); break;
    case WidgetKind::Slider: DrawSlider(w, keys, r); break;
    case WidgetKind::Button: DrawButton(w, keys, r); break;
    case WidgetKind::Text: DrawText(w, TextLookOf(keys, w), r); break;
    case WidgetKind::Input: DrawInput(w, keys, r, world.focused() == &o); break;
  }
}

// Radius and lip come in output pixels, but the outline's width in reference units, which is
// scaled here. The picture has a margin of 2 pixels at the left and top, so callers draw it at x -
// 2, y - 2. Below the body there is room for the shadow and lip: at scale 1 with a shadow and a
// lip of 4, pad is 12 and the canvas is 14 higher than the box.
Sprite& Painter::RoundBox(const char* tag, SDL_Rect box, Rgba fill, Rgba fill2, float radius, WidgetOutline outline,
                          float gloss, bool shadow, float lip) {
  const float s = view_.scale;
  const float ow = outline.width * s;
  int pad = static_cast<int>(std::ceil((shadow ? 6 : 0) * s + lip)) + 2;
  char key[256];
  std::snprintf(key, sizeof key, "W%s|%dx%d|%s|%s|%.1f|%s|%.1f|%.2f|%d|%.1f", tag, box.w, box.h, Key(fill).c_str(),
                Key(fill2).c_str(), radius, Key(outline.color).c_str(), ow, gloss, shadow ? 1 : 0, lip);
  return Bake(
      key,
      [&] {
        Canvas c(box.w + 4, box.h + pad + 2);
        float cx = static_cast<float>(box.w + 4) / 2, cy = static_cast<float>(box.h) / 2 + 2;
        Shape sh;
        sh.kind = ShapeKind::Rect;
        sh.cx = cx;
        sh.cy = cy;
        sh.w = static_cast<float>(box.w);
        sh.h = static_cast<float>(box.h);
        sh.radius = radius;
        // Painted from back to front: shadow, lip, then the body, which covers all but the lower
        // rim of the other two.
        if (shadow) {
          Shape sd = sh;
          sd.cy += 5 * s;
          Style ss;
          ss.fill = {0, 0, 0, 0.22f};
          c.Paint(sd, ss);
        }
        if (lip > 0) {
          Shape ls = sh;
          ls.cy += lip;
          Style st;
          st.fill = Darker(fill2, 0.3f);
          st.outline = outline.color;
          st.outlineWidth = ow;
          c.Paint(ls, st);
        }
        Style st;
        st.fill = fill;
        st.fill2 = fill2;
        st.gradient = true;
        st.outline = outline.color;
        st.outlineWidth = ow;
        st.gloss = gloss;
        c.Paint(sh, st);
        return c;
      },
      2, 2);
}

// Looks for a procedural picture first and a PNG second; if there is neither, the name is reported
// and the result is null, so callers must check. Steps are 120ths of a full turn: 120 leaves the
// picture whole, 60 wipes it to half.
Sprite* Painter::PictureSprite(const Widget& w, int width, int height, int steps) {
  const auto* pic = ProceduralPicture(w.picture);
  const PngPicture* png = pic ? nullptr : LoadPngPicture(w.picture);
  if (!pic && !png) {
    ReportOnce("no picture called \"" + w.picture + "\" (widget '" + w.object().Path() + "')");
    return nullptr;
  }
  const float s = view_.scale;
  char key[200];
  std::snprintf(key, sizeof key, "Wpic|%s|%dx%d|%d", w.picture.c_str(), width, height, steps);
  return &Bake(
      key,
      [&] {
        Canvas c(width, height);
        float side = static_cast<float>(std::min(width, height));
        float cx = static_cast<float>(width) / 2, cy = static_cast<float>(height) / 2;
        if (pic) {
          for (const PartSpec& p : *pic) {
            PartSpec q = p;
            // Parts are given as fractions of the shorter side, so a picture keeps its proportions
            // in an oblong box. Their y grows upward, hence the minus when painting.
            q.offset = {p.offset.x * side, p.offset.y * side};
            q.size = {p.size.x * side, p.size.y * side};
            PaintPart(c, q, cx + q.offset.x, cy - q.offset.y, 1, s, 0, static_cast<float>(width));
          }
        } else {
          PaintPng(c, *png, cx, cy, static_cast<float>(width), static_cast<float>(height), 1);
        }
        if (steps < 120) c.Wipe(static_cast<float>(steps) / 120.f);
        return c;
      },
      0, 0);
}

void Painter::DrawPanel(const Widget& w, const WidgetLookKeys& keys, SDL_Rect r) {
  Rgba color = ToRgba(w.color);
  if (color.a <= 0) return;
  const PanelLook look = PanelLookOf(keys, w);
  bool full = w.rect.w >= kReferenceWidth && w.rect.h >= kReferenceHeight;
  // Only an opaque, square-cornered panel without an outline or a second colour of its own may
  // take this path, because the fill replaces what lies beneath and has no gradient.
  if (full && look.radius == 0 && look.outline.width == 0 && color.a >= 1 && !look.givenColor2) {
    // A whole-screen backdrop: a plain fill is much cheaper than a picture.
    list_.Fill(r, w.color.r, w.color.g, w.color.b, 255, SDL_BLENDMODE_NONE);
    return;
  }
  Sprite& sp = RoundBox("panel", r, Lighter(color, 0.04f), look.color2, look.radius * view_.scale, look.outline,
                        look.gloss, look.shadow, 0);
  DrawSprite(sp, r.x - 2, r.y - 2);
}

// Expects a picture name that starts with the file prefix, which DrawImage has checked. One file's
// texture is kept at a time; another path, or a new write time on the same path, replaces it.
void Painter::DrawFilePicture(const Widget& w, SDL_Rect r) {
  std::string path = w.picture.substr(std::strlen(kFilePicturePrefix));
  // With an error code the query does not throw when the file is missing; the read below then
  // reports the failure.
  std::error_code ec;
  auto written = std::filesystem::last_write_time(path, ec);
  FilePicture& fp = filePicture_;
  if (!fp.texture || fp.path != path || fp.written != written) {
    if (fp.texture) DestroyTexture(fp.texture);
    // Resetting the entry first leaves the texture null if reading fails, so nothing stale is
    // shown and the next draw tries again.
    fp = FilePicture{path, written};
    try {
      engine::Image img = engine::ReadPng(path);
      // The surface borrows the image's pixels, so the image has to live until the texture has
      // been made from them.
      SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormatFrom(img.rgb.data(), img.width, img.height, 24, img.width * 3,
                                                             SDL_PIXELFORMAT_RGB24);
      if (surf) {
        fp.texture = SDL_CreateTextureFromSurface(renderer_, surf);
        SDL_FreeSurface(surf);
      }
      fp.w = img.width;
      fp.h = img.height;
    } catch (const std::exception& e) {
      ReportOnce(e.what());
    }
    if (!fp.texture) return;
  }
  if (fp.w <= 0 || fp.h <= 0 || r.w <= 0 || r.h <= 0) return;
  // The smaller ratio fits the whole picture inside the box: 1600x900 in 400x400 gives 0.25, so
  // 400x225, placed 87 pixels down.
  float scale =
      std::min(static_cast<float>(r.w) / static_cast<float>(fp.w), static_cast<float>(r.h) / static_cast<float>(fp.h));
  SDL_Rect dst{0, 0, static_cast<int>(std::lround(static_cast<float>(fp.w) * scale)),
               static_cast<int>(std::lround(static_cast<float>(fp.h) * scale))};
  dst.x = r.x + (r.w - dst.w) / 2;
  dst.y = r.y + (r.h - dst.h) / 2;
  list_.Copy(fp.texture, nullptr, dst);
}

void Painter::DrawImage(const Widget& w, const WidgetLookKeys& keys, SDL_Rect r) {
  const ImageLook look = ImageLookOf(keys, w);
  float fill = w.radial ? std::clamp(w.fillAmount, 0.f, 1.f) : 1.f;
  // Rounding to 120 steps bounds the number of sprites a moving fill can bake. A fill of 0.5 gives
  // 60; one below 1/240 gives 0 and draws nothing. File pictures are drawn whole whatever the
  // fill.
  int steps = static_cast<int>(std::lround(fill * 120));
  if (steps == 0 && w.radial) return;
  if (w.picture.rfind(kFilePicturePrefix, 0) == 0) {
    DrawFilePicture(w, r);
    return;
  }
  if (!w.picture.empty()) {
    Sprite* sp = PictureSprite(w, r.w, r.h, steps);
    if (!sp) return;
    // The colour tints the picture when it is set (alpha above 0).
    SDL_Color tint{255, 255, 255, 255};
    Uint8 alpha = 255;
    if (w.color.a > 0) {
      tint = {w.color.r, w.color.g, w.color.b, 255};
      alpha = w.color.a;
    }
    DrawSprite(*sp, r.x, r.y, alpha, tint);
    return;
  }
  Rgba color = ToRgba(w.color);
  if (color.a <= 0) return;
  const float s = view_.scale;
  const float ow = look.outline.width * s;
  char key[200];
  std::snprintf(key, sizeof key, "Wimg|%d|%dx%d|%d|%s|%.2f|%.1f|%s|%.1f", static_cast<int>(look.shape), r.w, r.h, steps,
                Key(color).c_str(), look.thickness, look.radius, Key(look.outline.color).c_str(), ow);
  Sprite& sp = Bake(
      key,
      [&] {
        Canvas c(r.w, r.h);
        Shape sh;
        sh.kind = look.shape == ImageShape::Circle ? ShapeKind::Ellipse
                  : look.shape == ImageShape::Ring ? ShapeKind::Ring
                                                   : ShapeKind::Rect;
        sh.cx = static_cast<float>(r.w) / 2;
        sh.cy = static_cast<float>(r.h) / 2;
        // Leaves one pixel clear on each side, so the shape's edge does not touch the canvas
        // border.
        sh.w = static_cast<float>(r.w) - 2;
        sh.h = static_cast<float>(r.h) - 2;
        sh.radius = look.shape == ImageShape::RoundRect ? look.radius * s : 0;
        sh.thickness = look.thickness * std::min(sh.w, sh.h);
        Style st;
        st.fill = Lighter(color, 0.08f);
        st.fill2 = Darker(color, 0.12f);
        st.gradient = true;
        st.outline = look.outline.color;
        st.outlineWidth = ow;
        st.sweep = static_cast<float>(steps) / 120.f;
        c.Paint(sh, st);
        return c;
      },
      0, 0);
  DrawSprite(sp, r.x, r.y);
}

void Painter::DrawSlider(const Widget& w, const WidgetLookKeys& keys, SDL_Rect r) {
  const SliderLook look = SliderLookOf(keys, w);
  const float s = view_.scale;
  float range = w.maxValue - w.minValue;
  // Equal limits would divide by zero, so they count as an empty bar. With limits 0 and 10, a
  // value of 2.5 gives 0.25.
  float k = range != 0 ? std::clamp((w.value - w.minValue) / range, 0.f, 1.f) : 0.f;
  float radius = static_cast<float>(r.h) / 2;
  DrawSprite(RoundBox("track", r, look.track, look.track, radius, {}, 0, false, 0), r.x - 2, r.y - 2);
  int inset = std::max(2, r.h / 8);
  SDL_Rect fr{r.x + inset, r.y + inset, r.w - 2 * inset, r.h - 2 * inset};
  int fw = static_cast<int>(std::lround(static_cast<float>(fr.w) * k));
  if (fw > 0 && fr.h > 0) {
    // Baked at the bar's full width, whatever the value, so dragging the slider needs no new
    // sprite.
    Sprite& fs = RoundBox("fill", fr, Lighter(look.fill, 0.15f), Darker(look.fill, 0.12f), static_cast<float>(fr.h) / 2,
                          {}, 0.5f, false, 0);
    // The fill is the full bar cut at its value, with the bar's round end put back on.
    int capW = std::min(fw, fr.h / 2 + 2);
    SDL_Rect src{2, 0, fw - capW, fs.h};
    SDL_Rect dst{fr.x, fr.y - 2, fw - capW, fs.h};
    if (src.w > 0) list_.Copy(fs.whole, &src, dst);
    SDL_Rect csrc{2 + fr.w - capW, 0, capW, fs.h};
    SDL_Rect cdst{fr.x + fw - capW, fr.y - 2, capW, fs.h};
    list_.Copy(fs.whole, &csrc, cdst);
  }
  if (look.knob) {
    const Rgba knob = *look.knob;
    int d = r.h + static_cast<int>(8 * s);
    // Centred on the end of the fill, so at the lowest value the knob sits over the bar's left
    // end.
    SDL_Rect kr{fr.x + fw - d / 2, r.y + r.h / 2 - d / 2, d, d};
    Sprite& ks = RoundBox("knob", kr, Lighter(knob, 0.1f), Darker(knob, 0.15f), static_cast<float>(d) / 2,
                          {Darker(knob, 0.45f), 2}, 0.6f, false, 0);
    DrawSprite(ks, kr.x - 2, kr.y - 2);
  }
}

void Painter::DrawButton(const Widget& w, const WidgetLookKeys& keys, SDL_Rect r) {
  const ButtonLook look = ButtonLookOf(keys, w);
  const float s = view_.scale;
  const ButtonState state = StateOfButton(w);
  Rgba color = ToRgba(w.color);
  bool visible = color.a > 0;
  Uint8 alpha = w.interactable ? 255 : 140;
  // Held down, the body sinks onto its lip; under the pointer, it lights up.
  int sink = state.pressed && !look.flat ? static_cast<int>(3 * s) : 0;
  if (state.hovered) color = Lighter(color, 0.12f);
  if (state.pressed) color = Darker(color, 0.1f);
  if (visible) {
    // The lip shrinks by as much as the body sinks, so the button's bottom stays put. At scale 1
    // the body is 4 shorter than the button with a lip of 4; pressed, it moves down 3 and the lip
    // is 1. Flat buttons have neither.
    float lip = look.flat ? 0 : 4 * s - static_cast<float>(sink);
    SDL_Rect body{r.x, r.y + sink, r.w, r.h - static_cast<int>(4 * s) * (look.flat ? 0 : 1)};
    const ButtonBody shades = ButtonBodyOf(color);
    Sprite& sp = RoundBox("button", body, shades.top, shades.bottom, look.radius * s, look.outline, look.gloss,
                          look.shadow && !state.pressed, lip);
    DrawSprite(sp, r.x - 2, r.y - 2 + sink, alpha,
               w.interactable ? SDL_Color{255, 255, 255, 255} : SDL_Color{190, 190, 190, 255});
  }
  if (!w.picture.empty()) {
    // Without a visible body the picture is the whole button and takes all the room.
    int side =
        visible ? static_cast<int>(static_cast<float>(std::min(r.w, r.h)) * kButtonPictureShare) : std::min(r.w, r.h);
    // The body is shorter than the button by the lip's 4 units, so its centre lies 2 higher; the
    // picture follows that, and the sinking too.
    SDL_Rect pr{r.x + (r.w - side) / 2, r.y + (r.h - side) / 2 - (visible ? static_cast<int>(2 * s) : 0) + sink, side,
                side};
    if (Sprite* ps = PictureSprite(w, side, side, 120)) {
      // A symbol takes the ink that stands out on the body; other pictures keep their colours.
      SDL_Color ink{255, 255, 255, 255};
      if (visible && IsGlyph(w.picture)) {
        auto channel = [](float v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
        ink = {channel(look.glyph.r), channel(look.glyph.g), channel(look.glyph.b), 255};
      }
      if (mirror_ && PointsAlongTheLine(w.picture))
        DrawFlipped(*ps, pr.x, pr.y, alpha, ink);
      else
        DrawSprite(*ps, pr.x, pr.y, alpha, ink);
    }
  }
  if (!w.text.empty()) {
    SDL_Rect tr{r.x + static_cast<int>(8 * s), r.y + sink, r.w - static_cast<int>(16 * s),
                r.h - (visible ? static_cast<int>(4 * s) : 0)};
    DrawText(w, TextLookOf(keys, w), tr);
  }
  // Uses the button's own rectangle, not the sunken body, so the ring stays still during a press.
  if (state.focused) DrawFocusRing(r, look.radius * s);
}

// Pressed and hovered exclude each other, pressed winning, so DrawButton applies just one of the
// two shades. A button that is not interactable shows neither, but can still show focus.
Painter::ButtonState Painter::StateOfButton(const Widget& w) {
  const ButtonStates& states = CurrentButtonStates();
  const Object* self = &w.object();
  ButtonState state;
  state.focused = states.focused.get() == self;
  state.pressed = w.interactable && states.pressed.get() == self;
  state.hovered = w.interactable && !state.pressed && states.hovered.get() == self;
  return state;
}

void Painter::DrawFocusRing(SDL_Rect r, float radius) {
  // A warm ring just outside the button, thick enough to be seen on every panel colour.
  const float s = view_.scale;
  int gap = static_cast<int>(std::lround(6 * s));
  SDL_Rect ring{r.x - gap, r.y - gap, r.w + 2 * gap, r.h + 2 * gap};
  WidgetOutline outline{kFocusRing, 5};
  Sprite& sp =
      RoundBox("focus", ring, {0, 0, 0, 0}, {0, 0, 0, 0}, radius + static_cast<float>(gap), outline, 0, false, 0);
  DrawSprite(sp, ring.x - 2, ring.y - 2);
}

void Painter::DrawInput(const Widget& w, const WidgetLookKeys& keys, SDL_Rect box, bool focused) {
  const InputLook look = InputLookOf(keys, w);
  const float s = view_.scale;
  WidgetOutline rim = focused ? look.focusOutline : look.outline;
  Sprite& sp = RoundBox("input", box, look.fill, Darker(look.fill, 0.04f), look.radius * s, rim, 0, false, 0);
  DrawSprite(sp, box.x - 2, box.y - 2, w.interactable ? 255 : 150);

  const int pad = static_cast<int>(std::lround(look.padding * s));
  SDL_Rect r{box.x + pad, box.y, box.w - 2 * pad, box.h};
  if (r.w <= 0) return;
  int px = std::max(6, static_cast<int>(std::lround(w.fontSize * s)));
  std::string shown = engine::text_input::Shown(w);
  bool empty = shown.empty();
  const std::string& line = empty ? w.placeholder : shown;
  // The line's texture and the caret's place are kept like a label's, by what they show.
  const size_t caretAt = empty ? 0 : engine::text_input::ShownCaret(w);
  const auto [selectFrom, selectTo] = empty ? std::pair<size_t, size_t>{} : engine::text_input::ShownSelection(w);
  char meta[96];
  // The word after the separator keeps a field's entry apart from a label with the same text.
  // Caret and selection are in the key because their pixel positions are stored in the entry, so
  // moving the caret makes a new one.
  std::snprintf(meta, sizeof meta, "\x1finput|%d|%d|%zu|%zu|%zu|%d", px, look.bold ? 1 : 0, caretAt, selectFrom,
                selectTo, empty ? 1 : 0);
  std::string key = line + meta;
  auto it = texts_.find(key);
  if (it == texts_.end()) {
    TextEntry e;
    if (!line.empty()) {
      try {
        // Never shrunk like a label: the field scrolls instead.
        TextBlock block = text_.Layout(line, px, 0, look.bold);
        // A position in the line is found by laying out the text before it and taking that width.
        // The offsets are byte offsets into the shown string.
        if (!empty) e.caretX = text_.Layout(shown.substr(0, caretAt), px, 0, look.bold).width;
        if (selectFrom != selectTo) {
          e.selectFromX = text_.Layout(shown.substr(0, selectFrom), px, 0, look.bold).width;
          e.selectToX = text_.Layout(shown.substr(0, selectTo), px, 0, look.bold).width;
        }
        SDL_Surface* surf = text_.Render(block, px, "left", look.bold);
        e.texture = SDL_CreateTextureFromSurface(renderer_, surf);
        e.w = surf->w;
        e.h = surf->h;
        SDL_FreeSurface(surf);
      } catch (const std::exception& ex) {
        ReportOnce(std::string("input text cannot be drawn: ") + ex.what());
      }
    }
    // Stored even after a failure, without a texture, so a line that cannot be drawn is not laid
    // out again at every draw.
    it = texts_.emplace(key, e).first;
  }
  TextEntry& e = it->second;
  e.lastUsed = frame_;
  const int caretX = e.caretX;
  const int scroll = caretX > r.w ? caretX - r.w : 0;
  // The list may already be clipped, so that state is saved and put back at the end; a return
  // added between the two would leave later widgets clipped to this field.
  const bool hadClip = list_.clipped();
  const SDL_Rect oldClip = list_.clip();
  list_.SetClip(&r);
  auto channel = [](float v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
  const Uint8 cr = channel(look.text.r), cg = channel(look.text.g), cb = channel(look.text.b);
  const int lineH = std::max(4, static_cast<int>(static_cast<float>(px) * 1.15f));
  // Drawn before the line so that the letters stay on top of the marking.
  if (focused && e.selectToX > e.selectFromX) {
    SDL_Rect marked{r.x + e.selectFromX - scroll, r.y + (r.h - lineH) / 2, e.selectToX - e.selectFromX, lineH};
    list_.Fill(marked, channel(look.selection.r), channel(look.selection.g), channel(look.selection.b),
               channel(look.selection.a), SDL_BLENDMODE_BLEND);
  }
  if (e.texture) {
    SDL_SetTextureBlendMode(e.texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureColorMod(e.texture, cr, cg, cb);
    SDL_SetTextureAlphaMod(e.texture, channel(empty ? look.placeholderAlpha : 1));
    SDL_Rect dst{r.x - scroll, r.y + (r.h - e.h) / 2, e.w, e.h};
    list_.Copy(e.texture, nullptr, dst);
  }
  // Blinks by frame count: with 30 blink frames the caret shows in frames 0 to 29 and is hidden in
  // 30 to 59. The lower bound of 1 prevents a division by zero.
  if (focused && (frame_ / static_cast<uint64_t>(std::max(1, look.caretBlinkFrames))) % 2 == 0) {
    SDL_Rect caret{r.x + caretX - scroll, r.y + (r.h - lineH) / 2, std::max(2, static_cast<int>(2 * s)), lineH};
    list_.Fill(caret, cr, cg, cb, 230, SDL_BLENDMODE_BLEND);
  }
  list_.SetClip(hadClip ? &oldClip : nullptr);
}

void Painter::DrawText(const Widget& w, const TextLook& look, SDL_Rect r) {
  if (w.text.empty() || w.textColor.a == 0 || r.w <= 0 || r.h <= 0) return;
  const std::string& align = AlignOf(w);
  const bool bold = look.bold;
  int px = std::max(6, static_cast<int>(std::lround(w.fontSize * view_.scale)));
  char meta[96];
  // The box's size is in the key because wrapping and shrinking depend on it. The size in the key
  // is the one asked for, not the one the text ends up with.
  std::snprintf(meta, sizeof meta, "\x1f%d|%d|%d|%d|%s", px, r.w, r.h, bold ? 1 : 0, align.c_str());
  std::string key = w.text + meta;
  auto it = texts_.find(key);
  if (it == texts_.end()) {
    TextEntry e;
    try {
      // Shrink until the text fits its box (long translations, small buttons).
      int size = px;
      TextBlock block = text_.Layout(w.text, size, r.w, bold);
      // One line only has to fit across: Arabic and Chinese fonts have tall line boxes
      // that would shrink a line that fits well enough. Wrapped lines must fit down too.
      auto tooBig = [&](const TextBlock& b) {
        // Wrapped text may overrun the height by a quarter: a box 40 high accepts up to 50.
        return b.width > r.w || (b.lines.size() > 1 && static_cast<float>(b.height) > static_cast<float>(r.h) * 1.25f);
      };
      // Each round takes off about a tenth, rounded down: 24, 21, 18, 16 and so on. The size falls
      // every time and stops at 8, so the loop ends; text still too big at 8 is drawn as it is.
      while (size > 8 && tooBig(block)) {
        size = std::max(8, static_cast<int>(static_cast<float>(size) * 0.9f));
        block = text_.Layout(w.text, size, r.w, bold);
      }
      SDL_Surface* surf = text_.Render(block, size, align, bold);
      e.texture = SDL_CreateTextureFromSurface(renderer_, surf);
      e.w = surf->w;
      e.h = surf->h;
      SDL_FreeSurface(surf);
      if (e.texture) SDL_SetTextureBlendMode(e.texture, SDL_BLENDMODE_BLEND);
    } catch (const std::exception& ex) {
      ReportOnce(std::string("text cannot be drawn: ") + ex.what());
    }
    it = texts_.emplace(key, e).first;
  }
  TextEntry& e = it->second;
  e.lastUsed = frame_;
  if (!e.texture) return;
  // Render aligns the lines within the block; this places the block in the box. Any alignment
  // other than left or right is centred.
  int x = align == "left" ? r.x : align == "right" ? r.x + r.w - e.w : r.x + (r.w - e.w) / 2;
  int y = r.y + (r.h - e.h) / 2;
  if (look.shadow) {
    // The shadow is the label's own texture tinted black at 35 percent of the text's alpha, so the
    // tint has to be set again before the label itself is drawn.
    SDL_SetTextureColorMod(e.texture, 0, 0, 0);
    SDL_SetTextureAlphaMod(e.texture, static_cast<Uint8>(w.textColor.a * 0.35f));
    SDL_Rect sd{x, y + std::max(1, static_cast<int>(std::lround(2.5f * view_.scale))), e.w, e.h};
    list_.Copy(e.texture, nullptr, sd);
  }
  SDL_SetTextureColorMod(e.texture, w.textColor.r, w.textColor.g, w.textColor.b);
  SDL_SetTextureAlphaMod(e.texture, w.textColor.a);
  SDL_Rect dst{x, y, e.w, e.h};
  list_.Copy(e.texture, nullptr, dst);
}

void Painter::DrawFlipped(const Sprite& s, int x, int y, Uint8 alpha, SDL_Color tint) {
  SDL_SetTextureAlphaMod(s.whole, alpha);
  SDL_SetTextureColorMod(s.whole, tint.r, tint.g, tint.b);
  SDL_Rect dst{x, y, s.w, s.h};
  list_.CopyEx(s.whole, nullptr, dst, 0, SDL_FLIP_HORIZONTAL);
  // The sprite is reused by later draws, and DrawSlider, for one, copies a sprite without setting
  // tint or alpha, so both go back to neutral here.
  SDL_SetTextureAlphaMod(s.whole, 255);
  SDL_SetTextureColorMod(s.whole, 255, 255, 255);
}

// Matches one exact name; any other picture with a direction keeps it in a mirrored layout unless
// it is added here.
bool Painter::PointsAlongTheLine(const std::string& picture) {
  // An arrow that means "back" points the other way when the line reads right to left.
  return picture == "back";
}

}  // namespace desktop
