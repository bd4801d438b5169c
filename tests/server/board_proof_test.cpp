// The all-time and weekly boards proven by replay, against the real server program: runs are
// played here headless with the game's own code and recorded as the game records them (seeded
// from the PlayerId, the week and the run id), their progress and recordings uploaded. An
// honest best reaches the boards only once its recording has arrived and replayed; the
// cheater's one request, a raised score, another player's recording and another week's run
// never reach the boards; the operator reviews the reported scores beside the proven ones.
// Then the store's side on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <sstream>
#include <thread>

#include "core/calendar.h"
#include "core/coordinator.h"
#include "engine/device.h"
#include "engine/settings.h"
#include "gameplay/replay.h"
#include "gameplay/run_controller.h"
#include "online/endpoints.h"
#include "platform/rewarded_video.h"
#include "server/app.h"
#include "server/store.h"
#include "tests/server/board_runs.h"
#include "tests/server/harness.h"
#include "tests/support/test_world.h"
#include "tools/bot/bot.h"

namespace {

using namespace server_test;
using namespace std::chrono_literals;
using gameplay::RunRecording;
namespace ep = online::endpoints;

std::string Api(std::string_view piece) { return std::string(ep::kBasePath) + std::string(piece); }

// An installation is known by its secret: once a player's progress has been uploaded with one, a
// recording sent with the other is answered 403.
constexpr const char* kFernSecret = "secret-of-fern-installation";
constexpr const char* kMossSecret = "secret-of-moss-installation";

// The server runs as a program of its own. The tests reach it in three ways: over HTTPS as a
// player would, by opening its database file to see what it stored, and through the operator's
// commands, run as further processes on the same data directory.
class BoardProof : public ::testing::Test {
 protected:
  void SetUp() override {
    // A low limit on recordings lets a body of 9000 bytes show the 413. The runs played here must
    // encode to no more than 8192 bytes.
    server_ = std::make_unique<ServerProcess>(Data(), "", std::vector<std::string>{"--replay-max-bytes", "8192"});
    Reconnect();
  }
  void TearDown() override { engine::OverrideSettings({}); }

  fs::path Data() const { return dir_.Path() / "data"; }
  void Reconnect() { client_ = std::make_unique<Client>(server_->Port(), server_->CertPath()); }
  // Opens the file the running server is using, through a connection of its own, so a test sees
  // what has been committed without asking the server.
  std::unique_ptr<server::Store> Store() const {
    return server::OpenSqliteStore((Data() / "tumblefern.sqlite3").string());
  }
  // `best` and `weekly` are plain claims: nothing in this upload proves them.
  Reply Progress(const std::string& id, const std::string& name, int best, int weekly, const std::string& secret) {
    return client_->Post(Api(ep::kProgressUpload), ProgressBody({id, name, best, weekly}), Secret(secret));
  }
  // The path names the player, the week and the run id, and the run's length in seconds travels in
  // a header. All of them are separate from the recording, so a test can make any one disagree
  // with it.
  Reply SendRun(const std::string& playerId, int week, const std::string& runId, const std::string& bytes, int seconds,
                const std::string& secret) {
    Headers h = Secret(secret);
    h.emplace("Content-Type", "application/octet-stream");
    h.emplace(std::string(ep::kRunSecondsHeader), std::to_string(seconds));
    return client_->Post(Api(ep::kBoardRunHead) + playerId + "/" + std::to_string(week) + "/" + runId, bytes, h);
  }
  // Sends a played run with its own week, id and rounded length, so everything agrees unless the
  // test names another player or secret.
  Reply SendRun(const std::string& playerId, const Played& p, const std::string& secret) {
    return SendRun(playerId, p.week, p.runId, gameplay::EncodeRecording(p.rec),
                   static_cast<int>(std::lround(GameSeconds(p.rec))), secret);
  }
  // The run as the store has it once the server has settled it (or after `limit`). The
  // connection is made anew: the server closes one left idle while a replay runs.
  server::BoardRun Settled(const std::string& playerId, const std::string& runId, std::chrono::seconds limit = 60s) {
    // The destructor reconnects on whichever return is taken, after the wait is over, so the
    // caller's next request has a fresh connection.
    struct Again {
      BoardProof* self;
      ~Again() { self->Reconnect(); }
    } again{this};
    auto store = Store();
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::optional<server::BoardRun> run;
      // FindBoardRun belongs to the write transaction, so even this plain read goes through Write.
      store->Write([&](server::WriteTx& tx) { run = tx.FindBoardRun(playerId, runId); });
      // A run still pending at the deadline is returned as it stands, so the caller's check fails
      // on its status. If no such run was ever stored, the next line returns an empty one.
      if (run && (run->Status != server::kGamePending || std::chrono::steady_clock::now() > deadline)) return *run;
      if (std::chrono::steady_clock::now() > deadline) return {};
      std::this_thread::sleep_for(20ms);
    }
  }
  online::ChartsWrapperDTO Charts() {
    return online::FromWireText<online::ChartsWrapperDTO>(client_->Get(Api(ep::kChartsRead)).body);
  }
  static std::string Rows(const std::vector<online::PositionDTO>& rows) {
    std::string out;
    // Gives "Fern:12 Moss:3" for two rows and an empty string for an empty board.
    for (const auto& r : rows) out += (out.empty() ? "" : " ") + r.username + ":" + std::to_string(r.score);
    return out;
  }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<Client> client_;
};

