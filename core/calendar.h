// The calendar rules every part of the game shares: week number, days left in the week and
// month, day of the year, and the interface language that matches the device language.
//
// The week and the days-left counts follow the UTC date, so the weekly leaderboard turns
// over at the same instant for every player. The day of the year follows the local date,
// so daily challenges roll over at the player's own midnight. Each rule comes twice: a pure
// form taking a date, and a no-argument form reading engine::GetClock().
#pragma once

#include <chrono>

#include "engine/device.h"

namespace core {

enum class Language : int;

// Week number 1-53. Weeks begin on Monday; week 1 begins on the year's first Monday, and
// the January days before it belong to the previous year's last week.
int WeekNumber(std::chrono::year_month_day date);
// Days left in the week after `day`: 6 on Monday down to 0 on Sunday.
int DaysLeftInWeek(std::chrono::weekday day);
// Days left in the month after `date`: 0 on its last day.
int DaysToEndOfMonth(std::chrono::year_month_day date);
// Day of the year, 1 on 1 January, up to 366.
int DayOfYear(std::chrono::year_month_day date);
// The interface language for a device language; anything without a translation (generic
// or traditional Chinese included) gets English.
Language LanguageFor(engine::SystemLanguage device);

// The calendar date of a UTC instant, and of a local wall-clock reading.
std::chrono::year_month_day UtcDate(engine::DateTime t);
std::chrono::year_month_day LocalDate(engine::LocalDateTime t);

// Week number of the current UTC date.
int GetCurrentWeek();
// Days left in the current UTC week after today (0 on Sunday).
int GetDaysLeft();
// Days left in the current UTC month after today (0 on the tournament day).
int GetDaysToEndMonth();
// The current local day of the year (daily rollover).
int GetDayOfYear();
// The interface language matching engine::DeviceLanguage().
Language GetSystemLanguage();

}  // namespace core
