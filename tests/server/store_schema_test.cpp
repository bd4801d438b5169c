// Databases made by earlier versions of the server open and are brought up to date, on both
// stores and both databases: the tables as the first release made them, with rows in them,
// are opened by today's stores, which keep the rows and add what came later.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <string>

#include "server/account_store.h"
#include "server/account_util.h"
#include "server/store.h"
#include "tests/server/harness.h"

namespace {

using server_test::Backend;

// The game's tables and the account service's as the first release created them (the
// tournament games without their status, no recordings), one row in each that matters.
constexpr const char* kFirstGameTables = R"sql(
CREATE TABLE players (
  player_id TEXT PRIMARY KEY, username TEXT NOT NULL, username_key TEXT UNIQUE, version TEXT NOT NULL,
  registered INTEGER NOT NULL, language INTEGER NOT NULL, highscore INTEGER NOT NULL,
  highscore_week INTEGER NOT NULL, highscore_at TEXT NOT NULL, weekly_highscore INTEGER NOT NULL,
  week_no INTEGER NOT NULL, weekly_at TEXT NOT NULL, hearts INTEGER NOT NULL, leafs INTEGER NOT NULL,
  games_played INTEGER NOT NULL, star_level INTEGER NOT NULL, shield_level INTEGER NOT NULL,
  multiplier_level INTEGER NOT NULL, magnet_level INTEGER NOT NULL, sound_active INTEGER NOT NULL,
  created_on TEXT NOT NULL, updated_on TEXT NOT NULL, hidden INTEGER NOT NULL DEFAULT 0,
  secret_hash TEXT NOT NULL, email TEXT NOT NULL DEFAULT '');
CREATE TABLE name_claims (name_key TEXT PRIMARY KEY, username TEXT NOT NULL, email TEXT NOT NULL);
CREATE TABLE tournament_games (
  game_id TEXT PRIMARY KEY, username TEXT NOT NULL, player_id TEXT NOT NULL, score INTEGER NOT NULL,
  hearts INTEGER NOT NULL, leafes INTEGER NOT NULL, start_time TEXT NOT NULL, end_time TEXT NOT NULL,
  received_on TEXT NOT NULL);
CREATE INDEX tournament_games_user ON tournament_games(username);
CREATE TABLE tournament_entries (
  name_key TEXT NOT NULL, month TEXT NOT NULL, username TEXT NOT NULL, player_id TEXT NOT NULL,
  started_at TEXT NOT NULL, games INTEGER NOT NULL DEFAULT 0, best INTEGER NOT NULL DEFAULT 0,
  best_at TEXT NOT NULL DEFAULT '', PRIMARY KEY (name_key, month));
CREATE TABLE reminders (language INTEGER PRIMARY KEY, list TEXT NOT NULL);
CREATE TABLE meta (key TEXT PRIMARY KEY, value BIGINT NOT NULL);
INSERT INTO players VALUES ('p1', 'Fern', 'fern', '1.0.0', 1, 0, 700, 40, '2026-10-01 10:00:00', 0, 40,
  '2026-10-01 10:00:00', 3, 10, 5, 1, 1, 1, 1, 1, '2026-09-01 10:00:00', '2026-10-01 10:00:00', 0, 'h', '');
INSERT INTO tournament_games VALUES ('g1', 'Fern', 'p1', 500, 1, 2, '2026-09-30 10:00:00',
  '2026-09-30 10:03:00', '2026-09-30 10:03:01');
INSERT INTO meta VALUES ('operator_version', 4);
)sql";

// `{bytes}` and `{bool}`: what each database had for token hashes and the reset's "used".
constexpr const char* kFirstAccountTablesSqlite = R"sql(
CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT NULL, email_key TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL, display_name TEXT NOT NULL DEFAULT '');
CREATE TABLE account_sessions (id TEXT PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id),
  access_hash BLOB NOT NULL, access_expires INTEGER NOT NULL, refresh_hash BLOB NOT NULL,
  refresh_expires INTEGER NOT NULL);
CREATE TABLE account_failures (key TEXT NOT NULL, at INTEGER NOT NULL);
CREATE TABLE account_locks (key TEXT PRIMARY KEY, until INTEGER NOT NULL);
CREATE TABLE account_resets (token_hash BLOB PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id),
  expires INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE account_reset_mails (email_key TEXT NOT NULL, at INTEGER NOT NULL);
