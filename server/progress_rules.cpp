/*
 * Works out a player's row after an upload and reshapes uploads and rows for storing and sending.
 * MergeUpload copies most fields straight from the upload, but the best score never falls and the
 * weekly score counts for the clock's week alone. Time and week come from the caller's clock, not
 * from the system.
 */
#include "server/progress_rules.h"

#include <algorithm>

#include "engine/device.h"

namespace server {

PlayerRow MergeUpload(const std::optional<PlayerRow>& stored, const core::GeneralData& up, const UploadClock& clock) {
  PlayerRow row;
  if (stored) {
    // Starting from the stored row keeps PlayerId, CreatedOn and the score stamps unless a line
    // below replaces them.
    row = *stored;
  } else {
    row.PlayerId = up.PlayerId;
    // The client's creation time is kept when it is a real date-time; it is only shown back.
    try {
      row.CreatedOn = engine::FormatDateTime(engine::ParseDateTime(up.CreatedOn));
    } catch (const std::exception&) {
      row.CreatedOn = clock.Now;
    }
    row.HighscoreAt = row.WeeklyAt = clock.Stamp;
  }
  row.Username = up.Username;
  row.Version = up.Version;
  row.Registered = up.Registered;
  row.Language = static_cast<int>(up.Language);
  row.Hearts = up.Hearts;
  row.Leafs = up.Leafs;
  row.GamesPlayed = up.GamesPlayed;
  row.StarLevel = up.StarLevel;
  row.ShieldLevel = up.ShieldLevel;
  row.MultiplierLevel = up.MultiplierLevel;
  row.MagnetLevel = up.MagnetLevel;
  row.SoundActive = up.SoundActive;
  row.UpdatedOn = clock.Now;

  int before = stored ? stored->Highscore : 0;
  row.Highscore = std::max(before, up.Highscore);
  // Strictly greater, so matching the old best keeps its earlier week and stamp.
  if (up.Highscore > before) {
    row.HighscoreWeek = clock.CurrentWeek;
    row.HighscoreAt = clock.Stamp;
  }

  bool sameWeek = stored && stored->WeekNo == clock.CurrentWeek;
  int weeklyBefore = sameWeek ? stored->WeeklyHighscore : 0;
  int offered = up.WeekNo == clock.CurrentWeek ? up.WeeklyHighscore : 0;
  // The weekly score cannot pass the overall best: 300 stored this week, 900 offered and a best of
  // 600 give min(max(300, 900), 600) = 600.
  int weekly = std::min(std::max(weeklyBefore, offered), row.Highscore);
  // A new week restamps even at a score of 0; within a week only a rise does.
  if (weekly > weeklyBefore || !sameWeek) row.WeeklyAt = clock.Stamp;
  row.WeeklyHighscore = weekly;
  row.WeekNo = clock.CurrentWeek;
  return row;
}

// A weekly score from another week is kept as 0 under the current one: 700 from week 11 becomes 0
// in week 12.
StoredUpload ToStoredUpload(const core::GeneralData& up, std::string secretHash, bool byAccount,
                            const UploadClock& clock) {
  // Built whole: a GeneralData made empty would draw a PlayerId of its own first.
  return StoredUpload{up,
                      std::move(secretHash),
                      byAccount,
                      up.WeekNo == clock.CurrentWeek ? up.WeeklyHighscore : 0,
                      clock.CurrentWeek,
                      clock.Now,
                      clock.Stamp};
}

core::GeneralDataDTO ToDto(const PlayerRow& r) {
  core::GeneralDataDTO d;
  d.playerId = r.PlayerId;
  d.username = r.Username;
  d.version = r.Version;
  d.registered = r.Registered;
  d.language = std::to_string(r.Language);
  d.highscore = r.Highscore;
  d.weeklyHighscore = r.WeeklyHighscore;
  d.weekNo = r.WeekNo;
  d.hearts = r.Hearts;
  d.leafs = r.Leafs;
  d.gamesPlayed = r.GamesPlayed;
  d.starLevel = r.StarLevel;
  d.shieldLevel = r.ShieldLevel;
  d.multiplierLevel = r.MultiplierLevel;
  d.magnetLevel = r.MagnetLevel;
  d.soundActive = r.SoundActive;
  // A date that does not parse becomes a default DateTime, so the rest of the row still goes out.
  auto parse = [](const std::string& t) {
    try {
      return engine::ParseDateTime(t);
    } catch (const std::exception&) {
      return engine::DateTime{};
    }
  };
  d.createdOn = parse(r.CreatedOn);
  d.updatedOn = parse(r.UpdatedOn);
  return d;
}

}  // namespace server
