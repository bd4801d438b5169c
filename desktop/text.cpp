/*
 * Turns UTF-8 text into laid-out lines and then into a surface of white glyphs with alpha, mixing
 * fonts and writing directions within a line. Layout wraps each paragraph by way of LayoutLine,
 * which picks a face for each character, cuts the line into runs in screen order and has ShapeRun
 * measure them; Render then draws those runs. Fonts are opened on demand by Font and shared
 * through a cache, so direction and script are set anew before each run is measured or drawn.
 * Render needs the same size and weight that Layout was given.
 */
#include "desktop/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "desktop/line_breaks.h"

namespace desktop {

namespace {

// Where Debian puts the Noto fonts; TUMBLEFERN_FONT_DIR is looked at first.
std::vector<std::filesystem::path> FontDirs() {
  std::vector<std::filesystem::path> dirs;
  // An empty variable counts as unset.
  if (const char* d = std::getenv("TUMBLEFERN_FONT_DIR"); d && *d) dirs.emplace_back(d);
  dirs.emplace_back("/usr/share/fonts/truetype/noto");
  dirs.emplace_back("/usr/share/fonts/opentype/noto");
  dirs.emplace_back("/usr/share/fonts/truetype");
  dirs.emplace_back("/usr/share/fonts/opentype");
  return dirs;
}

// Directories come before names: a regular file in an earlier directory wins over a bold one in a
// later directory, even if the bold name is listed first. Subdirectories are not searched, and an
// empty path means nothing was found.
std::filesystem::path FindFile(std::initializer_list<const char*> names) {
  for (const auto& dir : FontDirs())
    for (const char* n : names) {
      std::error_code ec;
      auto p = dir / n;
      // The error_code form makes a missing or unreadable directory count as "not here" instead of
      // throwing.
      if (std::filesystem::is_regular_file(p, ec)) return p;
    }
  return {};
}

// The face of a collection whose family name is `family`; -1 when there is none.
long FaceIndexByFamily(const std::filesystem::path& file, const char* family) {
  for (long i = 0; i < 16; ++i) {
    // The size is irrelevant, as the font is opened only to read its name. A failed open is taken
    // as the end of the collection.
    TTF_Font* f = TTF_OpenFontIndex(file.c_str(), 12, i);
    if (!f) return -1;
    const char* name = TTF_FontFaceFamilyName(f);
    // Compared before the font is closed, because the name belongs to the font.
    bool match = name && std::strcmp(name, family) == 0;
    TTF_CloseFont(f);
    if (match) return i;
  }
  return -1;
}

bool IsArabic(char32_t c) {
  return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
         (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}
bool IsCyrillic(char32_t c) { return c >= 0x0400 && c <= 0x052F; }

// The script a character commits its run to; "" for characters any script may carry.
const char* ScriptOf(char32_t c) {
  // Arabic digits stay uncommitted, so they do not split a run by themselves.
  if (IsArabic(c)) return ClassOf(c) == BidiClass::AN || ClassOf(c) == BidiClass::EN ? "" : "Arab";
  if (IsHan(c)) return "Hani";
  if (IsCyrillic(c)) return "Cyrl";
  // The two excluded codes are the multiplication and division signs, which sit among the accented
  // letters.
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7))
    return "Latn";
  return "";
}

// Letters of either direction and combining marks choose a font themselves; digits, spaces and
// punctuation take one from their neighbours in LayoutLine.
bool IsNeutralForFont(char32_t c) {
  BidiClass k = ClassOf(c);
  return k != BidiClass::L && k != BidiClass::R && k != BidiClass::AL && k != BidiClass::NSM;
}

}  // namespace

const char* FaceName(Face f) {
  switch (f) {
    case Face::Latin: return "Noto Sans";
    case Face::Arabic: return "Noto Sans Arabic";
    case Face::Chinese: return "Noto Sans CJK SC";
    case Face::Symbols: return "Noto Sans Symbols 2";
  }
  return "?";
}

