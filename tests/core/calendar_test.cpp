/*
 * Checks the calendar functions, first with dates passed in and then through the engine's clock
 * and device language. The Get functions read a clock that is global to the process, so the
 * fixture installs a fixed one and takes it away after each test. The cases sit where the UTC date
 * and the local date differ, because the day of the year follows local time while the week, the
 * days left in it and the days to the month's end follow UTC.
 */
#include "core/calendar.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/records.h"
#include "engine/device.h"

namespace {

using namespace std::chrono;
using core::Language;
using engine::SystemLanguage;

year_month_day Date(int y, unsigned m, unsigned d) { return year(y) / month(m) / day(d); }

class ClockTest : public ::testing::Test {
 protected:
  void SetClock(engine::DateTime utc, minutes localOffset) {
    engine::SetClock(std::make_shared<engine::FixedClock>(utc, localOffset));
  }
  // Clock and language are global, so values left here would reach the tests that run afterwards.
  void TearDown() override {
    engine::SetClock(nullptr);
    engine::ClearDeviceLanguage();
  }
};

struct WeekCase {
  year_month_day date;
  int week;
};

// Weeks are counted from the year's first Monday, and days before it belong to the last week of
// the year before. 30 December 2024 lies 364 days after Monday 1 January, which is 52 whole weeks,
// so it falls in week 53.
TEST(WeekNumber, FollowsTheFirstMondayRuleAroundTheNewYear) {
  const WeekCase cases[] = {
      {Date(2023, 1, 1), 52},                           // Sunday: still the last week of 2022
      {Date(2023, 1, 2), 1},                            // first Monday of 2023
      {Date(2023, 1, 8), 1},                            // Sunday of week 1
      {Date(2023, 1, 9), 2},    {Date(2024, 1, 1), 1},  // the year starts on a Monday
      {Date(2024, 12, 30), 53}, {Date(2024, 12, 31), 53},
      {Date(2025, 1, 1), 53},  // Wednesday: 2024's week 53 goes on
      {Date(2025, 1, 5), 53},   {Date(2025, 1, 6), 1},
      {Date(2019, 1, 6), 53},  // first Monday of 2019 is the 7th, the latest it can be
      {Date(2019, 1, 7), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::WeekNumber(c.date), c.week)
        << static_cast<int>(c.date.year()) << "-" << static_cast<unsigned>(c.date.month()) << "-"
        << static_cast<unsigned>(c.date.day());
  }
}

TEST(DaysLeftInWeek, RunsFromSixOnMondayToZeroOnSunday) {
  // 1 January 2024 is a Monday.
  for (int i = 0; i < 7; ++i) {
    // Going through sys_days lets the calendar work out the weekday: i = 0 is Monday with 6 days
    // left, i = 6 is Sunday with none.
    weekday day{sys_days(Date(2024, 1, 1)) + days(i)};
    EXPECT_EQ(core::DaysLeftInWeek(day), 6 - i) << day.c_encoding();
  }
}

TEST(DaysToEndOfMonth, IsZeroOnTheLastDayIncludingLeapFebruary) {
  EXPECT_EQ(core::DaysToEndOfMonth(Date(2024, 2, 28)), 1);
  EXPECT_EQ(core::DaysToEndOfMonth(Date(2024, 2, 29)), 0);
  EXPECT_EQ(core::DaysToEndOfMonth(Date(2023, 2, 28)), 0);
  EXPECT_EQ(core::DaysToEndOfMonth(Date(2024, 4, 30)), 0);
  EXPECT_EQ(core::DaysToEndOfMonth(Date(2024, 12, 1)), 30);
}

TEST(DayOfYear, CountsFromOneAndReaches366InLeapYears) {
  EXPECT_EQ(core::DayOfYear(Date(2023, 1, 1)), 1);
  EXPECT_EQ(core::DayOfYear(Date(2023, 12, 31)), 365);
  // 31 days of January, 29 of February and 1 of March make 61.
  EXPECT_EQ(core::DayOfYear(Date(2024, 3, 1)), 61);
  EXPECT_EQ(core::DayOfYear(Date(2024, 12, 31)), 366);
}

TEST_F(ClockTest, DayOfYearFollowsTheLocalDateWhileTheWeekFollowsUtc) {
  // Sunday 1 January 2023, 23:30 UTC; local clock two hours ahead is already Monday the 2nd.
  SetClock(engine::MakeUtc(2023, 1, 1, 23, 30), minutes(120));
  // The local time is 01:30 on 2 January, hence day 2. The three calls below use Sunday 1 January:
  // week 52 of 2022, no day left in the week and 31 - 1 = 30 days to the month's end.
  EXPECT_EQ(core::GetDayOfYear(), 2);
  EXPECT_EQ(core::GetCurrentWeek(), 52);
  EXPECT_EQ(core::GetDaysLeft(), 0);
  EXPECT_EQ(core::GetDaysToEndMonth(), 30);

  // Just after local midnight west of UTC: local is still 31 December 2023.
  SetClock(engine::MakeUtc(2024, 1, 1, 2, 0), minutes(-300));
  // 02:00 UTC less five hours is 21:00 on 31 December, day 365 of 2023. In UTC it is Monday 1
  // January 2024, so week 1 has begun with 6 days left.
  EXPECT_EQ(core::GetDayOfYear(), 365);
  EXPECT_EQ(core::GetCurrentWeek(), 1);
  EXPECT_EQ(core::GetDaysLeft(), 6);
}

TEST_F(ClockTest, DaysToEndMonthUsesTheUtcMonth) {
  // 29 February 2024 22:00 UTC; local time is already 1 March.
  SetClock(engine::MakeUtc(2024, 2, 29, 22, 0), minutes(180));
  // 29 February is the last day of the UTC month, so 0. The local date, 1 March, would give 30.
  EXPECT_EQ(core::GetDaysToEndMonth(), 0);
  EXPECT_EQ(core::GetDayOfYear(), 61);
}

TEST_F(ClockTest, SystemLanguageMapsTheDeviceLanguage) {
  // Simplified Chinese has its own language; traditional and unspecified Chinese fall back to
  // English, as do unknown languages.
  const std::pair<SystemLanguage, Language> table[] = {
      {SystemLanguage::Arabic, Language::Arabic},
      {SystemLanguage::French, Language::Français},
      {SystemLanguage::German, Language::Deutsch},
      {SystemLanguage::Italian, Language::Italiano},
      {SystemLanguage::Portuguese, Language::Português},
      {SystemLanguage::Russian, Language::Россия},
      {SystemLanguage::Spanish, Language::Español},
      {SystemLanguage::ChineseSimplified, Language::中文},
      {SystemLanguage::ChineseTraditional, Language::English},
      {SystemLanguage::Chinese, Language::English},
      {SystemLanguage::English, Language::English},
      {SystemLanguage::Unknown, Language::English},
      {SystemLanguage::Other, Language::English},
  };
  for (auto [device, expected] : table) {
    engine::SetDeviceLanguage(device);
    EXPECT_EQ(core::GetSystemLanguage(), expected) << static_cast<int>(device);
  }
}

TEST(LanguageFor, ChineseLocalesSplitIntoSimplifiedAndTheRest) {
  // A locale name is first turned into a device language and then into a game language. For
  // Chinese the region decides, and a bare "zh" counts as unspecified and ends in English.
  const std::pair<const char*, Language> table[] = {
      {"zh_CN.UTF-8", Language::中文},   {"zh_SG", Language::中文},    {"zh_TW", Language::English},
      {"zh_HK", Language::English},      {"zh", Language::English},    {"pt_BR", Language::Português},
      {"ru_RU.UTF-8", Language::Россия}, {"ja_JP", Language::English}, {"", Language::English},
  };
  for (auto [locale, expected] : table)
    EXPECT_EQ(core::LanguageFor(engine::LanguageFromLocaleName(locale)), expected) << locale;
}

}  // namespace
