// Tournament games verified by replay, against the real server program: runs are played here
// headless with the game's own code and recorded, their game records and recordings uploaded,
// and the server replays them in the background. The honest run reaches the board; doctored
// recordings, doctored scores, another player's recording, one made on other assets or in the
// first format, an over-long and an oversized recording are refused, kept with their reason,
// listed by the operator, and stay off the board. A pending game is picked up again after a restart. Then the store's
// side on SQLite and PostgreSQL, and an old SQLite file that opens with its games still counted.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include "core/coordinator.h"
#include "engine/device.h"
#include "engine/settings.h"
#include "gameplay/game_dto.h"
#include "gameplay/replay.h"
#include "gameplay/run_controller.h"
#include "online/endpoints.h"
#include "platform/rewarded_video.h"
#include "server/app.h"
#include "server/store.h"
#include "tests/server/harness.h"
#include "tests/support/test_world.h"
#include "tools/bot/bot.h"

namespace {

using namespace server_test;
using namespace std::chrono_literals;
using gameplay::RunRecording;
namespace ep = online::endpoints;

std::string Api(std::string_view piece) { return std::string(ep::kBasePath) + std::string(piece); }

struct Played {
  std::string gameId;
  RunRecording rec;
};

// A world goes without telling the process-wide rewarded video its revival button was
// listening: a fresh stand-in, so that no later world hears from it.
void ForgetListeners() { platform::SetRewardedVideo(nullptr); }

double GameSeconds(const RunRecording& r) {
  double sum = 0;
  for (double t : r.frameTimes) sum += t;
  return sum;
}

// A tournament run of `username` in a headless world of its own, recorded as the game records
// it: the bot plays it and looks away after `seconds` of each life, so that it ends (a
// revival by video may come between). Empty when the run was not valid (the game sends no
// such run) or came out shorter.
std::optional<Played> TryTournamentRun(const std::string& username, double seconds, uint64_t botSeed) {
  engine::OverrideSettings({});  // the settings file's marker letter and guard key
  auto holder = std::make_unique<engine::Object>("GeneralManager");
  auto& gm = holder->AddBehaviour(std::make_unique<core::GeneralManager>(), "GeneralManager");
  gm.data.Username = username;
  gm.cache.IsTutorial = false;
  gm.IsTournament = true;
  core::GeneralManager::instance = gm.RefTo(&gm);
  Played run;
  gameplay::RunRecorder::OnRecorded([&](const RunRecording& r) {
    if (!run.gameId.empty() || !r.IsTournament) return;  // the runs after the first are ordinary
    run.rec = r;
    if (auto* game = gameplay::GameManager::instance.get()) run.gameId = game->TournamentGameId;
  });
  {
    test_support::TestWorld tw;
    gameplay::RunRecorder::Attach(tw.world());
    bot::Options o;
    o.minutes = (2 * seconds + 30) / 60;
    o.stopWhen = [&] { return !run.gameId.empty(); };
    o.seed = botSeed;
    o.startScene = "Game";
    o.lookAwayAfter = seconds;
    std::ostringstream lines;
    bot::Play(tw.world(), o, lines);
    gameplay::RunRecorder::Detach();
  }
  gameplay::RunRecorder::OnRecorded(nullptr);
  core::GeneralManager::instance.reset();
  ForgetListeners();
  if (run.gameId.empty() || !run.rec.Valid || GameSeconds(run.rec) < seconds) return std::nullopt;
  return run;
}

Played PlayTournamentRun(const std::string& username, double seconds = 8) {
  for (uint64_t botSeed = 3; botSeed < 15; ++botSeed)
    if (auto run = TryTournamentRun(username, seconds, botSeed)) return *run;
  ADD_FAILURE() << "no valid tournament run of " << seconds << " s";
  return {};
}

// The game record of a run: its end as reported, its length from the frames (the phone's
// local time two hours ahead of UTC: only the length counts).
online::GameDto RecordOf(const std::string& gameId, const std::string& username, const RunRecording& r) {
  auto end = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + 2h;
  auto start = end - std::chrono::seconds(std::lround(GameSeconds(r)));
  return {gameId,
          username,
          r.Score,
          r.Hearts,
          r.Leafes,
          engine::FormatDateTime(engine::DateTime(start)),
          engine::FormatDateTime(engine::DateTime(end))};
}

std::string NowUtcText() {
  return engine::FormatDateTime(
      engine::DateTime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())));
}

