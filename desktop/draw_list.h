// A frame's drawing as a list of commands, recorded first and carried out after: what the
// painter would have sent to SDL, in the same order. Two frames' lists tell which parts of
// the output changed, so only those are drawn again (clipped to them) and a frame that
// changed nothing draws and shows nothing. A static menu then costs next to nothing.
//
// A part drawn again comes out exactly as a whole frame would: each command touching it
// is carried out again, in order, clipped to it; commands whose pixels depend on where the
// clip cuts them (scaled or rotated copies) are only ever drawn whole, the part grown to
// take them in. A texture is named by its address, so the painter reports every texture it
// destroys (Forget) before an address could come back with other pixels.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace desktop {

class DrawList {
 public:
  struct Command {
    enum class Kind : uint8_t { Clear, Fill, Copy, CopyF, CopyEx, CopyExF };
    Kind kind = Kind::Copy;
    SDL_Texture* texture = nullptr;
    bool hasSrc = false;
    SDL_Rect src{};
    SDL_Rect dst{};    // Clear, Fill, Copy, CopyEx
    SDL_FRect fdst{};  // CopyF, CopyExF
    double angle = 0;
    bool hasCentre = false;
    SDL_FPoint centre{};
    SDL_RendererFlip flip = SDL_FLIP_NONE;
    // The texture's colour and alpha mods and blend mode when it was recorded, or the fill's
    // colour and blend mode.
    Uint8 r = 255, g = 255, b = 255, a = 255;
    SDL_BlendMode blend = SDL_BLENDMODE_BLEND;
    bool clipped = false;
    SDL_Rect clip{};
    SDL_Rect bounds{};  // output pixels it may touch; empty when none
    bool exact = true;  // clipping it anywhere leaves its other pixels as they are
    bool operator==(const Command& o) const;
  };

  // What the last Finish did.
  struct Stats {
    size_t commands = 0;   // recorded for the frame
    size_t replayed = 0;   // carried out (a command drawn into two parts counts twice)
    long long pixels = 0;  // output pixels drawn again
    bool whole = false;    // the whole output was drawn
  };

  // Starts recording a frame for an output of `w` x `h` pixels.
  void Begin(int w, int h);
  // The clip rectangle of the commands that follow; null for none.
  void SetClip(const SDL_Rect* clip);
  bool clipped() const { return clipped_; }
  const SDL_Rect& clip() const { return clip_; }

  void Clear(Uint8 r, Uint8 g, Uint8 b);  // the whole output, whatever the clip
  void Fill(const SDL_Rect& rect, Uint8 r, Uint8 g, Uint8 b, Uint8 a, SDL_BlendMode blend);
  void Copy(SDL_Texture* t, const SDL_Rect* src, const SDL_Rect& dst);
  void CopyF(SDL_Texture* t, const SDL_Rect* src, const SDL_FRect& dst);
  void CopyEx(SDL_Texture* t, const SDL_Rect* src, const SDL_Rect& dst, double angle, SDL_RendererFlip flip);
  void CopyExF(SDL_Texture* t, const SDL_Rect* src, const SDL_FRect& dst, double angle, const SDL_FPoint* centre,
               SDL_RendererFlip flip);

  // A texture is about to be destroyed.
  void Forget(SDL_Texture* t) { forgotten_.insert(t); }
  // The target no longer holds the last frame (a new one, or drawn by someone else): the
  // next Finish draws everything.
  void Invalidate() { invalid_ = true; }

  // Carries out what changed since the last finished frame into the renderer's target,
  // which must still hold that frame. Returns whether any pixel may have changed.
  bool Finish(SDL_Renderer* renderer);
  const Stats& stats() const { return stats_; }

  // The parts of the output that differ between two frames' lists (exposed for tests).
  static std::vector<SDL_Rect> Changed(const std::vector<Command>& before, const std::vector<Command>& after,
                                       const std::unordered_set<SDL_Texture*>& forgotten);

 private:
  Command& Add(Command::Kind kind, SDL_Texture* t, const SDL_Rect* src);
  void Bound(Command& c, float x0, float y0, float x1, float y1) const;
  static void Run(SDL_Renderer* renderer, const Command& c, const SDL_Rect* part);

  std::vector<Command> last_, next_;
  std::unordered_set<SDL_Texture*> forgotten_;
  int w_ = 0, h_ = 0, lastW_ = -1, lastH_ = -1;
  bool clipped_ = false;
  SDL_Rect clip_{};
  bool invalid_ = true;
  Stats stats_;
};

}  // namespace desktop
