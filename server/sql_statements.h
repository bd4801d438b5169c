// Every statement the stores run, once for SQLite and PostgreSQL (see server/sql_schema.h for
// how the one text reaches each database). Each store binds the parameters in the order of
// their numbers. Internal to the server's stores.
#pragma once

#include <cstdint>
#include <string_view>

namespace server::sql {

// The length of UTF-8 text in characters, as both databases' substr and length count them.
inline int64_t TextLength(std::string_view utf8) {
  int64_t n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// --- the game's store ---

// A player's stored columns, in the order PlayerRow lists them; username_key follows them in
// an insert.
#define TF_PLAYER_COLUMNS                                                                         \
  "player_id, username, version, registered, language, highscore, highscore_week, highscore_at, " \
  "weekly_highscore, week_no, weekly_at, hearts, leafs, games_played, star_level, shield_level, " \
  "multiplier_level, magnet_level, sound_active, created_on, updated_on, hidden, secret_hash, email"
inline constexpr const char* kPlayerColumns = TF_PLAYER_COLUMNS;

// A tournament game's columns, as TournamentGame lists them; the one before the last tells
// whether its recording has arrived (1 or 0), the last how often it was taken up.
#define TF_GAME_SELECT                                                                                 \
  "SELECT g.game_id, g.username, g.player_id, g.score, g.hearts, g.leafes, g.start_time, g.end_time, " \
  "g.received_on, g.status, g.reason, CASE WHEN EXISTS (SELECT 1 FROM tournament_recordings r "        \
  "WHERE r.game_id = g.game_id) THEN 1 ELSE 0 END, g.replays FROM tournament_games g "
#define TF_PLAYER_SELECT "SELECT " TF_PLAYER_COLUMNS " FROM players "

inline constexpr const char* kFindPlayer = TF_PLAYER_SELECT "WHERE player_id = $1";
// In a write: the row stays locked until the transaction ends.
inline constexpr const char* kFindPlayerForUpdate = TF_PLAYER_SELECT "WHERE player_id = $1 FOR UPDATE";
inline constexpr const char* kFindPlayerByEmail = TF_PLAYER_SELECT "WHERE email = $1 AND email <> '' LIMIT 1";
inline constexpr const char* kFindPlayerByName = TF_PLAYER_SELECT "WHERE username_key = $1";
inline constexpr const char* kPlayerHoldingName = "SELECT player_id FROM players WHERE username_key = $1";
inline constexpr const char* kPlayerLinkedTo = "SELECT player_id FROM players WHERE email = $1 AND email <> '' LIMIT 1";
// username_key and username_skeleton follow the stored columns.
inline constexpr const char* kInsertPlayer =
    "INSERT INTO players (" TF_PLAYER_COLUMNS
    ", username_key, username_skeleton) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, "
    "$16, $17, $18, $19, $20, $21, $22, $23, $24, $25, $26)";
// StoredUpload merged into its row, as MergeUpload does it (every expression reads the row as
// it was): $1 player_id, $2 secret hash, $3 username, $4 version, $5 registered, $6 language,
// $7 highscore, $8 the current week, $9 the stamp, $10 the weekly score offered, $11-$18
// hearts to sound_active, $19 now, $20 1 when an account's token came.
#define TF_NEW_BEST "(CASE WHEN $7 > highscore THEN $7 ELSE highscore END)"
#define TF_WEEKLY_BEFORE "(CASE WHEN week_no = $8 THEN weekly_highscore ELSE 0 END)"
#define TF_WEEKLY_RAISED "(CASE WHEN $10 > " TF_WEEKLY_BEFORE " THEN $10 ELSE " TF_WEEKLY_BEFORE " END)"
#define TF_NEW_WEEKLY \
  "(CASE WHEN " TF_WEEKLY_RAISED " < " TF_NEW_BEST " THEN " TF_WEEKLY_RAISED " ELSE " TF_NEW_BEST " END)"
inline constexpr const char* kMergeIntoStoredPlayer =
    "UPDATE players SET version = $4, registered = $5, language = $6, highscore = " TF_NEW_BEST
    ", highscore_week = CASE WHEN $7 > highscore THEN $8 ELSE highscore_week END"
    ", highscore_at = CASE WHEN $7 > highscore THEN $9 ELSE highscore_at END"
    ", weekly_highscore = " TF_NEW_WEEKLY
    ", week_no = $8"
    ", weekly_at = CASE WHEN week_no <> $8 OR " TF_NEW_WEEKLY
    " > weekly_highscore THEN $9 ELSE weekly_at END"
    ", hearts = $11, leafs = $12, games_played = $13, star_level = $14, shield_level = $15"
    ", multiplier_level = $16, magnet_level = $17, sound_active = $18, updated_on = $19"
    " WHERE player_id = $1 AND secret_hash = $2 AND username = $3 AND ($20 = 0 OR email <> '')";
#undef TF_NEW_WEEKLY
#undef TF_WEEKLY_RAISED
#undef TF_WEEKLY_BEFORE
#undef TF_NEW_BEST

// Look-alike names (server/name_skeleton.h): the players and claims whose key is $1.
inline constexpr const char* kPlayersWithSkeleton =
    "SELECT player_id FROM players WHERE username_skeleton = $1 LIMIT 16";
inline constexpr const char* kClaimsWithSkeleton = "SELECT email FROM name_claims WHERE skeleton = $1 LIMIT 16";
// Stored rows from before the key, a batch at a time.
inline constexpr const char* kPlayersWithoutSkeleton =
    "SELECT player_id, username FROM players WHERE username <> '' AND username_skeleton IS NULL LIMIT 500";
inline constexpr const char* kSetPlayerSkeleton = "UPDATE players SET username_skeleton = $2 WHERE player_id = $1";
inline constexpr const char* kClaimsWithoutSkeleton =
    "SELECT name_key, username FROM name_claims WHERE skeleton IS NULL LIMIT 500";
inline constexpr const char* kSetClaimSkeleton = "UPDATE name_claims SET skeleton = $2 WHERE name_key = $1";
inline constexpr const char* kSetHidden = "UPDATE players SET hidden = $1 WHERE player_id = $2 OR username_key = $3";

// One row per look-alike key ever given: its primary key makes two transactions giving the
// same key meet on one row, and the update holds that row until the transaction ends.
inline constexpr const char* kHoldNameKey =
    "INSERT INTO name_keys (skeleton) VALUES ($1) ON CONFLICT (skeleton) DO UPDATE SET skeleton = excluded.skeleton";
inline constexpr const char* kNameClaimedBy = "SELECT email FROM name_claims WHERE name_key = $1";
inline constexpr const char* kClaimName =
    "INSERT INTO name_claims (name_key, username, email, skeleton) VALUES ($1, $2, $3, $4) "
    "ON CONFLICT (name_key) DO UPDATE SET username = excluded.username, email = excluded.email, "
    "skeleton = excluded.skeleton";

// In a write: the entry stays locked until the transaction ends, so games racing for one
// entry are counted one after the other.
inline constexpr const char* kFindTournamentEntry =
    "SELECT username, month, player_id, started_at, games, best, best_at FROM tournament_entries "
    "WHERE name_key = $1 AND month = $2 FOR UPDATE";
// The games of a name (its key) since a time that are pending or accepted.
inline constexpr const char* kLiveGamesSince =
    "SELECT count(*) FROM tournament_games WHERE name_key = $1 AND received_on >= $2 AND status <> 'refused'";
inline constexpr const char* kOpenTournamentEntry =
    "INSERT INTO tournament_entries (name_key, month, username, player_id, started_at, games, best, best_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (name_key, month) DO NOTHING";
inline constexpr const char* kUpdateTournamentEntry =
    "UPDATE tournament_entries SET games = $3, best = $4, best_at = $5 WHERE name_key = $1 AND month = $2";
inline constexpr const char* kAddTournamentGame =
    "INSERT INTO tournament_games (game_id, username, player_id, score, hearts, leafes, start_time, end_time, "
    "received_on, status, reason, name_key) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) "
    "ON CONFLICT (game_id) DO NOTHING";
inline constexpr const char* kFindTournamentGameForUpdate = TF_GAME_SELECT "WHERE g.game_id = $1 FOR UPDATE";
inline constexpr const char* kSetTournamentGameStatus =
    "UPDATE tournament_games SET status = $2, reason = $3 WHERE game_id = $1";
inline constexpr const char* kAddTournamentRecording =
    "INSERT INTO tournament_recordings (game_id, recording) VALUES ($1, $2) ON CONFLICT (game_id) DO NOTHING";
inline constexpr const char* kTournamentGamesOf =
    TF_GAME_SELECT "WHERE g.username = $1 ORDER BY g.received_on, g.game_id";
inline constexpr const char* kTournamentRecording = "SELECT recording FROM tournament_recordings WHERE game_id = $1";
inline constexpr const char* kUnverifiedTournamentGames =
    TF_GAME_SELECT "WHERE g.status <> 'accepted' ORDER BY g.received_on, g.game_id LIMIT $1";
// Pending with a recording and nobody's claim lasting past $2.
inline constexpr const char* kPendingRecordings =
    "SELECT g.game_id FROM tournament_games g JOIN tournament_recordings r ON r.game_id = g.game_id "
    "WHERE g.status = 'pending' AND g.claimed_until < $2 ORDER BY g.received_on, g.game_id LIMIT $1";
// A replay's claim (ReplayClaim), taken or, by its owner, made longer: one statement, so of
// two instances racing for a game one changes the row and the other, once the first has
// committed, finds the claim and changes nothing. A claim taken anew counts a replay.
// Parameters: the game, the owner, now, until.
inline constexpr const char* kClaimTournamentReplay =
    "UPDATE tournament_games SET replays = replays + CASE WHEN claimed_by = $2 AND claimed_until >= $3 THEN 0 "
    "ELSE 1 END, claimed_by = $2, claimed_until = $4 "
    "WHERE game_id = $1 AND status = 'pending' AND (claimed_until < $3 OR claimed_by = $2)";

// --- the proven boards: best-run recordings and the scores they prove ---
// (the all-time and weekly boards above rank these scores, never the reported ones)

#define TF_RUN_SELECT                                                                             \
  "SELECT player_id, run_id, week, seconds, score, hearts, leafes, received_on, status, reason, " \
  "CASE WHEN recording IS NULL THEN 0 ELSE 1 END, replays FROM board_runs "

inline constexpr const char* kBoardFindRun = TF_RUN_SELECT "WHERE player_id = $1 AND run_id = $2";
inline constexpr const char* kBoardFindRunForUpdate = TF_RUN_SELECT "WHERE player_id = $1 AND run_id = $2 FOR UPDATE";
inline constexpr const char* kBoardPendingRunsOf = TF_RUN_SELECT "WHERE player_id = $1 AND status = 'pending'";
inline constexpr const char* kBoardAddRun =
    "INSERT INTO board_runs (player_id, run_id, week, seconds, score, hearts, leafes, received_on, status, reason, "
    "recording) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) ON CONFLICT (player_id, run_id) DO NOTHING";
inline constexpr const char* kBoardDropRun = "DELETE FROM board_runs WHERE player_id = $1 AND run_id = $2";
inline constexpr const char* kBoardSetRunStatus =
    "UPDATE board_runs SET status = $3, reason = $4, recording = CASE WHEN $5 = 1 THEN recording ELSE NULL END "
    "WHERE player_id = $1 AND run_id = $2";
inline constexpr const char* kBoardDropOldRecordings =
    "UPDATE board_runs SET recording = NULL WHERE player_id = $1 AND status <> 'pending' AND run_id <> $2 "
    "AND run_id <> $3 AND recording IS NOT NULL";
inline constexpr const char* kFindProven =
    "SELECT best, best_week, best_at, best_run, weekly, week, weekly_at, weekly_run FROM proven_scores "
    "WHERE player_id = $1";
inline constexpr const char* kFindProvenForUpdate =
    "SELECT best, best_week, best_at, best_run, weekly, week, weekly_at, weekly_run FROM proven_scores "
    "WHERE player_id = $1 FOR UPDATE";
inline constexpr const char* kPutProven =
    "INSERT INTO proven_scores (player_id, best, best_week, best_at, best_run, weekly, week, weekly_at, weekly_run) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (player_id) DO UPDATE SET best = excluded.best, "
    "best_week = excluded.best_week, best_at = excluded.best_at, best_run = excluded.best_run, "
    "weekly = excluded.weekly, week = excluded.week, weekly_at = excluded.weekly_at, weekly_run = excluded.weekly_run";
inline constexpr const char* kBoardRecording =
    "SELECT recording FROM board_runs WHERE player_id = $1 AND run_id = $2 AND recording IS NOT NULL";
inline constexpr const char* kBoardPendingRuns =
    "SELECT player_id, run_id FROM board_runs WHERE status = 'pending' AND recording IS NOT NULL "
    "AND claimed_until < $2 ORDER BY received_on, player_id, run_id LIMIT $1";
// As kClaimTournamentReplay: the player, the run, the owner, now, until.
inline constexpr const char* kClaimBoardReplay =
    "UPDATE board_runs SET replays = replays + CASE WHEN claimed_by = $3 AND claimed_until >= $4 THEN 0 "
    "ELSE 1 END, claimed_by = $3, claimed_until = $5 "
    "WHERE player_id = $1 AND run_id = $2 AND status = 'pending' AND (claimed_until < $4 OR claimed_by = $3)";
// What the boards know of a player (BoardStanding).
inline constexpr const char* kBoardStanding =
    "SELECT p.username, p.hidden, s.best, s.best_week, s.best_at, s.best_run, s.weekly, s.week, s.weekly_at, "
    "s.weekly_run FROM proven_scores s JOIN players p ON p.player_id = s.player_id WHERE s.player_id = $1";
// PostgreSQL alone: the notice to the other servers on the store (Store::WatchChanges), sent
// when the transaction commits.
inline constexpr const char* kBoardsChannel = "tumblefern_boards";
inline constexpr const char* kNotifyBoards = "SELECT pg_notify('tumblefern_boards', $1)";
inline constexpr const char* kBoardUnverifiedRuns =
    TF_RUN_SELECT "WHERE status <> 'accepted' ORDER BY received_on, player_id, run_id LIMIT $1";

inline constexpr const char* kClaimsAllTime =
    "SELECT p.player_id, p.username, p.highscore, COALESCE(s.best, 0), "
    "COALESCE((SELECT max(r.score) FROM board_runs r WHERE r.player_id = p.player_id AND r.status = 'pending'), 0), "
    "p.hidden FROM players p LEFT JOIN proven_scores s ON s.player_id = p.player_id "
    "WHERE p.username <> '' AND p.highscore > 0 ORDER BY p.highscore DESC, p.highscore_at, p.player_id LIMIT $1";
inline constexpr const char* kClaimsWeekly =
    "SELECT p.player_id, p.username, p.weekly_highscore, CASE WHEN s.week = $1 THEN s.weekly ELSE 0 END, "
    "COALESCE((SELECT max(r.score) FROM board_runs r WHERE r.player_id = p.player_id AND r.status = 'pending' "
    "AND r.week = $1), 0), p.hidden FROM players p LEFT JOIN proven_scores s ON s.player_id = p.player_id "
    "WHERE p.week_no = $1 AND p.username <> '' AND p.weekly_highscore > 0 "
    "ORDER BY p.weekly_highscore DESC, p.weekly_at, p.player_id LIMIT $2";

#undef TF_RUN_SELECT

inline constexpr const char* kReminders = "SELECT list FROM reminders WHERE language = $1";
inline constexpr const char* kSetReminders =
    "INSERT INTO reminders (language, list) VALUES ($1, $2) ON CONFLICT (language) DO UPDATE SET list = excluded.list";
inline constexpr const char* kAddRemindersIfAbsent =
    "INSERT INTO reminders (language, list) VALUES ($1, $2) ON CONFLICT (language) DO NOTHING";

inline constexpr const char* kOperatorVersion = "SELECT value FROM meta WHERE key = $1";
inline constexpr const char* kBumpOperatorVersion =
    "INSERT INTO meta (key, value) VALUES ($1, 1) ON CONFLICT (key) DO UPDATE SET value = meta.value + 1";

// The boards: rows are (user name, score, week, player, when reached).
// The boards rank proven scores (proven_scores below) of named, visible players.
// For the boards' reads (PostgreSQL, in their transaction): an ordered walk of the board's
// index and a lookup by key per row, never a scan of the table and a sort, and no parallel
// workers (starting them costs more than reading 200 rows).
inline constexpr const char* kRankedReadSettings =
    "SELECT set_config('enable_seqscan', 'off', true), set_config('enable_bitmapscan', 'off', true), "
    "set_config('enable_sort', 'off', true), set_config('enable_hashjoin', 'off', true), "
    "set_config('enable_mergejoin', 'off', true), set_config('max_parallel_workers_per_gather', '0', true)";
inline constexpr const char* kAllTimeChart =
    "SELECT p.username, s.best, s.best_week, s.player_id, s.best_at FROM proven_scores s JOIN players p ON p.player_id "
    "= s.player_id "
    "WHERE s.best > 0 AND p.hidden = 0 AND p.username <> '' ORDER BY s.best DESC, s.best_at, s.player_id LIMIT $1";
inline constexpr const char* kWeeklyChart =
    "SELECT p.username, s.weekly, s.week, s.player_id, s.weekly_at FROM proven_scores s JOIN players p ON p.player_id "
    "= s.player_id "
    "WHERE s.week = $1 AND s.weekly > 0 AND p.hidden = 0 AND p.username <> '' "
    "ORDER BY s.weekly DESC, s.weekly_at, s.player_id LIMIT $2";
inline constexpr const char* kTournamentChart =
    "SELECT e.username, e.best, 0, e.player_id, e.best_at FROM tournament_entries e WHERE e.month = $1 AND e.games > 0 "
    "AND NOT EXISTS (SELECT 1 FROM players p WHERE p.player_id = e.player_id AND p.hidden = 1) "
    "ORDER BY e.best DESC, e.best_at, e.player_id LIMIT $2";
// The operator's lists, hidden players included: rows are (player, user name, score, hidden).
inline constexpr const char* kListAllTime =
    "SELECT p.player_id, p.username, s.best, p.hidden FROM proven_scores s JOIN players p ON p.player_id = "
    "s.player_id WHERE s.best > 0 AND p.username <> '' ORDER BY s.best DESC, s.best_at, s.player_id LIMIT $1";
inline constexpr const char* kListWeekly =
    "SELECT p.player_id, p.username, s.weekly, p.hidden FROM proven_scores s JOIN players p ON p.player_id = "
    "s.player_id WHERE s.week = $1 AND s.weekly > 0 AND p.username <> '' "
    "ORDER BY s.weekly DESC, s.weekly_at, s.player_id LIMIT $2";
inline constexpr const char* kListTournament =
    "SELECT e.player_id, e.username, e.best, COALESCE(p.hidden, 0) FROM tournament_entries e "
    "LEFT JOIN players p ON p.player_id = e.player_id WHERE e.month = $1 AND e.games > 0 "
    "ORDER BY e.best DESC, e.best_at, e.player_id LIMIT $2";

inline constexpr const char* kCounts =
    "SELECT (SELECT count(*) FROM players), (SELECT count(*) FROM players WHERE username <> ''), "
    "(SELECT count(*) FROM players WHERE hidden <> 0), "
    "(SELECT count(*) FROM players WHERE week_no = $1 AND weekly_highscore > 0), "
    "(SELECT count(*) FROM tournament_games), (SELECT count(*) FROM reminders), "
    "(SELECT count(*) FROM name_claims)";

#undef TF_PLAYER_SELECT
#undef TF_PLAYER_COLUMNS
#undef TF_GAME_SELECT

// --- the account service's store ---

// Rows are (id, email, password hash, display name).
inline constexpr const char* kCreateAccount =
    "INSERT INTO accounts (email, email_key, password_hash, display_name) VALUES ($1, $2, $3, $4) "
    "ON CONFLICT (email_key) DO NOTHING RETURNING id";
inline constexpr const char* kFindAccountByEmail =
    "SELECT id, email, password_hash, display_name FROM accounts WHERE email_key = $1";
inline constexpr const char* kFindAccount = "SELECT id, email, password_hash, display_name FROM accounts WHERE id = $1";
inline constexpr const char* kSetPasswordHash = "UPDATE accounts SET password_hash = $1 WHERE id = $2";
inline constexpr const char* kSetDisplayName = "UPDATE accounts SET display_name = $1 WHERE id = $2";

inline constexpr const char* kPutSession =
    "INSERT INTO account_sessions (id, account_id, access_hash, access_expires, refresh_hash, refresh_expires) "
    "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (id) DO UPDATE SET account_id = excluded.account_id, "
    "access_hash = excluded.access_hash, access_expires = excluded.access_expires, "
    "refresh_hash = excluded.refresh_hash, refresh_expires = excluded.refresh_expires";
inline constexpr const char* kFindSession =
    "SELECT id, account_id, access_hash, access_expires, refresh_hash, refresh_expires FROM account_sessions "
    "WHERE id = $1";
inline constexpr const char* kDeleteSession = "DELETE FROM account_sessions WHERE id = $1";
inline constexpr const char* kDeleteSessionsOf = "DELETE FROM account_sessions WHERE account_id = $1";

inline constexpr const char* kForgetOldFailures = "DELETE FROM account_failures WHERE key = $1 AND at < $2";
inline constexpr const char* kAddFailure = "INSERT INTO account_failures (key, at) VALUES ($1, $2)";
inline constexpr const char* kCountFailures = "SELECT COUNT(*) FROM account_failures WHERE key = $1 AND at >= $2";
inline constexpr const char* kClearFailures = "DELETE FROM account_failures WHERE key = $1";
// Keys starting with $1, whose length in characters (TextLength) is $2.
inline constexpr const char* kForgetFailuresWithPrefix = "DELETE FROM account_failures WHERE substr(key, 1, $2) = $1";
inline constexpr const char* kForgetLocksWithPrefix = "DELETE FROM account_locks WHERE substr(key, 1, $2) = $1";
inline constexpr const char* kLock =
    "INSERT INTO account_locks (key, until) VALUES ($1, $2) ON CONFLICT (key) DO UPDATE SET until = excluded.until";
inline constexpr const char* kLockedUntil = "SELECT until FROM account_locks WHERE key = $1";

inline constexpr const char* kAddResetToken =
    "INSERT INTO account_resets (token_hash, account_id, expires) VALUES ($1, $2, $3)";
// One statement: a token is taken by whichever request marks it used first.
inline constexpr const char* kTakeResetToken =
    "UPDATE account_resets SET used = TRUE WHERE token_hash = $1 AND NOT used AND expires > $2 RETURNING account_id";
inline constexpr const char* kResetTokenUsable =
    "SELECT 1 FROM account_resets WHERE token_hash = $1 AND NOT used AND expires > $2";
inline constexpr const char* kEndResetTokensOf =
    "UPDATE account_resets SET used = TRUE WHERE account_id = $1 AND NOT used";
inline constexpr const char* kForgetOldResetMails = "DELETE FROM account_reset_mails WHERE email_key = $1 AND at < $2";
inline constexpr const char* kCountResetMails = "SELECT COUNT(*) FROM account_reset_mails WHERE email_key = $1";
inline constexpr const char* kAddResetMail = "INSERT INTO account_reset_mails (email_key, at) VALUES ($1, $2)";

}  // namespace server::sql