class ReplayVerification : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>(Data(), "", ServerArgs());
    client_ = std::make_unique<Client>(server_->Port(), server_->CertPath());
    fern_ = Account("fern@example.com");
    moss_ = Account("moss@example.com");
    auto store = Store();
    store->Write([](server::WriteTx& tx) {
      tx.ClaimName("Fern", "fern@example.com");
      tx.ClaimName("Moss", "moss@example.com");
      for (const char* name : {"Fern", "Moss"}) {
        server::TournamentEntry entry;
        entry.Username = name;
        entry.Month = server::MonthOf(
            engine::DateTime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())));
        entry.StartedAt = NowUtcText();
        tx.OpenTournamentEntry(entry);
      }
    });
  }
  void TearDown() override {
    engine::OverrideSettings({});
    ForgetListeners();
  }

  fs::path Data() const { return dir_.Path() / "data"; }
  // A new connection: the server closes one left idle while runs were played here.
  void Reconnect() { client_ = std::make_unique<Client>(server_->Port(), server_->CertPath()); }
  static std::vector<std::string> ServerArgs() { return {"--replay-max-bytes", "4096"}; }
  std::unique_ptr<server::Store> Store() const {
    return server::OpenSqliteStore((Data() / "tumblefern.sqlite3").string());
  }

  Headers Account(const std::string& email) {
    Reply r = client_->Post("/accounts/create", R"({"email":")" + email + R"(","password":"correct horse"})");
    EXPECT_EQ(r.status, 200) << r.body;
    return {{"Authorization", "Bearer " + online::ParseWireText(r.body).at("accessToken").get<std::string>()}};
  }
  Reply UploadGame(const online::GameDto& g, const Headers& token) {
    return client_->Post(Api(ep::kTournamentGameUpload), online::ToWireText(g), token);
  }
  Reply UploadRecording(const std::string& gameId, const std::string& bytes, const Headers& token) {
    Headers h = token;
    h.emplace("Content-Type", "application/octet-stream");
    return client_->Post(Api(ep::kTournamentReplayHead) + gameId, bytes, h);
  }
  // The game as the store has it once the server has settled it.
  server::TournamentGame Settled(const std::string& gameId, std::chrono::seconds limit = 60s) {
    auto store = Store();
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (const auto& g : store->TournamentGamesOf("Fern"))
        if (g.GameId == gameId && (g.Status != server::kGamePending || std::chrono::steady_clock::now() > deadline))
          return g;
      if (std::chrono::steady_clock::now() > deadline) return {};
      std::this_thread::sleep_for(20ms);
    }
  }
  std::vector<online::PositionDTO> Board() {
    return online::FromWireText<online::ChartsWrapperDTO>(client_->Get(Api(ep::kChartsRead)).body).tournamentChart;
  }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<Client> client_;
  Headers fern_, moss_;
};