INSERT INTO accounts (email, email_key, password_hash) VALUES ('Fern@Example.org', 'fern@example.org', 'hash');
INSERT INTO account_resets (token_hash, account_id, expires) VALUES (X'0102', 1, 4000000000);
)sql";
// The same rows as the SQLite script, in the other column types: the text '0102' is the hex
// spelling of the two bytes written there as X'0102', so one token in the test fits both. The
// reset names account 1 outright, which holds only while the insert into accounts runs first, on a
// fresh database whose first id is 1. Its expiry, 4000000000, is past the signed 32-bit range and
// far above the 100 the test passes as the current time.
constexpr const char* kFirstAccountTablesPostgres = R"sql(
CREATE TABLE accounts (id BIGSERIAL PRIMARY KEY, email TEXT NOT NULL, email_key TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL, display_name TEXT NOT NULL DEFAULT '');
CREATE TABLE account_sessions (id TEXT PRIMARY KEY, account_id BIGINT NOT NULL REFERENCES accounts(id),
  access_hash TEXT NOT NULL, access_expires BIGINT NOT NULL, refresh_hash TEXT NOT NULL,
  refresh_expires BIGINT NOT NULL);
CREATE TABLE account_failures (key TEXT NOT NULL, at BIGINT NOT NULL);
CREATE TABLE account_locks (key TEXT PRIMARY KEY, until BIGINT NOT NULL);
CREATE TABLE account_resets (token_hash TEXT PRIMARY KEY, account_id BIGINT NOT NULL REFERENCES accounts(id),
  expires BIGINT NOT NULL, used BOOLEAN NOT NULL DEFAULT FALSE);
CREATE TABLE account_reset_mails (email_key TEXT NOT NULL, at BIGINT NOT NULL);
INSERT INTO accounts (email, email_key, password_hash) VALUES ('Fern@Example.org', 'fern@example.org', 'hash');
INSERT INTO account_resets (token_hash, account_id, expires) VALUES ('0102', 1, 4000000000);
)sql";

// GoogleTest builds a new fixture object for each test and backend, so every run starts from its
// own directory and, on Postgres, its own database. A test first calls OldDatabase with an old
// script, then hands the returned string to the store's open function, which takes a connection
// string on Postgres and a file path on SQLite.
class StoreSchema : public ::testing::TestWithParam<Backend> {
 protected:
  // Runs the first release's statements on a fresh database; returns where it is.
  std::string OldDatabase(const char* statements, const char* file) {
    if (GetParam() == Backend::Postgres) {
      // Made on the first call and kept, so a second call within one test would run its script in
      // the same database; on SQLite a different file name gives a separate one.
      if (conninfo_.empty()) conninfo_ = server_test::PostgresCluster::Shared().NewDatabase();
      PGconn* c = PQconnectdb(conninfo_.c_str());
      // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile
      // in a function returning a string. After a failure the function therefore runs on and still
      // returns a location.
      EXPECT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
      PGresult* r = PQexec(c, statements);
      // PQexec runs the whole script in one call and hands back only the last result, or the error
      // it stopped at. The scripts end in an INSERT, hence PGRES_COMMAND_OK; one ending in a
      // SELECT would give another status.
      EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
      PQclear(r);
      PQfinish(c);
      return conninfo_;
    }
    std::string path = (dir_.Path() / file).string();
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    // err stays null unless a statement fails, so the message has to allow for null; sqlite3_free
    // accepts null as well.
    EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    // Closed before the path is returned, so the store under test opens a file that no other
    // connection holds.
    sqlite3_close(db);
    return path;
  }

  // A member, not a local of OldDatabase, so the directory outlives the store that each test body
  // opens in it.
  server_test::TempDir dir_;
  std::string conninfo_;
};

