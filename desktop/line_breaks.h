// Where a text may break into lines, the wrapping of a paragraph to a width, and the measures
// of the block of lines, shared by the window's text engine and the browser page's. Header
// only: each engine measures with its own layout, handed in as a function of the line's
// characters.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace desktop {

inline bool IsHan(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FFFF);
}
inline bool IsCjkPunctuation(char32_t c) { return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF); }

// The text's paragraphs: split at '\n', '\r' dropped.
inline std::vector<std::u32string> Paragraphs(const std::u32string& text) {
  std::vector<std::u32string> paragraphs(1);
  for (char32_t c : text) {
    if (c == '\n')
      paragraphs.emplace_back();
    else if (c != '\r')
      paragraphs.back().push_back(c);
  }
  return paragraphs;
}

// Appends the lines of one paragraph to `out`, each laid out by `layout` (a callable taking the
// line's characters and returning a line with a `width`), none wider than `maxWidth` where a
// break allows. Breaks come after a space and on either side of a Chinese character, never
// before CJK punctuation; trailing spaces are left off a broken line. A paragraph whose first
// word alone is too wide gives that word a line of its own. `maxWidth` <= 0: one line.
template <class Line, class Layout>
void WrapParagraph(std::vector<Line>& out, const std::u32string& para, int maxWidth, const Layout& layout) {
  if (maxWidth <= 0) {
    out.push_back(layout(para));
    return;
  }
  auto after = [](const std::u32string& s, size_t i) { return s[i - 1] == ' ' || IsHan(s[i]) || IsHan(s[i - 1]); };
  auto trimmed = [](std::u32string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  size_t start = 0;
  while (true) {
    std::u32string rest = para.substr(start);
    Line whole = layout(rest);
    if (whole.width <= maxWidth || rest.empty()) {
      out.push_back(std::move(whole));
      return;
    }
    size_t best = 0;
    for (size_t i = 1; i < rest.size(); ++i) {
      if (!after(rest, i) || IsCjkPunctuation(rest[i])) continue;
      if (layout(trimmed(rest.substr(0, i))).width > maxWidth) break;
      best = i;
    }
    if (best == 0) {  // nothing fits: the first word goes alone
      for (size_t i = 1; i < rest.size() && best == 0; ++i)
        if (after(rest, i)) best = i;
      if (best == 0) {
        out.push_back(std::move(whole));
        return;
      }
    }
    out.push_back(layout(trimmed(rest.substr(0, best))));
    start += best;
  }
}

// Fills in a block's width, line skip (at least `minLineSkip`, and room for every line's
// ascent and descent) and height from its lines.
template <class Block>
void MeasureBlock(Block& block, int minLineSkip) {
  block.lineSkip = minLineSkip;
  for (const auto& l : block.lines) {
    block.width = std::max(block.width, l.width);
    block.lineSkip = std::max(block.lineSkip, l.ascent + l.descent);
  }
  block.height = block.lineSkip * static_cast<int>(block.lines.size());
}

// Where a line of `lineWidth` starts in a block of `blockWidth` for an alignment of "left",
// "right", "center" or "auto" (the line's own direction).
inline int LineLeft(const std::string& align, bool rightToLeft, int lineWidth, int blockWidth) {
  std::string a = align == "auto" ? (rightToLeft ? "right" : "left") : align;
  return a == "right" ? blockWidth - lineWidth : a == "center" ? (blockWidth - lineWidth) / 2 : 0;
}

// The top of line `index` of a block, the line centred in its line skip.
template <class Block, class Line>
int LineTop(const Block& block, std::size_t index, const Line& line) {
  return static_cast<int>(index) * block.lineSkip + (block.lineSkip - line.ascent - line.descent) / 2;
}

}  // namespace desktop