TEST_F(ReplayVerification, TheHonestRunCountsAndEveryDoctoredOneIsRefusedAndListed) {
  const Played honest = PlayTournamentRun("Fern");
  ASSERT_FALSE(honest.gameId.empty());
  Reconnect();
  const std::string honestBytes = gameplay::EncodeRecording(honest.rec);
  ASSERT_LT(honestBytes.size(), 4096u);

  // Before its recording arrives the game is pending and off the board.
  ASSERT_EQ(UploadGame(RecordOf(honest.gameId, "Fern", honest.rec), fern_).status, 200);
  EXPECT_EQ(Settled(honest.gameId, 0s).Status, server::kGamePending);
  EXPECT_TRUE(Board().empty());
  EXPECT_EQ(UploadRecording(honest.gameId, honestBytes, moss_).status, 403) << "only the owner's account";
  EXPECT_EQ(UploadRecording(honest.gameId, honestBytes, {}).status, 401);
  ASSERT_EQ(UploadRecording(honest.gameId, honestBytes, fern_).status, 202);
  server::TournamentGame accepted = Settled(honest.gameId);
  EXPECT_EQ(accepted.Status, server::kGameAccepted) << accepted.Reason;
  EXPECT_EQ(UploadRecording(honest.gameId, honestBytes, fern_).status, 409) << "a settled game takes no other";

  struct Case {
    const char* what;
    online::GameDto record;
    std::string recording;
    const char* reason;  // the start of the refusal kept with the game, or a part of it
  };
  std::vector<Case> cases;
  {
    // The taps from one of them on a third of a second later (or a little more or less), the
    // latest such move that changes where the run goes (a tap in mid-air moved may leave the
    // run as it was: no doctoring then).
    Played r = PlayTournamentRun("Fern");
    RunRecording moved;
    bool changed = false;
    for (uint32_t by : {20u, 9u, 31u})
      for (auto it = r.rec.touches.rbegin(); it != r.rec.touches.rend() && !changed; ++it) {
        const uint32_t at = it->first;
        if (it->second.front().phase != engine::TouchPhase::Began) continue;
        moved = r.rec;
        moved.touches.clear();
        for (auto& [frame, list] : r.rec.touches) {
          uint32_t to = frame >= at ? frame + by : frame;
          if (to < r.rec.frameTimes.size()) moved.touches[to] = list;
        }
        changed = !gameplay::PlayHeadless(moved).SameAs(r.rec);
        ForgetListeners();
      }
    // A short run in the gentle forms may have no tap whose moving shows: then the taps from
    // one of them on are left out instead, the latest such cut that changes the run.
    for (auto it = r.rec.touches.rbegin(); it != r.rec.touches.rend() && !changed; ++it) {
      const uint32_t at = it->first;
      moved = r.rec;
      moved.touches.clear();
      for (auto& [frame, list] : r.rec.touches)
        if (frame < at) moved.touches[frame] = list;
      changed = !gameplay::PlayHeadless(moved).SameAs(r.rec);
      ForgetListeners();
    }
    ASSERT_TRUE(changed);
    cases.push_back(
        {"a changed tap frame", RecordOf(r.gameId, "Fern", r.rec), gameplay::EncodeRecording(moved), "the replay "});
  }
  {
    // Every frame half as long: slow motion, while the game's times say how long it took.
    Played r = PlayTournamentRun("Fern");
    RunRecording slow = r.rec;
    for (double& t : slow.frameTimes) t /= 2;
    cases.push_back({"frames in slow motion", RecordOf(r.gameId, "Fern", r.rec), gameplay::EncodeRecording(slow),
                     "the frames add up to"});
  }
  {
    Played r = PlayTournamentRun("Fern");
    online::GameDto record = RecordOf(r.gameId, "Fern", r.rec);
    record.Score += 10;
    cases.push_back({"a doctored score in the game record", record, gameplay::EncodeRecording(r.rec),
                     "not what the game reported"});
  }
  {
    Played r = PlayTournamentRun("Fern");
    RunRecording raised = r.rec;
    raised.Score += 10;
    cases.push_back({"a doctored score in both", RecordOf(r.gameId, "Fern", raised), gameplay::EncodeRecording(raised),
                     "the replay ends with"});
  }
  const Played moss = PlayTournamentRun("Moss", 12);
  {
    std::string id = gameplay::NewGameId('t');
    cases.push_back({"another player's recording", RecordOf(id, "Fern", moss.rec), gameplay::EncodeRecording(moss.rec),
                     "seed is not this game's"});
  }
  {
    std::string id = gameplay::NewGameId('t');
    RunRecording reseeded = moss.rec;
    reseeded.seed = gameplay::TournamentSeed("Fern", id);
    cases.push_back({"another player's recording re-seeded", RecordOf(id, "Fern", moss.rec),
                     gameplay::EncodeRecording(reseeded), "the replay "});
  }
  {
    // Made on other assets (a level changed since), and made by the first recording format:
    // both refused for that reason before any replay.
    std::string id = gameplay::NewGameId('t');
    RunRecording other = moss.rec;
    other.seed = gameplay::TournamentSeed("Fern", id);
    other.content[3] ^= 0x40;
    cases.push_back({"a recording for other assets", RecordOf(id, "Fern", moss.rec), gameplay::EncodeRecording(other),
                     "made for other assets"});
    std::string first = gameplay::EncodeRecording(moss.rec);
    first[4] = 1;
    cases.push_back(
        {"a first-format recording", RecordOf(gameplay::NewGameId('t'), "Fern", moss.rec), first, "(format 1)"});
  }
  {
    // Over an hour of frames (runs of equal frames are a few bytes): refused without a replay.
    std::string id = gameplay::NewGameId('t');
    RunRecording longer = moss.rec;
    longer.seed = gameplay::TournamentSeed("Fern", id);
    longer.frameTimes.insert(longer.frameTimes.end(), 61 * 60 * 60, 1.0 / 60);
    longer.EndFrame = static_cast<int32_t>(longer.frameTimes.size());
    cases.push_back({"an over-long recording", RecordOf(id, "Fern", moss.rec), gameplay::EncodeRecording(longer),
                     "more than the 3600 s"});
  }

  Reconnect();
  // One after the other: a game waiting for its replay holds one of the entry's three places,
  // a refused one gives it back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(UploadGame(c.record, fern_).status, 200);
    ASSERT_EQ(UploadRecording(c.record.GameId, c.recording, fern_).status, 202);
    Settled(c.record.GameId);
  }
  // Over the size cap: answered at once, and kept refused.
  online::GameDto big = RecordOf(gameplay::NewGameId('t'), "Fern", moss.rec);
  ASSERT_EQ(UploadGame(big, fern_).status, 200);
  EXPECT_EQ(UploadRecording(big.GameId, std::string(5000, 'x'), fern_).status, 413);
  cases.push_back({"an oversized recording", big, "", "larger than 4096 bytes"});

  CommandResult listed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server::TournamentGame g = Settled(c.record.GameId);
    EXPECT_EQ(g.Status, server::kGameRefused);
    EXPECT_NE(g.Reason.find(c.reason), std::string::npos) << g.Reason;
  }
  listed = ServerProcess::Run(Data(), "", {"unverified"});
  ASSERT_EQ(listed.exitCode, 0) << listed.out;
  for (const Case& c : cases) EXPECT_NE(listed.out.find(c.record.GameId), std::string::npos) << c.what << listed.out;
  EXPECT_EQ(listed.out.find(honest.gameId), std::string::npos) << "the accepted game is not listed";

  std::vector<online::PositionDTO> board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0].username, "Fern");
  EXPECT_EQ(board[0].score, honest.rec.Score);

  // A game left pending when the server stopped is replayed after its next start.
  Played later = PlayTournamentRun("Fern");
  client_.reset();
  ASSERT_EQ(server_->Terminate(), 0);
  {
    auto store = Store();
    store->Write([&](server::WriteTx& tx) {
      online::GameDto g = RecordOf(later.gameId, "Fern", later.rec);
      ASSERT_TRUE(tx.AddTournamentGame({g.GameId, "Fern", "", g.Score, g.Hearts, g.Leafes, g.StartTime, g.EndTime,
                                        NowUtcText(), server::kGamePending, "waiting for its replay", false}));
      ASSERT_TRUE(tx.AddTournamentRecording(g.GameId, gameplay::EncodeRecording(later.rec)));
    });
  }
  server_ = std::make_unique<ServerProcess>(Data(), "", ServerArgs());
  client_ = std::make_unique<Client>(server_->Port(), server_->CertPath());
  server::TournamentGame picked = Settled(later.gameId);
  EXPECT_EQ(picked.Status, server::kGameAccepted) << picked.Reason;
  board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0].score, std::max(honest.rec.Score, later.rec.Score));
}

