/*
 * Turns a reminder entry into the local date-time at which it is due. ReminderDeliveryTime either
 * adds minutes to the caller's time or passes the entry's text to ReadReminderTime, which moves a
 * Reader across it from left to right. Text that does not fit completely yields no value rather
 * than a partial result.
 */
#include "core/reminder_time.h"

#include <cctype>
#include <chrono>
#include <string_view>

namespace core {

namespace {

using namespace std::chrono;

// A small cursor over the text: digits, one expected character, blanks.
struct Reader {
  // Only a view, so the text must outlive the Reader.
  std::string_view s;
  std::size_t i = 0;

  bool AtEnd() const { return i == s.size(); }
  void SkipBlanks() {
    while (i < s.size() && s[i] == ' ') ++i;
  }
  // A mismatch leaves the position alone, so callers can try one separator after another.
  bool Take(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Between minDigits and maxDigits decimal digits.
  std::optional<int> Number(std::size_t minDigits, std::size_t maxDigits) {
    // Too few digits put the position back here. No caller asks for more than six, so v cannot
    // overflow.
    std::size_t start = i;
    int v = 0;
    while (i < s.size() && i - start < maxDigits && std::isdigit(static_cast<unsigned char>(s[i])))
      v = v * 10 + (s[i++] - '0');
    if (i - start < minDigits) {
      i = start;
      return std::nullopt;
    }
    return v;
  }
};

// "H:mm", "HH:mm:ss", an optional fraction of a second and an optional AM/PM.
std::optional<microseconds> ReadTimeOfDay(Reader& r) {
  auto h = r.Number(1, 2);
  if (!h || !r.Take(':')) return std::nullopt;
  auto m = r.Number(2, 2);
  if (!m) return std::nullopt;
  int sec = 0;
  long long micro = 0;
  if (r.Take(':')) {
    auto sv = r.Number(2, 2);
    if (!sv) return std::nullopt;
    sec = *sv;
    if (r.Take('.')) {
      std::size_t start = r.i;
      auto f = r.Number(1, 6);
      if (!f) return std::nullopt;
      micro = *f;
      // Scales by the digits read: ".25" gives 25, then four multiplications make 250000
      // microseconds.
      for (std::size_t d = r.i - start; d < 6; ++d) micro *= 10;
    }
  }
  int hour = *h;
  r.SkipBlanks();
  std::string_view rest = r.s.substr(r.i);
  auto upper = [](std::string_view v) {
    std::string u(v);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  };
  if (rest.size() >= 2 && (upper(rest.substr(0, 2)) == "AM" || upper(rest.substr(0, 2)) == "PM")) {
    if (hour < 1 || hour > 12) return std::nullopt;
    bool pm = upper(rest.substr(0, 2)) == "PM";
    // 12:30 AM becomes 0:30, 12:30 PM stays 12:30 and 1:05 PM becomes 13:05.
    hour = hour % 12 + (pm ? 12 : 0);
    r.i += 2;
  }
  if (hour > 23 || *m > 59 || sec > 59) return std::nullopt;
  return hours(hour) + minutes(*m) + seconds(sec) + microseconds(micro);
}

}  // namespace

std::optional<engine::LocalDateTime> ReadReminderTime(const std::string& text, engine::LocalDateTime now) {
  Reader r{text};
  r.SkipBlanks();
  std::size_t start = r.i;
  // Text without a date means this day, even if the time has already passed.
  local_days day = floor<days>(now);
  std::optional<microseconds> timeOfDay;

  // A date first: yyyy-MM-dd.
  auto y = r.Number(4, 4);
  // "9:30" has too few digits for a year, so the else branch starts again from the first
  // character.
  if (y && r.Take('-')) {
    auto mo = r.Number(1, 2);
    if (!mo || !r.Take('-')) return std::nullopt;
    auto d = r.Number(1, 2);
    if (!d) return std::nullopt;
    year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)), std::chrono::day(static_cast<unsigned>(*d))};
    // Rejects dates such as 30 February.
    if (!ymd.ok()) return std::nullopt;
    day = local_days(ymd);
    // Once a separator follows the date, a time is required; a date alone means midnight.
    if (r.Take('T') || r.Take(' ')) {
      r.SkipBlanks();
      timeOfDay = ReadTimeOfDay(r);
      if (!timeOfDay) return std::nullopt;
    } else {
      timeOfDay = microseconds(0);
    }
  } else {
    r.i = start;
    timeOfDay = ReadTimeOfDay(r);
    if (!timeOfDay) return std::nullopt;
  }
  r.SkipBlanks();
  // Leftover characters, such as a seventh fraction digit, reject the whole text.
  if (!r.AtEnd()) return std::nullopt;
  return engine::LocalDateTime(day.time_since_epoch()) + *timeOfDay;
}

// Has no value only when fixedTime is set and the text cannot be read.
std::optional<engine::LocalDateTime> ReminderDeliveryTime(const NotificationDTO& entry, engine::LocalDateTime now) {
  if (entry.fixedTime) return ReadReminderTime(entry.time, now);
  return now + minutes(entry.minutesToAdd);
}

}  // namespace core
