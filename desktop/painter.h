// Draws a world through an SDL renderer: the background of the scene settings, every
// active object with a look (through a camera that follows the character), the visual
// effects, and the interface widgets at the reference resolution, scaled and letterboxed.
// The window and the offscreen renderer share it, so a screenshot shows what the window
// would.
//
// The painter's files, one job each: painter.cpp the frame (its order, the scene's look, the
// sprite and text caches); camera.cpp where the reference screen and the world land on the
// output; painter_background.cpp the sky, clouds and hills; painter_world.cpp world objects,
// long tiled ground and effects; painter_pits.cpp the pits beside pieces of ground;
// painter_widgets.cpp the interface widgets; hit_testing.cpp which widget a point lands on.
// painting.h holds what they share (looks painted onto canvases).
//
// Scene settings it reads:
//   "camera": {"follow": "Player", "offset": [4, 2.5], "unitsPerScreenHeight": 10,
//              "followY": false, "position": [0, 0]}
//     follow: the path (or name) of the object the camera follows; offset: where the camera
//     centre sits relative to it; followY: follow it up and down too (else the camera's
//     height is offset y); position: the camera centre when nothing is followed.
//   "background": {"sky": ["#top", "#bottom"], "sun": {"color": ..., "at": [fx, fy],
//                  "radius": px}, "layers": [{"kind": "hills" | "clouds", ...}]}
//     hills: "parallax", "color", "color2", "outline", "height" (share of the view from the
//     bottom), "amplitude" (share of the view), "waves", "seed", "trees" (how many), "treeColor";
//     clouds: "parallax", "color", "count", "top", "bottom" (shares of the view), "size"
//     (reference pixels), "opacity", "drift" (units per second).
//   "clearColor": "#rrggbb" for scenes without a background.
#pragma once

#include <SDL.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/camera.h"
#include "desktop/draw_list.h"
#include "desktop/looks.h"
#include "desktop/text.h"
#include "engine/backends.h"
#include "engine/world.h"

namespace desktop {

// A texture piece of a sprite: the opaque middle of a big picture is copied without
// blending, which the software renderer does much faster.
struct SpritePiece {
  SDL_Texture* texture = nullptr;
  SDL_Rect src{};
  int dx = 0, dy = 0;
};

struct Sprite {
  SDL_Texture* whole = nullptr;     // the whole picture, blended
  SDL_Texture* core = nullptr;      // its opaque middle, if worth splitting
  std::vector<SpritePiece> pieces;  // whole picture as blended rims plus the core
  int w = 0, h = 0;
  float anchorX = 0, anchorY = 0;  // pixel of the look's centre (or the rect's top left)
  uint64_t lastUsed = 0;
};

class Painter {
 public:
  Painter(SDL_Renderer* renderer, TextEngine& text);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  // Draws one frame into the renderer's current target, `outputW` x `outputH` pixels. Only
  // what changed since the last frame is drawn again, so the target must still hold that
  // frame (else call Invalidate first). Returns whether any pixel may have changed: when
  // not, there is nothing new to show.
  bool Draw(engine::World& world, int outputW, int outputH);
  // The target lost the last frame: the next one is drawn whole.
  void Invalidate() { list_.Invalidate(); }
  // What the last frame drew.
  const DrawList::Stats& lastFrame() const { return list_.stats(); }
  const Viewport& viewport() const { return view_; }
  // The camera of the last frame: where world points were drawn.
  const Camera& camera() const { return camera_; }
  // The world position at the centre of the view in the last frame.
  engine::Vec2 cameraCentre() const { return camera_.centre(); }
  // Pixels per world unit in the last frame.
  float pixelsPerUnit() const { return camera_.ppu(); }

  // The widget under a reference point, topmost first: the button or input field a click
  // lands on.
  static engine::Widget* ButtonAt(engine::World& world, engine::Vec2 reference);
  // The same for a point of the scene's own layout, before any mirroring (focus.h).
  static engine::Widget* ButtonAtLayout(engine::World& world, engine::Vec2 layout);
  // The layout is drawn mirrored: a right-to-left interface in a scene that asks for it.
  static bool MirrorsLayout(const engine::World& world);

  TextEngine& text() { return text_; }

 private:
  struct ObjectState;
  struct Drawable;
  // The scene's camera and background, compiled again when the settings change.
  const SceneLook& SceneLookOf(engine::World& world);
  ObjectState& StateOf(engine::Object& o, engine::World& world);

  // The background, one function per layer kind, back to front.
  void DrawBackground(engine::World& world);
  void DrawSky(const BackgroundSpec& bg);
  void DrawClouds(const BackgroundLayerSpec& layer, double time);
  void DrawHills(const BackgroundLayerSpec& layer);