// --- the store ------------------------------------------------------------------------------

class TournamentRecordingStore : public ::testing::TestWithParam<Backend> {
 protected:
  std::unique_ptr<server::Store> Open() {
    if (GetParam() == Backend::Postgres) {
      if (conninfo_.empty()) conninfo_ = PostgresCluster::Shared().NewDatabase();
      return server::OpenPostgresStore(conninfo_, 2);
    }
    return server::OpenSqliteStore((dir_.Path() / "store.sqlite3").string());
  }
  TempDir dir_;
  std::string conninfo_;
};

TEST_P(TournamentRecordingStore, KeepsRecordingsAndStatusesAndListsWhatIsLeftToReplay) {
  auto store = Open();
  auto game = [](const char* id, const char* received) {
    return server::TournamentGame{id,
                                  "Fern",
                                  "",
                                  10,
                                  1,
                                  1,
                                  "2026-06-30 10:00:00",
                                  "2026-06-30 10:01:00",
                                  received,
                                  server::kGamePending,
                                  "waiting for its recording",
                                  false};
  };
  const std::string bytes("TFRP\x01\x00\xff binary", 14);
  store->Write([&](server::WriteTx& tx) {
    ASSERT_TRUE(tx.AddTournamentGame(game("g-old", "2026-06-30 10:02:00")));
    ASSERT_TRUE(tx.AddTournamentGame(game("g-new", "2026-06-30 10:05:00")));
    ASSERT_TRUE(tx.AddTournamentGame(game("g-none", "2026-06-30 10:03:00")));
    EXPECT_TRUE(tx.AddTournamentRecording("g-new", bytes));
    EXPECT_TRUE(tx.AddTournamentRecording("g-old", bytes));
    EXPECT_FALSE(tx.AddTournamentRecording("g-old", "other")) << "one recording a game";
  });
  EXPECT_EQ(store->TournamentRecording("g-old"), bytes) << "bytes come back exactly";
  EXPECT_FALSE(store->TournamentRecording("g-none"));
  EXPECT_EQ(store->PendingRecordings(10), (std::vector<std::string>{"g-old", "g-new"}))
      << "oldest first, with a recording";

  store->Write([](server::WriteTx& tx) {
    tx.SetTournamentGameStatus("g-old", server::kGameAccepted, "");
    tx.SetTournamentGameStatus("g-new", server::kGameRefused, "the replay ends elsewhere");
    auto g = tx.FindTournamentGame("g-new");
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->HasRecording);
    EXPECT_EQ(g->Reason, "the replay ends elsewhere");
  });
  EXPECT_TRUE(store->PendingRecordings(10).empty());
  auto unverified = store->UnverifiedTournamentGames(10);
  ASSERT_EQ(unverified.size(), 2u);
  EXPECT_EQ(unverified[0].GameId, "g-none");
  EXPECT_EQ(unverified[0].Status, server::kGamePending);
  EXPECT_FALSE(unverified[0].HasRecording);
  EXPECT_EQ(unverified[1].GameId, "g-new");
  EXPECT_EQ(unverified[1].Status, server::kGameRefused);

  store.reset();
  EXPECT_EQ(Open()->UnverifiedTournamentGames(10).size(), 2u) << "kept across an opening";
}

INSTANTIATE_TEST_SUITE_P(Stores, TournamentRecordingStore, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) { return BackendName(info.param); });

TEST(TournamentRecordingUpgrade, AnOlderSqliteFileOpensWithItsGamesStillCounted) {
  TempDir dir;
  const std::string path = (dir.Path() / "store.sqlite3").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* old =
      "CREATE TABLE tournament_games (game_id TEXT PRIMARY KEY, username TEXT NOT NULL, player_id TEXT NOT NULL, "
      "score INTEGER NOT NULL, hearts INTEGER NOT NULL, leafes INTEGER NOT NULL, start_time TEXT NOT NULL, "
      "end_time TEXT NOT NULL, received_on TEXT NOT NULL);"
      "INSERT INTO tournament_games VALUES ('g-1', 'Fern', '', 120, 3, 2, '2026-06-30 10:00:00', "
      "'2026-06-30 10:02:00', '2026-06-30 10:02:01');";
  ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  for (int opening = 0; opening < 2; ++opening) {
    auto store = server::OpenSqliteStore(path);
    auto games = store->TournamentGamesOf("Fern");
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].Status, server::kGameAccepted);
    EXPECT_TRUE(store->UnverifiedTournamentGames(10).empty());
  }
}

}  // namespace
