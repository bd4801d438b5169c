/*
 * Checks how the game's texts are looked up and filled: fixed patterns per key and language, texts
 * worked out from a date or from record values, and the placeholder filling a caller does
 * afterwards. Most tests go through Text(), which passes a key, a language number and a TextInputs
 * with a fixed time to Texts::Get, so their results don't depend on the day of the run. The
 * TextsNow tests call the shorter forms, which take language, time and share link from the running
 * program. For that they change the engine's clock and settings, and the fixture's TearDown has to
 * put both back before another test reads them.
 */
#include "frontend/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <regex>
#include <stdexcept>

#include "core/coordinator.h"
#include "core/records.h"
#include "engine/device.h"
#include "engine/settings.h"

namespace {

using core::Language;
using frontend::Format;
using frontend::TextInputs;
using frontend::TextKey;
using frontend::TextKind;
using frontend::Texts;

// The numbers follow the column order of the tables below: 0 English, 1 Spanish, 2 French, 3
// Italian, 4 German, 5 Russian, 6 Portuguese, 7 Chinese, 8 Arabic. Numbers outside 0 to 8 are
// passed too, to reach the fallback to English.
Language Lang(int n) { return static_cast<Language>(n); }

// Only the time is set. A test of a text that uses the share link, the week number or the
// tournament score has to fill that field itself.
TextInputs At(engine::DateTime utc) {
  TextInputs in;
  in.utcNow = utc;
  return in;
}

// Format keys come back with their "{0}" still in place, since filling it is the separate job of
// Format. The default date serves keys that don't depend on time; tests of date texts pass their
// own.
std::string Text(TextKey key, int language, const TextInputs& in = At(engine::MakeUtc(2024, 3, 6))) {
  return Texts::Get(key, Lang(language), in);
}

// Relies on the keys being numbered from 0 without gaps, so that each index below kTextKeyCount is
// a key.
std::vector<TextKey> AllKeys() {
  std::vector<TextKey> keys;
  for (std::size_t i = 0; i < frontend::kTextKeyCount; ++i) keys.push_back(static_cast<TextKey>(i));
  return keys;
}

// The "{n}" placeholders of a text, sorted, repeats kept.
std::vector<std::string> Placeholders(std::string_view text) {
  // Static, so the expression is compiled once although this runs for each pattern in each
  // language. At least one digit is required: "{}" and "{x}" don't count as placeholders.
  static const std::regex kPlaceholder(R"(\{[0-9]+\})");
  std::vector<std::string> found;
  // The regex iterator walks std::string iterators and keeps them, so the view is copied into a
  // string that outlives the loop.
  std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), kPlaceholder); it != std::sregex_iterator(); ++it)
    found.push_back(it->str());
  // Sorting lets a translation change the word order: "{1} {0}" and "{0} {1}" give equal lists. A
  // doubled "{0}" still adds an entry and shows up as a difference.
  std::sort(found.begin(), found.end());
  return found;
}

// --- the table ---------------------------------------------------------------------------

// The rows given in all nine languages, transcribed independently of the table.
TEST(TextsTable, RowsGivenInAllNineLanguagesAreExact) {
  struct Row {
    TextKey key;
    // Indexed by language number, so the order of the nine strings matters.
    std::array<const char*, 9> texts;
  };
  // The format rows hold raw patterns. German moves the placeholder to the front in "{0} Mal
  // wiederbeleben", which is why a text can't be built by gluing a number onto a fixed prefix.
  const Row rows[] = {
      {TextKey::About,
       {"About", "Information", "Information", "Informazioni", "Information", "Информация", "Em formação", "信息",
        "حول"}},
      {TextKey::Today, {"Today", "Hoy", "Aujourd'hui", "Oggi", "Heute", "Сегодня", "Hoje", "今天", "اليوم"}},
      {TextKey::Best,
       {"Highscore", "Record", "Record", "Record", "Aufzeichnung", "запись", "Highscore", "高分", "درجة عالية"}},
      {TextKey::ScoreXPoints,
       {"Score {0} points", "Consigue {0} puntos", "Marquez {0} points", "Ottieni {0} punti", "Erziele {0} Punkte",
        "Наберите {0} очков", "Marque {0} pontos", "得{0}分", "يسجل {0} نقاط"}},
      {TextKey::ReviveXtimes,
       {"Revive {0} times", "Revivir {0} veces", "Revive {0} fois", "Rianima {0} volte", "{0} Mal wiederbeleben",
        "Оживить {0} раз", "Revive {0} vezes", "复活{0}次", "إحياء {0} مرات"}},
  };
  for (const auto& row : rows)
    for (int lang = 0; lang < 9; ++lang)
      EXPECT_EQ(Text(row.key, lang), row.texts[lang]) << Texts::NameOf(row.key) << " in language " << lang;
}

