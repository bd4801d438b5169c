// The painter's text engine in the browser: lines are measured and drawn by the page's
// canvas (measureText, fillText), so the browser's own fonts, shaping and bidirectional
// ordering serve every language and no font file is shipped. Line breaking follows the
// window's rule (after a space, either side of a Chinese character), so a text wraps the
// same way in both.
#include <emscripten.h>

#include <algorithm>
#include <stdexcept>

#include "desktop/bidi.h"
#include "desktop/line_breaks.h"
#include "desktop/text.h"

// clang-format off
// Measures one line: writes its width, ascent and descent in pixels to out[0..2].
EM_JS(void, tf_measure_text, (const char* utf8, int px, int bold, int* out), {
  const ctx = Module.tfTextContext();
  ctx.font = (bold ? "bold " : "") + px + "px " + Module.tfFontFamily;
  const m = ctx.measureText(UTF8ToString(utf8));
  HEAP32[out >> 2] = Math.ceil(m.width);
  HEAP32[(out >> 2) + 1] = Math.ceil(m.fontBoundingBoxAscent !== undefined ? m.fontBoundingBoxAscent : px * 0.95);
  HEAP32[(out >> 2) + 2] = Math.ceil(m.fontBoundingBoxDescent !== undefined ? m.fontBoundingBoxDescent : px * 0.3);
});

// Draws lines (joined by '\n'; `xs`, `ys` and `rtl` per line) white onto a w x h canvas and
// copies its coverage into `pixels` (ARGB8888 with straight alpha, rows `pitch` bytes apart).
EM_JS(void, tf_draw_text,
      (const char* utf8, int px, int bold, const int* xs, const int* ys, const int* rtl, int w, int h, void* pixels,
       int pitch),
      {
        const lines = UTF8ToString(utf8).split("\n");
        const ctx = Module.tfTextContext(w, h);
        ctx.clearRect(0, 0, w, h);
        ctx.font = (bold ? "bold " : "") + px + "px " + Module.tfFontFamily;
        ctx.fillStyle = "#fff";
        ctx.textBaseline = "alphabetic";
        for (let i = 0; i < lines.length; ++i) {
          ctx.direction = HEAP32[(rtl >> 2) + i] ? "rtl" : "ltr";
          ctx.textAlign = HEAP32[(rtl >> 2) + i] ? "right" : "left";
          ctx.fillText(lines[i], HEAP32[(xs >> 2) + i], HEAP32[(ys >> 2) + i]);
        }
        const data = ctx.getImageData(0, 0, w, h).data;
        for (let y = 0; y < h; ++y) {
          let o = pixels + y * pitch;
          let s = y * w * 4;
          for (let x = 0; x < w; ++x, o += 4, s += 4) {
            HEAPU8[o] = 255;
            HEAPU8[o + 1] = 255;
            HEAPU8[o + 2] = 255;
            HEAPU8[o + 3] = data[s + 3];
          }
        }
      });
// clang-format on

namespace desktop {

const char* FaceName(Face f) {
  switch (f) {
    case Face::Latin: return "Latin";
    case Face::Arabic: return "Arabic";
    case Face::Chinese: return "Chinese";
    case Face::Symbols: return "Symbols";
  }
  return "?";
}

TextEngine::TextEngine() = default;
TextEngine::~TextEngine() = default;

TTF_Font* TextEngine::Font(Face, int, bool) { return nullptr; }
bool TextEngine::Provides(Face, char32_t) { return true; }

TextLine TextEngine::LayoutLine(const std::u32string& text, int px, bool bold) {
  TextLine line;
  int m[3] = {0, 0, 0};
  std::string utf8 = EncodeUtf8(text);
  tf_measure_text(utf8.c_str(), px, bold ? 1 : 0, m);
  line.width = m[0];
  line.ascent = m[1];
  line.descent = m[2];
  line.rightToLeft = ResolveBidi(text).paragraphLevel == 1;
  TextRun run;
  run.text = text;
  run.rightToLeft = line.rightToLeft;
  run.width = line.width;
  line.runs.push_back(std::move(run));
  return line;
}

TextBlock TextEngine::Layout(const std::string& utf8, int px, int maxWidth, bool bold) {
  TextBlock block;
  auto layout = [&](const std::u32string& line) { return LayoutLine(line, px, bold); };
  for (const std::u32string& para : Paragraphs(DecodeUtf8(utf8))) WrapParagraph(block.lines, para, maxWidth, layout);
  MeasureBlock(block, static_cast<int>(static_cast<float>(px) * 1.25f));
  return block;
}

SDL_Surface* TextEngine::Render(const TextBlock& block, int px, const std::string& align, bool bold) {
  int w = std::max(1, block.width), h = std::max(1, block.height);
  SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!out) throw std::runtime_error(std::string("text: out of memory: ") + SDL_GetError());
  std::string all;
  std::vector<int> xs, ys, rtl;
  for (size_t li = 0; li < block.lines.size(); ++li) {
    const TextLine& line = block.lines[li];
    int left = LineLeft(align, line.rightToLeft, line.width, block.width);
    int top = LineTop(block, li, line);
    // A right-to-left line is drawn from its right end.
    xs.push_back(line.rightToLeft ? left + line.width : left);
    ys.push_back(top + line.ascent);
    rtl.push_back(line.rightToLeft ? 1 : 0);
    if (li > 0) all += '\n';
    for (const TextRun& run : line.runs) all += EncodeUtf8(run.text);
  }
  if (block.lines.empty()) {
    SDL_FillRect(out, nullptr, 0x00FFFFFF);
    return out;
  }
  tf_draw_text(all.c_str(), px, bold ? 1 : 0, xs.data(), ys.data(), rtl.data(), w, h, out->pixels, out->pitch);
  return out;
}

}  // namespace desktop
