// Device facts the game reads: the clock, random numbers, the device language and the
// app's storage folders. Each can be replaced in tests (see SetClock, SetRandomSeed,
// SetDeviceLanguage, Paths::Override).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace engine {

// A UTC instant with microsecond resolution. Records store these exactly.
using DateTime = std::chrono::sys_time<std::chrono::microseconds>;
// A wall-clock reading in the device's time zone (no zone attached).
using LocalDateTime = std::chrono::local_time<std::chrono::microseconds>;

// The source of "now". The default reads the system clock and the process time zone.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime UtcNow() const = 0;
  virtual LocalDateTime LocalNow() const = 0;
};

// A clock that stands still at a set UTC instant, with a fixed offset to local time. A test
// moves it while the threads of what it tests (a server's, a service's) read it, so its
// instant and offset are atomic.
class FixedClock : public Clock {
 public:
  explicit FixedClock(DateTime utc, std::chrono::minutes localOffset = std::chrono::minutes(0))
      : utc_(utc.time_since_epoch().count()), offset_(localOffset.count()) {}
  DateTime UtcNow() const override { return DateTime(std::chrono::microseconds(utc_.load())); }
  LocalDateTime LocalNow() const override {
    return LocalDateTime(std::chrono::microseconds(utc_.load()) +
                         std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::minutes(offset_.load())));
  }
  void Set(DateTime utc) { utc_.store(utc.time_since_epoch().count()); }
  void Advance(std::chrono::microseconds d) { utc_.fetch_add(d.count()); }
  void SetOffset(std::chrono::minutes offset) { offset_.store(offset.count()); }

 private:
  std::atomic<std::chrono::microseconds::rep> utc_;
  std::atomic<std::chrono::minutes::rep> offset_;
};

// The process-wide clock. Never null; SetClock(nullptr) restores the system clock.
const Clock& GetClock();
void SetClock(std::shared_ptr<const Clock> clock);

// Builds a UTC instant from calendar fields (month 1-12, day 1-31).
DateTime MakeUtc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// "yyyy-MM-dd HH:mm:ss" for a UTC instant or a local reading.
std::string FormatDateTime(DateTime t);
std::string FormatDateTime(LocalDateTime t);
// Parses "yyyy-MM-dd HH:mm:ss" (fraction optional, ".ffffff"). Throws std::invalid_argument.
DateTime ParseDateTime(const std::string& text);

// Seeded uniform random numbers. Ranges include both ends.
class Random {
 public:
  explicit Random(uint64_t seed = 1) : gen_(seed) {}
  void Seed(uint64_t seed) { gen_.seed(seed); }
  // Uniform integer in [min, max]; min > max swaps them.
  int Range(int min, int max);
  // Uniform float in [min, max].
  float RangeF(float min, float max);
  // The next raw number the source would give, without drawing it (replays' state hashes).
  uint64_t Peek() const {
    std::mt19937_64 copy = gen_;
    return copy();
  }

 private:
  std::mt19937_64 gen_;
};

// The process-wide random source.
Random& GetRandom();
void SetRandomSeed(uint64_t seed);

// The device's language as the phone would report it. Chinese comes in three flavours
// because the game treats them differently.
enum class SystemLanguage {
  Unknown,
  English,
  Arabic,
  French,
  German,
  Italian,
  Portuguese,
  Russian,
  Spanish,
  ChineseSimplified,
  ChineseTraditional,
  Chinese,
  Other
};

// The locale is the first of LC_ALL, LC_MESSAGES, LANG that names one (not empty, "C" or
// "POSIX"); with none, there is no language (and LANGUAGE is ignored, as the C library does).
// Otherwise the first language LANGUAGE lists wins, else the locale's.
SystemLanguage LanguageFromLocale();
// Maps one locale text such as "zh_CN.UTF-8", "zh-Hans-CN", "pt_BR" or "ar" to a language.
SystemLanguage LanguageFromLocaleName(const std::string& locale);
// The current device language: the override if set, else the process locale.
SystemLanguage DeviceLanguage();
void SetDeviceLanguage(SystemLanguage lang);
void ClearDeviceLanguage();

// The app's folders. Defaults follow XDG: $XDG_DATA_HOME/tumblefern (else ~/.local/share/tumblefern)
// and $XDG_CACHE_HOME/tumblefern (else ~/.cache/tumblefern), ~ being HOME, or the account's
// home folder when HOME is not set (never a shared folder). TUMBLEFERN_DATA_DIR and
// TUMBLEFERN_CACHE_DIR override them, and Override (the --data-dir flag) overrides both:
// the cache then lives in DIR/cache so a test folder holds everything.
namespace Paths {
std::filesystem::path PersistentData();  // created on first use
// Where PersistentData is, without creating anything (readers such as --print-records).
std::filesystem::path PersistentDataLocation();
// HOME, else the account's home folder from the password database. Throws when neither.
std::filesystem::path HomeFolder();
std::filesystem::path TemporaryCache();  // created on first use
void Override(const std::filesystem::path& dataDir);
void ClearOverride();
// The folder given to Override, or empty.
std::filesystem::path OverriddenData();
// The assets folder (scenes, templates, settings). OverrideAssets (tests), then
// TUMBLEFERN_ASSETS, then the source tree's assets/.
std::filesystem::path Assets();
void OverrideAssets(const std::filesystem::path& dir);  // empty path: back to the default
}  // namespace Paths

}  // namespace engine
