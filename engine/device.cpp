/*
 * Answers what the game asks of its surroundings: the time, random numbers, the user's language
 * and the folders to use. The clock and the random source live in function-local statics, while
 * the language and folder overrides are globals whose setters only store a value. DeviceLanguage
 * and the data, cache and assets lookups try their override first and otherwise read the
 * environment afresh on each call.
 */
#include "engine/device.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace engine {
namespace {

class SystemClock : public Clock {
 public:
  DateTime UtcNow() const override {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  }
  LocalDateTime LocalNow() const override {
    DateTime now = UtcNow();
    std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(now));
    std::tm local{};
    localtime_r(&secs, &local);
    // tm_gmtoff is in seconds east of UTC, daylight saving included: at +7200, 10:00 UTC reads
    // 12:00. Shifting now rather than secs keeps the microseconds.
    return LocalDateTime(now.time_since_epoch() + std::chrono::seconds(local.tm_gmtoff));
  }
};

std::shared_ptr<const Clock>& ClockSlot() {
  static std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

// g_lang counts only while this is true. A separate flag lets Unknown be an override too.
bool g_langOverridden = false;
SystemLanguage g_lang = SystemLanguage::English;

std::filesystem::path g_dataOverride;

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::filesystem::path EnvPath(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to nothing counts as unset.
  return (v && *v) ? std::filesystem::path(v) : std::filesystem::path();
}

// A locale value that names no language.
bool SaysNothing(const std::string& value) {
  std::string l = Lower(value);
  // The prefix test catches C.UTF-8 and its like, which choose an encoding but no language.
  return l.empty() || l == "c" || l == "posix" || l.rfind("c.", 0) == 0;
}

std::filesystem::path Ensure(const std::filesystem::path& p) {
  std::filesystem::create_directories(p);
  return p;
}

}  // namespace

const Clock& GetClock() { return *ClockSlot(); }
void SetClock(std::shared_ptr<const Clock> clock) {
  // This drops the slot's hold on the old clock, so don't keep a reference from GetClock across
  // the call.
  ClockSlot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

DateTime MakeUtc(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  // A day past the month's end runs on into the next month: April 31 becomes May 1.
  sys_days d = year_month_day{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
  return DateTime(d) + hours(hour) + minutes(minute) + seconds(second);
}

namespace {
std::string FormatParts(std::chrono::microseconds sinceEpoch) {
  using namespace std::chrono;
  // floor, not a truncating cast, keeps rest at zero or more before 1970: -1 microsecond gives day
  // -1 and 23:59:59.
  auto days = floor<std::chrono::days>(sinceEpoch);
  year_month_day ymd{sys_days(days)};
  auto rest = sinceEpoch - days;
  long secs = static_cast<long>(duration_cast<seconds>(rest).count());
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600, (secs / 60) % 60,
                secs % 60);
  return buf;
}
}  // namespace

std::string FormatDateTime(DateTime t) { return FormatParts(t.time_since_epoch()); }
std::string FormatDateTime(LocalDateTime t) { return FormatParts(t.time_since_epoch()); }

DateTime ParseDateTime(const std::string& text) {
  int y, mo, d, h, mi, s;
  char tail[16] = {0};
  int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%15s", &y, &mo, &d, &h, &mi, &s, tail);
  // Six fields must be read; a seventh is the fraction's text. Second 60, a leap second, is let
  // through, and MakeUtc carries it into the next minute.
  if (n < 6 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
    throw std::invalid_argument("not a date-time (yyyy-MM-dd HH:mm:ss): \"" + text + "\"");
  DateTime t = MakeUtc(y, mo, d, h, mi, s);
  if (n == 7) {
    if (tail[0] != '.') throw std::invalid_argument("not a date-time (yyyy-MM-dd HH:mm:ss): \"" + text + "\"");
    // Digits past the sixth are cut, not rounded, and shorter fractions are padded on the right:
    // ".5" becomes 500000 microseconds.
    std::string frac = std::string(tail + 1).substr(0, 6);
    for (char c : frac)
      if (!std::isdigit(static_cast<unsigned char>(c)))
        throw std::invalid_argument("not a date-time (yyyy-MM-dd HH:mm:ss): \"" + text + "\"");
    while (frac.size() < 6) frac += '0';
    t += std::chrono::microseconds(std::stol(frac));
  }
  return t;
}

int Random::Range(int min, int max) {
  if (min > max) std::swap(min, max);
  // Widened to 64 bits because max - min can overflow an int. For 1 to 6 the span is 6 and limit
  // is a multiple of 6, so the few draws from limit up, which would favour the low values, are
  // thrown away.
  uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(max) - min) + 1;
  // Rejection sampling keeps every value equally likely (and the sequence ours, not the library's).
  uint64_t limit = UINT64_MAX - (UINT64_MAX % span);
  uint64_t r;
  do r = gen_();
  while (r >= limit);
  return static_cast<int>(static_cast<int64_t>(min) + static_cast<int64_t>(r % span));
}

float Random::RangeF(float min, float max) {
  // The top 53 bits fit a double exactly. Dividing by 2^53 - 1, not 2^53, lets u reach 1, so max
  // itself can come out.
  double u = static_cast<double>(gen_() >> 11) / static_cast<double>((1ull << 53) - 1);
  return static_cast<float>(min + (max - min) * u);
}

Random& GetRandom() {
  // The fixed seed gives the same sequence until SetRandomSeed is called. All callers draw from it
  // in turn, so an added or dropped draw changes what later ones get.
  static Random r(1);
  return r;
}
void SetRandomSeed(uint64_t seed) { GetRandom().Seed(seed); }

SystemLanguage LanguageFromLocaleName(const std::string& localeRaw) {
  std::string loc = Lower(localeRaw);
  auto cut = loc.find_first_of(".@");
  if (cut != std::string::npos) loc = loc.substr(0, cut);
  for (auto& c : loc)
    if (c == '-') c = '_';
  if (loc.empty() || loc == "c" || loc == "posix") return SystemLanguage::Unknown;
  // language[_Script][_REGION]: "zh_Hans_CN", "zh-Hant-TW", "zh_CN"
  std::vector<std::string> tags;
  // Text without '_' still gives one tag, so front() below is valid; "zh_cn" gives "zh" and "cn".
  for (std::size_t at = 0; at <= loc.size();) {
    std::size_t end = loc.find('_', at);
    if (end == std::string::npos) end = loc.size();
    tags.push_back(loc.substr(at, end - at));
    at = end + 1;
  }
  const std::string& lang = tags.front();
  if (lang == "zh") {
    // The script says it when given; otherwise the region.
    for (const auto& tag : tags) {
      // A loop of its own over all tags makes the script win over the region: zh_Hant_CN is
      // Traditional.
      if (tag == "hans") return SystemLanguage::ChineseSimplified;
      if (tag == "hant") return SystemLanguage::ChineseTraditional;
    }
    for (const auto& tag : tags) {
      if (tag == "cn" || tag == "sg") return SystemLanguage::ChineseSimplified;
      if (tag == "tw" || tag == "hk" || tag == "mo") return SystemLanguage::ChineseTraditional;
    }
    return SystemLanguage::Chinese;
  }
  if (lang == "en") return SystemLanguage::English;
  if (lang == "ar") return SystemLanguage::Arabic;
  if (lang == "fr") return SystemLanguage::French;
  if (lang == "de") return SystemLanguage::German;
  if (lang == "it") return SystemLanguage::Italian;
  if (lang == "pt") return SystemLanguage::Portuguese;
  if (lang == "ru") return SystemLanguage::Russian;
  if (lang == "es") return SystemLanguage::Spanish;
  return SystemLanguage::Other;
}

SystemLanguage LanguageFromLocale() {
  std::string locale;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // LC_ALL=C does not end the search: with LANG=fr_FR.UTF-8 and no LANGUAGE the result is still
    // French.
    if (v && !SaysNothing(v)) {
      locale = v;
      break;
    }
  }
  // As the C library does: LANGUAGE counts only when the locale is not C or POSIX.
  if (locale.empty()) return SystemLanguage::Unknown;
  if (const char* list = std::getenv("LANGUAGE")) {
    // Several may be listed, separated by ':'; the first that names a language counts.
    std::string all = list;
    for (std::size_t at = 0; at <= all.size();) {
      std::size_t end = all.find(':', at);
      if (end == std::string::npos) end = all.size();
      std::string one = all.substr(at, end - at);
      // The first entry that names a language decides, even if it maps to Other: "nl:fr" gives
      // Other, not French.
      if (!SaysNothing(one)) return LanguageFromLocaleName(one);
      at = end + 1;
    }
  }
  return LanguageFromLocaleName(locale);
}

