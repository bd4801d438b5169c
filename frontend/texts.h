// Texts: every text the game shows, by name, in the nine interface languages.
//
// A key gives its own text for the player's language where it has one and the English text
// everywhere else: for English, for the languages a partial key has no word of its own for,
// and for any language number this version does not know (a damaged or newer save).
//
// Two layers:
//   - Texts::Get(key, language, inputs) is a pure function of its arguments: tests and tools
//     call it for any language, day and record without a running game;
//   - Texts::ScoreXPoints() and friends, and Texts::ByName("ScoreXPoints"), read the player's
//     language from the coordinator at the moment of the call (English while there is no
//     coordinator), and the clock and records for the computed keys.
//
// Format keys return their text with "{0}" still in it; the reader fills it with Format().
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "core/text_keys.h"
#include "engine/device.h"

namespace frontend {

using core::kTextKeyCount;
using core::TextKey;

// The nine interface languages, in the order of their numbers.
inline constexpr std::size_t kLanguageCount = 9;

enum class TextKind { Plain, Partial, Format, Computed };

// What the computed keys and the share texts read besides the language. Texts::Get takes
// these as given; Texts::CurrentInputs gathers them from the clock, records and settings.
struct TextInputs {
  engine::DateTime utcNow{};    // the moment of the read; month, hour and day counts follow it
  int weekNo = 0;               // the progress record's WeekNo
  int tournamentHighscore = 0;  // the tournament record's Highscore
  std::string shareLink;        // the game's short link inside the share texts
};

using core::Format;
using core::FormatList;
using core::FormatValue;

// The language's position in the table: its number, or 0 (English) when out of range.
std::size_t LanguageIndex(core::Language language);

class Texts {
 public:
  // One accessor per key, named as the key: its text in the player's current language.
#define TUMBLEFERN_TEXT_ACCESSOR(name) static std::string name();
  TUMBLEFERN_TEXT_KEYS(TUMBLEFERN_TEXT_ACCESSOR)
#undef TUMBLEFERN_TEXT_ACCESSOR

  // The text of the key with this exact name in the current language; nothing when no key
  // has that name (scene texts then keep their designed text).
  static std::optional<std::string> ByName(std::string_view name);
  // The key's text in the current language, now.
  static std::string Get(TextKey key);

  // The key's text in `language` for the given inputs. Pure: reads no global state.
  static std::string Get(TextKey key, core::Language language, const TextInputs& inputs);
  static std::optional<std::string> ByName(std::string_view name, core::Language language, const TextInputs& inputs);

  // The language of the coordinator's progress record; English while there is none.
  static core::Language CurrentLanguage();
  // The clock, calendar and record values that `key` reads, as of now. Only the share texts
  // read the short-link setting, so a missing setting fails those and nothing else.
  static TextInputs CurrentInputs(TextKey key);

  static std::optional<TextKey> KeyByName(std::string_view name);
  static std::string_view NameOf(TextKey key);
  static TextKind KindOf(TextKey key);
  // The unfilled texts a key draws on in one language, for checks of the table: one for
  // plain, partial and format keys, the patterns of the computed keys (both forms of
  // JuneDaysLeft, hours first), the sentence of a share text before its hashtag and link;
  // none for CurrentMonth.
  static std::vector<std::string_view> Patterns(TextKey key, core::Language language);
};

}  // namespace frontend