TEST_P(StoreSchema, TheFirstReleasesGameTablesOpenWithTheirRowsAndGainTheLaterColumns) {
  std::string where = OldDatabase(kFirstGameTables, "tumblefern.sqlite3");
  auto store = GetParam() == Backend::Postgres ? server::OpenPostgresStore(where, 2) : server::OpenSqliteStore(where);

  // The row holds 'Fern' with the key 'fern', so finding it as "FERN" shows that the lookup folds
  // case before comparing.
  auto player = store->FindPlayerByName("FERN");
  ASSERT_TRUE(player);
  EXPECT_EQ(player->Highscore, 700);
  EXPECT_EQ(store->OperatorVersion(), 4);
  // A game counted before recordings were checked stays accepted.
  auto games = store->TournamentGamesOf("Fern");
  // ASSERT, since games[0] is read next and would be out of range on an empty list.
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].Status, server::kGameAccepted);
  EXPECT_EQ(games[0].Reason, "");
  EXPECT_FALSE(games[0].HasRecording);
  EXPECT_TRUE(store->UnverifiedTournamentGames(10).empty());
  // Stored names got their look-alike keys, stored games their name keys.
  store->Write([&](server::WriteTx& tx) {
    // The old players table has username_key but no column for look-alikes, so a match here
    // depends on the store filling that key in for rows it found already there.
    EXPECT_EQ(tx.PlayersWithLookAlike("FErn"), std::vector<std::string>{"p1"});
    // The old game was played on 30 September, after the bound of 1 September, so it counts as the
    // 1 expected. It was stored as 'Fern', so the match goes by a folded name.
    EXPECT_EQ(tx.LiveTournamentGamesSince("FERN", "2026-09-01 00:00:00"), 1);
  });

  // What came later works on the old tables: a pending game with its recording.
  server::TournamentGame later;
  // Status is not set here: the game keeps the struct's default, and the PendingRecordings check
  // below relies on that.
  later.GameId = "g2";
  later.Username = "Fern";
  later.PlayerId = "p1";
  later.Score = 600;
  later.StartTime = "2026-10-31 10:00:00";
  later.EndTime = "2026-10-31 10:04:00";
  later.ReceivedOn = "2026-10-31 10:04:01";
  store->Write([&](server::WriteTx& tx) {
    ASSERT_TRUE(tx.AddTournamentGame(later));
    // The length 5 is needed because the first byte is NUL: without it the string would end up
    // empty, and a store that cut the recording at a NUL would go unnoticed. A failed ASSERT
    // leaves only this lambda, so the version would not be bumped but the test would go on.
    ASSERT_TRUE(tx.AddTournamentRecording("g2", std::string("\0\1rec", 5)));
    tx.BumpOperatorVersion();
  });
  // Only g2 is listed: g1 came from the old table and has no recording.
  EXPECT_EQ(store->PendingRecordings(10), std::vector<std::string>{"g2"});
  EXPECT_EQ(store->TournamentRecording("g2"), std::string("\0\1rec", 5));
  // The old row's 4 plus the single bump above.
  EXPECT_EQ(store->OperatorVersion(), 5);
  auto counts = store->Counts(40);
  EXPECT_EQ(counts.Players, 1);
  EXPECT_EQ(counts.TournamentGames, 2);

  // A second opening of the brought-up-to-date database changes nothing.
  store.reset();
  // The upgrade now meets tables that already have the later columns, so each of its steps must
  // cope with work already done. Both g1 and g2 must still be there.
  store = GetParam() == Backend::Postgres ? server::OpenPostgresStore(where, 2) : server::OpenSqliteStore(where);
  EXPECT_EQ(store->TournamentGamesOf("Fern").size(), 2u);
}

TEST_P(StoreSchema, TheFirstReleasesAccountTablesOpenWithTheirRows) {
  bool pg = GetParam() == Backend::Postgres;
  std::string where = OldDatabase(pg ? kFirstAccountTablesPostgres : kFirstAccountTablesSqlite, "accounts.sqlite3");
  auto store = pg ? server::OpenPostgresAccountStore(where) : server::OpenSqliteAccountStore(where);

  auto account = store->FindAccountByEmail("fern@EXAMPLE.org");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->email, "Fern@Example.org");
  // The address differs from the stored one only in case, so it yields the same unique email_key,
  // and the store must report that as an empty result.
  EXPECT_FALSE(store->CreateAccount("FERN@example.org", "h2", ""));
  // The stored reset token is taken once, on either type of its "used" column.
  const std::string token("\1\2", 2);
  // The token is the bytes 01 02, matching the old row. Asking whether it is usable must not spend
  // it, or the take that follows would fail.
  EXPECT_TRUE(store->ResetTokenUsable(token, 100));
  EXPECT_EQ(store->TakeResetToken(token, 100), account->id);
  // The time is still 100, well before the expiry, so only the "used" mark can cause this refusal.
  EXPECT_FALSE(store->TakeResetToken(token, 100));
  // New rows go beside the old ones.
  auto second = store->CreateAccount("second@example.org", "h3", "");
  ASSERT_TRUE(second);
  // The old account got its id from the database's own counter; a higher one here shows that
  // numbering carries on from the old table.
  EXPECT_GT(*second, account->id);
  store->PutSession({"s1", *second, std::string(32, 'a'), 10, std::string(32, 'b'), 20});
  auto session = store->FindSession("s1");
  ASSERT_TRUE(session);
  // The hash column is BLOB on SQLite and TEXT on Postgres, yet the same 32 bytes must come back
  // from both.
  EXPECT_EQ(session->accessHash, std::string(32, 'a'));
}

// Runs both tests on each backend, four runs in all. The generator's names become part of the test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, StoreSchema, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return server_test::BackendName(info.param); });

}  // namespace
