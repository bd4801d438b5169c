#include "desktop/window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "desktop/audio.h"
#include "desktop/input.h"
#include "desktop/renderers.h"

namespace desktop {

namespace {
// The longest frame the game is told about: after a stall the world jumps at most this far.
constexpr double kMaxFrameSeconds = 0.1;
constexpr int kDefaultFrameRate = 60;
// With vsync the wait stops this much short of the period, so a present is never missed.
constexpr double kVsyncMargin = 0.002;

// Frames per second of the display the window is on; 60 when it does not say.
int DisplayRate(SDL_Window* window) {
  SDL_DisplayMode mode;
  int display = SDL_GetWindowDisplayIndex(window);
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) return mode.refresh_rate;
  return kDefaultFrameRate;
}
}  // namespace

bool CanOpenWindow() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && *driver) return true;
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wl && *wl);
}

bool ShowMessageWindow(const std::string& title, const std::string& text) {
  // Works before (and without) SDL_Init; returns once the player has closed it.
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title.c_str(), text.c_str(), nullptr) == 0) return true;
  std::fprintf(stderr, "window: the message could not be shown: %s\n", SDL_GetError());
  return false;
}

int RunWindowed(engine::World& world, const RunOptions& options) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    throw std::runtime_error(std::string("window: no display: ") + SDL_GetError());
  struct VideoGuard {
    ~VideoGuard() { SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS); }
  } videoGuard;
  // Pads are optional: without the subsystem the game plays on mouse, touch and keys.
  bool pads = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  struct PadGuard {
    bool on;
    ~PadGuard() {
      if (on) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
  } padGuard{pads};

  int w = options.width, h = options.height;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
    float k = std::min({1.f, usable.w * 0.92f / static_cast<float>(w), usable.h * 0.9f / static_cast<float>(h)});
    w = static_cast<int>(static_cast<float>(w) * k);
    h = static_cast<int>(static_cast<float>(h) * k);
  }
  // Hidden until its first frame is drawn: setting up the renderer, the fonts and the sound
  // takes a while, and a window shown at once would stay black all that time.
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN |
                 (options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  SDL_Window* window = SDL_CreateWindow("Tumblefern", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!window) throw std::runtime_error(std::string("window: cannot open a window: ") + SDL_GetError());
  SDL_SetWindowMinimumSize(window, 320, 180);

  auto renderer = std::make_unique<WindowRenderer>(window, options.vsync);
  WindowRenderer* wr = renderer.get();
  auto input = std::make_unique<DesktopInput>([wr] { return wr->viewport(); });
  DesktopInput* in = input.get();
  bool running = true;
  in->onQuit = [&running] { running = false; };
  in->onToggleFullscreen = [window] {
    bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  };
  world.SetRenderer(std::move(renderer));
  // A replay brings its own input; the window's then only serves the window, and Esc, a
  // pad's B and the replay's skip control close it.
  if (!options.step)
    world.SetInput(std::move(input));
  else
    in->onLeave = [&running] { running = false; };
  auto audio = std::make_unique<MixerAudio>();
  MixerAudio* mixer = audio.get();
  world.SetAudio(std::move(audio));

  if (options.setup)
    options.setup(world);
  else
    world.LoadSceneNow(options.scene);
  const Uint64 freq = SDL_GetPerformanceFrequency();
  Uint64 last = SDL_GetPerformanceCounter();
  int frames = 0;
  while (running && (!options.frames || frames < *options.frames)) {
    SDL_Event e;
    bool exposed = false;  // the window system lost the window's picture
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) exposed = true;
      in->HandleEvent(world, e);
    }
    if (!running) break;
    Uint64 now = SDL_GetPerformanceCounter();
    double dt = std::clamp(static_cast<double>(now - last) / static_cast<double>(freq), 0.0, kMaxFrameSeconds);
    last = now;
    // Whole microseconds, so that a recording of the run keeps each frame's length exactly.
    dt = std::round(dt * 1e6) / 1e6;
    if (options.step) {
      if (!options.step(world)) break;
    } else {
      world.Frame(dt > 0 ? dt : 1.0 / kDefaultFrameRate);
    }
    ++frames;
    mixer->StartWaitingPlays();
    if (frames == 1) {
      SDL_ShowWindow(window);
      exposed = true;
    }
    if (exposed) wr->PresentAgain();
    if (options.shown) options.shown(world);
    // The loop never runs faster than the display (or the rate the game asks for): vsync
    // that is asked for is not always given, and a menu would then spin a core. With vsync
    // working the frame already took its period and nothing is waited.
    int target = world.targetFrameRate > 0 ? world.targetFrameRate : DisplayRate(window);
    double spent = static_cast<double>(SDL_GetPerformanceCounter() - now) / static_cast<double>(freq);
    double wait = 1.0 / target - spent - (wr->vsync() ? kVsyncMargin : 0.0);
    if (wait > 0.001) SDL_Delay(static_cast<Uint32>(wait * 1000));
  }
  if (!options.screenshot.empty()) engine::WritePng(world.renderer().Capture(), options.screenshot);
  // The backends go before the window they draw into.
  world.SetRenderer(nullptr);
  world.SetInput(nullptr);
  world.SetAudio(nullptr);
  SDL_DestroyWindow(window);
  return 0;
}

}  // namespace desktop