// The English wording is the game's own, typos included, and must survive edits untouched.
TEST(TextsTable, EnglishTextsAreExact) {
  // The expected words come from the table and not from the key names: Leafs reads "Leaves" and
  // Best reads "Highscore". A new key doesn't fail this list by being absent from it; the walk
  // over all keys in the next test is what covers it.
  const std::pair<TextKey, const char*> cases[] = {
      {TextKey::About, "About"},
      {TextKey::Today, "Today"},
      {TextKey::GamesPlayed, "Games played"},
      {TextKey::Results, "Results"},
      {TextKey::RegisterToAccess, "Join the tournament now\nand get a chance\nto win our amazing prizes"},
      {TextKey::JoinNow, "Join now"},
      {TextKey::PreTournament, "Are you ready?\nYou have 3 games available in 1 hour.\nDo your best and Tumblefern!"},
      {TextKey::PreJuneTournament,
       "Get ready for the tournament! \nIt will be played over 3 games. \nMore info in our Instagram page."},
      {TextKey::PRACTICE, "PRACTICE"},
      {TextKey::Logout, "Logout"},
      {TextKey::Best, "Highscore"},
      {TextKey::Tournaments, "Tournaments"},
      {TextKey::Login, "Login"},
      {TextKey::ErrorOccurred, "An error occurred, please try again later"},
      {TextKey::ResetPassword, "Reset password"},
      {TextKey::ChooseYourUsername, "Choose your username"},
      {TextKey::ForgotPassword, "Forgot password? Click here!"},
      {TextKey::Free, "Free"},
      {TextKey::Go, "Go"},
      {TextKey::ChangeLanguage, "Change language"},
      {TextKey::ContactUs, "Contact us"},
      {TextKey::ContinueWith, "Continue with "},
      {TextKey::EnterEmail, "Enter your email"},
      {TextKey::EnterPassword, "Enter your password"},
      {TextKey::InvalidEmail, "Enter a valid email"},
      {TextKey::InvalidPassword, "Password must be at least 6 characters"},
      {TextKey::Language, "Language"},
      {TextKey::On, "On"},
      {TextKey::Off, "Off"},
      {TextKey::PasswordDontMatch, "Passwords don't match"},
      {TextKey::Profile, "Profile"},
      {TextKey::Register, "Register"},
      {TextKey::Popular, "Popular"},
      {TextKey::Sound, "Sound"},
      {TextKey::Score, "Score"},
      {TextKey::ShareYourScore, "Share your score\nGet +15 free hearts"},
      {TextKey::Settings, "Settings"},
      {TextKey::TapToPlay, "Tap to play"},
      {TextKey::TutorialStep1, "Tap once to jump\nTwice to double jump"},
      {TextKey::TutorialStep2, "Nice!\nTake this leafs\nthey will be useful"},
      {TextKey::TutorialStep3, "Amazing\nWatch out for obstacoles\nGood luck"},
      {TextKey::UsernameTaken, "Username is already taken"},
      {TextKey::Welcome, "Welcome"},
      {TextKey::WrongCredential, "Email and password don't match"},
      {TextKey::Confirm, "Confirm"},
      {TextKey::UsernameMinMax, "Username must be between 3 and 15 characters"},
      {TextKey::UsernameRequirements, "Username can only contain letters or numbers"},
      {TextKey::RegisterToChart, "Register here!"},
      {TextKey::Completed, "Completed"},
      {TextKey::Level, "Level"},
      {TextKey::Hello, "Hello"},
      {TextKey::DontHaveAnAccount, "Don't have an account?"},
      {TextKey::AlreadyHaveAnAccount, "Already have an account?"},
      {TextKey::Leafs, "Leaves"},
      {TextKey::Upgrades, "Upgrades"},
      {TextKey::Hearts, "Hearts"},
      {TextKey::SaveMe, "Save me!"},
      {TextKey::NotAvailable, "Not available"},
      {TextKey::DayLeft, "1 day left"},
      {TextKey::VisitOurPage, "Visit our page"},
      {TextKey::TutorialStep4, "Use the tyres to bounce"},
      {TextKey::ScoreXPoints, "Score {0} points"},
      {TextKey::UseAPowerUp, "Use a power up"},
      {TextKey::CollectXHearts, "Collect {0} hearts"},
      {TextKey::CollectXLeafs, "Collect {0} leaves"},
      {TextKey::PlayXGames, "Play {0} games"},
      {TextKey::ReviveXtimes, "Revive {0} times"},
      {TextKey::UseXPowerUpsInAGame, "Use {0} power ups in a single game"},
      {TextKey::CollectXHeartsInAGame, "Collect {0} hearts in a single game"},
      {TextKey::CollectXLeafesInAGame, "Collect {0} leaves in a single game"},
      {TextKey::DailyChallenges, "Daily challenges"},
  };
  for (const auto& [key, english] : cases) EXPECT_EQ(Text(key, 0), english) << Texts::NameOf(key);
}

