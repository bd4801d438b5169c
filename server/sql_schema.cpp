/*
 * Puts together, for one dialect, the statements that build and update the tables of the game's
 * store and of the account service. Each builder returns a fresh Schema and runs nothing; Apply
 * later executes its lists in the order create, late, after. Type words in create and after are
 * filled in here, those in late only when Apply reaches them. Statements run again at each
 * opening, so each must do no harm when repeated.
 */
#include "server/sql_schema.h"

namespace server::sql {
namespace {

// Keeps the order of the texts, which Apply relies on: a table has to come before its indexes.
// "value {int64} NOT NULL" becomes "value INTEGER NOT NULL" for SQLite and "value BIGINT NOT NULL"
// for PostgreSQL. A word in braces that FillTypes doesn't know is copied as it stands and reaches
// the database.
std::vector<std::string> Fill(std::initializer_list<const char*> texts, Dialect d) {
  std::vector<std::string> out;
  for (const char* t : texts) out.push_back(FillTypes(t, d));
  return out;
}

}  // namespace

// username_key is UNIQUE but may be NULL, and both databases accept many NULLs there; a second
// empty string would be refused, so a row without a key needs NULL. The skeleton columns have no
// default because NULL marks the rows still to be filled. A plain INTEGER ends at 2,147,483,647 in
// PostgreSQL, so larger values need {int64}.
Schema GameSchema(Dialect d) {
  Schema s;
  // A partial index serves only queries whose WHERE implies its own, so the lookups by e-mail must
  // keep their email <> ''. The board indexes list their columns in the order, and with the DESC,
  // of the charts' ORDER BY: rows come off them already ranked and a LIMIT can stop early.
  s.create = Fill(
      {
          R"sql(CREATE TABLE IF NOT EXISTS players (
  player_id TEXT PRIMARY KEY,
  username TEXT NOT NULL,
  username_key TEXT UNIQUE,
  version TEXT NOT NULL,
  registered INTEGER NOT NULL,
  language INTEGER NOT NULL,
  highscore INTEGER NOT NULL,
  highscore_week INTEGER NOT NULL,
  highscore_at TEXT NOT NULL,
  weekly_highscore INTEGER NOT NULL,
  week_no INTEGER NOT NULL,
  weekly_at TEXT NOT NULL,
  hearts INTEGER NOT NULL,
  leafs INTEGER NOT NULL,
  games_played INTEGER NOT NULL,
  star_level INTEGER NOT NULL,
  shield_level INTEGER NOT NULL,
  multiplier_level INTEGER NOT NULL,
  magnet_level INTEGER NOT NULL,
  sound_active INTEGER NOT NULL,
  created_on TEXT NOT NULL,
  updated_on TEXT NOT NULL,
  hidden INTEGER NOT NULL DEFAULT 0,
  secret_hash TEXT NOT NULL,
  email TEXT NOT NULL DEFAULT '',
  username_skeleton TEXT
))sql",
          "CREATE INDEX IF NOT EXISTS players_email ON players(email) WHERE email <> ''",
          R"sql(CREATE TABLE IF NOT EXISTS name_claims (
  name_key TEXT PRIMARY KEY,
  username TEXT NOT NULL,
  email TEXT NOT NULL,
  skeleton TEXT
))sql",
          "CREATE TABLE IF NOT EXISTS name_keys (skeleton TEXT PRIMARY KEY)",
          R"sql(CREATE TABLE IF NOT EXISTS tournament_games (
  game_id TEXT PRIMARY KEY,
  username TEXT NOT NULL,
  player_id TEXT NOT NULL,
  score INTEGER NOT NULL,
  hearts INTEGER NOT NULL,
  leafes INTEGER NOT NULL,
  start_time TEXT NOT NULL,
  end_time TEXT NOT NULL,
  received_on TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'accepted',
  reason TEXT NOT NULL DEFAULT '',
  name_key TEXT NOT NULL DEFAULT '',
  claimed_by TEXT NOT NULL DEFAULT '',
  claimed_until {int64} NOT NULL DEFAULT 0,
  replays INTEGER NOT NULL DEFAULT 0
))sql",
          "CREATE INDEX IF NOT EXISTS tournament_games_user ON tournament_games(username)",
          R"sql(CREATE TABLE IF NOT EXISTS tournament_recordings (
  game_id TEXT PRIMARY KEY,
  recording TEXT NOT NULL
))sql",
          R"sql(CREATE TABLE IF NOT EXISTS tournament_entries (
  name_key TEXT NOT NULL,
  month TEXT NOT NULL,
  username TEXT NOT NULL,
  player_id TEXT NOT NULL,
  started_at TEXT NOT NULL,
  games INTEGER NOT NULL DEFAULT 0,
  best INTEGER NOT NULL DEFAULT 0,
  best_at TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (name_key, month)
))sql",
          "CREATE INDEX IF NOT EXISTS tournament_board ON tournament_entries(month, best DESC, best_at, player_id) "
          "WHERE games > 0",
          R"sql(CREATE TABLE IF NOT EXISTS reminders (
  language INTEGER PRIMARY KEY,
  list TEXT NOT NULL
))sql",
          R"sql(CREATE TABLE IF NOT EXISTS board_runs (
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
  claimed_by TEXT NOT NULL DEFAULT '',
  claimed_until {int64} NOT NULL DEFAULT 0,
  replays INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (player_id, run_id)
))sql",
          R"sql(CREATE INDEX IF NOT EXISTS board_runs_pending ON board_runs(received_on, player_id, run_id)
  WHERE status = 'pending')sql",
          R"sql(CREATE INDEX IF NOT EXISTS board_runs_unverified ON board_runs(received_on, player_id, run_id)
  WHERE status <> 'accepted')sql",
          R"sql(CREATE TABLE IF NOT EXISTS proven_scores (
  player_id TEXT PRIMARY KEY,
  best INTEGER NOT NULL,
  best_week INTEGER NOT NULL,
  best_at TEXT NOT NULL,
  best_run TEXT NOT NULL,
  weekly INTEGER NOT NULL,
  week INTEGER NOT NULL,
  weekly_at TEXT NOT NULL,
  weekly_run TEXT NOT NULL
))sql",
          R"sql(CREATE INDEX IF NOT EXISTS proven_all_time ON proven_scores(best DESC, best_at, player_id) WHERE best > 0)sql",
          R"sql(CREATE INDEX IF NOT EXISTS proven_weekly ON proven_scores(week, weekly DESC, weekly_at, player_id)
  WHERE weekly > 0)sql",
          R"sql(CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value {int64} NOT NULL
))sql",
      },
      d);
  // Games stored before recordings were checked were counted without one: they stay accepted.
  // Look-alike keys of names (server/name_skeleton.h) are filled in for stored rows by the
  // store when it opens; a game's name key from its user name (names were ASCII then).
  s.late = {
      {"tournament_games", "status", "TEXT NOT NULL DEFAULT 'accepted'"},
      {"tournament_games", "reason", "TEXT NOT NULL DEFAULT ''"},
      {"players", "username_skeleton", "TEXT"},
      {"name_claims", "skeleton", "TEXT"},
      {"tournament_games", "name_key", "TEXT NOT NULL DEFAULT ''"},
      // Replays claimed by one instance of several (ReplayClaim); 0: nobody's.
      {"tournament_games", "claimed_by", "TEXT NOT NULL DEFAULT ''"},
      {"tournament_games", "claimed_until", "{int64} NOT NULL DEFAULT 0"},
      {"tournament_games", "replays", "INTEGER NOT NULL DEFAULT 0"},
      {"board_runs", "claimed_by", "TEXT NOT NULL DEFAULT ''"},
      {"board_runs", "claimed_until", "{int64} NOT NULL DEFAULT 0"},
      {"board_runs", "replays", "INTEGER NOT NULL DEFAULT 0"},
  };
  // The update has to wait for the late columns: on an older table name_key has only just been
  // added, empty in each row. 'Anna' gets 'anna' once, and the next opening passes that row over.
  // The index on name_key follows the update, so it is built from the filled keys.
  s.after = Fill(
      {
          "CREATE INDEX IF NOT EXISTS tournament_games_unverified ON tournament_games(received_on, game_id) "
          "WHERE status <> 'accepted'",
          "CREATE INDEX IF NOT EXISTS players_skeleton ON players(username_skeleton)",
          "CREATE INDEX IF NOT EXISTS name_claims_skeleton ON name_claims(skeleton)",
          "UPDATE tournament_games SET name_key = lower(username) WHERE name_key = ''",
          "CREATE INDEX IF NOT EXISTS tournament_games_entry ON tournament_games(name_key, received_on)",
          // The boards rank proven scores (proven_scores): the reported ones need no index, and
          // an upload of a new best moves no index entry.
          "DROP INDEX IF EXISTS players_all_time",
          "DROP INDEX IF EXISTS players_weekly",
      },
      d);
  return s;
}

