/*
 * Turns a text key and a language into the string to show. A key leads to its table row, and the
 * row gives the language's own text or English; computed keys then fill that pattern from the
 * date, week or highscore they are given. The calls without a language first gather the player's
 * language and the inputs the key needs, then go through the same three-argument Get, so both
 * routes give the same text for the same values. Lookups by name resolve to a key first. The month
 * and name tables are built on first use and kept until exit.
 */
#include "frontend/texts.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <chrono>
#include <unordered_map>

#include "core/calendar.h"
#include "core/coordinator.h"
#include "engine/settings.h"
#include "frontend/texts_table.h"

namespace frontend {
namespace {

using texts_internal::kRows;

// The deployment setting holding the game's short link.
constexpr const char* kShareLinkSetting = "ShareShortLink";

// Indexes by the key's number with no range check, so kRows must stay in TextKey order and the key
// must be a real one.
const texts_internal::TextRow& RowOf(TextKey key) { return kRows[static_cast<std::size_t>(key)]; }

// The key's own text for the language, or English where it has none.
std::string_view OwnText(const texts_internal::LanguageTexts& texts, std::size_t firstOwn, std::size_t language) {
  // With firstOwn 5, languages 1 to 4 read English without a look at their slots. An empty slot
  // from 5 on also falls back, so a gap in the table shows English and not a blank.
  if (language >= firstOwn && language < kLanguageCount && !texts[language].empty()) return texts[language];
  return texts[0];
}

std::string_view OwnText(TextKey key, std::size_t language) {
  const auto& row = RowOf(key);
  return OwnText(row.text, row.firstOwn, language);
}

// The ICU locale of each interface language, in the order of core::Language.
constexpr std::array<const char*, kLanguageCount> kMonthLocales{"en", "es", "fr", "it", "de", "ru", "pt", "zh", "ar"};

// The name of a month 1..12 in the language, as it stands alone ("diciembre", "十二月"),
// from ICU's calendar data; the English name when ICU has none. Built once per language.
std::string MonthName(unsigned month, std::size_t language) {
  static constexpr const char* kEnglish[] = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
  // Guards the month - 1 index below. The language has no such check here, so callers pass a value
  // that went through LanguageIndex.
  if (month < 1 || month > 12) return "";
  // The array is allocated once and never freed, so it stays usable even while other static
  // objects are being destroyed at exit.
  static const auto* const kNames = [] {
    auto* names = new std::array<std::array<std::string, 12>, kLanguageCount>();
    for (std::size_t lang = 0; lang < kLanguageCount; ++lang) {
      UErrorCode status = U_ZERO_ERROR;
      const icu::Locale locale(kMonthLocales[lang]);
      icu::DateFormatSymbols symbols(locale, status);
      int32_t count = 0;
      const icu::UnicodeString* months =
          U_SUCCESS(status) ? symbols.getMonths(count, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::WIDE)
                            : nullptr;
      for (std::size_t m = 0; m < 12; ++m) {
        std::string& name = (*names)[lang][m];
        // toUTF8String appends, which works here because each name starts out empty. The count
        // check keeps the read inside ICU's array if it holds fewer than 12 names.
        if (months && static_cast<int32_t>(m) < count) months[m].toUTF8String(name);
        // The fallback works month by month, so one missing name becomes English while the rest of
        // that language stays.
        if (name.empty()) name = kEnglish[m];
      }
    }
    return names;
  }();
  return (*kNames)[language][month - 1];
}

// `text` with its first letter in upper case, for a month that opens a title ("Октябрь турнир").
std::string CapitalizeFirst(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  if (u.isEmpty()) return text;
  // Steps over one whole code point, so a letter stored as two UTF-16 units is not cut in half.
  const int32_t end = u.moveIndex32(0, 1);
  icu::UnicodeString first(u, 0, end);
  // The root locale keeps the result free of language-specific casing rules. The upper-case form
  // may be longer than the original, which replace allows for.
  first.toUpper(icu::Locale::getRoot());
  u.replace(0, end, first);
  std::string out;
  u.toUTF8String(out);
  return out;
}

int UtcHour(engine::DateTime t) {
  // floor rounds towards the earlier midnight even for times before 1970, so the difference is
  // never negative and the hour stays within 0 to 23.
  auto sinceMidnight = t - std::chrono::floor<std::chrono::days>(t);
  return static_cast<int>(std::chrono::duration_cast<std::chrono::hours>(sinceMidnight).count());
}

}  // namespace

std::size_t LanguageIndex(core::Language language) {
  const int n = static_cast<int>(language);
  // The test is done on the signed number, so a negative language is caught before it could turn
  // into a huge index.
  return n >= 0 && n < static_cast<int>(kLanguageCount) ? static_cast<std::size_t>(n) : 0;
}

std::string Texts::Get(TextKey key, core::Language language, const TextInputs& in) {
  const std::size_t lang = LanguageIndex(language);
  const auto date = core::UtcDate(in.utcNow);
  switch (key) {
    case TextKey::CurrentMonth: return MonthName(static_cast<unsigned>(date.month()), lang);
    case TextKey::TournamentTitle: {
      const std::string_view pattern = OwnText(key, lang);
      std::string month = Get(TextKey::CurrentMonth, language, in);
      // A month that opens the title is capitalised; one inside it keeps the language's case.
      if (pattern.starts_with("{0}")) month = CapitalizeFirst(month);
      return Format(pattern, month);
    }
    case TextKey::JuneDaysLeft: {
      const int d = core::DaysToEndOfMonth(date);
      // Counts the hours to the next UTC midnight, with the hour in progress taken as whole: 08:15
      // gives 24 - 8 = 16, and 23:59 gives 1. The hours form has no table row, so its firstOwn of
      // 1 is passed by hand.
      if (d == 1) return Format(OwnText(texts_internal::kJuneHoursForm, 1, lang), 24 - UtcHour(in.utcNow));
      if (d == 0) return Get(TextKey::Today, language, in);
      return Format(OwnText(key, lang), d);
    }
    case TextKey::PostTournament: return Format(OwnText(key, lang), in.tournamentHighscore);
    case TextKey::WeekNo: return Format(OwnText(key, lang), in.weekNo);
    case TextKey::DaysLeft: {
      const int n = core::DaysLeftInWeek(std::chrono::weekday(std::chrono::sys_days(date)));
      // One day left has its own key for the singular wording, so the pattern below is never
      // filled with 1.
      if (n == 1) return Get(TextKey::DayLeft, language, in);
      return Format(OwnText(key, lang), n);
    }
    // The sentence changes with the language; the hashtag and the link never do.
    case TextKey::ShareMessage:
      return std::string(OwnText(key, lang)) + " " + std::string(texts_internal::kHashtag) + " " + in.shareLink;
    case TextKey::ShareTournamentMessage:
      // Here the link comes before the hashtag, the reverse of ShareMessage.
      return std::string(OwnText(key, lang)) + " " + in.shareLink + " " + std::string(texts_internal::kHashtag);
    default: return std::string(OwnText(key, lang));
  }
}

std::optional<std::string> Texts::ByName(std::string_view name, core::Language language, const TextInputs& inputs) {
  auto key = KeyByName(name);
  if (!key) return std::nullopt;
  return Get(*key, language, inputs);
}

std::optional<TextKey> Texts::KeyByName(std::string_view name) {
  static const auto* const kByName = [] {
    auto* m = new std::unordered_map<std::string_view, TextKey>();
    // The map's keys are views into the static names behind NameOf, so they stay valid without
    // being copied.
    for (const auto& row : kRows) m->emplace(NameOf(row.key), row.key);
    return m;
  }();
  auto it = kByName->find(name);
  if (it == kByName->end()) return std::nullopt;
  return it->second;
}

std::string_view Texts::NameOf(TextKey key) {
#define TUMBLEFERN_TEXT_NAME(name) #name,
  // Names are spelled from the key list itself, so a new key gets its name without an edit here.
  // The index below relies on the list and the TextKey numbers sharing one order.
  static constexpr std::array<std::string_view, kTextKeyCount> kNames{TUMBLEFERN_TEXT_KEYS(TUMBLEFERN_TEXT_NAME)};
#undef TUMBLEFERN_TEXT_NAME
  return kNames[static_cast<std::size_t>(key)];
}

TextKind Texts::KindOf(TextKey key) { return RowOf(key).kind; }

std::vector<std::string_view> Texts::Patterns(TextKey key, core::Language language) {
  const std::size_t lang = LanguageIndex(language);
  if (key == TextKey::CurrentMonth) return {};
  if (key == TextKey::JuneDaysLeft) return {OwnText(texts_internal::kJuneHoursForm, 1, lang), OwnText(key, lang)};
  return {OwnText(key, lang)};
}

// --- the current language, clock and records -------------------------------------------

core::Language Texts::CurrentLanguage() {
  auto* manager = core::GeneralManager::instance.get();
  return manager ? manager->data.Language : core::Language::English;
}

TextInputs Texts::CurrentInputs(TextKey key) {
  TextInputs in;
  in.utcNow = engine::GetClock().UtcNow();
  auto* manager = core::GeneralManager::instance.get();
  // Without a coordinator there is no stored week, so the current one is worked out instead. The
  // highscore has no such substitute and stays 0.
  if (key == TextKey::WeekNo) in.weekNo = manager ? manager->data.WeekNo : core::GetCurrentWeek();
  if (key == TextKey::PostTournament && manager) in.tournamentHighscore = manager->tournament.Highscore;
  if (key == TextKey::ShareMessage || key == TextKey::ShareTournamentMessage)
    in.shareLink = engine::SettingString(kShareLinkSetting);
  return in;
}

std::string Texts::Get(TextKey key) { return Get(key, CurrentLanguage(), CurrentInputs(key)); }

std::optional<std::string> Texts::ByName(std::string_view name) {
  auto key = KeyByName(name);
  if (!key) return std::nullopt;
  return Get(*key);
}

#define TUMBLEFERN_TEXT_ACCESSOR(name) \
  std::string Texts::name() { return Get(TextKey::name); }
// Defines one accessor per key from the same list that declares them in the header, so the two
// cannot drift apart.
TUMBLEFERN_TEXT_KEYS(TUMBLEFERN_TEXT_ACCESSOR)
#undef TUMBLEFERN_TEXT_ACCESSOR

}  // namespace frontend
