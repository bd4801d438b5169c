/*
 * Does calendar arithmetic on whole days with std::chrono and maps device languages to interface
 * languages. The date-taking functions keep no state. The no-argument wrappers read the clock
 * afresh on each call, so two calls either side of midnight can disagree.
 */
#include "core/calendar.h"

#include "core/records.h"

namespace core {
using namespace std::chrono;

namespace {
// 0-based day of the year.
int DayIndex(year_month_day date) {
  // Subtracting sys_days counts leap days: 1 March gives 59, or 60 in a leap year.
  return static_cast<int>((sys_days(date) - sys_days(date.year() / January / 1)).count());
}
}  // namespace

int WeekNumber(year_month_day date) {
  sys_days jan1 = date.year() / January / 1;
  // Days from 1 January to the first Monday (0-6).
  int firstMonday = static_cast<int>((Monday - weekday(jan1)).count());
  int d = DayIndex(date);
  if (d >= firstMonday) return (d - firstMonday) / 7 + 1;
  // Recurses once at most, since 31 December has index 364 or more. Sunday 1 January 2023 becomes
  // 31 December 2022: (364 - 2) / 7 + 1 = 52.
  return WeekNumber((date.year() - years(1)) / December / 31);
}

// The ISO encoding makes Sunday 7, giving 0; c_encoding's 0 would give 7.
int DaysLeftInWeek(weekday day) { return 7 - static_cast<int>(day.iso_encoding()); }

int DaysToEndOfMonth(year_month_day date) {
  year_month_day_last last = date.year() / date.month() / std::chrono::last;
  // Needs a valid date, or the unsigned subtraction could wrap.
  return static_cast<int>(static_cast<unsigned>(last.day()) - static_cast<unsigned>(date.day()));
}

int DayOfYear(year_month_day date) { return DayIndex(date) + 1; }

Language LanguageFor(engine::SystemLanguage device) {
  using engine::SystemLanguage;
  switch (device) {
    case SystemLanguage::Arabic: return Language::Arabic;
    case SystemLanguage::French: return Language::Français;
    case SystemLanguage::German: return Language::Deutsch;
    case SystemLanguage::Italian: return Language::Italiano;
    case SystemLanguage::Portuguese: return Language::Português;
    case SystemLanguage::Russian: return Language::Россия;
    case SystemLanguage::Spanish: return Language::Español;
    case SystemLanguage::ChineseSimplified: return Language::中文;
    default: return Language::English;
  }
}

// Unlike a truncating cast, floor keeps times before 1970 on their own day.
year_month_day UtcDate(engine::DateTime t) { return year_month_day(floor<days>(t)); }
year_month_day LocalDate(engine::LocalDateTime t) { return year_month_day(floor<days>(t)); }

int GetCurrentWeek() { return WeekNumber(UtcDate(engine::GetClock().UtcNow())); }
int GetDaysLeft() { return DaysLeftInWeek(weekday(floor<days>(engine::GetClock().UtcNow()))); }
int GetDaysToEndMonth() { return DaysToEndOfMonth(UtcDate(engine::GetClock().UtcNow())); }
int GetDayOfYear() { return DayOfYear(LocalDate(engine::GetClock().LocalNow())); }
Language GetSystemLanguage() { return LanguageFor(engine::DeviceLanguage()); }

}  // namespace core
