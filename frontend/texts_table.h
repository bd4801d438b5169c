// Internal to frontend/texts.cpp: the raw rows of the text table.
#pragma once

#include <array>
#include <string_view>

#include "frontend/texts.h"

namespace frontend::texts_internal {

// Texts by language number: English, Español, Français, Italiano, Deutsch, Россия,
// Português, 中文, Arabic.
using LanguageTexts = std::array<std::string_view, kLanguageCount>;

struct TextRow {
  TextKey key;
  TextKind kind;
  // The languages with a text of their own: firstOwn..8. English sits at index 0 always;
  // slots of languages before firstOwn stay empty and read as English.
  std::size_t firstOwn;
  // Plain, partial, format: the text. Computed: the pattern "{0}" is filled into (the
  // days form for JuneDaysLeft; empty for CurrentMonth). Share texts: the sentence only.
  LanguageTexts text;
};

// One row per key, in TextKey order.
extern const std::array<TextRow, kTextKeyCount> kRows;
// JuneDaysLeft's second form, used on the day before the tournament day.
extern const LanguageTexts kJuneHoursForm;

inline constexpr std::string_view kHashtag = "#Tumblefern";

}  // namespace frontend::texts_internal
