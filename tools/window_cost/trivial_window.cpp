// The yardstick beside the game's window: a window of the game's size that clears and
// presents every frame at the display's rate, paced the way the game's window loop is, on
// the renderer the game ends up with on a display without a graphics driver (SDL's software
// renderer; SDL_RENDER_DRIVER picks another). Closes on SIGTERM or after --seconds S.
// With TUMBLEFERN_EXEC_CLOCK set (tumblefern-exec-clock) it prints when its first frame was
// on screen, in the game's words: "startup: first frame on screen S s after exec".
#include <SDL.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
double SecondsSinceExec(const char* at) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  return static_cast<double>(ns - std::atoll(at)) / 1e9;
}
}  // namespace

int main(int argc, char** argv) {
  double seconds = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "trivial window: %s\n", SDL_GetError());
    return 1;
  }
  if (!SDL_GetHint(SDL_HINT_RENDER_DRIVER)) SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Window* window = SDL_CreateWindow("Trivial window", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                        SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC) : nullptr;
  if (!renderer) {
    std::fprintf(stderr, "trivial window: %s\n", SDL_GetError());
    return 1;
  }
  SDL_DisplayMode mode;
  int rate = SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
  const Uint64 freq = SDL_GetPerformanceFrequency();
  const Uint64 start = SDL_GetPerformanceCounter();
  bool running = true;
  for (long frame = 1; running; ++frame) {
    Uint64 now = SDL_GetPerformanceCounter();
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (e.type == SDL_QUIT) running = false;
    SDL_SetRenderDrawColor(renderer, 16, 20, 24, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    if (frame == 1) {
      SDL_ShowWindow(window);
      if (const char* at = std::getenv("TUMBLEFERN_EXEC_CLOCK"))
        std::fprintf(stderr, "startup: first frame on screen %.3f s after exec\n", SecondsSinceExec(at));
    }
    if (seconds > 0 && static_cast<double>(now - start) / static_cast<double>(freq) >= seconds) break;
    double spent = static_cast<double>(SDL_GetPerformanceCounter() - now) / static_cast<double>(freq);
    double wait = 1.0 / rate - spent;
    if (wait > 0.001) SDL_Delay(static_cast<Uint32>(wait * 1000));
  }
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