TextEngine::TextEngine() {
  if (TTF_Init() != 0) throw std::runtime_error(std::string("text: SDL_ttf could not start: ") + TTF_GetError());
  // The slot numbers are the values of Face, since Font() indexes with them. Bold falls back to
  // the regular file when no bold one is found, and only the symbols font may be missing
  // altogether.
  for (int bold = 0; bold < 2; ++bold) {
    auto& f = files_[bold];
    f[0].path = bold ? FindFile({"NotoSans-Bold.ttf", "NotoSans-Regular.ttf"}) : FindFile({"NotoSans-Regular.ttf"});
    if (f[0].path.empty())
      throw std::runtime_error("text: Noto Sans is missing; install the Debian package fonts-noto-core");
    f[1].path = bold ? FindFile({"NotoSansArabic-Bold.ttf", "NotoNaskhArabic-Bold.ttf", "NotoSansArabic-Regular.ttf"})
                     : FindFile({"NotoSansArabic-Regular.ttf", "NotoNaskhArabic-Regular.ttf"});
    if (f[1].path.empty())
      throw std::runtime_error("text: no Arabic Noto font found; install the Debian package fonts-noto-core");
    f[2].path =
        bold ? FindFile({"NotoSansCJK-Bold.ttc", "NotoSansCJK-Regular.ttc"}) : FindFile({"NotoSansCJK-Regular.ttc"});
    if (f[2].path.empty())
      throw std::runtime_error("text: Noto Sans CJK is missing; install the Debian package fonts-noto-cjk");
    // A collection holds several families, so the face index is still open; Font() looks it up on
    // first use.
    f[2].family = "Noto Sans CJK SC";
    f[3].path = FindFile({"NotoSansSymbols2-Regular.ttf"});  // optional
  }
}

TextEngine::~TextEngine() {
  // Fonts have to be closed before TTF_Quit. Entries can be null where the symbols font is
  // missing.
  for (auto& [k, f] : fonts_)
    if (f) TTF_CloseFont(f);
  fonts_.clear();
  TTF_Quit();
}

// The engine owns the returned font, so callers must not close it. Null is possible only for
// Symbols; any other face that cannot be opened throws.
TTF_Font* TextEngine::Font(Face face, int px, bool bold) {
  // Clamped before the key is built, so sizes 1 and 4 share one cached font.
  px = std::clamp(px, 4, 400);
  auto key = std::make_tuple(static_cast<int>(face), px, bold);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  FontFile& file = files_[bold ? 1 : 0][static_cast<int>(face)];
  if (file.family) {
    file.index = FaceIndexByFamily(file.path, file.family);
    if (file.index < 0)
      throw std::runtime_error("text: " + file.path.string() + " has no " + file.family +
                               " face; reinstall fonts-noto-cjk");
    // Clearing the family marks the index as found, so the collection is searched once per weight
    // and not for every size.
    file.family = nullptr;
  }
  TTF_Font* f = nullptr;
  if (!file.path.empty()) {
    f = TTF_OpenFontIndex(file.path.c_str(), px, file.index);
    if (!f && face != Face::Symbols)
      throw std::runtime_error("text: cannot open " + file.path.string() + ": " + TTF_GetError());
    if (f) TTF_SetFontHinting(f, TTF_HINTING_LIGHT);
  }
  // A null result is cached too, which saves trying to open a missing symbols font again.
  fonts_[key] = f;
  return f;
}

// Remembers the answer per character in one byte: the low four bits say "has the glyph", the high
// four "already asked". For face 2 these are 0x04 and 0x40. The bold font at 16 px answers for
// every size and both weights.
bool TextEngine::Provides(Face face, char32_t c) {
  static_assert(kFaceCount <= 4, "a face's two bits must fit in a byte");
  const int i = static_cast<int>(face);
  const auto has = static_cast<uint8_t>(1u << i), asked = static_cast<uint8_t>(0x10u << i);
  uint8_t& bits = provided_[c];
  if (!(bits & asked)) {
    bits |= asked;
    if (TTF_Font* f = Font(face, 16, true); f && TTF_GlyphIsProvided32(f, c)) bits |= has;
  }
  return (bits & has) != 0;
}

// Cyrillic and symbols fall under Latin here; the symbols font is reached only when the preferred
// face lacks the glyph.
Face TextEngine::PreferredFace(char32_t c) const {
  if (IsArabic(c)) return Face::Arabic;
  if (IsHan(c) || IsCjkPunctuation(c)) return Face::Chinese;
  return Face::Latin;
}

// Measures the run without drawing it. If the font is missing or measuring fails, the width is
// left as it was.
void TextEngine::ShapeRun(TextRun& run, int px, bool bold) {
  TTF_Font* f = Font(run.face, px, bold);
  if (!f) return;
  TTF_SetFontDirection(f, run.rightToLeft ? TTF_DIRECTION_RTL : TTF_DIRECTION_LTR);
  TTF_SetFontScriptName(f, run.script.c_str());
  int w = 0, h = 0;
  if (TTF_SizeUTF8(f, EncodeUtf8(run.text).c_str(), &w, &h) == 0) run.width = w;
}