  void DrawWorldObject(const Drawable& d, engine::World& world);
  // A pit beside a piece of ground (a look with "pit"): its opening in world units.
  struct PitOpening {
    float x0 = 0, x1 = 0, top = 0, bottom = 0;  // the inside
    float grass = 0;                            // the piece's grass band, world units
    float parallax = 1;
    const PitLook* pit = nullptr;
    bool wallOnLeft = false;  // the piece is on the left of the pit (the pit is its right side)
    bool inside = true;       // false where the piece on the other side paints the inside
  };
  // The pits beside the pieces of ground among drawables [from, to), one layer.
  std::vector<PitOpening> PitsAmong(const std::vector<Drawable>& drawables, size_t from, size_t to);
  void DrawPitInside(const PitOpening& pit);
  void DrawPitWall(const PitOpening& pit);
  SDL_Rect PitRect(const PitOpening& pit, float x0, float x1, float top) const;
  void DrawTiled(const LookSpec& style, const CompiledLook& look, int variant, SDL_Rect screen, Uint8 alpha);
  void DrawEffect(const std::string& kind, const LookSpec& style, float cx, float cy, double t);
  void DrawBurst(const BurstSpec& b, float cx, float cy, double age, uintptr_t seed);

  // Widgets: DrawWidget picks the function of the widget's kind.
  void DrawWidget(engine::Object& o, engine::Widget& w, engine::World& world);
  void DrawPanel(const engine::Widget& w, const WidgetLookKeys& keys, SDL_Rect r);
  void DrawImage(const engine::Widget& w, const WidgetLookKeys& keys, SDL_Rect r);
  void DrawSlider(const engine::Widget& w, const WidgetLookKeys& keys, SDL_Rect r);
  void DrawButton(const engine::Widget& w, const WidgetLookKeys& keys, SDL_Rect r);
  // A button's keyboard focus, pointer hover and press (focus.h).
  struct ButtonState {
    bool focused = false, hovered = false, pressed = false;
  };
  static ButtonState StateOfButton(const engine::Widget& w);
  void DrawFocusRing(SDL_Rect r, float radius);
  // A sprite drawn mirrored left to right, for pictures that point along the reading line.
  void DrawFlipped(const Sprite& s, int x, int y, Uint8 alpha, SDL_Color tint = {255, 255, 255, 255});
  static bool PointsAlongTheLine(const std::string& picture);
  void DrawText(const engine::Widget& w, const TextLook& look, SDL_Rect r);
  // The widget's alignment as drawn: left and right trade places in a mirrored layout.
  const std::string& AlignOf(const engine::Widget& w) const;
  // An input field: its box, its text (or placeholder) on one line scrolled to keep the
  // caret in view, and the caret while it has the focus.
  void DrawInput(const engine::Widget& w, const WidgetLookKeys& keys, SDL_Rect r, bool focused);
  // A rounded box with a vertical gradient, an optional drop shadow and lip, baked once
  // per size and style; drawn with its top left at (box.x - 2, box.y - 2).
  Sprite& RoundBox(const char* tag, SDL_Rect box, Rgba fill, Rgba fill2, float radius, WidgetOutline outline,
                   float gloss, bool shadow, float lip);
  // A named picture (ours or a PNG) painted into a w x h box and wiped to `steps`/120 of a
  // turn; null when there is no such picture.
  Sprite* PictureSprite(const engine::Widget& w, int width, int height, int steps);
  // A picture named "file:PATH": the PNG file at PATH (a shared screenshot), fitted into the
  // box with its proportions kept; read again when the file changes.
  void DrawFilePicture(const engine::Widget& w, SDL_Rect r);

  void DrawSprite(const Sprite& s, int x, int y, Uint8 alpha = 255, SDL_Color tint = {255, 255, 255, 255});
  void DrawSpriteEx(const Sprite& s, float cx, float cy, float scale, float angleDeg, Uint8 alpha);
  Sprite& Bake(const std::string& key, const std::function<Canvas()>& paint, float anchorX, float anchorY);
  Sprite MakeSprite(const Canvas& c);
  void FreeSprite(Sprite& s);
  void DestroyTexture(SDL_Texture* t);
  void Evict();

  SDL_Renderer* renderer_;
  DrawList list_;  // this frame's drawing, carried out where it changed
  TextEngine& text_;
  Viewport view_;
  Camera camera_;
  uint64_t frame_ = 0;
  bool mirror_ = false;           // this frame's widgets are drawn mirrored
  nlohmann::json sceneSettings_;  // the settings scene_ was compiled from
  SceneLook scene_;
  bool sceneCompiled_ = false;

  std::unordered_map<const engine::Object*, std::unique_ptr<ObjectState>> objects_;
  std::map<std::string, std::unique_ptr<CompiledLook>> looks_;  // by the look's text
  std::unordered_map<std::string, Sprite> sprites_;
  struct TextEntry {
    SDL_Texture* texture = nullptr;
    int w = 0, h = 0;
    int caretX = 0;                      // input fields: where the caret stands, pixels from the line's start
    int selectFromX = 0, selectToX = 0;  // input fields: the selected text's span, the same way
    uint64_t lastUsed = 0;
  };
  std::unordered_map<std::string, TextEntry> texts_;
  struct FilePicture {
    std::string path;
    std::filesystem::file_time_type written{};
    SDL_Texture* texture = nullptr;
    int w = 0, h = 0;
  };
  FilePicture filePicture_;               // the one file picture last drawn
  std::map<std::string, bool> reported_;  // problems already written to stderr
  void ReportOnce(const std::string& what);
};

}  // namespace desktop
