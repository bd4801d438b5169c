/*
 * Turns strings into code points and back, and asks ICU which way each character runs. DecodeUtf8
 * gives the one-entry-per-character text that ResolveBidi takes, and EncodeUtf8 reverses it.
 * ResolveBidi builds a UTF-16 copy for ICU, then maps the answers back, so its levels and visual
 * order are indexed by character and not by code unit. The functions share no state and can be
 * called in any order.
 */
#include "desktop/bidi.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <memory>

namespace desktop {

BidiClass ClassOf(char32_t c) {
  using B = BidiClass;
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_LEFT_TO_RIGHT: return B::L;
    case U_RIGHT_TO_LEFT: return B::R;
    case U_RIGHT_TO_LEFT_ARABIC: return B::AL;
    case U_EUROPEAN_NUMBER: return B::EN;
    case U_ARABIC_NUMBER: return B::AN;
    case U_EUROPEAN_NUMBER_SEPARATOR: return B::ES;
    case U_EUROPEAN_NUMBER_TERMINATOR: return B::ET;
    case U_COMMON_NUMBER_SEPARATOR: return B::CS;
    case U_DIR_NON_SPACING_MARK: return B::NSM;
    case U_WHITE_SPACE_NEUTRAL: return B::WS;
    // Paragraph and tab separators and the embedding, override and isolate controls also end up
    // here as neutrals.
    default: return B::ON;
  }
}

std::u32string DecodeUtf8(const std::string& s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the length; 0 marks a byte that cannot start a
    // character. For C3 A9, C3 >> 5 is 6, so len is 2, c starts as 3, and the next byte makes it
    // (3 << 6) | 0x29 = 0xE9.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto cb = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((cb >> 6) != 0x2) ok = false;
      c = (c << 6) | (cb & 0x3F);
    }
    if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so a good character right after a bad byte is still read. A
      // string ending in the cut-off pair E2 82 gives two U+FFFD.
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<size_t>(len);
  }
  return out;
}

std::string EncodeUtf8(const std::u32string& s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // U+1F600 becomes F0 9F 98 80.
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

BidiLine ResolveBidi(const std::u32string& text, BaseDirection base) {
  BidiLine line;
  if (text.empty()) return line;
  // ICU works on UTF-16: remember which character each code unit belongs to.
  std::vector<UChar> units;
  std::vector<int> owner;
  units.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    UChar32 c = static_cast<UChar32>(text[i]);
    // Bad values are replaced one for one, never dropped, so character indices still match the
    // caller's text.
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c >= 0x10000) {
      units.push_back(U16_LEAD(c));
      units.push_back(U16_TRAIL(c));
      // A pair needs two owner entries: this one and the one pushed below for every character.
      owner.push_back(static_cast<int>(i));
    } else {
      units.push_back(static_cast<UChar>(c));
    }
    owner.push_back(static_cast<int>(i));
  }
  const auto n = static_cast<int32_t>(units.size());
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, void (*)(UBiDi*)> bidi(ubidi_openSized(n, 0, &err), ubidi_close);
  UBiDiLevel level = base == BaseDirection::RightToLeft   ? 1
                     : base == BaseDirection::LeftToRight ? 0
                                                          : UBIDI_DEFAULT_LTR;
  // ICU keeps pointing at units without copying them, so units must outlive bidi; being declared
  // earlier, it does.
  if (U_SUCCESS(err)) ubidi_setPara(bidi.get(), units.data(), n, level, nullptr, &err);
  std::vector<int32_t> map(static_cast<size_t>(n));
  const UBiDiLevel* levels = nullptr;
  if (U_SUCCESS(err)) levels = ubidi_getLevels(bidi.get(), &err);
  if (U_SUCCESS(err)) ubidi_getVisualMap(bidi.get(), map.data(), &err);
  if (U_FAILURE(err)) {
    // Out of memory and the like: the line keeps its logical order.
    line.levels.assign(text.size(), 0);
    // Levels and visual still get one entry per character, and paragraphLevel stays 0.
    for (size_t i = 0; i < text.size(); ++i) line.visual.push_back(static_cast<int>(i));
    return line;
  }
  line.paragraphLevel = ubidi_getParaLevel(bidi.get()) & 1;
  line.levels.resize(text.size());
  // The levels array belongs to bidi, so it is copied out here. Going backwards, a pair's first
  // unit is written last and decides.
  for (int32_t u = n - 1; u >= 0; --u) line.levels[static_cast<size_t>(owner[static_cast<size_t>(u)])] = levels[u];
  // Screen order by characters: a surrogate pair shows up as one.
  int last = -1;
  for (int32_t logical : map) {
    int ch = owner[static_cast<size_t>(logical)];
    // The two units of a pair are neighbours on screen too, so comparing with the previous owner
    // is enough: owners 0, 1, 1 give visual 0, 1.
    if (ch != last) line.visual.push_back(ch);
    last = ch;
  }
  return line;
}

}  // namespace desktop