SystemLanguage DeviceLanguage() { return g_langOverridden ? g_lang : LanguageFromLocale(); }
void SetDeviceLanguage(SystemLanguage lang) {
  g_langOverridden = true;
  g_lang = lang;
}
void ClearDeviceLanguage() { g_langOverridden = false; }

namespace Paths {
std::filesystem::path HomeFolder() {
  if (auto h = EnvPath("HOME"); !h.empty()) return h;
  // No HOME: the account's own folder, never a shared one such as /tmp.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // An account without an entry returns 0 with found left null, so both are tested. pw_dir points
  // into buffer, and the returned path copies it before buffer is freed.
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  throw std::runtime_error(
      "no home folder: HOME is not set and the account has none; give --data-dir or set TUMBLEFERN_DATA_DIR");
}
std::filesystem::path PersistentDataLocation() {
  if (!g_dataOverride.empty()) return g_dataOverride;
  if (auto p = EnvPath("TUMBLEFERN_DATA_DIR"); !p.empty()) return p;
  if (auto p = EnvPath("XDG_DATA_HOME"); !p.empty()) return p / "tumblefern";
  // Comes last because HomeFolder can throw: with any setting above in place, a missing home does
  // not matter.
  return HomeFolder() / ".local/share/tumblefern";
}
std::filesystem::path PersistentData() { return Ensure(PersistentDataLocation()); }
std::filesystem::path TemporaryCache() {
  // Only Override moves the cache along with the data; TUMBLEFERN_DATA_DIR has no effect here.
  if (!g_dataOverride.empty()) return Ensure(g_dataOverride / "cache");
  if (auto p = EnvPath("TUMBLEFERN_CACHE_DIR"); !p.empty()) return Ensure(p);
  if (auto p = EnvPath("XDG_CACHE_HOME"); !p.empty()) return Ensure(p / "tumblefern");
  return Ensure(HomeFolder() / ".cache/tumblefern");
}
void Override(const std::filesystem::path& dataDir) { g_dataOverride = dataDir; }
void ClearOverride() { g_dataOverride.clear(); }
std::filesystem::path OverriddenData() { return g_dataOverride; }
std::filesystem::path g_assetsOverride;
std::filesystem::path Assets() {
  if (!g_assetsOverride.empty()) return g_assetsOverride;
  if (auto p = EnvPath("TUMBLEFERN_ASSETS"); !p.empty()) return p;
  return std::filesystem::path(TF_SOURCE_DIR) / "assets";
}
void OverrideAssets(const std::filesystem::path& dir) { g_assetsOverride = dir; }
}  // namespace Paths

}  // namespace engine
