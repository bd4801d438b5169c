// The store's one-statement merge of an upload into a stored row comes out exactly as the
// merge rules say (MergeUpload), on both stores, and touches nothing when the upload is not
// one it may take: another secret, another name, a player not stored, an account to link.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "server/basics.h"
#include "server/progress_rules.h"
#include "server/store.h"
#include "tests/server/harness.h"

namespace server {
// A row as a failure shows it.
void PrintTo(const PlayerRow& r, std::ostream* os) {
  *os << "{" << r.PlayerId << " '" << r.Username << "' v" << r.Version << " reg " << r.Registered << " lang "
      << r.Language << " best " << r.Highscore << " wk " << r.HighscoreWeek << " at " << r.HighscoreAt << " weekly "
      << r.WeeklyHighscore << " wk " << r.WeekNo << " at " << r.WeeklyAt << " hearts " << r.Hearts << " leafs "
      << r.Leafs << " games " << r.GamesPlayed << " levels " << r.StarLevel << r.ShieldLevel << r.MultiplierLevel
      << r.MagnetLevel << " sound " << r.SoundActive << " created " << r.CreatedOn << " updated " << r.UpdatedOn
      << " hidden " << r.Hidden << " email '" << r.Email << "' secret " << r.SecretHash.substr(0, 8) << "}";
}
}  // namespace server

namespace {

using server::PlayerRow;
using server_test::Backend;

// The stored row's week and the clock's week are the same number, so a case makes a week "over" by
// subtracting from it. The best in Stored() dates from week 98, so a new best also shows as a
// changed week.
constexpr int kWeek = 100;
// Only its hash reaches the row. An upload matches the row when it is hashed from the same text.
const char* const kSecret = "secret-of-fern-0123456789";

class StoredMerge : public ::testing::TestWithParam<Backend> {
 protected:
  // A fresh, empty store.
  void SetUp() override {
    // Lets go of the previous case's store before the next one is opened. The assignment alone
    // would open the new store while the old one still stood.
    store_.reset();
    // Tests call SetUp again for each case, so the backing storage must differ every time. The
    // counter names the SQLite files store1, store2 and so on, and PostgreSQL gets a new database.
    store_ = GetParam() == Backend::Postgres
                 ? server::OpenPostgresStore(server_test::PostgresCluster::Shared().NewDatabase(), 2)
                 : server::OpenSqliteStore((dir_.Path() / ("store" + std::to_string(++opened_) + ".sqlite3")).string());
  }

  // A stored player with a best of 500 from week 98 and a weekly 200 of this week.
  static PlayerRow Stored() {
    PlayerRow r;
    r.PlayerId = "5f0e8a39-1c52-4d7e-9a63-0b1d2c3e4f50";
    r.Username = "Fern";
    r.Version = "1.2.0";
    r.Language = 2;
    r.Highscore = 500;
    r.HighscoreWeek = 98;
    // The two score stamps differ in their last digit as well as their date, so a merge that
    // swapped or mixed them would show in the comparison.
    r.HighscoreAt = "2026-11-20 10:00:00.000001";
    r.WeeklyHighscore = 200;
    r.WeekNo = kWeek;
    r.WeeklyAt = "2026-12-21 09:00:00.000002";
    r.Hearts = 40;
    r.Leafs = 7;
    r.GamesPlayed = 30;
    r.CreatedOn = "2026-11-01 08:00:00";
    r.UpdatedOn = "2026-12-21 09:00:00";
    r.SecretHash = server::HashSecret(kSecret);
    return r;
  }

  void Put(const PlayerRow& r) {
    // Stores the row directly, past the merge, so the merge under test starts from exactly this
    // state.
    store_->Write([&](server::WriteTx& tx) { tx.PutPlayer(r, true); });
  }

