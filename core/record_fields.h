// The field lists of the records of records.h, in file order: the record files' and the
// wire's (online/wire_records.h writes its JSON from these lists). A field's name in the
// file is its name in code; renaming one orphans what old files hold under it and changes
// what goes on the wire.
#pragma once

#include "core/record_codec.h"
#include "core/records.h"

namespace core {

// Fields calls f once per listed member, passing the name and the member itself, so f sees the
// members in the order written here. Unknown is absent from this list, and from those of the other
// records that have one, because it holds fields that have no name in this build. A new member of
// the record stays invisible to f until it gets its own line here.
template <>
struct RecordTraits<GeneralData> {
  static constexpr std::string_view Name = "GeneralData";
  // R is deduced from the argument, so the one list serves a const record as well as one that f
  // fills in place.
  template <class R, class F>
  static void Fields(R& r, F&& f) {
    f("PlayerId", r.PlayerId);
    f("Username", r.Username);
    f("Version", r.Version);
    f("Registered", r.Registered);
    f("Language", r.Language);
    f("Highscore", r.Highscore);
    f("WeeklyHighscore", r.WeeklyHighscore);
    f("WeekNo", r.WeekNo);
    f("Hearts", r.Hearts);
    f("Leafs", r.Leafs);
    f("GamesPlayed", r.GamesPlayed);
    f("StarLevel", r.StarLevel);
    f("ShieldLevel", r.ShieldLevel);
    f("MultiplierLevel", r.MultiplierLevel);
    f("MagnetLevel", r.MagnetLevel);
    f("SoundActive", r.SoundActive);
    f("Migrated", r.Migrated);
    // The creation and update moments are listed twice, here as text and below as instants. The
    // constructors of GeneralData make each pair from one instant, so code that changes one form
    // has to change the other too.
    f("CreatedOn", r.CreatedOn);
    f("UpdatedOn", r.UpdatedOn);
    f("CreatedOnDate", r.CreatedOnDate);
    f("UpdatedOnDate", r.UpdatedOnDate);
    // f receives the std::optional itself, not the CounterGuard inside it, so it has to cope with
    // a record that has no seal.
    f("Guard", r.Guard);
  }
};

// CacheData nests this record in three slots, so a name changed here changes in all of them.
template <>
struct RecordTraits<ChallengeWrapper> {
  static constexpr std::string_view Name = "ChallengeWrapper";
  template <class R, class F>
  static void Fields(R& r, F&& f) {
    f("Type", r.Type);
    // X is compared with a single run, ProgressTarget with the running total. A ScoreXPoints
    // challenge with 100 and 3 therefore needs three runs of at least 100 points.
    f("X", r.X);
    f("CurrentProgress", r.CurrentProgress);
    f("ProgressTarget", r.ProgressTarget);
    f("Completed", r.Completed);
    f("Picked", r.Picked);
    f("Prize", r.Prize);
    f("PowerUp", r.PowerUp);
  }
};

// ReminderDeliveryTime reads time when fixedTime is set and minutesToAdd when it is not.
template <>
struct RecordTraits<NotificationDTO> {
  static constexpr std::string_view Name = "NotificationDTO";
  template <class R, class F>
  static void Fields(R& r, F&& f) {
    f("minutesToAdd", r.minutesToAdd);
    f("title", r.title);
    f("body", r.body);
    f("fixedTime", r.fixedTime);
    f("time", r.time);
  }
};

// f gets the whole vector in one call, so walking the entries is left to f.
template <>
struct RecordTraits<NotificationsDto> {
  static constexpr std::string_view Name = "NotificationsDto";
  template <class R, class F>
  static void Fields(R& r, F&& f) {
    f("notifications", r.notifications);
  }
};

// Both GeneralData and CacheData hold this record, so a change here alters the two of them. It has
// no Unknown member in which to keep a field that this list lacks.
template <>
struct RecordTraits<CounterGuard> {
  static constexpr std::string_view Name = "CounterGuard";
  template <class R, class F>
  static void Fields(R& r, F&& f) {
    f("Highscore", r.Highscore);
    f("WeeklyHighscore", r.WeeklyHighscore);
    f("Hearts", r.Hearts);
    f("Leafs", r.Leafs);
    f("Digest", r.Digest);
  }
};

// Challenge1, Notifications and Guard are optional while Challenge2 and Challenge3 are not, so f
// must accept a record both bare and wrapped in std::optional.
template <>
struct RecordTraits<CacheData> {
  static constexpr std::string_view Name = "CacheData";
  template <class R, class F>
  static void Fields(R& r, F&& f) {
    f("DayOfYear", r.DayOfYear);
    f("Challenge1", r.Challenge1);
    f("Challenge2", r.Challenge2);
    f("Challenge3", r.Challenge3);
    f("IsTutorial", r.IsTutorial);
    f("RefreshChart", r.RefreshChart);
    f("SyncData", r.SyncData);
    f("CurrentDay", r.CurrentDay);
    f("LastDataSync", r.LastDataSync);
    f("Notifications", r.Notifications);
    f("Guard", r.Guard);
  }
};

template <>
struct RecordTraits<TournamentData> {
  static constexpr std::string_view Name = "TournamentData";
  template <class R, class F>
  static void Fields(R& r, F&& f) {
    f("TournamentStarted", r.TournamentStarted);
    f("TournamentFinished", r.TournamentFinished);
    f("TournamentCompleted", r.TournamentCompleted);
    f("StartTime", r.StartTime);
    f("EndTime", r.EndTime);
    f("LastChartUpdated", r.LastChartUpdated);
    f("TournamentTimeLeft", r.TournamentTimeLeft);
    f("GamesPlayed", r.GamesPlayed);
    f("Highscore", r.Highscore);
  }
};

// The order differs from GeneralData's and the week is named CurrentWeek rather than WeekNo, so
// one list cannot stand in for the other.
template <>
struct RecordTraits<PlayerData> {
  static constexpr std::string_view Name = "PlayerData";
  template <class R, class F>
  static void Fields(R& r, F&& f) {
    f("Username", r.Username);
    f("Highscore", r.Highscore);
    f("WeeklyHighscore", r.WeeklyHighscore);
    f("Hearts", r.Hearts);
    f("Leafs", r.Leafs);
    f("GamesPlayed", r.GamesPlayed);
    f("Created", r.Created);
    f("LastUpdated", r.LastUpdated);
    f("Language", r.Language);
    f("Registered", r.Registered);
    f("StarLevel", r.StarLevel);
    f("ShieldLevel", r.ShieldLevel);
    f("MultiplierLevel", r.MultiplierLevel);
    f("Version", r.Version);
    f("MagnetLevel", r.MagnetLevel);
    f("CurrentWeek", r.CurrentWeek);
    f("SoundActive", r.SoundActive);
    f("UpdateBest", r.UpdateBest);
    f("UpdateWeekly", r.UpdateWeekly);
  }
};

// On the wire only (never saved): the tournament game upload and the server's copy of the
// progress record.
template <>
struct RecordTraits<GameDto> {
  static constexpr std::string_view Name = "GameDto";
  template <class R, class F>
  static void Fields(R& r, F&& f) {
    f("GameId", r.GameId);
    f("Username", r.Username);
    f("Score", r.Score);
    f("Hearts", r.Hearts);
    // Spelled differently from Leafs in the progress records; the spelling is the key.
    f("Leafes", r.Leafes);
    f("StartTime", r.StartTime);
    f("EndTime", r.EndTime);
  }
};

// Names start in lower case, unlike GeneralData's. Dates appear only as instants, from which
// GeneralData's constructor makes its text forms.
template <>
struct RecordTraits<GeneralDataDTO> {
  static constexpr std::string_view Name = "GeneralDataDTO";
  template <class R, class F>
  static void Fields(R& r, F&& f) {
    f("playerId", r.playerId);
    f("username", r.username);
    f("version", r.version);
    f("registered", r.registered);
    f("language", r.language);
    f("highscore", r.highscore);
    f("weeklyHighscore", r.weeklyHighscore);
    f("weekNo", r.weekNo);
    f("hearts", r.hearts);
    f("leafs", r.leafs);
    f("gamesPlayed", r.gamesPlayed);
    f("starLevel", r.starLevel);
    f("shieldLevel", r.shieldLevel);
    f("multiplierLevel", r.multiplierLevel);
    f("magnetLevel", r.magnetLevel);
    f("soundActive", r.soundActive);
    f("createdOn", r.createdOn);
    f("updatedOn", r.updatedOn);
  }
};

}  // namespace core