TextLine TextEngine::LayoutLine(const std::u32string& text, int px, bool bold) {
  TextLine line;
  const size_t n = text.size();
  BidiLine bidi = ResolveBidi(text);
  line.rightToLeft = bidi.paragraphLevel == 1;

  // The font of each character: its own script's font when that has the glyph, else the
  // first in the chain that has it. Neutral characters (spaces, digits, punctuation) stay
  // in the font of the letters around them, so a run is not cut at every space.
  std::vector<Face> face(n, Face::Latin);
  std::vector<bool> decided(n, false);
  // Tries the preferred face, then the faces in the order of their values.
  auto firstProvider = [&](char32_t c, Face preferred) {
    if (Provides(preferred, c)) return preferred;
    for (int i = 0; i < kFaceCount; ++i)
      if (Provides(static_cast<Face>(i), c)) return static_cast<Face>(i);
    return preferred;  // nobody has it: the preferred font's missing-glyph box
  };
  for (size_t i = 0; i < n; ++i)
    if (!IsNeutralForFont(text[i])) {
      face[i] = firstProvider(text[i], PreferredFace(text[i]));
      decided[i] = true;
    }
  for (size_t i = 0; i < n; ++i) {
    if (decided[i]) continue;
    std::optional<Face> near;
    // Looks back for the nearest letter first and ahead only if there is none. In "ab 12" the
    // space and digits follow the "b"; in "12 ab" they follow the "a". `decided` is not updated
    // here, so one neutral never leans on another.
    for (size_t k = i; k-- > 0;)
      if (decided[k]) {
        near = face[k];
        break;
      }
    if (!near)
      for (size_t k = i + 1; k < n; ++k)
        if (decided[k]) {
          near = face[k];
          break;
        }
    Face pref = PreferredFace(text[i]);
    // Chinese punctuation keeps its own font even between Latin letters. A neighbour's font that
    // lacks the glyph is passed over as well.
    face[i] = near && Provides(*near, text[i]) && pref != Face::Chinese ? *near : firstProvider(text[i], pref);
  }

  // Runs in screen order: same level, same font, one script, logically adjacent.
  for (size_t v = 0; v < n;) {
    // `visual` maps a place on the screen to an index in the text; odd levels run right to left.
    int first = bidi.visual[v];
    uint8_t level = bidi.levels[static_cast<size_t>(first)];
    bool rtl = level % 2 == 1;
    std::string script = ScriptOf(text[static_cast<size_t>(first)]);
    size_t w = v + 1;
    int prev = first;
    while (w < n) {
      int li = bidi.visual[w];
      if (bidi.levels[static_cast<size_t>(li)] != level ||
          face[static_cast<size_t>(li)] != face[static_cast<size_t>(first)])
        break;
      // Going right on the screen, the text index rises by one in a left-to-right run and falls by
      // one in a right-to-left run; any other step starts a new run.
      if (li != (rtl ? prev - 1 : prev + 1)) break;
      std::string s = ScriptOf(text[static_cast<size_t>(li)]);
      // Latin and Cyrillic letters may share a font but are still split, since a run is shaped
      // under a single script. Characters without a script join either side, and a run that began
      // with them takes the first script it meets.
      if (!s.empty() && !script.empty() && s != script) break;
      if (script.empty()) script = s;
      prev = li;
      ++w;
    }
    TextRun run;
    run.face = face[static_cast<size_t>(first)];
    run.rightToLeft = rtl;
    // A run of digits or punctuation alone has no script, so the font suggests one; "Zyyy" is the
    // code for common characters.
    run.script = script.empty() ? (run.face == Face::Arabic    ? "Arab"
                                   : run.face == Face::Chinese ? "Hani"
                                                               : "Zyyy")
                                : script;
    // In a right-to-left run the first character on screen is the last in the text. With visual
    // order 5, 4, 3 the run is the text from 3 to 5, kept in reading order because the shaper does
    // the reversing.
    int lo = std::min(first, prev), hi = std::max(first, prev);
    run.text = text.substr(static_cast<size_t>(lo), static_cast<size_t>(hi) - static_cast<size_t>(lo) + 1);
    ShapeRun(run, px, bold);
    run.x = line.width;
    line.width += run.width;
    line.runs.push_back(std::move(run));
    v = w;
  }
  // Ascent and descent of the fonts in the line (the Latin one sets the minimum). The
  // Arabic face's own box is about twice its letters' height, kept for stacked marks our
  // texts do not use: its lines take the height of their letters' ink instead, with a little
  // room, so lines stand as close as Latin ones.
  if (TTF_Font* latin = Font(Face::Latin, px, bold)) {
    line.ascent = TTF_FontAscent(latin);
    line.descent = -TTF_FontDescent(latin);
  }
  // A tenth of the size but at least one pixel: 2 at 24 px, 1 at 8 px.
  const int room = std::max(1, px / 10);
  for (auto& r : line.runs) {
    TTF_Font* font = Font(r.face, px, bold);
    if (!font) continue;
    if (r.face != Face::Arabic) {
      line.ascent = std::max(line.ascent, TTF_FontAscent(font));
      line.descent = std::max(line.descent, -TTF_FontDescent(font));
      continue;
    }
    for (char32_t c : r.text) {
      int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
      if (TTF_GlyphMetrics32(font, static_cast<Uint32>(c), &minx, &maxx, &miny, &maxy, &advance) != 0) continue;
      // Ink is measured per character, above and below the baseline. At 30 px a letter reaching 22
      // pixels up asks for an ascent of 25, which counts only if it exceeds what the line already
      // has.
      line.ascent = std::max(line.ascent, maxy + room);
      line.descent = std::max(line.descent, -miny + room);
    }
  }
  return line;
}