// Every key reads in every language, and no translation loses or gains a placeholder or a
// line break against its English text (a lost "{0}" would show a challenge without its X).
TEST(TextsTable, EveryTranslationIsPresentAndKeepsPlaceholdersAndLineBreaks) {
  for (TextKey key : AllKeys()) {
    // English is the reference that each language is measured against, itself included, entry by
    // entry.
    const auto english = Texts::Patterns(key, Language::English);
    for (int lang = 0; lang < 9; ++lang) {
      // Names the key and language in each failure below, which the bare comparisons would not
      // show.
      SCOPED_TRACE(std::string(Texts::NameOf(key)) + " in language " + std::to_string(lang));
      EXPECT_FALSE(Text(key, lang).empty());
      const auto patterns = Texts::Patterns(key, Lang(lang));
      // An assertion that stops the test, because the loop indexes the English list by positions
      // of the translated one and would read past its end if the translation had more entries.
      ASSERT_EQ(patterns.size(), english.size());
      for (std::size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_FALSE(patterns[i].empty());
        // "Revive {0} times" and "{0} Mal wiederbeleben" both give the list with a single "{0}"
        // and so match.
        EXPECT_EQ(Placeholders(patterns[i]), Placeholders(english[i])) << patterns[i];
        // Only the number of breaks is compared, not where they fall. RegisterToAccess has two in
        // English, so each translation needs two.
        EXPECT_EQ(std::count(patterns[i].begin(), patterns[i].end(), '\n'),
                  std::count(english[i].begin(), english[i].end(), '\n'))
            << patterns[i];
      }
    }
  }
}

