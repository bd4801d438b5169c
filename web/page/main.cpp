// The game in a browser page. The page (index.html, page.js) gives the canvas, mounts the
// save folder from IndexedDB before main runs, and passes pointer, key and visibility events
// in through the tf_* functions below; main sets the world up with the page's renderer,
// sound and input and hands each frame to the browser's animation loop. No threads.
#include <emscripten.h>

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/coordinator.h"
#include "core/save_store.h"
#include "desktop/input.h"
#include "desktop/painter.h"
#include "engine/device.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "engine/widgets.h"
#include "gameplay/character.h"
#include "gameplay/replay.h"
#include "gameplay/tutorial.h"
#include "meta/charts.h"
#include "meta/tournaments.h"
#include "online/account_client.h"
#include "online/backend_client.h"
#include "web/page/browser_services.h"
#include "web/page/canvas_renderer.h"
#include "web/page/web_audio.h"

// clang-format off
// The page's origin ("https://host:port"), where the backend answers too.
EM_JS(char*, tf_page_origin, (), { return allocateUTF8(location.origin); });
// Copies the save folder to IndexedDB (page.js keeps one copy at a time under way).
EM_JS(void, tf_flush_saves, (), { Module.tfFlushSaves(); });
// The hidden text field that brings up the phone's keyboard follows the game's focus.
EM_JS(void, tf_text_field, (int on), { Module.tfTextField(!!on); });
// clang-format on

namespace {

constexpr const char* kSaveFolder = "/save";
// The longest frame the game is told about: after a stall (a hidden tab) the world jumps at
// most this far.
constexpr double kMaxFrameSeconds = 0.1;

struct Page {
  engine::World world;
  web::CanvasRenderer* renderer = nullptr;
  desktop::DesktopInput* input = nullptr;
  web::WebAudio* audio = nullptr;
  double last = 0;
  bool fieldFocused = false;
  long frames = 0;
  double frameMsTotal = 0, drawMsTotal = 0;
};
Page* g_page = nullptr;

void Frame() {
  Page& p = *g_page;
  double now = emscripten_get_now();
  double dt = std::fmin(std::fmax((now - p.last) / 1000.0, 0.0), kMaxFrameSeconds);
  p.last = now;
  // Whole microseconds, so that a recording of the run keeps each frame's length exactly.
  dt = std::round(dt * 1e6) / 1e6;
  web::DeliverBrowserAnswers();
  p.world.Frame(dt > 0 ? dt : 1.0 / 60);
  bool focused = p.world.focused() != nullptr;
  if (focused != p.fieldFocused) tf_text_field(focused ? 1 : 0);
  p.fieldFocused = focused;
  ++p.frames;
  p.frameMsTotal += emscripten_get_now() - now;
  p.drawMsTotal += p.renderer->lastFrameMs();
}

SDL_Event FingerEvent(Uint32 type, int id, float x, float y) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.type = type;
  e.tfinger.fingerId = id;
  e.tfinger.x = x;
  e.tfinger.y = y;
  return e;
}

}  // namespace