// Wrapping calls back into LayoutLine, so widths come from the real fonts and runs and not from an
// estimate.
TextBlock TextEngine::Layout(const std::string& utf8, int px, int maxWidth, bool bold) {
  TextBlock block;
  auto layout = [&](const std::u32string& line) { return LayoutLine(line, px, bold); };
  for (const std::u32string& para : Paragraphs(DecodeUtf8(utf8))) WrapParagraph(block.lines, para, maxWidth, layout);
  MeasureBlock(block, TTF_FontLineSkip(Font(Face::Latin, px, bold)));
  return block;
}

// The caller owns the returned surface and frees it with SDL_FreeSurface. An empty block still
// gives a surface of one pixel, and failing to create it throws.
SDL_Surface* TextEngine::Render(const TextBlock& block, int px, const std::string& align, bool bold) {
  int w = std::max(1, block.width), h = std::max(1, block.height);
  SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!out) throw std::runtime_error(std::string("text: out of memory: ") + SDL_GetError());
  // Transparent white: colour is the same in every pixel and only alpha varies, so glyph edges
  // carry no dark fringe.
  SDL_FillRect(out, nullptr, 0x00FFFFFF);
  for (size_t li = 0; li < block.lines.size(); ++li) {
    const TextLine& line = block.lines[li];
    int left = LineLeft(align, line.rightToLeft, line.width, block.width);
    int top = LineTop(block, li, line);
    int baseline = top + line.ascent;
    for (const TextRun& run : line.runs) {
      TTF_Font* f = Font(run.face, px, bold);
      if (!f || run.text.empty()) continue;
      TTF_SetFontDirection(f, run.rightToLeft ? TTF_DIRECTION_RTL : TTF_DIRECTION_LTR);
      TTF_SetFontScriptName(f, run.script.c_str());
      SDL_Color white{255, 255, 255, 255};
      SDL_Surface* s = TTF_RenderUTF8_Blended(f, EncodeUtf8(run.text).c_str(), white);
      // A run that cannot be drawn leaves a gap; the rest of the text still appears.
      if (!s) continue;
      SDL_Surface* argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
      SDL_FreeSurface(s);
      if (!argb) continue;
      // Glyph coverage is kept as alpha over white; overlapping edges take the larger.
      int ox = left + run.x, oy = baseline - TTF_FontAscent(f);
      SDL_LockSurface(argb);
      for (int y = 0; y < argb->h; ++y) {
        int dy = oy + y;
        if (dy < 0 || dy >= h) continue;
        auto* src = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) + y * argb->pitch);
        auto* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out->pixels) + dy * out->pitch);
        for (int x = 0; x < argb->w; ++x) {
          int dx = ox + x;
          if (dx < 0 || dx >= w) continue;
          uint32_t sa = src[x] >> 24, da = dst[dx] >> 24;
          // Alphas 200 and 120 give 200, not a sum, so joined letters show no darker seam where
          // two runs meet.
          if (sa > da) dst[dx] = (sa << 24) | 0x00FFFFFFu;
        }
      }
      SDL_UnlockSurface(argb);
      SDL_FreeSurface(argb);
    }
  }
  return out;
}

}  // namespace desktop