TEST_F(BoardProof, AnHonestBestCountsOnceReplayedAndNoDoctoredUploadReachesTheBoards) {
  const std::string fern = NewId(), moss = NewId();
  const Played honest = PlayRun(fern);
  ASSERT_FALSE(honest.runId.empty());
  EXPECT_EQ(honest.week, core::GetCurrentWeek());
  // Playing the run left the connection idle, so a new one is made before the uploads.
  Reconnect();

  // The progress record keeps the reported best; the boards wait for its recording.
  ASSERT_EQ(Progress(fern, "Fern", honest.rec.Score, honest.rec.Score, kFernSecret).status, 200);
  // Moss claims a point that no recording ever backs. He owns his player from here on, and the
  // operator's list of claims must name him at the end.
  ASSERT_EQ(Progress(moss, "Moss", 1, 1, kMossSecret).status, 200);
  EXPECT_EQ(Store()->FindPlayer(fern)->Highscore, honest.rec.Score);
  EXPECT_EQ(Rows(Charts().highscoreChart), "");
  EXPECT_EQ(Rows(Charts().weeklyChart), "");
  EXPECT_EQ(SendRun(fern, honest, kMossSecret).status, 403) << "only the installation that owns the player";
  // The seed is derived from the PlayerId, the week and the run id, so under another player's id
  // the same recording no longer fits.
  EXPECT_EQ(SendRun(NewId(), honest, kFernSecret).status, 422) << "bound to its player";
  // 202 means taken in but not yet replayed. The verdict comes later, which is why Settled polls
  // for it.
  ASSERT_EQ(SendRun(fern, honest, kFernSecret).status, 202);
  server::BoardRun accepted = Settled(fern, honest.runId);
  EXPECT_EQ(accepted.Status, server::kGameAccepted) << accepted.Reason;
  const std::string proven = "Fern:" + std::to_string(honest.rec.Score);
  EXPECT_EQ(Rows(Charts().highscoreChart), proven);
  EXPECT_EQ(Rows(Charts().weeklyChart), proven);
  EXPECT_EQ(SendRun(fern, honest, kFernSecret).status, 200) << "sent again: taken once";

  // The doctored uploads, each for Fern's own player and better than the proven best.
  const Played second = PlayRun(fern, 8, {}, 20);
  const Played raisedRun = PlayRun(fern, 20, {}, 40);
  const Played mossRun = PlayRun(moss, 12);
  // Exactly seven days back, which puts the run in the previous week whatever day it is today. The
  // assertion on the weeks below guards this, as the cases would mean nothing if both were equal.
  const auto lastWeek = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 24h * 7;
  const Played oldRun = PlayRun(fern, 8, lastWeek, 60);
  ASSERT_NE(oldRun.week, honest.week);
  Reconnect();
  struct Case {
    const char* what;
    int week;
    std::string runId;
    RunRecording rec;
    int seconds;         // the run's length sent with it
    int status;          // the answer
    const char* reason;  // a part of the refusal: in the answer (422) or kept with the run (202)
  };
  std::vector<Case> cases;
  auto length = [](const Played& p) { return static_cast<int>(std::lround(GameSeconds(p.rec))); };
  {
    RunRecording raised = raisedRun.rec;
    // One more than the higher of the two scores: a run of 5 beside a proven 9 claims 10. It beats
    // the proven best, so it is worth replaying, and it is more than its own replay can yield.
    raised.Score = std::max(raised.Score, honest.rec.Score) + 1;
    cases.push_back(
        {"a raised score", raisedRun.week, raisedRun.runId, raised, length(raisedRun), 202, "the replay ends with"});
  }
  {
    RunRecording raised = second.rec;
    // Such a score is out of reach for a run of this length, so the upload is refused with 422
    // before any replay.
    raised.Score = 2147483647;
    cases.push_back(
        {"a score no run of its length reaches", second.week, second.runId, raised, length(second), 422, "can reach"});
  }
  cases.push_back({"another player's recording", mossRun.week, mossRun.runId, mossRun.rec, length(mossRun), 422,
                   "seed is not this run's"});
  {
    RunRecording reseeded = mossRun.rec;
    std::string runId = NewId();
    // The seed is computed anew for Fern and a new run id, so the upload's seed check passes. The
    // taps were made in a game with another seed, so the replay takes a different course and does
    // not bear the score out. How it parts is not fixed, hence the short reason to look for.
    reseeded.seed = gameplay::BoardSeed(fern, mossRun.week, runId);
    // Raised only where needed to beat the proven best, so that the recording gets as far as the
    // replay.
    reseeded.Score = std::max(reseeded.Score, honest.rec.Score + 1);
    cases.push_back(
        {"another player's recording re-seeded", mossRun.week, runId, reseeded, length(mossRun), 202, "the replay "});
  }
  // The seed was made with last week's number, so it does not match once the path names this week.
  cases.push_back({"last week's run as this week's", honest.week, oldRun.runId, oldRun.rec, length(oldRun), 422,
                   "seed is not this run's"});
  {
    RunRecording slow = second.rec;
    // Each frame is halved while the length sent stays the same: a run of 30 seconds would bring
    // frames for only 15.
    for (double& t : slow.frameTimes) t /= 2;
    cases.push_back(
        {"frames in slow motion", second.week, second.runId, slow, length(second), 422, "the frames add up to"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The uploads carry Fern's own secret, so ownership is not what stops them and each meets the
    // check it was made for.
    Reply r = SendRun(fern, c.week, c.runId, gameplay::EncodeRecording(c.rec), c.seconds, kFernSecret);
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status == 422) {
      EXPECT_NE(r.body.find(c.reason), std::string::npos) << r.body;
    } else {
      server::BoardRun run = Settled(fern, c.runId);
      EXPECT_EQ(run.Status, server::kGameRefused);
      EXPECT_NE(run.Reason.find(c.reason), std::string::npos) << run.Reason;
      EXPECT_FALSE(run.HasRecording) << "a refused recording is not kept";
    }
  }
  // 9000 bytes exceed the limit of 8192 the server was started with. The size alone decides: the
  // body is not a recording at all.
  EXPECT_EQ(SendRun(fern, honest.week, NewId(), std::string(9000, 'x'), 8, kFernSecret).status, 413);
  EXPECT_EQ(Rows(Charts().highscoreChart), proven);
  EXPECT_EQ(Rows(Charts().weeklyChart), proven);

  // Last week's run, honest, raises the all-time best if it is higher, never this week's.
  ASSERT_EQ(Progress(fern, "Fern", std::max(honest.rec.Score, oldRun.rec.Score), honest.rec.Score, kFernSecret).status,
            200);
  // The recording refused above under this week's number is now sent under its own. The score the
  // run reached decides which branch applies, so both answers are provided for.
  Reply old = SendRun(fern, oldRun, kFernSecret);
  if (oldRun.rec.Score > honest.rec.Score) {
    ASSERT_EQ(old.status, 202) << old.body;
    EXPECT_EQ(Settled(fern, oldRun.runId).Status, server::kGameAccepted);
    EXPECT_EQ(Rows(Charts().highscoreChart), "Fern:" + std::to_string(oldRun.rec.Score));
  } else {
    EXPECT_EQ(old.status, 409) << "not better than the proven best, and not of this week";
  }
  // Holds in both branches: a run of last week leaves this week's board alone, however high its
  // score.
  EXPECT_EQ(Rows(Charts().weeklyChart), proven);

  // The second honest run: taken if it is better, and only the proven bests keep recordings.
  if (second.rec.Score > std::max(honest.rec.Score, oldRun.rec.Score)) {
    // Altered copies of this run were refused at upload under the same run id. Those refusals left
    // nothing behind that blocks the genuine recording.
    ASSERT_EQ(SendRun(fern, second, kFernSecret).status, 202);
    EXPECT_EQ(Settled(fern, second.runId).Status, server::kGameAccepted);
    EXPECT_EQ(Rows(Charts().weeklyChart), "Fern:" + std::to_string(second.rec.Score));
    // The second run beats the first on both boards, so neither needs the first one's recording
    // any more.
    EXPECT_FALSE(Store()->BoardRecording(fern, honest.runId)) << "a beaten recording is dropped";
    EXPECT_TRUE(Store()->BoardRecording(fern, second.runId));
  }

  // The operator: the boards with their state, and the reported scores under review.
  CommandResult board = ServerProcess::Run(Data(), "", {"board", "all-time"});
  ASSERT_EQ(board.exitCode, 0) << board.out;
  EXPECT_NE(board.out.find("Fern"), std::string::npos) << board.out;
  EXPECT_NE(board.out.find("verified"), std::string::npos) << board.out;
  CommandResult claims = ServerProcess::Run(Data(), "", {"claims", "weekly"});
  ASSERT_EQ(claims.exitCode, 0) << claims.out;
  EXPECT_NE(claims.out.find("unproven " + moss), std::string::npos) << claims.out;
  CommandResult unverified = ServerProcess::Run(Data(), "", {"unverified"});
  ASSERT_EQ(unverified.exitCode, 0);
  // These are the runs that were taken in with 202 and then failed their replay.
  EXPECT_NE(unverified.out.find("refused  best run"), std::string::npos) << unverified.out;

  // Hiding works on the proven boards as before.
  ASSERT_EQ(ServerProcess::Run(Data(), "", {"hide", "Fern"}).exitCode, 0);
  // The command ran in another process, so the wait gives the running server's chart answers time
  // to show the change.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(Rows(Charts().highscoreChart), "");
  ASSERT_EQ(ServerProcess::Run(Data(), "", {"unhide", fern}).exitCode, 0);
  std::this_thread::sleep_for(1100ms);
  EXPECT_FALSE(Charts().highscoreChart.empty());
}

TEST_F(BoardProof, TheCheatersOneRequestReachesNoBoard) {
  const std::string fern = NewId();
  const Played honest = PlayRun(fern);
  Reconnect();
  ASSERT_EQ(Progress(fern, "Fern", honest.rec.Score, honest.rec.Score, kFernSecret).status, 200);
  ASSERT_EQ(SendRun(fern, honest, kFernSecret).status, 202);
  ASSERT_EQ(Settled(fern, honest.runId).Status, server::kGameAccepted);
  // Kept as raw text, so the comparison further down notices a change anywhere in the answer and
  // not just in the names and scores.
  const std::string before = client_->Get(Api(ep::kChartsRead)).body;

  // A fresh installation: a new PlayerId and secret, one request.
  const std::string cheater = NewId();
  // Starts from a well-formed upload with zero scores, so the two numbers replaced next are all
  // that is unusual about it.
  online::Json body = online::ParseWireText(ProgressBody({cheater, "Cheater", 0, 0}));
  body["Highscore"] = 2147483647;
  body["WeeklyHighscore"] = 2147483647;
  Reply r = client_->Post(Api(ep::kProgressUpload), body.dump(), Secret("secret-of-a-fresh-installation"));
  ASSERT_EQ(r.status, 200) << "the player's own numbers stay the player's";
  // The claim is stored as it was reported. What keeps it off the boards is that they rank proven
  // scores.
  EXPECT_EQ(Store()->FindPlayer(cheater)->Highscore, 2147483647);
  const std::string after = client_->Get(Api(ep::kChartsRead)).body;
  std::printf("boards before the cheater's request: %s\nboards after it: %s\n", before.c_str(), after.c_str());
  EXPECT_EQ(after, before);
  EXPECT_EQ(after.find("Cheater"), std::string::npos);
  CommandResult claims = ServerProcess::Run(Data(), "", {"claims", "all-time"});
  std::printf("%s", claims.out.c_str());
  EXPECT_NE(claims.out.find("unproven " + cheater), std::string::npos) << claims.out;
}

// --- the store ------------------------------------------------------------------------------

class BoardStore : public ::testing::TestWithParam<Backend> {
 protected:
  // On PostgreSQL each call makes a new database, while on SQLite a second call would open the
  // same file again. A test should therefore open once and keep the store.
  std::unique_ptr<server::Store> Open() {
    if (GetParam() == Backend::Postgres) return server::OpenPostgresStore(PostgresCluster::Shared().NewDatabase(), 2);
    return server::OpenSqliteStore((dir_.Path() / "store.sqlite3").string());
  }
  TempDir dir_;
};

TEST_P(BoardStore, KeepsRunsProvenScoresAndOnlyTheBestRecordings) {
  auto store = Open();
  const std::string a = NewId(), b = NewId();
  for (const auto& player : {std::tuple{a, "Ada", 900}, std::tuple{b, "Bo", 50}})
    store->Write([&](server::WriteTx& tx) {
      const auto& [id, name, best] = player;
      server::PlayerRow row;
      row.PlayerId = id;
      row.Username = name;
      // The reported scores, 900 and 50, differ from the proven ones set later, so the charts show
      // which of the two they rank.
      row.Highscore = row.WeeklyHighscore = best;
      row.WeekNo = 7;
      tx.PutPlayer(row, true);
    });
  // The runs differ in id, score and time. The times are a microsecond apart, in the order in
  // which the pending list must return them.
  auto run = [&](const char* id, int score, const char* at) {
    return server::BoardRun{a, id, 7, 30, score, 1, 2, at, server::kGamePending, "", false};
  };
  store->Write([&](server::WriteTx& tx) {
    tx.AddBoardRun(run("r1", 100, "2026-02-10 10:00:00.000001"), "one");
    // The zero byte stands for binary data. Without the explicit length the string would end
    // before it, and a store that cuts recordings short there would go unnoticed.
    tx.AddBoardRun(run("r2", 200, "2026-02-10 10:00:00.000002"), std::string("t\0wo", 4));
    tx.AddBoardRun(run("r1", 999, "2026-02-10 10:00:00.000003"), "again");  // sent twice: kept once
  });
  auto pending = store->PendingBoardRuns(10);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0], (std::pair<std::string, std::string>{a, "r1"}));
  EXPECT_EQ(store->BoardRecording(a, "r2"), std::string("t\0wo", 4));
  std::vector<server::BoardRun> of;
  store->Write([&](server::WriteTx& tx) { of = tx.PendingBoardRunsOf(a); });
  ASSERT_EQ(of.size(), 2u);
  // 100 and 200 in either order. Had the repeated r1 replaced the first one, its 999 would show in
  // the sum.
  EXPECT_EQ(of[0].Score + of[1].Score, 300);

  store->Write([&](server::WriteTx& tx) {
    // The last argument says whether the recording stays: r1 keeps its own, r2 loses it with the
    // refusal.
    tx.SetBoardRunStatus(a, "r1", server::kGameAccepted, "", true);
    tx.SetBoardRunStatus(a, "r2", server::kGameRefused, "the replay ends with score 3", false);
    // Four values describe the all-time best and four the weekly one: score, week, time and run
    // id. Bo's weekly best on the next line belongs to week 6, so he is missing from the chart of
    // week 7 while his 40 still ranks in the all-time one.
    tx.PutProvenScores(a, {100, 7, "2026-02-10 10:00:00.000001", "r1", 100, 7, "2026-02-10 10:00:00.000001", "r1"});
    tx.PutProvenScores(b, {40, 7, "2026-02-10 09:00:00.000000", "", 40, 6, "2026-02-03 09:00:00.000000", ""});
  });
  EXPECT_TRUE(store->PendingBoardRuns(10).empty());
  EXPECT_FALSE(store->BoardRecording(a, "r2"));
  ASSERT_EQ(store->UnverifiedBoardRuns(10).size(), 1u);
  EXPECT_EQ(store->UnverifiedBoardRuns(10)[0].Reason, "the replay ends with score 3");

  auto rows = [](const std::vector<server::ChartRow>& rs) {
    std::string out;
    for (const auto& r : rs) out += r.Username + ":" + std::to_string(r.Score) + " ";
    return out;
  };
  EXPECT_EQ(rows(store->AllTimeChart(10)), "Ada:100 Bo:40 ");
  EXPECT_EQ(rows(store->WeeklyChart(7, 10)), "Ada:100 ");
  // Claims set the reported score beside the proven one. Ada, with 900 against 100, comes first.
  auto claims = store->ListClaims(server::Board::AllTime, 7, 10);
  ASSERT_EQ(claims.size(), 2u);
  EXPECT_EQ(claims[0].Username, "Ada");
  EXPECT_EQ(claims[0].Reported, 900);
  EXPECT_EQ(claims[0].Proven, 100);

  // A better one replaces the proven bests: the old recording goes.
  store->Write([&](server::WriteTx& tx) {
    tx.AddBoardRun(run("r3", 300, "2026-02-10 11:00:00.000000"), "three");
    tx.SetBoardRunStatus(a, "r3", server::kGameAccepted, "", true);
    // The two ids name the runs whose recordings are kept, here the same run for both boards, so
    // the one of r1 goes.
    tx.DropOldRecordings(a, "r3", "r3");
  });
  EXPECT_FALSE(store->BoardRecording(a, "r1"));
  EXPECT_EQ(store->BoardRecording(a, "r3"), "three");
  // Dropping a run takes its recording along, even for an accepted run.
  store->Write([&](server::WriteTx& tx) { tx.DropBoardRun(a, "r3"); });
  EXPECT_FALSE(store->BoardRecording(a, "r3"));
}

INSTANTIATE_TEST_SUITE_P(Stores, BoardStore, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) { return BackendName(info.param); });

}  // namespace