// accounts comes first because sessions and resets refer to it, and PostgreSQL refuses a reference
// to a table that doesn't exist yet. Neither reference has an ON DELETE rule, so where foreign
// keys are enforced, an account's sessions and resets must go before its row can.
Schema AccountSchema(Dialect d) {
  Schema s;
  // kCreateAccount needs the UNIQUE on email_key for its ON CONFLICT: of two sign-ups with one
  // key, the second gets no id back. Failures and reset mails hold a row per event, so their keys
  // may repeat and are only indexed, while a lock's key is primary and a new lock overwrites the
  // old. {serial} already contains PRIMARY KEY. SQLite reads FALSE as 0, which suits its INTEGER
  // for {bool}.
  s.create = Fill(
      {
          R"sql(CREATE TABLE IF NOT EXISTS accounts (
  id {serial},
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT ''
))sql",
          R"sql(CREATE TABLE IF NOT EXISTS account_sessions (
  id TEXT PRIMARY KEY,
  account_id {int64} NOT NULL REFERENCES accounts(id),
  access_hash {bytes} NOT NULL,
  access_expires {int64} NOT NULL,
  refresh_hash {bytes} NOT NULL,
  refresh_expires {int64} NOT NULL
))sql",
          "CREATE INDEX IF NOT EXISTS account_sessions_by_account ON account_sessions(account_id)",
          "CREATE TABLE IF NOT EXISTS account_failures (key TEXT NOT NULL, at {int64} NOT NULL)",
          "CREATE INDEX IF NOT EXISTS account_failures_by_key ON account_failures(key, at)",
          "CREATE TABLE IF NOT EXISTS account_locks (key TEXT PRIMARY KEY, until {int64} NOT NULL)",
          R"sql(CREATE TABLE IF NOT EXISTS account_resets (
  token_hash {bytes} PRIMARY KEY,
  account_id {int64} NOT NULL REFERENCES accounts(id),
  expires {int64} NOT NULL,
  used {bool} NOT NULL DEFAULT FALSE
))sql",
          "CREATE TABLE IF NOT EXISTS account_reset_mails (email_key TEXT NOT NULL, at {int64} NOT NULL)",
          "CREATE INDEX IF NOT EXISTS account_reset_mails_by_key ON account_reset_mails(email_key, at)",
      },
      d);
  // late and after stay empty, so for these tables Apply runs the create list and nothing else.
  return s;
}

}  // namespace server::sql
