#include "desktop/bidi.h"

#include <algorithm>

namespace desktop {

BidiClass ClassOf(char32_t c) {
  using B = BidiClass;
  if (c >= '0' && c <= '9') return B::EN;
  if (c == ' ' || c == '\t' || c == 0x00A0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A)) return B::WS;
  if (c == '+' || c == '-' || c == 0x2212) return B::ES;
  if (c == '#' || c == '$' || c == '%' || c == 0x00A2 || c == 0x00A3 || c == 0x00A5 || c == 0x00B0 || c == 0x20AC ||
      c == 0x066A)
    return B::ET;
  if (c == ',' || c == '.' || c == ':' || c == '/' || c == 0x060C || c == 0x00A0) return B::CS;
  if (c < 0x80) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return B::L;
    return B::ON;
  }
  // Arabic digits and separators.
  if (c >= 0x0660 && c <= 0x0669) return B::AN;
  if (c == 0x066B || c == 0x066C) return B::AN;
  if (c >= 0x06F0 && c <= 0x06F9) return B::EN;
  // Combining marks of the Arabic block and the general combining block.
  if ((c >= 0x064B && c <= 0x065F) || c == 0x0670 || (c >= 0x06D6 && c <= 0x06DC) || (c >= 0x06DF && c <= 0x06E4) ||
      (c >= 0x06E7 && c <= 0x06E8) || (c >= 0x06EA && c <= 0x06ED) || (c >= 0x0300 && c <= 0x036F))
    return B::NSM;
  if ((c >= 0x0600 && c <= 0x07BF) || (c >= 0x0860 && c <= 0x08FF) || (c >= 0xFB50 && c <= 0xFDFF) ||
      (c >= 0xFE70 && c <= 0xFEFF))
    return B::AL;
  if ((c >= 0x0590 && c <= 0x05FF) || (c >= 0xFB1D && c <= 0xFB4F)) return B::R;
  // General punctuation, symbols, CJK punctuation and full-width forms are neutral.
  if ((c >= 0x00A1 && c <= 0x00BF) || c == 0x00D7 || c == 0x00F7 || (c >= 0x2010 && c <= 0x2BFF) ||
      (c >= 0x3001 && c <= 0x3003) || (c >= 0x3008 && c <= 0x3011) || (c >= 0xFF01 && c <= 0xFF0F) ||
      (c >= 0xFF1A && c <= 0xFF20) || c == 0xFFFD)
    return B::ON;
  return B::L;
}

std::u32string DecodeUtf8(const std::string& s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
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
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

BidiLine ResolveBidi(const std::u32string& text, BaseDirection base) {
  using B = BidiClass;
  const size_t n = text.size();
  BidiLine line;
  std::vector<B> t(n);
  for (size_t i = 0; i < n; ++i) t[i] = ClassOf(text[i]);

  // Paragraph level: the first strong letter, unless the caller knows better.
  if (base == BaseDirection::RightToLeft) {
    line.paragraphLevel = 1;
  } else if (base == BaseDirection::Auto) {
    for (B c : t)
      if (c == B::L || c == B::R || c == B::AL) {
        line.paragraphLevel = c == B::L ? 0 : 1;
        break;
      }
  }
  const B sos = line.paragraphLevel ? B::R : B::L;

  // W1: a combining mark takes the class of what precedes it.
  for (size_t i = 0; i < n; ++i)
    if (t[i] == B::NSM) t[i] = i == 0 ? sos : t[i - 1];
  // W2: digits after an Arabic letter are Arabic numbers. W3: Arabic letters are R.
  {
    B lastStrong = sos;
    for (size_t i = 0; i < n; ++i) {
      if (t[i] == B::L || t[i] == B::R || t[i] == B::AL) lastStrong = t[i];
      if (t[i] == B::EN && lastStrong == B::AL) t[i] = B::AN;
    }
    for (auto& c : t)
      if (c == B::AL) c = B::R;
  }
  // W4: one separator between two numbers of a kind joins them.
  for (size_t i = 1; i + 1 < n; ++i) {
    if (t[i] == B::ES && t[i - 1] == B::EN && t[i + 1] == B::EN) t[i] = B::EN;
    else if (t[i] == B::CS && t[i - 1] == t[i + 1] && (t[i - 1] == B::EN || t[i - 1] == B::AN)) t[i] = t[i - 1];
  }
  // W5: currency and percent signs next to European digits belong to the number.
  for (size_t i = 0; i < n; ++i) {
    if (t[i] != B::ET) continue;
    size_t j = i;
    while (j < n && t[j] == B::ET) ++j;
    bool touches = (i > 0 && t[i - 1] == B::EN) || (j < n && t[j] == B::EN);
    for (size_t k = i; k < j; ++k) t[k] = touches ? B::EN : B::ON;
    i = j - 1;
  }
  // W6: remaining separators are neutral.
  for (auto& c : t)
    if (c == B::ES || c == B::ET || c == B::CS) c = B::ON;
  // W7: European digits after a left-to-right letter are left to right.
  {
    B lastStrong = sos;
    for (size_t i = 0; i < n; ++i) {
      if (t[i] == B::L || t[i] == B::R) lastStrong = t[i];
      if (t[i] == B::EN && lastStrong == B::L) t[i] = B::L;
    }
  }
  // N1/N2: neutrals between two of the same direction take it; others the paragraph's.
  auto dirOf = [](B c) { return c == B::L ? B::L : B::R; };  // numbers count as R here
  for (size_t i = 0; i < n; ++i) {
    if (t[i] != B::WS && t[i] != B::ON) continue;
    size_t j = i;
    while (j < n && (t[j] == B::WS || t[j] == B::ON)) ++j;
    B before = i == 0 ? sos : dirOf(t[i - 1]);
    B after = j == n ? sos : dirOf(t[j]);
    B resolved = before == after ? before : sos;
    for (size_t k = i; k < j; ++k) t[k] = resolved;
    i = j - 1;
  }
  // I1/I2: levels.
  line.levels.resize(n);
  for (size_t i = 0; i < n; ++i) {
    int lvl = line.paragraphLevel;
    if (lvl % 2 == 0) {
      if (t[i] == B::R) lvl += 1;
      else if (t[i] == B::AN || t[i] == B::EN) lvl += 2;
    } else if (t[i] == B::L || t[i] == B::EN || t[i] == B::AN) {
      lvl += 1;
    }
    line.levels[i] = static_cast<uint8_t>(lvl);
  }
  // L1: white space at the end of the line goes back to the paragraph level.
  for (size_t i = n; i > 0 && ClassOf(text[i - 1]) == B::WS; --i) line.levels[i - 1] = static_cast<uint8_t>(line.paragraphLevel);
  // L2: from the highest level down to the lowest odd one, reverse every run at or above it.
  line.visual.resize(n);
  for (size_t i = 0; i < n; ++i) line.visual[i] = static_cast<int>(i);
  int highest = 0, lowestOdd = 255;
  for (auto l : line.levels) {
    highest = std::max<int>(highest, l);
    if (l % 2) lowestOdd = std::min<int>(lowestOdd, l);
  }
  for (int lvl = highest; lvl >= lowestOdd && lvl > 0; --lvl) {
    for (size_t i = 0; i < n; ++i) {
      if (line.levels[static_cast<size_t>(line.visual[i])] < lvl) continue;
      size_t j = i;
      while (j < n && line.levels[static_cast<size_t>(line.visual[j])] >= lvl) ++j;
      std::reverse(line.visual.begin() + static_cast<long>(i), line.visual.begin() + static_cast<long>(j));
      i = j;
    }
  }
  return line;
}

}  // namespace desktop
