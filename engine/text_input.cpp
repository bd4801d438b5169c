/*
 * Edits a field's text and caret in place and works out what the field displays, with every
 * position kept as a byte offset into UTF-8. New text passes through Clean, which keeps the
 * sequences SequenceAt accepts; Previous, Next and CodePoints then only look for continuation
 * bytes and do not validate again. Insert and Apply read caret and anchor through SafeCaret and
 * Selection, because other code may have set them anywhere. The Shown functions translate the same
 * offsets into the dotted form of a password field.
 */
#include "engine/text_input.h"

#include <algorithm>

#include "engine/widgets.h"

namespace engine::text_input {

namespace {

constexpr std::string_view kDot = "\u2022";

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one (overlong forms,
// surrogates and values past U+10FFFF count as invalid).
size_t SequenceAt(std::string_view s, size_t i, char32_t* out = nullptr) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t n;
  char32_t cp;
  if (c < 0x80) {
    n = 1;
    cp = c;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; checking here keeps s[i + k] in range
  // below.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto d = static_cast<unsigned char>(s[i + k]);
    if (!IsContinuation(d)) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Indexed by sequence length: the smallest code point that needs that many bytes. The bytes C0
  // AF decode to 0x2F with n = 2, which is below 0x80, so they are rejected as overlong.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (out) *out = cp;
  return n;
}

// U+2028 and U+2029 lie outside the control ranges but separate lines and paragraphs, which a
// one-line field cannot hold.
bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029; }

size_t Previous(const std::string& s, size_t at) {
  if (at == 0) return 0;
  // Walks back to the lead byte: in "aé" (61 C3 A9) offset 3 goes to 2, a continuation byte, and
  // then to 1. `at` must not exceed the size.
  size_t i = at - 1;
  while (i > 0 && IsContinuation(static_cast<unsigned char>(s[i]))) --i;
  return i;
}

size_t Next(const std::string& s, size_t at) {
  if (at >= s.size()) return s.size();
  size_t i = at + 1;
  while (i < s.size() && IsContinuation(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// The caret clamped to the text and moved back onto a code point boundary (code may set
// text and caret directly).
size_t OnBoundary(const std::string& s, size_t at) {
  size_t c = std::min(at, s.size());
  while (c > 0 && c < s.size() && IsContinuation(static_cast<unsigned char>(s[c]))) --c;
  return c;
}

size_t SafeCaret(const Widget& w) { return OnBoundary(w.text, w.caret); }

// Removes the selected text, if any, and leaves the caret where it was; true when there was some.
bool EraseSelection(Widget& w) {
  auto [from, to] = Selection(w);
  // The anchor goes even when the range is empty, so no stale offset survives the edit that
  // follows.
  w.selectionAnchor.reset();
  if (from == to) return false;
  w.text.erase(from, to - from);
  w.caret = from;
  return true;
}

size_t ShownOffset(const Widget& field, size_t at) {
  if (!field.password) return at;
  // Each code point before the offset becomes one dot of three bytes: offset 3 in "aé" covers two
  // code points and gives 6.
  return CodePoints(std::string_view(field.text).substr(0, at)) * kDot.size();
}

}  // namespace

size_t CodePoints(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char c : utf8)
    if (!IsContinuation(c)) ++n;
  return n;
}

std::string Clean(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    size_t n = SequenceAt(utf8, i, &cp);
    if (n == 0) {
      // Skips a single byte, so decoding picks up at the very next one: C3 41 loses the C3 and
      // keeps the "A".
      ++i;
      continue;
    }
    if (!IsControl(cp)) out.append(utf8.substr(i, n));
    i += n;
  }
  return out;
}

std::pair<size_t, size_t> Selection(const Widget& field) {
  size_t caret = SafeCaret(field);
  if (!field.selectionAnchor) return {caret, caret};
  size_t anchor = OnBoundary(field.text, *field.selectionAnchor);
  return {std::min(anchor, caret), std::max(anchor, caret)};
}

void Insert(Widget& field, std::string_view utf8) {
  std::string add = Clean(utf8);
  // Typing over a selection replaces it, even with text that is all dropped.
  EraseSelection(field);
  if (field.characterLimit > 0) {
    size_t have = CodePoints(field.text);
    // The sizes are unsigned, so a text already over the limit must give 0 here; the subtraction
    // would wrap to a huge room.
    size_t room = have >= static_cast<size_t>(field.characterLimit) ? 0 : field.characterLimit - have;
    size_t end = 0, taken = 0;
    // `taken` counts code points while `end` counts bytes: with room for 1, "éa" is cut at byte 2.
    while (end < add.size() && taken < room) {
      end = Next(add, end);
      ++taken;
    }
    add.resize(end);
  }
  size_t at = SafeCaret(field);
  field.text.insert(at, add);
  field.caret = at + add.size();
}

void Apply(Widget& field, EditKey key) {
  if (key == EditKey::SelectAll) {
    field.selectionAnchor = 0;
    field.caret = field.text.size();
    return;
  }
  // Returns before the anchor is reset, so these two keys leave the selection as it is.
  if (key == EditKey::Tab || key == EditKey::Enter) return;
  auto [from, to] = Selection(field);
  field.selectionAnchor.reset();
  if (from != to) {
    switch (key) {
      case EditKey::Backspace:
      case EditKey::Delete:
        field.text.erase(from, to - from);
        field.caret = from;
        return;
      case EditKey::Left: field.caret = from; return;
      case EditKey::Right: field.caret = to; return;
      default: break;  // Home and End move as they always do
    }
  }
  size_t at = SafeCaret(field);
  switch (key) {
    case EditKey::Backspace: {
      // At offset 0 Previous returns 0 and nothing is erased; Delete at the end of the text
      // likewise erases a length of 0.
      size_t before = Previous(field.text, at);
      field.text.erase(before, at - before);
      at = before;
      break;
    }
    case EditKey::Delete: field.text.erase(at, Next(field.text, at) - at); break;
    case EditKey::Left: at = Previous(field.text, at); break;
    case EditKey::Right: at = Next(field.text, at); break;
    case EditKey::Home: at = 0; break;
    case EditKey::End: at = field.text.size(); break;
    case EditKey::Tab:
    case EditKey::Enter:
    case EditKey::SelectAll: break;
  }
  field.caret = at;
}

std::string Shown(const Widget& field) {
  if (!field.password) return field.text;
  std::string dots;
  for (size_t n = CodePoints(field.text); n > 0; --n) dots += kDot;
  return dots;
}

size_t ShownCaret(const Widget& field) { return ShownOffset(field, SafeCaret(field)); }

std::pair<size_t, size_t> ShownSelection(const Widget& field) {
  auto [from, to] = Selection(field);
  return {ShownOffset(field, from), ShownOffset(field, to)};
}

}  // namespace engine::text_input