extern "C" {

// A pointer event of the canvas: kind 0 down, 1 move, 2 up, 3 cancelled; x and y as shares
// of the canvas. Every pointer is a finger: the first one down is the tap.
EMSCRIPTEN_KEEPALIVE void tf_pointer(int kind, int id, float x, float y) {
  if (!g_page) return;
  static const Uint32 kTypes[] = {SDL_FINGERDOWN, SDL_FINGERMOTION, SDL_FINGERUP, SDL_FINGERUP};
  if (kind < 0 || kind > 3) return;
  g_page->input->HandleEvent(g_page->world, FingerEvent(kTypes[kind], id, x, y));
}

// Whether an input field is under a point (shares of the canvas): the page then focuses its
// text field inside the same tap, which is what lets a phone open its keyboard.
EMSCRIPTEN_KEEPALIVE int tf_input_at(float x, float y) {
  if (!g_page) return 0;
  desktop::Viewport v = g_page->renderer->viewport();
  engine::Widget* w = desktop::Painter::ButtonAt(
      g_page->world, v.ToReference(x * static_cast<float>(v.outputW), y * static_cast<float>(v.outputH)));
  return w && w->kind == engine::WidgetKind::Input ? 1 : 0;
}

// A key (SDL key code) went down or up; `down` 1 or 0.
EMSCRIPTEN_KEEPALIVE void tf_key(int sym, int down, int ctrl) {
  if (!g_page) return;
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.type = e.type;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = ctrl ? KMOD_LCTRL : KMOD_NONE;
  g_page->input->HandleEvent(g_page->world, e);
}

// Text typed into the page's text field (UTF-8).
EMSCRIPTEN_KEEPALIVE void tf_text(const char* utf8) {
  if (!g_page || !utf8) return;
  // The event carries at most 31 bytes: longer text goes in pieces, cut between characters.
  size_t n = std::strlen(utf8), at = 0;
  while (at < n) {
    size_t take = std::min<size_t>(n - at, SDL_TEXTINPUTEVENT_TEXT_SIZE - 1);
    while (take > 0 && at + take < n && (static_cast<unsigned char>(utf8[at + take]) & 0xC0) == 0x80) --take;
    if (take == 0) break;
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::memcpy(e.text.text, utf8 + at, take);
    g_page->input->HandleEvent(g_page->world, e);
    at += take;
  }
}

// The page lost the player's attention (a hidden tab, another window): the run pauses, as a
// window's focus loss pauses it.
EMSCRIPTEN_KEEPALIVE void tf_attention_lost() {
  if (!g_page) return;
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  g_page->input->HandleEvent(g_page->world, e);
}

// The first tap: the audio context now runs.
EMSCRIPTEN_KEEPALIVE void tf_unlock_audio() {
  if (g_page) g_page->audio->Unlock();
}

// Figures for the page's tests: frames so far, mean frame and drawing time in ms, game time
// in seconds (it stands still while the game is paused).
EMSCRIPTEN_KEEPALIVE double tf_stat(int which) {
  if (!g_page) return -1;
  const Page& p = *g_page;
  switch (which) {
    case 0: return static_cast<double>(p.frames);
    case 1: return p.frames ? p.frameMsTotal / static_cast<double>(p.frames) : 0;
    case 2: return p.frames ? p.drawMsTotal / static_cast<double>(p.frames) : 0;
    case 3: return p.world.time();
    default: return -1;
  }
}

// The scene shown now, for the page's tests.
EMSCRIPTEN_KEEPALIVE const char* tf_scene() {
  static std::string name;
  name = g_page ? g_page->world.activeScene() : "";
  return name.c_str();
}

// How far the tutorial run is, for the page's tests: 0 learning, 1 the jumps are learnt, 2 the
// character scores (the normal run has begun); -1 with no character.
EMSCRIPTEN_KEEPALIVE int tf_tutorial_state() {
  gameplay::Player* p = gameplay::Player::instance.get();
  if (!p) return -1;
  if (p->CanScore) return 2;
  return gameplay::TutorialManager::JumpsLearnt() ? 1 : 0;
}

// Where the active widget at an object path is on the canvas, as "x y w h" in shares of the
// canvas, and its text; "" when there is none (the page's tests press and read widgets).
EMSCRIPTEN_KEEPALIVE const char* tf_widget(const char* path) {
  static std::string out;
  out.clear();
  if (!g_page || !path) return out.c_str();
  engine::Object* o = g_page->world.Find(path);
  if (!o || !o->ActiveInHierarchy() || !o->widget()) return out.c_str();
  engine::Rect r = o->widget()->ScreenRect();
  if (desktop::Painter::MirrorsLayout(g_page->world)) r.x = static_cast<float>(desktop::kReferenceWidth) - r.x - r.w;
  desktop::Viewport v = g_page->renderer->viewport();
  float ox = static_cast<float>(v.x) + r.x * v.scale, oy = static_cast<float>(v.y) + r.y * v.scale;
  char box[128];
  std::snprintf(box, sizeof box, "%.5f %.5f %.5f %.5f ", ox / static_cast<float>(v.outputW),
                oy / static_cast<float>(v.outputH), r.w * v.scale / static_cast<float>(v.outputW),
                r.h * v.scale / static_cast<float>(v.outputH));
  out = box + o->widget()->text;
  return out.c_str();
}

}  // extern "C"

int main() {
  try {
    engine::Paths::OverrideAssets("/assets");
    engine::Paths::Override(kSaveFolder);
    // The backend is the page's own origin: the browser's TLS stands in for the pinning.
    char* origin = tf_page_origin();
    std::string base = origin;
    std::free(origin);
    nlohmann::json settings = engine::Settings();
    if (base.rfind("http", 0) == 0) {
      settings["BackendBaseUrl"] = base + "/api/";
      settings["ConnectivityProbeUrl"] = base + "/api/health";
    }
    settings["BackendCertificateFile"] = "";
    engine::OverrideSettings(settings);
    core::SetSavedHook([] { tf_flush_saves(); });

    online::InstallBackendServices();
    core::Services::SetAccounts(online::MakeServerAccountService());
    meta::InstallChartsService();
    meta::InstallTournamentUploads();
    web::InstallBrowserServices();

    g_page = new Page();
    gameplay::RunRecorder::Attach(g_page->world);
    auto renderer = std::make_unique<web::CanvasRenderer>();
    g_page->renderer = renderer.get();
    web::CanvasRenderer* r = renderer.get();
    auto input = std::make_unique<desktop::DesktopInput>([r] { return r->viewport(); });
    g_page->input = input.get();
    auto audio = std::make_unique<web::WebAudio>();
    g_page->audio = audio.get();
    g_page->world.SetRenderer(std::move(renderer));
    g_page->world.SetInput(std::move(input));
    g_page->world.SetAudio(std::move(audio));
    g_page->world.LoadSceneNow("Start");
    g_page->last = emscripten_get_now();
    // The browser's animation frames pace the game: no frame runs while the tab is hidden.
    emscripten_set_main_loop(Frame, 0, 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tumblefern: %s\n", e.what());
    return 1;
  }
  return 0;
}
