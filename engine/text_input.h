// Typing into input fields: what the window's text input and editing keys do to the field
// that has the keyboard focus.
//
// Text arrives as UTF-8 as the window's text input produced it (after any input method or
// dead-key composition), so accents and other scripts need nothing here. The text is one
// line: control characters (line breaks included) and invalid UTF-8 are dropped, and a
// field's characterLimit counts code points. Editing keys move and delete by code point.
//
// Select all marks the whole text. While text is selected, typing and pasting replace it,
// Backspace and Delete remove it, Left and Right put the caret at its start or end, and
// Home and End as usual; every edit or move ends the selection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace engine {

class Widget;

enum class EditKey { Backspace, Delete, Left, Right, Home, End, Tab, Enter, SelectAll };

// One piece of keyboard input for the focused field: typed text, pasted text or an
// editing key. Tab moves the focus to the next field, Enter submits the field.
struct TextEvent {
  enum class Kind { Text, Paste, Key };
  Kind kind = Kind::Text;
  std::string text;
  EditKey key = EditKey::Enter;
};

namespace text_input {

// Number of code points in valid UTF-8 text.
size_t CodePoints(std::string_view utf8);
// `utf8` without its control characters and invalid sequences.
std::string Clean(std::string_view utf8);
// Inserts text at the caret in place of the selection, as much of it as the field's limit
// leaves room for once the selection is gone (whole code points), and moves the caret past it.
void Insert(Widget& field, std::string_view utf8);
// Applies an editing key (Backspace, Delete, Left, Right, Home, End, SelectAll); Tab and
// Enter are the world's (focus and submit) and do nothing here.
void Apply(Widget& field, EditKey key);
// The selected text as byte offsets [first, second) into the field's text; empty (both at
// the caret) when nothing is selected.
std::pair<size_t, size_t> Selection(const Widget& field);
// What the field shows: its text, or one dot per code point in password mode.
std::string Shown(const Widget& field);
// The caret as a byte offset into Shown(field).
size_t ShownCaret(const Widget& field);
// The selection as byte offsets into Shown(field).
std::pair<size_t, size_t> ShownSelection(const Widget& field);

}  // namespace text_input
}  // namespace engine
