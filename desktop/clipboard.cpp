/*
 * Puts text on the system clipboard through SDL, and returns false if video is not started or SDL
 * fails.
 */
#include "desktop/clipboard.h"

#include <SDL.h>

#include <cstdio>

namespace desktop {

bool SdlClipboard::SetText(const std::string& text) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  if (SDL_SetClipboardText(text.c_str()) != 0) {
    std::fprintf(stderr, "clipboard: %s\n", SDL_GetError());
    return false;
  }
  return true;
}

}  // namespace desktop
