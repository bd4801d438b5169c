// The game in a browser page. The page (index.html, page.js) gives the canvas, mounts the
// save folder from IndexedDB before main runs, and passes pointer, key and visibility events
// in through the tf_* functions below; main sets the world up with the page's renderer,
// sound and input and hands each frame to the browser's animation loop. No threads.
// Watching the best run plays it in the same canvas: the game's world is put away (its saves
// are all on disk already), the recording plays in a world of its own over a scratch folder,
// and the game comes back from its saves once the replay is over or skipped.
#include <emscripten.h>

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
#include "frontend/replay_screen.h"
#include "gameplay/character.h"
#include "gameplay/replay.h"
#include "gameplay/tutorial.h"
#include "meta/charts.h"
#include "meta/tournaments.h"
#include "online/account_client.h"
#include "online/backend_client.h"
#include "platform/replay_viewer.h"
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

constexpr const char* kReplayFolder = "/tmp/replay-data";

// One world with the page's renderer, input and sound.
struct Screen {
  std::unique_ptr<engine::World> world = std::make_unique<engine::World>();
  web::CanvasRenderer* renderer = nullptr;
  desktop::DesktopInput* input = nullptr;
  web::WebAudio* audio = nullptr;
  // A replay brings its own input: the page's then only leaves it.
  std::unique_ptr<desktop::DesktopInput> leaveInput;
};

struct Replay {
  Screen screen;
  std::unique_ptr<gameplay::Playback> playback;
  frontend::ReplayScreen shown;
  bool leave = false;
};

struct Page {
  Screen game;
  std::unique_ptr<Replay> replay;
  std::string replayAsked;  // the recording to play from the next frame on
  double last = 0;
  bool fieldFocused = false;
  long frames = 0;
  double frameMsTotal = 0, drawMsTotal = 0;

  Screen& now() { return replay ? replay->screen : game; }
  engine::World& world() { return *now().world; }
};
Page* g_page = nullptr;

void Equip(Screen& s, bool ownInput, bool soundUnlocked) {
  auto renderer = std::make_unique<web::CanvasRenderer>();
  s.renderer = renderer.get();
  web::CanvasRenderer* r = renderer.get();
  auto input = std::make_unique<desktop::DesktopInput>([r] { return r->viewport(); });
  s.input = input.get();
  auto audio = std::make_unique<web::WebAudio>();
  s.audio = audio.get();
  if (soundUnlocked) audio->Unlock();
  s.world->SetRenderer(std::move(renderer));
  if (ownInput)
    s.world->SetInput(std::move(input));
  else
    s.leaveInput = std::move(input);
  s.world->SetAudio(std::move(audio));
}

void StartGame(bool soundUnlocked) {
  g_page->game = Screen{};
  gameplay::RunRecorder::Attach(*g_page->game.world);
  Equip(g_page->game, true, soundUnlocked);
  g_page->game.world->LoadSceneNow("Start");
}

