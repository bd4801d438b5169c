/*
 * Checks what the game's records hold before anything is stored: the values of a newly built
 * record, how progress from the server becomes a local record, and how a tournament entry is
 * reset. Tests built on DataFolderTest compare date-times with TestNow(), so they expect exact
 * instants, while the plain TEST cases need no clock. A reset either clears the entry and asks for
 * one save, or changes nothing and asks for none, so the reset tests count calls of a save
 * callback instead of reading files.
 */
#include "core/records.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "core/calendar.h"
#include "data_folder.h"

namespace {

using namespace std::chrono;
using core_tests::DataFolderTest;
using core_tests::TestNow;

using RecordsTest = DataFolderTest;

TEST_F(RecordsTest, NewProgressRecordIsAFreshPlayer) {
  core::GeneralData data;
  // The third group must start with 4 and the fourth with 8, 9, a or b, the version and variant
  // marks of a random UUID.
  EXPECT_TRUE(std::regex_match(data.PlayerId,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << data.PlayerId;
  // A second record draws another id, so two new records never compare equal as a whole.
  EXPECT_NE(core::GeneralData().PlayerId, data.PlayerId);
  EXPECT_EQ(data.Version, "1.3.0");
  EXPECT_EQ(data.Language, core::Language::English);
  EXPECT_EQ(data.WeekNo, core::WeekNumber(year(2026) / December / 23));
  // The arrays compare four levels in one check. The outer parentheses are needed: without them
  // the macro would take the commas inside the braces as separators between its own arguments.
  EXPECT_EQ((std::array{data.StarLevel, data.ShieldLevel, data.MultiplierLevel, data.MagnetLevel}),
            (std::array{1, 1, 1, 1}));
  EXPECT_TRUE(data.SoundActive);
  EXPECT_FALSE(data.Migrated);
  EXPECT_EQ(data.CreatedOn, "2026-12-23 08:15:02");
  EXPECT_EQ(data.UpdatedOn, data.CreatedOn);
  EXPECT_EQ(data.CreatedOnDate, TestNow());
  EXPECT_EQ(data.UpdatedOnDate, TestNow());
}

TEST_F(RecordsTest, ProgressFromTheServerKeepsOurVersionAndFormatsItsDates) {
  core::GeneralDataDTO dto;
  dto.playerId = "5e0c1b7a-2d4f-4a61-9c3e-0f1a2b3c4d5e";
  dto.username = "fern";
  // The version and the language differ from the values expected below, so the test shows that
  // neither is copied: the record says 1.3.0 and English.
  dto.version = "0.9.0";
  dto.registered = true;
  dto.language = "Deutsch";
  dto.highscore = 900;
  dto.weeklyHighscore = 300;
  dto.weekNo = 51;
  dto.hearts = 40;
  dto.leafs = 7;
  dto.gamesPlayed = 12;
  dto.starLevel = 2;
  dto.shieldLevel = 3;
  dto.multiplierLevel = 4;
  dto.magnetLevel = 5;
  dto.soundActive = false;
  dto.createdOn = engine::MakeUtc(2025, 3, 4, 5, 6, 7);
  // The 1234 microseconds show the difference between the two forms of a date: the text UpdatedOn
  // stops at whole seconds, while UpdatedOnDate keeps the fraction.
  dto.updatedOn = engine::MakeUtc(2026, 11, 30, 23, 59, 58) + microseconds(1234);

  core::GeneralData data(dto);
  EXPECT_EQ(data.PlayerId, dto.playerId);
  EXPECT_EQ(data.Username, "fern");
  EXPECT_EQ(data.Version, "1.3.0");
  EXPECT_TRUE(data.Registered);
  EXPECT_EQ(data.Language, core::Language::English);
  EXPECT_EQ((std::array{data.Highscore, data.WeeklyHighscore, data.WeekNo, data.Hearts, data.Leafs, data.GamesPlayed}),
            (std::array{900, 300, 51, 40, 7, 12}));
  EXPECT_EQ((std::array{data.StarLevel, data.ShieldLevel, data.MultiplierLevel, data.MagnetLevel}),
            (std::array{2, 3, 4, 5}));
  EXPECT_FALSE(data.SoundActive);
  EXPECT_FALSE(data.Migrated);
  EXPECT_EQ(data.CreatedOn, "2025-03-04 05:06:07");
  EXPECT_EQ(data.UpdatedOn, "2026-11-30 23:59:58");
  EXPECT_EQ(data.CreatedOnDate, dto.createdOn);
  EXPECT_EQ(data.UpdatedOnDate, dto.updatedOn);
}

TEST_F(RecordsTest, NewCacheStartsWithTheStarterChallengesAndAnOldSync) {
  core::CacheData cache;
  // Local time is 09:15 on 23 December: day 357.
  EXPECT_EQ(cache.DayOfYear, 357);
  EXPECT_EQ(cache.CurrentDay, 357);
  EXPECT_EQ(cache.LastDataSync, TestNow() - hours(48));
  // The arguments are the type, X, the progress target and the prize, so this challenge has X 100,
  // needs a progress of 3 and pays 50.
  EXPECT_EQ(cache.Challenge1, core::ChallengeWrapper(core::ChallengeType::ScoreXPoints, 100, 3, 50));
  EXPECT_EQ(cache.Challenge2, core::ChallengeWrapper(core::ChallengeType::UseAPowerUp, 10, 10, 25));
  EXPECT_EQ(cache.Challenge3, core::ChallengeWrapper(core::ChallengeType::CollectXHearts, 200, 200, 20));
  EXPECT_FALSE(cache.IsTutorial || cache.RefreshChart || cache.SyncData);
  // A fatal check, because the lines below dereference the optional list and take its first entry.
  ASSERT_TRUE(cache.Notifications);
  ASSERT_EQ(cache.Notifications->notifications.size(), 1u);
  const auto& reminder = cache.Notifications->notifications[0];
  EXPECT_EQ(reminder.minutesToAdd, 5);
  EXPECT_EQ(reminder.title, "Time to play\xF0\x9F\x98\x8E");
  EXPECT_EQ(reminder.body, "You deserve to play for a few minutes, go ahead and do it\xF0\x9F\x98\x87");
  EXPECT_FALSE(reminder.fixedTime);
  EXPECT_EQ(reminder.time, "");
}

TEST(ChallengeWrapper, FourFieldConstructorLeavesProgressAndFlagsClear) {
  core::ChallengeWrapper c(core::ChallengeType::ReviveXTimes, 4, 6, 30);
  EXPECT_EQ(c.Type, core::ChallengeType::ReviveXTimes);
  EXPECT_EQ(c.X, 4);
  EXPECT_EQ(c.ProgressTarget, 6);
  EXPECT_EQ(c.Prize, 30);
  EXPECT_EQ(c.CurrentProgress, 0);
  EXPECT_FALSE(c.Completed || c.Picked);
  EXPECT_EQ(c.PowerUp, core::PowerUpName::None);
}

TEST_F(RecordsTest, SetCacheSealsTheCountersAndMarksTheTutorial) {
  core::CacheData cache;
  // The first four numbers land in the guard in this order. The fifth decides the tutorial flag: 0
  // sets it, and the call with 1 below clears it again.
  cache.SetCache(10, 5, 3, 2, 0, "player");
  EXPECT_TRUE(cache.IsTutorial);
  ASSERT_TRUE(cache.Guard);
  EXPECT_EQ((std::array{cache.Guard->Highscore, cache.Guard->WeeklyHighscore, cache.Guard->Hearts, cache.Guard->Leafs}),
            (std::array{10, 5, 3, 2}));
  cache.SetCache(10, 5, 3, 2, 1, "player");
  EXPECT_FALSE(cache.IsTutorial);
}

TEST_F(RecordsTest, NewTournamentEntryStartsAtTheEarliestDate) {
  core::TournamentData t;
  EXPECT_EQ(engine::FormatDateTime(t.StartTime), "0001-01-01 00:00:00");
  EXPECT_EQ(t.EndTime, core::kEarliestDateTime);
  EXPECT_EQ(t.LastChartUpdated, core::kEarliestDateTime);
  // One hour in seconds, which is also the value a reset puts back.
  EXPECT_EQ(t.TournamentTimeLeft, 3600.0f);
  EXPECT_FALSE(t.TournamentStarted || t.TournamentFinished || t.TournamentCompleted);
}

// Supplies entries whose flags, times and counters all differ from a new entry, so a value that a
// reset misses or touches by mistake shows up.
class ResetTournamentTest : public DataFolderTest {
 protected:
  core::TournamentData Played(engine::DateTime start) {
    core::TournamentData t;
    t.TournamentStarted = t.TournamentFinished = t.TournamentCompleted = true;
    t.StartTime = start;
    t.EndTime = start + hours(1);
    t.LastChartUpdated = start + minutes(5);
    t.TournamentTimeLeft = 120.0f;
    t.GamesPlayed = 3;
    t.Highscore = 777;
    return t;
  }
};

TEST_F(ResetTournamentTest, ClearsAnEarlierEntryAndSavesOnce) {
  core::TournamentData t = Played(TestNow() - hours(24 * 30));
  int saves = 0;
  // The callback replaces the installed save hook for this call, so the test needs no files.
  t.ResetTournamentValues([&] { ++saves; });
  EXPECT_EQ(saves, 1);
  EXPECT_FALSE(t.TournamentStarted || t.TournamentFinished || t.TournamentCompleted);
  EXPECT_EQ(t.GamesPlayed, 0);
  EXPECT_EQ(t.Highscore, 0);
  EXPECT_EQ(t.TournamentTimeLeft, 3600.0f);
  // The times are not part of the reset.
  EXPECT_EQ(t.StartTime, TestNow() - hours(24 * 30));
  EXPECT_EQ(t.LastChartUpdated, TestNow() - hours(24 * 30) + minutes(5));
}

// Both entries still carry finished and completed flags and a score of 777. The reset must go by
// the started flag and by the start time, here one minute ahead of the clock.
TEST_F(ResetTournamentTest, LeavesAnEntryNotStartedOrNotYetBegunAlone) {
  core::TournamentData notStarted = Played(TestNow() - hours(1));
  notStarted.TournamentStarted = false;
  core::TournamentData future = Played(TestNow() + minutes(1));
  // Each entry is copied out of the list, whose elements are const, so the reset can work on it
  // and the copy in before stays as the reference.
  for (core::TournamentData t : {notStarted, future}) {
    core::TournamentData before = t;
    int saves = 0;
    t.ResetTournamentValues([&] { ++saves; });
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(t, before);
  }
}

TEST_F(ResetTournamentTest, NoArgumentFormSavesThroughTheInstalledHook) {
  core::TournamentData t = Played(TestNow() - hours(2));
  // Without a hook the form with no argument has nowhere to save and throws.
  EXPECT_THROW(t.ResetTournamentValues(), std::logic_error);

  int saves = 0;
  core::SetSaveAllDataHook([&] { ++saves; });
  // Built anew, so the second half does not depend on what the throwing call left in the entry.
  t = Played(TestNow() - hours(2));
  t.ResetTournamentValues();
  EXPECT_EQ(saves, 1);
  EXPECT_FALSE(t.TournamentStarted);
  t.ResetTournamentValues();  // nothing started any more: no second save
  EXPECT_EQ(saves, 1);
}

TEST(LanguageDisplayName, NamesEachLanguageInItself) {
  const char* names[] = {"English", "Español",   "Français", "Italiano", "Deutsch",
                         "Россия",  "Português", "中文",     "Arabic"};
  // The position in the table is the numeric value of the language, so the order of names must
  // follow the enumeration. The value 42 below lies outside it and falls back to English.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(core::LanguageDisplayName(static_cast<core::Language>(i)), names[i]);
  EXPECT_EQ(core::LanguageDisplayName(static_cast<core::Language>(42)), "English");
}

}  // namespace