// The kind tells a caller what is left to do: a Format text still needs a value, while a Computed
// one is finished by Get from its TextInputs. ShareMessage counts as Format because the score
// stays open even though Get has already put in the link.
TEST(TextsTable, KindsFollowTheKeys) {
  const std::pair<TextKey, TextKind> cases[] = {
      {TextKey::About, TextKind::Plain},
      {TextKey::On, TextKind::Partial},
      {TextKey::Off, TextKind::Partial},
      {TextKey::ScoreXPoints, TextKind::Format},
      {TextKey::ShareMessage, TextKind::Format},
      {TextKey::UseAPowerUp, TextKind::Plain},
      {TextKey::TournamentTitle, TextKind::Computed},
      {TextKey::CurrentMonth, TextKind::Computed},
      {TextKey::JuneDaysLeft, TextKind::Computed},
      {TextKey::PostTournament, TextKind::Computed},
      {TextKey::WeekNo, TextKind::Computed},
      {TextKey::DaysLeft, TextKind::Computed},
  };
  for (const auto& [key, kind] : cases) EXPECT_EQ(Texts::KindOf(key), kind) << Texts::NameOf(key);
  // Format keys carry exactly one placeholder in English, plain keys none.
  for (TextKey key : AllKeys()) {
    // Read with at(0) below, so a key with an empty pattern list throws and fails the test instead
    // of reading out of bounds.
    auto english = Texts::Patterns(key, Language::English);
    if (Texts::KindOf(key) == TextKind::Format) {
      // Repeats are counted, so a pattern that used "{0}" twice would fail here as well.
      EXPECT_EQ(Placeholders(english.at(0)).size(), 1u) << Texts::NameOf(key);
    }
    if (Texts::KindOf(key) == TextKind::Plain) {
      EXPECT_TRUE(Placeholders(english.at(0)).empty()) << Texts::NameOf(key);
    }
  }
}

TEST(TextsTable, KeysAreFoundByTheirExactName) {
  // Pins the number of keys. Adding or removing one means changing this figure too.
  EXPECT_EQ(frontend::kTextKeyCount, 112u);
  // The round trip also shows that names are unique: if two keys shared a name, the lookup could
  // return only one of them and the other would fail.
  for (TextKey key : AllKeys()) EXPECT_EQ(Texts::KeyByName(Texts::NameOf(key)), key);
  EXPECT_EQ(Texts::KeyByName("ScoreXPoints"), TextKey::ScoreXPoints);
  EXPECT_EQ(Texts::KeyByName("PRACTICE"), TextKey::PRACTICE);
  // Near misses: wrong case, a trailing space, and "ReviveXTimes" where the real key is spelled
  // ReviveXtimes. The lookup neither trims nor folds case.
  for (const char* name : {"", "scorexpoints", "Practice", "ScoreXPoints ", "Nope", "ReviveXTimes"})
    EXPECT_FALSE(Texts::KeyByName(name)) << '"' << name << '"';
  const TextInputs in = At(engine::MakeUtc(2024, 3, 6));
  EXPECT_EQ(Texts::ByName("Today", Language::Deutsch, in), "Heute");
  // An unknown name gives no value at all, unlike an unknown language, which falls back to
  // English.
  EXPECT_FALSE(Texts::ByName("NoSuchKey", Language::Deutsch, in));
}

// --- the lookup rule ---------------------------------------------------------------------