void StartReplay(const std::string& file) {
  Page& p = *g_page;
  gameplay::RunRecording rec;
  try {
    rec = gameplay::LoadRecording(file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tumblefern: the best run cannot be played: %s\n", e.what());
    return;
  }
  core::Language language = core::Language::English;
  if (auto* records = core::GeneralManager::instance.get()) language = records->data.Language;
  bool unlocked = p.game.audio->unlocked();
  // Every save is on disk by now; the game's world goes, and nothing the replay does (a
  // revival saves the records) reaches the player's folder.
  p.game = Screen{};
  p.game.world.reset();
  std::error_code ec;
  std::filesystem::remove_all(kReplayFolder, ec);
  std::filesystem::create_directories(kReplayFolder, ec);
  engine::Paths::Override(kReplayFolder);
  core::SetSavedHook(nullptr);
  p.replay = std::make_unique<Replay>();
  Replay& r = *p.replay;
  Equip(r.screen, false, unlocked);
  r.screen.leaveInput->onLeave = [&r] { r.leave = true; };
  r.playback = std::make_unique<gameplay::Playback>(*r.screen.world, std::move(rec));
  // Panels translate themselves when first shown, so all but the first frame's texts follow.
  if (auto* records = core::GeneralManager::instance.get()) records->data.Language = language;
  r.shown.Show(*r.screen.world);
}

void EndReplay() {
  Page& p = *g_page;
  bool unlocked = p.replay->screen.audio->unlocked();
  p.replay->playback.reset();
  p.replay.reset();
  std::error_code ec;
  std::filesystem::remove_all(kReplayFolder, ec);
  engine::Paths::Override(kSaveFolder);
  core::SetSavedHook([] { tf_flush_saves(); });
  // The game comes back from its saves, to Home as the player left it.
  StartGame(unlocked);
}

// Asked from inside the game's frame: the worlds change between frames.
class PageReplayViewer : public platform::ReplayViewer {
 public:
  void Watch(const std::string& file) override {
    if (g_page && !g_page->replay) g_page->replayAsked = file;
  }
};

void Frame() {
  Page& p = *g_page;
  double now = emscripten_get_now();
  double dt = std::fmin(std::fmax((now - p.last) / 1000.0, 0.0), kMaxFrameSeconds);
  p.last = now;
  // Whole microseconds, so that a recording of the run keeps each frame's length exactly.
  dt = std::round(dt * 1e6) / 1e6;
  web::DeliverBrowserAnswers();
  if (!p.replayAsked.empty()) {
    std::string file;
    file.swap(p.replayAsked);
    StartReplay(file);
  }
  if (p.replay) {
    Replay& r = *p.replay;
    if (r.leave || !r.shown.Step(*r.screen.world, *r.playback)) EndReplay();
  } else {
    p.world().Frame(dt > 0 ? dt : 1.0 / 60);
  }
  bool focused = p.world().focused() != nullptr;
  if (focused != p.fieldFocused) tf_text_field(focused ? 1 : 0);
  p.fieldFocused = focused;
  ++p.frames;
  p.frameMsTotal += emscripten_get_now() - now;
  p.drawMsTotal += p.now().renderer->lastFrameMs();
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
  g_page->now().input->HandleEvent(g_page->world(), FingerEvent(kTypes[kind], id, x, y));
}

// Whether an input field is under a point (shares of the canvas): the page then focuses its
// text field inside the same tap, which is what lets a phone open its keyboard.
EMSCRIPTEN_KEEPALIVE int tf_input_at(float x, float y) {
  if (!g_page) return 0;
  desktop::Viewport v = g_page->now().renderer->viewport();
  engine::Widget* w = desktop::Painter::ButtonAt(
      g_page->world(), v.ToReference(x * static_cast<float>(v.outputW), y * static_cast<float>(v.outputH)));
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
  g_page->now().input->HandleEvent(g_page->world(), e);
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
    g_page->now().input->HandleEvent(g_page->world(), e);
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
  g_page->now().input->HandleEvent(g_page->world(), e);
}

// The first tap: the audio context now runs.
EMSCRIPTEN_KEEPALIVE void tf_unlock_audio() {
  if (g_page) g_page->now().audio->Unlock();
}

// Figures for the page's tests: frames so far, mean frame and drawing time in ms, game time
// in seconds (it stands still while the game is paused).
EMSCRIPTEN_KEEPALIVE double tf_stat(int which) {
  if (!g_page) return -1;
  Page& p = *g_page;
  switch (which) {
    case 0: return static_cast<double>(p.frames);
    case 1: return p.frames ? p.frameMsTotal / static_cast<double>(p.frames) : 0;
    case 2: return p.frames ? p.drawMsTotal / static_cast<double>(p.frames) : 0;
    case 3: return p.world().time();
    default: return -1;
  }
}

// The scene shown now, for the page's tests.
EMSCRIPTEN_KEEPALIVE const char* tf_scene() {
  static std::string name;
  name = g_page ? g_page->world().activeScene() : "";
  if (g_page && g_page->replay) name = "Replay";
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
  engine::Object* o = g_page->world().Find(path);
  if (!o || !o->ActiveInHierarchy() || !o->widget()) return out.c_str();
  engine::Rect r = o->widget()->ScreenRect();
  if (desktop::Painter::MirrorsLayout(g_page->world())) r.x = static_cast<float>(desktop::kReferenceWidth) - r.x - r.w;
  desktop::Viewport v = g_page->now().renderer->viewport();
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

    platform::SetReplayViewer(std::make_shared<PageReplayViewer>());

    g_page = new Page();
    StartGame(false);
    g_page->last = emscripten_get_now();
    // The browser's animation frames pace the game: no frame runs while the tab is hidden.
    emscripten_set_main_loop(Frame, 0, 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tumblefern: %s\n", e.what());
    return 1;
  }
  return 0;
}
