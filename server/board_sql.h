// The tables and statements of the proven boards (best-run recordings and the scores they
// prove), written once for both stores in PostgreSQL's words: parameters are $1, $2, ...;
// the SQLite store gives them to SQLite as ?1, ?2, ... (ForSqlite). Recordings are kept as
// Base64 text, as the tournament's are. Internal to the server's stores.
#pragma once

#include <string>
#include <string_view>

#include "server/store.h"

namespace server::board_sql {

// IF NOT EXISTS lets this run on a database that has the tables already, but it also means that a
// column added here does not reach an existing table. The recording is nullable because it can be
// dropped while its row stays. The partial indexes serve a query only if its WHERE implies theirs,
// so change the conditions and sort orders of the queries below together with them.
inline constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS board_runs (
  player_id TEXT NOT NULL,
  run_id TEXT NOT NULL,
  week INTEGER NOT NULL,
  seconds INTEGER NOT NULL,
  score INTEGER NOT NULL,
  hearts INTEGER NOT NULL,
  leafes INTEGER NOT NULL,
  received_on TEXT NOT NULL,
  status TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  recording TEXT,
  PRIMARY KEY (player_id, run_id)
);
CREATE INDEX IF NOT EXISTS board_runs_pending ON board_runs(received_on, player_id, run_id)
  WHERE status = 'pending';
CREATE INDEX IF NOT EXISTS board_runs_unverified ON board_runs(received_on, player_id, run_id)
  WHERE status <> 'accepted';
CREATE TABLE IF NOT EXISTS proven_scores (
  player_id TEXT PRIMARY KEY,
  best INTEGER NOT NULL,
  best_week INTEGER NOT NULL,
  best_at TEXT NOT NULL,
  best_run TEXT NOT NULL,
  weekly INTEGER NOT NULL,
  week INTEGER NOT NULL,
  weekly_at TEXT NOT NULL,
  weekly_run TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS proven_all_time ON proven_scores(best DESC, best_at, player_id) WHERE best > 0;
CREATE INDEX IF NOT EXISTS proven_weekly ON proven_scores(week, weekly DESC, weekly_at, player_id)
  WHERE weekly > 0;
)sql";

// ReadRun below counts on this column order, 0 for player_id to 10 for the flag. The flag stands
// in for the recording, so listing runs does not load the Base64 text. The trailing space lets a
// WHERE literal be joined directly.
#define TF_RUN_SELECT                                                                                   \
  "SELECT player_id, run_id, week, seconds, score, hearts, leafes, received_on, status, reason, "     \
  "CASE WHEN recording IS NULL THEN 0 ELSE 1 END FROM board_runs "

inline constexpr const char* kFindRun = TF_RUN_SELECT "WHERE player_id = $1 AND run_id = $2";
inline constexpr const char* kPendingRunsOf = TF_RUN_SELECT "WHERE player_id = $1 AND status = 'pending'";
// A run id the player has already sent leaves the first row untouched, its status and recording
// included, and inserts nothing.
inline constexpr const char* kAddRun =
    "INSERT INTO board_runs (player_id, run_id, week, seconds, score, hearts, leafes, received_on, status, reason, "
    "recording) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) ON CONFLICT (player_id, run_id) DO NOTHING";
inline constexpr const char* kDropRun = "DELETE FROM board_runs WHERE player_id = $1 AND run_id = $2";
// The recording survives only when $5 is 1; any other value erases it in the same statement that
// changes the status, so the two cannot get out of step.
inline constexpr const char* kSetRunStatus =
    "UPDATE board_runs SET status = $3, reason = $4, recording = CASE WHEN $5 = 1 THEN recording ELSE NULL END "
    "WHERE player_id = $1 AND run_id = $2";
// Frees the recordings of a player's settled runs but spares the two run ids in $2 and $3, which
// may be the same. Pending runs keep theirs, as it is still to be replayed. The last condition
// avoids rewriting rows that are already empty.
inline constexpr const char* kDropOldRecordings =
    "UPDATE board_runs SET recording = NULL WHERE player_id = $1 AND status <> 'pending' AND run_id <> $2 "
    "AND run_id <> $3 AND recording IS NOT NULL";
// The columns come in the order ReadProven takes them; week here is the week that the weekly score
// belongs to.
inline constexpr const char* kFindProven =
    "SELECT best, best_week, best_at, best_run, weekly, week, weekly_at, weekly_run FROM proven_scores "
    "WHERE player_id = $1";
// Replaces the whole row without comparing scores: a lower best overwrites a higher one. The
// caller must therefore pass the merged row, with the values that are to stay filled in.
inline constexpr const char* kPutProven =
    "INSERT INTO proven_scores (player_id, best, best_week, best_at, best_run, weekly, week, weekly_at, weekly_run) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (player_id) DO UPDATE SET best = excluded.best, "
    "best_week = excluded.best_week, best_at = excluded.best_at, best_run = excluded.best_run, "
    "weekly = excluded.weekly, week = excluded.week, weekly_at = excluded.weekly_at, weekly_run = excluded.weekly_run";
// Gives no row both for an unknown run and for one whose recording has been dropped.
inline constexpr const char* kRecording =
    "SELECT recording FROM board_runs WHERE player_id = $1 AND run_id = $2 AND recording IS NOT NULL";
// Oldest first, with the key as tie-break so that the order is fixed when stamps are equal. A
// pending run without a recording is left out, since there is nothing to replay.
inline constexpr const char* kPendingRuns =
    "SELECT player_id, run_id FROM board_runs WHERE status = 'pending' AND recording IS NOT NULL "
    "ORDER BY received_on, player_id, run_id LIMIT $1";
// Wider than kPendingRuns: refused runs and runs without a recording are listed too.
inline constexpr const char* kUnverifiedRuns =
    TF_RUN_SELECT "WHERE status <> 'accepted' ORDER BY received_on, player_id, run_id LIMIT $1";

// The boards: proven scores of named, visible players.
inline constexpr const char* kAllTimeChart =
    "SELECT p.username, s.best, s.best_week FROM proven_scores s JOIN players p ON p.player_id = s.player_id "
    "WHERE s.best > 0 AND p.hidden = 0 AND p.username <> '' ORDER BY s.best DESC, s.best_at, s.player_id LIMIT $1";
// A player's row keeps its old weekly score until it is next written; the week test is what takes
// it off the board. A row of week 12 with 300 points no longer shows when $1 is 13. Equal scores
// go to the earlier one, the same order as the cache's Ranking::Key.
inline constexpr const char* kWeeklyChart =
    "SELECT p.username, s.weekly, s.week FROM proven_scores s JOIN players p ON p.player_id = s.player_id "
    "WHERE s.week = $1 AND s.weekly > 0 AND p.hidden = 0 AND p.username <> '' "
    "ORDER BY s.weekly DESC, s.weekly_at, s.player_id LIMIT $2";
// The operator's lists: hidden players included.
inline constexpr const char* kListAllTime =
    "SELECT p.player_id, p.username, s.best, p.hidden FROM proven_scores s JOIN players p ON p.player_id = "
    "s.player_id WHERE s.best > 0 AND p.username <> '' ORDER BY s.best DESC, s.best_at, s.player_id LIMIT $1";
inline constexpr const char* kListWeekly =
    "SELECT p.player_id, p.username, s.weekly, p.hidden FROM proven_scores s JOIN players p ON p.player_id = "
    "s.player_id WHERE s.week = $1 AND s.weekly > 0 AND p.username <> '' "
    "ORDER BY s.weekly DESC, s.weekly_at, s.player_id LIMIT $2";
// Sets the score a player claims beside what is proven and the best score still pending. The LEFT
// JOIN keeps players with nothing proven, and COALESCE turns their missing values into 0, which
// std::stoi needs. A claim of 900 with no proven row and a pending run of 850 reads 900, 0, 850.
inline constexpr const char* kClaimsAllTime =
    "SELECT p.player_id, p.username, p.highscore, COALESCE(s.best, 0), "
    "COALESCE((SELECT max(r.score) FROM board_runs r WHERE r.player_id = p.player_id AND r.status = 'pending'), 0), "
    "p.hidden FROM players p LEFT JOIN proven_scores s ON s.player_id = p.player_id "
    "WHERE p.username <> '' AND p.highscore > 0 ORDER BY p.highscore DESC, p.highscore_at, p.player_id LIMIT $1";
// The CASE covers two situations: a proven score from another week, and no proven row at all,
// where the comparison with NULL is not true and ELSE gives 0.
inline constexpr const char* kClaimsWeekly =
    "SELECT p.player_id, p.username, p.weekly_highscore, CASE WHEN s.week = $1 THEN s.weekly ELSE 0 END, "
    "COALESCE((SELECT max(r.score) FROM board_runs r WHERE r.player_id = p.player_id AND r.status = 'pending' "
    "AND r.week = $1), 0), p.hidden FROM players p LEFT JOIN proven_scores s ON s.player_id = p.player_id "
    "WHERE p.week_no = $1 AND p.username <> '' AND p.weekly_highscore > 0 "
    "ORDER BY p.weekly_highscore DESC, p.weekly_at, p.player_id LIMIT $2";

#undef TF_RUN_SELECT

// $N as ?N, for SQLite.
inline std::string ForSqlite(std::string_view sql) {
  // Each '$' is replaced, wherever it stands, so a statement must not hold one inside a text
  // literal. The numbers stay: "$1" used three times becomes "?1" three times and is still one
  // parameter.
  std::string out(sql);
  for (char& c : out)
    if (c == '$') c = '?';
  return out;
}

// A row of TF_RUN_SELECT; `text(col)` gives a column as text.
template <class Text>
BoardRun ReadRun(Text text) {
  // Columns are read by position, so this changes together with the SELECT. std::stoi throws on
  // empty text, so a numeric column must not come back as NULL.
  BoardRun r;
  r.PlayerId = text(0);
  r.RunId = text(1);
  r.Week = std::stoi(text(2));
  r.Seconds = std::stoi(text(3));
  r.Score = std::stoi(text(4));
  r.Hearts = std::stoi(text(5));
  r.Leafes = std::stoi(text(6));
  r.ReceivedOn = text(7);
  r.Status = text(8);
  r.Reason = text(9);
  r.HasRecording = text(10) == "1";
  return r;
}

// Fills the fields by position: the all-time score, its week, stamp and run, then the same for the
// weekly one. Swapping two columns of the same type would compile and mix them up.
template <class Text>
ProvenScores ReadProven(Text text) {
  return {std::stoi(text(0)), std::stoi(text(1)), text(2), text(3),
          std::stoi(text(4)), std::stoi(text(5)), text(6), text(7)};
}

// Column 3 is the proven score and column 4 the best pending one. Any flag text other than "0"
// counts as hidden.
template <class Text>
ClaimRow ReadClaim(Text text) {
  return {text(0), text(1), std::stoi(text(2)), std::stoi(text(3)), std::stoi(text(4)), text(5) != "0"};
}

}  // namespace server::board_sql
