// The player's records: progress (GeneralData), phone-only state (CacheData) with its daily
// challenges and reminder list, the tournament entry (TournamentData), and the legacy progress
// record of earlier versions (PlayerData, only read once to migrate it).
//
// Records are plain data: public fields, defaults in the constructors. The coordinator owns
// one of each and changes them in place; the save store writes them whole (save_store.h).
// Every date-time is a UTC instant (engine::DateTime) and is stored exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/device.h"

namespace core {

// The app version written into every record this build loads or creates.
inline constexpr std::string_view kAppVersion = "1.3.0";
// The "never" of the records: 0001-01-01 00:00:00 UTC.
extern const engine::DateTime kEarliestDateTime;

// Interface language, stored as its number. Values outside 0-8 can come from a newer save;
// readers show English for them.
enum class Language : int {
  English = 0,
  Español = 1,
  Français = 2,
  Italiano = 3,
  Deutsch = 4,
  Россия = 5,
  Português = 6,
  中文 = 7,
  Arabic = 8,
};
// The name the language chooser shows, in the language itself ("Español", "中文").
// Unknown values give "English".
std::string_view LanguageDisplayName(Language language);

// The power-ups of a run; also the power-up a challenge asks for.
enum class PowerUpName : int { None = 0, Shield = 1, Magnet = 2, Star = 3, Multiplier = 4, Jetpack = 5 };

// The nine kinds of daily challenge.
enum class ChallengeType : int {
  ScoreXPoints = 0,
  CollectXHearts = 1,
  CollectXLeafes = 2,
  PlayXGames = 3,
  ReviveXTimes = 4,
  UseAPowerUp = 5,
  UseXPowerUpsInAGame = 6,
  CollectXHeartsInAGame = 7,
  CollectXLeafesInAGame = 8,
};

// A new random (version 4) UUID: 36 characters, lowercase hex in groups 8-4-4-4-12. Drawn
// from the operating system's entropy, not the seeded game random source, so that two
// installations never share an identity.
std::string NewPlayerId();

// Fields a record file holds that this build does not know (written by a newer version),
// each as its name and its value's bytes. Loading keeps them and saving writes them back,
// so going back to an older version and forward again loses nothing.
struct KeptFields {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> fields;

  bool empty() const { return fields.empty(); }
  bool operator==(const KeptFields&) const = default;
};

// The tamper guard's copy of the saved counters and its keyed digest (tamper_guard.h).
struct CounterGuard {
  int Highscore = 0;
  int WeeklyHighscore = 0;
  int Hearts = 0;
  int Leafs = 0;
  std::string Digest;  // 16 lowercase hex digits

  bool operator==(const CounterGuard&) const = default;
};

// One finished tournament game: what the run uploads and the server checks. Members travel
// in this order.
struct GameDto {
  std::string GameId;  // a new GUID, its last character replaced by the backend's marker
  std::string Username;
  int Score = 0;
  int Hearts = 0;
  int Leafes = 0;
  std::string StartTime;  // local time of the run's start, "yyyy-MM-dd HH:mm:ss"
  std::string EndTime;    // same form

  bool operator==(const GameDto&) const = default;
};

// The server's copy of the progress record, as the backend sends it.
struct GeneralDataDTO {
  std::string playerId;
  std::string username;
  std::string version;
  bool registered = false;
  std::string language;
  int highscore = 0;
  int weeklyHighscore = 0;
  int weekNo = 0;
  int hearts = 0;
  int leafs = 0;
  int gamesPlayed = 0;
  int starLevel = 0;
  int shieldLevel = 0;
  int multiplierLevel = 0;
  int magnetLevel = 0;
  bool soundActive = false;
  engine::DateTime createdOn{};
  engine::DateTime updatedOn{};

  bool operator==(const GeneralDataDTO&) const = default;
};

// The player's progress. A new record is a fresh player: new PlayerId, levels 1, sound on.
struct GeneralData {
  std::string PlayerId;
  std::string Username;
  std::string Version{kAppVersion};
  bool Registered = false;
  core::Language Language = core::Language::English;
  int Highscore = 0;
  int WeeklyHighscore = 0;
  int WeekNo = 0;  // set to the current week by the constructor
  int Hearts = 0;
  int Leafs = 0;
  int GamesPlayed = 0;
  int StarLevel = 1;
  int ShieldLevel = 1;
  int MultiplierLevel = 1;
  int MagnetLevel = 1;
  bool SoundActive = true;
  bool Migrated = false;
  std::string CreatedOn;  // "yyyy-MM-dd HH:mm:ss", UTC
  std::string UpdatedOn;  // same form
  engine::DateTime CreatedOnDate{};
  engine::DateTime UpdatedOnDate{};
  // A second copy of the tamper guard's seal, kept beside the counters it vouches for, so
  // that losing the cache loses no seal (tamper_guard.h).
  std::optional<CounterGuard> Guard;
  KeptFields Unknown;

  // A new record, created now (engine::GetClock().UtcNow()) in the current week.
  GeneralData();
  // The record built from the server's copy when an account signs in. Version is this
  // build's, not the server's; Language stays English (the caller chooses what to keep).
  explicit GeneralData(const GeneralDataDTO& dto);

