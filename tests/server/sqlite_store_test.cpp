// The SQLite store under a steady stream of writes: its log is copied back into the database
// while the store is open, and starts over, so the log file stays short however long the
// writes go on.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/records.h"
#include "server/app.h"
#include "server/store.h"
#include "tests/server/harness.h"

namespace {

using namespace server_test;

server::PlayerRow Player(int i) {
  server::PlayerRow r;
  r.PlayerId = core::NewPlayerId();
  r.Username = "player" + std::to_string(i);
  r.Version = "1.3.0";
  r.Highscore = i;
  r.HighscoreAt = r.WeeklyAt = "2026-12-01 00:00:00.000000";
  r.CreatedOn = r.UpdatedOn = "2026-12-01 00:00:00";
  r.SecretHash = server::HashSecret("installation-" + std::to_string(i));
  return r;
}

TEST(SqliteStore, TheLogStaysShortUnderASteadyStreamOfWrites) {
  TempDir dir;
  const fs::path db = dir.Path() / "players.sqlite3";
  const fs::path log = dir.Path() / "players.sqlite3-wal";
  auto store = server::OpenSqliteStore(db.string());
  constexpr int kPlayers = 4000;
  std::vector<server::PlayerRow> rows;
  store->Write([&](server::WriteTx& tx) {
    for (int i = 0; i < kPlayers; ++i) {
      rows.push_back(Player(i));
      tx.PutPlayer(rows.back(), true);
    }
  });

  // Each write changes players all over the table, so each adds about a hundred pages to
  // the log: 300 of them add some 150 MB, which a log that never starts over would hold.
  std::mt19937 rng(7);
  std::uintmax_t longest = 0;
  for (int n = 0; n < 300; ++n) {
    store->Write([&](server::WriteTx& tx) {
      for (int k = 0; k < 200; ++k) {
        auto& r = rows[rng() % rows.size()];
        auto before = tx.FindPlayer(r.PlayerId);
        ASSERT_TRUE(before);
        r.Hearts = before->Hearts + 1;
        tx.PutPlayer(r, false);
      }
    });
    std::error_code ec;
    auto size = fs::file_size(log, ec);
    if (!ec) longest = std::max(longest, size);
  }
  EXPECT_LT(longest, std::uintmax_t{32} << 20) << "the log grew to " << longest << " bytes";
  // The pages reached the database file while the store was open.
  EXPECT_GT(fs::file_size(db), std::uintmax_t{100} * 4096);

  // Every change is there.
  for (const auto& r : rows) {
    auto stored = store->FindPlayer(r.PlayerId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Hearts, r.Hearts);
  }
}

}  // namespace
