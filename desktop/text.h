// Text for the window: one line of any of the game's nine languages becomes runs (pieces of
// one direction, one script and one font), each shaped on its own, then placed side by side
// in screen order. SDL_ttf shapes a run with HarfBuzz but knows nothing of fallback fonts or
// mixed directions; this layer does that part.
//
// The fonts come from Debian's fonts-noto-core and fonts-noto-cjk: Noto Sans (Latin,
// Cyrillic), Noto Sans Arabic (else Noto Naskh Arabic), Noto Sans CJK SC (a face inside a
// collection file, found by its family name) and Noto Sans Symbols 2 for stray symbols.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/bidi.h"

namespace desktop {

// The fallback chain, in the order a character missing from its own script's font is
// looked up.
enum class Face { Latin = 0, Arabic, Chinese, Symbols };
constexpr int kFaceCount = 4;
const char* FaceName(Face f);

struct FontFile {
  std::filesystem::path path;
  long index = 0;  // face inside a collection file
  // The family whose face `index` is, looked up when the file is first opened (opening each
  // face of a large collection to read its name takes a while, and most texts never need it).
  const char* family = nullptr;
};

// One shaped piece of a line.
struct TextRun {
  std::u32string text;  // logical order
  Face face = Face::Latin;
  bool rightToLeft = false;
  std::string script;  // ISO 15924 code given to the shaper: "Latn", "Cyrl", "Arab", "Hani", "Zyyy"
  int x = 0;           // pixels from the line's left edge
  int width = 0;
};

struct TextLine {
  std::vector<TextRun> runs;  // screen order, left to right
  int width = 0;
  int ascent = 0, descent = 0;  // pixels above and below the baseline
  bool rightToLeft = false;     // the paragraph's direction (used for alignment "auto")
};

struct TextBlock {
  std::vector<TextLine> lines;
  int width = 0, height = 0, lineSkip = 0;
};

class TextEngine {
 public:
  // Opens the font files. Throws naming the Debian package when a required one is missing.
  TextEngine();
  ~TextEngine();
  TextEngine(const TextEngine&) = delete;
  TextEngine& operator=(const TextEngine&) = delete;

  // The font of a face at a pixel size (bold or regular), opened once. Null only for the
  // optional symbols face when its file is absent.
  TTF_Font* Font(Face face, int px, bool bold = true);
  const FontFile& File(Face face, bool bold = true) const { return files_[bold ? 1 : 0][static_cast<int>(face)]; }
  // Whether the face has a glyph for the character (any size, either weight); a face's font
  // is opened at the first question about it.
  bool Provides(Face face, char32_t c);

  // One line, no wrapping.
  TextLine LayoutLine(const std::u32string& text, int px, bool bold = true);
  TextLine LayoutLine(const std::string& utf8, int px, bool bold = true) {
    return LayoutLine(DecodeUtf8(utf8), px, bold);
  }
  // Lines broken at '\n', and at spaces (any character of Chinese) to fit maxWidth pixels
  // (0: no limit). A word longer than the width stays whole.
  TextBlock Layout(const std::string& utf8, int px, int maxWidth, bool bold = true);

  // Renders white text with straight alpha (ARGB8888); the caller tints it. align: "left",
  // "center" or "right" within the block's width. The caller frees the surface.
  SDL_Surface* Render(const TextBlock& block, int px, const std::string& align, bool bold = true);

 private:
  Face PreferredFace(char32_t c) const;
  void ShapeRun(TextRun& run, int px, bool bold);

  FontFile files_[2][kFaceCount];
  std::map<std::tuple<int, int, bool>, TTF_Font*> fonts_;
  std::unordered_map<char32_t, uint8_t> provided_;  // per face: bit i has it, bit 4 + i looked up
};

}  // namespace desktop