  // Declared before store_ and so destroyed after it: the store is gone before the directory that
  // holds its file.
  server_test::TempDir dir_;
  int opened_ = 0;
  std::unique_ptr<server::Store> store_;
};

// What the player's game sends: its own progress, changed by the case.
core::GeneralData Upload(const std::function<void(core::GeneralData&)>& change) {
  // The two scores are not set here. A case that leaves one out sends the default of GeneralData.
  core::GeneralData d;
  d.PlayerId = "5f0e8a39-1c52-4d7e-9a63-0b1d2c3e4f50";
  d.Username = "Fern";
  d.Version = "1.3.0";
  d.Registered = true;
  d.Language = core::Language::Deutsch;
  d.Hearts = 55;
  d.Leafs = 9;
  d.GamesPlayed = 31;
  d.StarLevel = 2;
  d.ShieldLevel = 3;
  d.MultiplierLevel = 4;
  d.MagnetLevel = 5;
  d.SoundActive = false;
  d.WeekNo = kWeek;
  // Runs last, so a case can override any value set above, including the id, the name and the
  // week.
  change(d);
  return d;
}

// One moment in two forms, to the second and to the microsecond, later than every stamp in
// Stored(). A stamp the merge moves therefore cannot equal the one it replaces.
const server::UploadClock kClock{kWeek, "2026-12-26 05:00:00", "2026-12-26 05:00:00.123456"};

// MergeUpload in memory is the yardstick for the store's own statement. No expected value is
// written out here, so a change to the rules has to be made in both places for this to pass.
TEST_P(StoredMerge, EveryScoreCaseComesOutAsTheMergeRulesSay) {
  struct Case {
    const char* what;
    std::function<void(PlayerRow&)> stored;
    std::function<void(core::GeneralData&)> upload;
  };
  auto same = [](PlayerRow&) {};
  // The numbers are chosen around the stored 500 and 200. For example, 800 beats both, 300 beats
  // only the weekly score, and 500 with 200 sits exactly on the boundary.
  const Case cases[] = {
      {"lower scores: only the balances move", same,
       [](core::GeneralData& d) { d.Highscore = 100, d.WeeklyHighscore = 100; }},
      {"a new best, also this week's", same, [](core::GeneralData& d) { d.Highscore = 800, d.WeeklyHighscore = 800; }},
      {"a better week below the best", same, [](core::GeneralData& d) { d.Highscore = 300, d.WeeklyHighscore = 300; }},
      {"equal scores move no stamp", same, [](core::GeneralData& d) { d.Highscore = 500, d.WeeklyHighscore = 200; }},
      {"a weekly score above the best is held to it", same,
       [](core::GeneralData& d) { d.Highscore = 100, d.WeeklyHighscore = 900; }},
      {"a weekly score filed under another week does not count", same,
       [](core::GeneralData& d) { d.WeekNo = kWeek - 1, d.WeeklyHighscore = 400; }},
      {"the stored week is over: this week starts from nothing", [](PlayerRow& r) { r.WeekNo = kWeek - 1; },
       [](core::GeneralData& d) { d.WeeklyHighscore = 0; }},
      {"the stored week is over, a score for this one", [](PlayerRow& r) { r.WeekNo = kWeek - 1; },
       [](core::GeneralData& d) { d.WeeklyHighscore = 50; }},
      {"the stored week is over, a lower score than last week's", [](PlayerRow& r) { r.WeekNo = kWeek - 2; },
       [](core::GeneralData& d) { d.WeeklyHighscore = 150; }},
      {"a hidden, linked player stays so", [](PlayerRow& r) { r.Hidden = true, r.Email = "fern@example.org"; },
       [](core::GeneralData& d) { d.Highscore = 600; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();  // a fresh store for each case
    PlayerRow stored = Stored();
    // The case's change has to come before both Put and MergeUpload, so that the two merges start
    // from the same row.
    c.stored(stored);
    Put(stored);
    core::GeneralData up = Upload(c.upload);
    PlayerRow expected = server::MergeUpload(stored, up, kClock);
    // Secret and name match the row and no account is involved, so the upload must be taken. The
    // same kClock goes into both merges, or their stamps would differ.
    ASSERT_TRUE(store_->MergeIntoStoredPlayer(server::ToStoredUpload(up, server::HashSecret(kSecret), false, kClock)));
    auto now = store_->FindPlayer(stored.PlayerId);
    ASSERT_TRUE(now);
    EXPECT_EQ(*now, expected);
  }
}

// Each refusal breaks one condition of an otherwise acceptable upload, so a wrong result points at
// that condition.
TEST_P(StoredMerge, AnUploadItMayNotTakeChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(core::GeneralData&)> upload;
    std::string secret;
    bool byAccount;
    std::string email;  // the stored row's linked account
    bool merged;
  };
  // The last two cases differ only in the row's email: an upload by account is turned down while
  // the row has none and taken once it has one.
  const Case cases[] = {
      {"another installation's secret", [](core::GeneralData&) {}, "another-installation-secret", false, "", false},
      {"a new user name", [](core::GeneralData& d) { d.Username = "Bracken"; }, kSecret, false, "", false},
      {"the name in another case", [](core::GeneralData& d) { d.Username = "fern"; }, kSecret, false, "", false},
      {"a player not stored", [](core::GeneralData& d) { d.PlayerId = "0a1b2c3d-0000-4000-8000-000000000000"; },
       kSecret, false, "", false},
      {"an account to link", [](core::GeneralData&) {}, kSecret, true, "", false},
      {"an account, the row already linked", [](core::GeneralData&) {}, kSecret, true, "fern@example.org", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    PlayerRow stored = Stored();
    stored.Email = c.email;
    Put(stored);
    core::GeneralData up = Upload(c.upload);
    EXPECT_EQ(
        store_->MergeIntoStoredPlayer(server::ToStoredUpload(up, server::HashSecret(c.secret), c.byAccount, kClock)),
        c.merged);
    // Looked up by the stored row's id, not the upload's. For the player not stored, this shows
    // that the row of somebody else stayed as it was.
    auto now = store_->FindPlayer(stored.PlayerId);
    ASSERT_TRUE(now);
    // A merged row is meant to differ from the stored one, so only the return value is judged for
    // it.
    if (!c.merged) {
      EXPECT_EQ(*now, stored);
    }
  }
}

// Runs every test once per backend, with the backend's name in the test's name.
INSTANTIATE_TEST_SUITE_P(Stores, StoredMerge, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return server_test::BackendName(info.param); });

}  // namespace