  bool operator==(const GeneralData&) const = default;
};

// One daily challenge as stored. How progress counts is the challenges' business.
struct ChallengeWrapper {
  ChallengeType Type = ChallengeType::ScoreXPoints;
  int X = 0;  // per-run threshold, for the kinds that have one
  int CurrentProgress = 0;
  int ProgressTarget = 0;
  bool Completed = false;
  bool Picked = false;  // the prize has been collected
  int Prize = 0;        // hearts
  PowerUpName PowerUp = PowerUpName::None;
  KeptFields Unknown;

  ChallengeWrapper() = default;
  ChallengeWrapper(ChallengeType type, int x, int progressTarget, int prize);

  // Applies one finished run: the run's score, the hearts and leaves it collected, whether
  // it was revived and how many power-ups it used. A completed challenge does not change; a
  // type this version does not know counts nothing. Progress may pass the target.
  void UpdateChallenge(int score, int hearts, int leafs, bool revived, int puUsed);

  bool operator==(const ChallengeWrapper&) const = default;
};

// One reminder notification.
struct NotificationDTO {
  int minutesToAdd = 0;
  std::string title;
  std::string body;
  bool fixedTime = false;  // deliver at `time` rather than after minutesToAdd
  std::string time;        // a local date-time or time of day

  bool operator==(const NotificationDTO&) const = default;
};

// The reminder list last received from the backend. A new list holds the one built-in
// reminder, so a player who never went online is still reminded.
struct NotificationsDto {
  std::vector<NotificationDTO> notifications;
  KeptFields Unknown;

  NotificationsDto();

  bool operator==(const NotificationsDto&) const = default;
};

// State that belongs to this phone only; never uploaded.
struct CacheData {
  int DayOfYear = 0;  // local day of creation; not consulted afterwards
  // Absent in a damaged or very old cache; the loader then replaces the whole cache.
  std::optional<ChallengeWrapper> Challenge1;
  ChallengeWrapper Challenge2;
  ChallengeWrapper Challenge3;
  bool IsTutorial = false;
  bool RefreshChart = false;
  bool SyncData = false;
  int CurrentDay = 0;  // local day of the year the challenges were last renewed
  engine::DateTime LastDataSync{};
  // Absent in caches saved before reminders existed; the loader adds the default list.
  std::optional<NotificationsDto> Notifications;
  // Absent until the first SetCache; see tamper_guard.h.
  std::optional<CounterGuard> Guard;
  KeptFields Unknown;

  // A new cache: today's local day, the three starter challenges, the last upload two days
  // back (so the first sync uploads at once) and the default reminder list.
  CacheData();

  // Refreshes the tamper guard from the four saved counters of the player `playerId` and
  // marks the next run as the tutorial exactly when no game has been played yet.
  void SetCache(int highscore, int weeklyscore, int hearts, int leafes, int gamesPlayed, const std::string& playerId);

  bool operator==(const CacheData&) const = default;
};

// The starter challenges of a new cache, slots 1-3.
ChallengeWrapper DefaultChallenge1();
ChallengeWrapper DefaultChallenge2();
ChallengeWrapper DefaultChallenge3();

// The player's tournament entry.
struct TournamentData {
  static constexpr float kEntryLengthSeconds = 3600.0f;

  bool TournamentStarted = false;
  bool TournamentFinished = false;
  bool TournamentCompleted = false;
  engine::DateTime StartTime = kEarliestDateTime;
  engine::DateTime EndTime = kEarliestDateTime;
  engine::DateTime LastChartUpdated = kEarliestDateTime;
  float TournamentTimeLeft = kEntryLengthSeconds;
  int GamesPlayed = 0;  // games started in this entry, at most 3
  int Highscore = 0;
  KeptFields Unknown;

  // Clears an entry started before now (UTC) and then calls `save`; otherwise changes
  // nothing and does not call `save`.
  void ResetTournamentValues(const std::function<void()>& save);
  // The same, saving through the hook set with SetSaveAllDataHook.
  // Throws std::logic_error when it must save and no hook is set.
  void ResetTournamentValues();

  bool operator==(const TournamentData&) const = default;
};

// How records ask for "save all records": the coordinator installs its SaveAllData here
// when it starts (and clears it with an empty function when it goes away).
void SetSaveAllDataHook(std::function<void()> save);
// Runs the hook; throws std::logic_error when none is installed.
void SaveAllDataThroughHook();

// The legacy progress record of earlier versions. Only read, once, by the migration.
struct PlayerData {
  std::string Username;
  int Highscore = 0;
  int WeeklyHighscore = 0;
  int Hearts = 0;
  int Leafs = 0;
  int GamesPlayed = 0;
  engine::DateTime Created{};
  engine::DateTime LastUpdated{};
  core::Language Language = core::Language::English;
  bool Registered = false;
  int StarLevel = 1;
  int ShieldLevel = 1;
  int MultiplierLevel = 1;
  std::string Version;
  int MagnetLevel = 1;
  int CurrentWeek = 0;
  bool SoundActive = true;
  bool UpdateBest = false;
  bool UpdateWeekly = false;

  bool operator==(const PlayerData&) const = default;
};

}  // namespace core
