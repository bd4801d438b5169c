// Direction of text within one line: which characters run right to left, and the order in
// which they appear on screen, by the Unicode bidirectional algorithm (ICU's ubidi).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace desktop {

// The bidirectional class of a character, reduced to the classes the layout asks about.
enum class BidiClass : uint8_t {
  L,    // left-to-right letter (Latin, Cyrillic, Chinese, ...)
  R,    // right-to-left letter other than Arabic
  AL,   // Arabic letter
  EN,   // European digit
  AN,   // Arabic-Indic digit
  ES,   // plus and minus
  ET,   // currency, percent, degree
  CS,   // comma, full stop, colon, slash
  NSM,  // combining mark (takes the class of the character before it)
  WS,   // white space
  ON,   // any other neutral
};

BidiClass ClassOf(char32_t c);

// Decodes UTF-8; a malformed byte becomes U+FFFD so bad data never stops a line drawing.
std::u32string DecodeUtf8(const std::string& s);
std::string EncodeUtf8(const std::u32string& s);

enum class BaseDirection { Auto, LeftToRight, RightToLeft };

struct BidiLine {
  int paragraphLevel = 0;       // 0 left to right, 1 right to left
  std::vector<uint8_t> levels;  // per character, logical order; odd = right to left
  std::vector<int> visual;      // logical indices in screen order, left to right
};

// Resolves the levels of one line and its screen order. With Auto, the first strong letter
// decides the paragraph's direction (left to right when there is none).
BidiLine ResolveBidi(const std::u32string& text, BaseDirection base = BaseDirection::Auto);

}  // namespace desktop