TEST(TextsLookup, LanguagesOutsideTheTableReadEnglish) {
  // 9 is the first number past the table and -1 the last one before it. The two extremes would
  // expose a lookup that does arithmetic on the number before checking its range.
  for (int lang : {9, -1, 100, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(Text(TextKey::About, lang), "About");
    EXPECT_EQ(Text(TextKey::ScoreXPoints, lang), "Score {0} points");
    EXPECT_EQ(Text(TextKey::On, lang), "On");
    // The lambda is called on the spot, because the week number has to be set on top of the date
    // that At() provides.
    EXPECT_EQ(Text(TextKey::WeekNo, lang,
                   [] {
                     auto in = At(engine::MakeUtc(2024, 3, 6));
                     in.weekNo = 7;
                     return in;
                   }()),
              "Week 7");
    // Both parts of the title have to fall back together, the month name and the wording around
    // it.
    EXPECT_EQ(Text(TextKey::TournamentTitle, lang, At(engine::MakeUtc(2024, 10, 6))), "October tournament");
  }
}

TEST(TextsLookup, PartialKeysHaveOwnWordsOnlyFromRussianOn) {
  // Russian, Chinese and Arabic (5, 7 and 8) have words of their own. Portuguese, at 6, lies
  // between them and still reads the English word, so the rule can't be reduced to "number 5 and
  // up".
  const std::array<const char*, 9> on{"On", "On", "On", "On", "On", "На", "On", "上", "على"};
  const std::array<const char*, 9> off{"Off", "Off", "Off", "Off", "Off", "от", "Off", "关", "إيقاف"};
  for (int lang = 0; lang < 9; ++lang) {
    EXPECT_EQ(Text(TextKey::On, lang), on[lang]) << lang;
    EXPECT_EQ(Text(TextKey::Off, lang), off[lang]) << lang;
  }
}

// --- computed keys -----------------------------------------------------------------------

TEST(TextsComputed, CurrentMonthIsNamedInEachLanguage) {
  const std::array<const char*, 12> english{"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  // Months count from 1 while the array counts from 0, hence the month - 1 below. The 15th keeps
  // clear of the month's edges.
  for (int month = 1; month <= 12; ++month) {
    EXPECT_EQ(Text(TextKey::CurrentMonth, 0, At(engine::MakeUtc(2024, month, 15))), english[month - 1]);
    // Every language names every month in its own words.
    for (int lang = 1; lang < 9; ++lang) {
      const std::string name = Text(TextKey::CurrentMonth, lang, At(engine::MakeUtc(2024, month, 15)));
      EXPECT_FALSE(name.empty()) << lang << " " << month;
      // "August" is German too.
      if (lang != 4) {
        // German is left out for the whole year, since April, September and November are spelled
        // as in English as well. Its own names are checked through December and May below.
        EXPECT_NE(name, english[month - 1]) << lang << " " << month;
      }
    }
  }
  // The bare names, in the case each language uses inside a sentence. The title test shows where a
  // capital is added.
  const std::array<const char*, 9> december{"December", "diciembre", "décembre", "dicembre", "Dezember",
                                            "декабрь",  "dezembro",  "十二月",   "ديسمبر"};
  const std::array<const char*, 9> may{"May", "mayo", "mai", "maggio", "Mai", "май", "maio", "五月", "مايو"};
  for (int lang = 0; lang < 9; ++lang) {
    EXPECT_EQ(Text(TextKey::CurrentMonth, lang, At(engine::MakeUtc(2024, 12, 3))), december[lang]) << lang;
    EXPECT_EQ(Text(TextKey::CurrentMonth, lang, At(engine::MakeUtc(2024, 5, 3))), may[lang]) << lang;
  }
  // Outside the nine languages: English.
  EXPECT_EQ(Text(TextKey::CurrentMonth, 9, At(engine::MakeUtc(2024, 12, 3))), "December");
  // The month follows universal time: 23:30 on 31 July UTC is still July, 00:00 1 August is not.
  EXPECT_EQ(Text(TextKey::CurrentMonth, 0, At(engine::MakeUtc(2024, 7, 31, 23, 30))), "July");
  EXPECT_EQ(Text(TextKey::CurrentMonth, 0, At(engine::MakeUtc(2024, 8, 1))), "August");
}

// CurrentMonth gives "декабрь" for Russian, and the title that opens with it reads "Декабрь
// турнир"; Spanish keeps "diciembre" because "Torneo de" comes first. Cyrillic letters take two
// bytes in UTF-8, so raising the first byte alone as if it were ASCII would not produce the
// capital.
TEST(TextsComputed, TournamentTitlePlacesTheLanguagesOwnMonth) {
  const auto december = At(engine::MakeUtc(2025, 12, 10));
  // A month that opens the title starts with a capital; one after a word keeps its case.
  const std::array<const char*, 9> forms{"December tournament", "Torneo de diciembre", "Tournoi de décembre",
                                         "Torneo di dicembre",  "Dezember-Turnier",    "Декабрь турнир",
                                         "Torneio de dezembro", "十二月锦标赛",        "بطولة ديسمبر"};
  for (int lang = 0; lang < 9; ++lang) EXPECT_EQ(Text(TextKey::TournamentTitle, lang, december), forms[lang]);
  EXPECT_EQ(Text(TextKey::TournamentTitle, 0, At(engine::MakeUtc(2025, 1, 10))), "January tournament");
}

// The count runs to the last day of whatever month the date is in, not only of June, as the
// February cases show. Two or more days away gives days, one day away gives hours, and the last
// day itself reads as today.
TEST(TextsComputed, JuneDaysLeftCountsDaysThenHoursThenToday) {
  struct Case {
    engine::DateTime utc;
    int lang;
    const char* expected;
  };
  // 20 June gives 30 - 20 = 10 days. On 29 June at 15:00 the hours are 24 - 15 = 9; minutes and
  // seconds are dropped, so 23:59:59 still gives 24 - 23 = 1 and midnight gives the full 24. The
  // hours never reach 0 that way.
  const Case cases[] = {
      {engine::MakeUtc(2024, 6, 20, 10), 0, "In 10 days"},
      {engine::MakeUtc(2024, 6, 28, 10), 0, "In 2 days"},
      {engine::MakeUtc(2024, 6, 20, 10), 3, "Tra 10 giorni"},
      {engine::MakeUtc(2024, 6, 20, 10), 7, "10 天后"},
      // The day before the tournament: hours left, 24 minus the universal hour.
      {engine::MakeUtc(2024, 6, 29, 15), 0, "In 9h"},
      {engine::MakeUtc(2024, 6, 29, 15), 4, "In 9h"},
      {engine::MakeUtc(2024, 6, 29, 15), 5, "Через 9 ч."},
      {engine::MakeUtc(2024, 6, 29, 15), 8, "في 9 ساعة"},
      {engine::MakeUtc(2024, 6, 29, 0, 0), 0, "In 24h"},
      {engine::MakeUtc(2024, 6, 29, 23, 59, 59), 3, "tra 1h"},
      // Leap February: the 28th is the day before, the 29th the tournament day.
      {engine::MakeUtc(2024, 2, 28, 6), 0, "In 18h"},
      {engine::MakeUtc(2024, 2, 29, 6), 0, "Today"},
      {engine::MakeUtc(2024, 6, 30, 12), 0, "Today"},
      {engine::MakeUtc(2024, 6, 30, 12), 4, "Heute"},
      {engine::MakeUtc(2024, 6, 30, 12), 9, "Today"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Text(TextKey::JuneDaysLeft, c.lang, At(c.utc)), c.expected)
        << engine::FormatDateTime(c.utc) << " language " << c.lang;
}

// These values come from TextInputs and not from the date. The score goes in as plain digits
// without grouping: 1234, not 1,234.
TEST(TextsComputed, PostTournamentAndWeekNoFillTheirRecordValues) {
  TextInputs in = At(engine::MakeUtc(2024, 6, 30));
  in.tournamentHighscore = 1234;
  in.weekNo = 17;
  EXPECT_EQ(Text(TextKey::PostTournament, 0, in), "Congratulation for completing the tournament!\n\nHighscore\n1234");
  EXPECT_EQ(Text(TextKey::WeekNo, 0, in), "Week 17");
  EXPECT_EQ(Text(TextKey::WeekNo, 1, in), "Semana 17");
  EXPECT_EQ(Text(TextKey::WeekNo, 6, in), "Semana 17");
  EXPECT_EQ(Text(TextKey::On, 6, in), "On");
  for (int lang = 0; lang < 9; ++lang) {
    // For the other languages only the presence of the number is checked, so their wording can
    // change without touching this test.
    EXPECT_NE(Text(TextKey::PostTournament, lang, in).find("1234"), std::string::npos) << lang;
    EXPECT_NE(Text(TextKey::WeekNo, lang, in).find("17"), std::string::npos) << lang;
  }
}

// Counts to the Sunday that closes the week: Monday gives 6, Friday 2, Saturday 1. Sunday gives 0
// and not 7, and 0 takes the plural form. Only exactly 1 selects the singular.
TEST(TextsComputed, DaysLeftUsesTheSingularOnSaturdayAndZeroOnSunday) {
  struct Case {
    engine::DateTime utc;
    int lang;
    const char* expected;
  };
  const Case cases[] = {
      {engine::MakeUtc(2024, 6, 24, 12), 0, "6 days left"},  // Monday
      {engine::MakeUtc(2024, 6, 28, 12), 0, "2 days left"},  // Friday
      {engine::MakeUtc(2024, 6, 29, 12), 0, "1 day left"},   // Saturday
      {engine::MakeUtc(2024, 6, 29, 12), 1, "Queda 1 día"},
      {engine::MakeUtc(2024, 6, 29, 12), -1, "1 day left"},
      {engine::MakeUtc(2024, 6, 30, 12), 0, "0 days left"},  // Sunday
      {engine::MakeUtc(2024, 6, 30, 12), 4, "Noch 0 Tage"},
      // Universal time decides: 23:59 Saturday UTC is still Saturday.
      {engine::MakeUtc(2024, 6, 29, 23, 59), 0, "1 day left"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Text(TextKey::DaysLeft, c.lang, At(c.utc)), c.expected)
        << engine::FormatDateTime(c.utc) << " language " << c.lang;
}

TEST(TextsComputed, ShareTextsEndWithHashtagAndLinkInEveryLanguage) {
  TextInputs in = At(engine::MakeUtc(2024, 6, 30));
  in.shareLink = "https://example.test/g";
  // The filling happens in two steps: Get inserts the link and leaves "{0}" open, then Format
  // inserts the score.
  EXPECT_EQ(Format(Text(TextKey::ShareMessage, 0, in), 250),
            "Wow! I scored 250. Try to beat me if you can! #Tumblefern https://example.test/g");
  // Here the link comes before the hashtag, the reverse of the score message, and no Format call
  // is needed.
  EXPECT_EQ(Text(TextKey::ShareTournamentMessage, 0, in),
            "Join the tournament and get a canche to win the amazing prizes! https://example.test/g #Tumblefern");
  for (int lang = 0; lang < 9; ++lang) {
    SCOPED_TRACE(lang);
    const std::string share = Format(Text(TextKey::ShareMessage, lang, in), 0);
    EXPECT_TRUE(share.ends_with(" #Tumblefern https://example.test/g")) << share;
    // Neither the hashtag nor the link contains a zero, so the digit found has to come from the
    // message in front of them. It shows that a score of 0 is printed and not left out.
    EXPECT_NE(share.find('0'), std::string::npos);
    const std::string tournament = Text(TextKey::ShareTournamentMessage, lang, in);
    EXPECT_TRUE(tournament.ends_with(" https://example.test/g #Tumblefern")) << tournament;
    EXPECT_TRUE(Placeholders(tournament).empty());
  }
}

// --- Format ------------------------------------------------------------------------------

TEST(TextsFormat, FillsNumberedPlaceholdersOnce) {
  EXPECT_EQ(Format("Score {0} points", 100), "Score 100 points");
  // Values of different types can be mixed; the "/3" is plain text of the pattern.
  EXPECT_EQ(Format("{0}\n{1}/3", "Games played", 2), "Games played\n2/3");
  EXPECT_EQ(Format("{0} and {0}", -5), "-5 and -5");
  // A value is inserted as it is, never read again as a pattern.
  EXPECT_EQ(Format("Hi {0}!", "{0}{1}"), "Hi {0}{1}!");
  // Placeholders without a value and other braces stay as written.
  EXPECT_EQ(Format("{1} {0}", "a"), "{1} a");
  // None of these is a complete placeholder. The last one, "{0", names a value that exists but
  // lacks its closing brace, so it stays too.
  EXPECT_EQ(Format("{ {} {x} {0", 1), "{ {} {x} {0");
  EXPECT_EQ(Format("no placeholder", 3), "no placeholder");
  EXPECT_EQ(Format("", 3), "");
}

// --- the current language, clock and records ---------------------------------------------

class TextsNow : public ::testing::Test {
 protected:
  // Clock and settings belong to the whole process, so a fixed date or a replaced link would
  // otherwise leak into later tests. Overriding with an empty object makes the next read go back
  // to the settings file.
  void TearDown() override {
    engine::SetClock(nullptr);
    engine::OverrideSettings(nlohmann::json::object());
  }
  // A fixed clock doesn't advance, so a test can read several texts for the same moment. Each call
  // replaces the previous clock.
  void SetNow(engine::DateTime t) { engine::SetClock(std::make_shared<engine::FixedClock>(t)); }
};

TEST_F(TextsNow, WithoutCoordinatorTextsAreEnglishAndFollowTheClock) {
  // A coordinator left over from elsewhere could supply its own language and records, and the
  // English results expected below would prove nothing.
  ASSERT_FALSE(core::GeneralManager::instance);
  EXPECT_EQ(Texts::CurrentLanguage(), Language::English);
  EXPECT_EQ(Texts::ScoreXPoints(), "Score {0} points");
  EXPECT_EQ(Texts::ByName("Hello"), "Hello");
  EXPECT_FALSE(Texts::ByName("NoSuchKey"));

  SetNow(engine::MakeUtc(2024, 6, 29, 20));  // Saturday, day before the month's end
  EXPECT_EQ(Texts::DaysLeft(), "1 day left");
  // One day before the last of June at 20:00: 24 - 20 = 4 hours.
  EXPECT_EQ(Texts::JuneDaysLeft(), "In 4h");
  SetNow(engine::MakeUtc(2024, 6, 30, 20));  // Sunday, last day of the month
  EXPECT_EQ(Texts::DaysLeft(), "0 days left");
  EXPECT_EQ(Texts::JuneDaysLeft(), "Today");
  SetNow(engine::MakeUtc(2024, 10, 2));
  EXPECT_EQ(Texts::ByName("TournamentTitle"), "October tournament");
  // With no record the week is the calendar's: Monday 2 January 2023 starts week 1.
  SetNow(engine::MakeUtc(2023, 1, 2, 9));
  EXPECT_EQ(Texts::WeekNo(), "Week 1");
}

TEST_F(TextsNow, ShareTextsReadTheShortLinkSetting) {
  engine::OverrideSettings({{"ShareShortLink", "https://short.test/x"}});
  EXPECT_EQ(Texts::ShareTournamentMessage(),
            "Join the tournament and get a canche to win the amazing prizes! https://short.test/x #Tumblefern");
  // A build without the setting fails the share texts loudly and nothing else.
  engine::OverrideSettings({{"SomethingElse", "1"}});
  // The setting is read when the text is asked for, which is why the error appears here and the
  // unrelated text on the next line still works.
  EXPECT_THROW(Texts::ShareMessage(), std::runtime_error);
  EXPECT_EQ(Texts::Hello(), "Hello");
}

TEST_F(TextsNow, TheShippedSettingsCarryAShortLink) {
  engine::OverrideSettings(nlohmann::json::object());  // read assets/settings.json afresh
  const std::string link = engine::SettingString("ShareShortLink");
  EXPECT_TRUE(link.starts_with("https://")) << link;
  // Compares with the link just read, so the test holds for whatever https address the settings
  // carry and shows that the message uses the same setting.
  EXPECT_TRUE(Texts::ShareMessage().ends_with(" #Tumblefern " + link));
}

}  // namespace
