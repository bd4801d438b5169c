// The tournament on the server, on SQLite and PostgreSQL: who may start it, which games count,
// the board with its ties and hidden players, the month and week boundaries in UTC, and the
// operator's listing. The server runs in this process so the test can set its clock and choose
// which account tokens are valid.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/device.h"
#include "online/endpoints.h"
#include "server/app.h"
#include "server/https_server.h"
#include "server/store.h"
#include "server/tls.h"
#include "server/tournament_rules.h"
#include "tests/server/harness.h"

namespace {

using namespace server_test;
using namespace std::chrono_literals;
using engine::MakeUtc;
namespace ep = online::endpoints;

// Token "token-<address>" belongs to <address>.
class TokenPerAddress final : public server::AccountAuthority {
 public:
  std::optional<server::Account> Authenticate(std::string_view token) override {
    constexpr std::string_view kPrefix = "token-";
    if (token.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    return server::Account{std::string(token.substr(kPrefix.size()))};
  }
};

// Settles every game as it arrives, as a verifier whose replays all pass would: these tests
// are about the rules (replay_verify_test.cpp is about the replays).
class AcceptOnArrival final : public server::GameVerifier {
 public:
  // Settles within the call instead of handing the game to a child process, so a test can read the
  // entry and the board as soon as its upload is answered.
  void GameStored(server::ServerContext& ctx, const std::string& gameId) override {
    server::SettleGame(ctx, gameId, "");
  }
};

std::string Api(std::string_view piece) { return std::string(ep::kBasePath) + std::string(piece); }
// The name goes into the path unescaped, so tests need names without spaces or reserved
// characters.
std::string StartPath(const std::string& name) {
  return Api(ep::kTournamentCheckHead) + name + std::string(ep::kTournamentCheckTail);
}
Headers Token(const std::string& email) { return {{"Authorization", "Bearer token-" + email}}; }

// Shared by all tests of the process and never reset, so ids do not repeat between them.
int gameCounter = 0;
// Eleven padded digits and the "z" fill the last group of twelve: the first id ends in
// "00000000001z". That makes 36 characters, which fit the buffer with the terminator.
std::string NewGameId() {
  char id[40];
  std::snprintf(id, sizeof id, "0f8fad5b-d9cb-469f-a165-%011dz", ++gameCounter);
  return id;
}

// Requests travel over HTTPS to a server on a second thread, while the test holds the same clock,
// context and store. Tests move time through clock_ and go to store_ directly for what they set up
// or inspect behind the routes.
class TournamentServer : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // Ten in the morning on the last day of June, a day on which a tournament may be started.
    clock_ = std::make_shared<engine::FixedClock>(MakeUtc(2026, 6, 30, 10));
    // Installed before the store and the server are created, so that nothing in them reads the
    // real time first.
    engine::SetClock(clock_);
    if (GetParam() == Backend::Postgres)
      store_ = server::OpenPostgresStore(PostgresCluster::Shared().NewDatabase(), 4);
    else
      store_ = server::OpenSqliteStore((dir_.Path() / "store.sqlite3").string());
    ctx_ = std::make_unique<server::ServerContext>(*store_);
    ctx_->accounts = std::make_shared<TokenPerAddress>();
    ctx_->verifier = std::make_shared<AcceptOnArrival>();
    tls_ = server::EnsureSelfSignedCertificate((dir_.Path() / "tls").string());
    https_ = std::make_unique<server::HttpsServer>(*ctx_, tls_, server::ServerLimits{});
    // Port 0 lets the system pick a free one, so parallel runs do not collide. Binding comes
    // before the thread starts because the client needs the port number.
    int port = https_->Bind("127.0.0.1", 0);
    serving_ = std::thread([this] { https_->Serve(); });
    client_ = std::make_unique<Client>(port, tls_.CertPath);
    // Waits for the first healthy answer, with at most 200 pauses of 5 ms. If none comes the loop
    // simply ends, and the test's own first request fails instead.
    for (int i = 0; i < 200 && client_->Get("/api/health").status != 200; ++i) std::this_thread::sleep_for(5ms);
  }
  // Stop has to come before join, because the thread stays in Serve until then, and join before
  // the fixture goes, because destroying a running std::thread ends the process. The clock is
  // cleared last, when no request can still read it.
  void TearDown() override {
    client_.reset();
    https_->Stop();
    serving_.join();
    engine::SetClock(nullptr);
  }

  // A registered player: a progress record holding the name and the account's claim on it.
  void Register(const std::string& name, const std::string& email, const std::string& secret) {
    // The progress goes through the real route and the claim straight into the store. A failed
    // ASSERT leaves only this helper, not the test that called it.
    Progress p{NewId(), name};
    Reply r = client_->Post(Api(ep::kProgressUpload), ProgressBody(p), Secret(secret));
    ASSERT_EQ(r.status, 200) << r.body;
    store_->Write([&](server::WriteTx& tx) { tx.ClaimName(name, email); });
  }
  Reply Start(const std::string& name, const Headers& headers) { return client_->Get(StartPath(name), headers); }
  // A game of `seconds` that ends now (phone time two hours ahead of UTC: only the length counts).
  Reply Game(const std::string& name, const std::string& email, int score, int seconds,
             const std::string& id = NewGameId()) {
    // With the clock at 10:05 and 60 seconds, the game says it ran from 12:04 to 12:05. The
    // default id is made anew for each call, so a game is repeated only when the caller passes an
    // id of its own.
    auto end = clock_->UtcNow() + 2h;
    online::GameDto g{id,
                      name,
                      score,
                      5,
                      1,
                      engine::FormatDateTime(end - std::chrono::seconds(seconds)),
                      engine::FormatDateTime(end)};
    return client_->Post(Api(ep::kTournamentGameUpload), online::ToWireText(g), Token(email));
  }
  // Reads the public charts as a game would, so hidden rows and the current month are already
  // applied. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  std::vector<online::PositionDTO> Board() {
    Reply r = client_->Get(Api(ep::kChartsRead));
    EXPECT_EQ(r.status, 200) << r.body;
    return online::FromWireText<online::ChartsWrapperDTO>(r.body).tournamentChart;
  }
  // The lookup belongs to the write transaction, so even this read goes through Write and carries
  // its result out in the captured variable. It is empty when the player has no entry for that
  // month.
  std::optional<server::TournamentEntry> Entry(const std::string& name, const std::string& month = "2026-06") {
    std::optional<server::TournamentEntry> e;
    store_->Write([&](server::WriteTx& tx) { e = tx.FindTournamentEntry(name, month); });
    return e;
  }

  // Members are destroyed from the last to the first, so the client and the server go before the
  // context, the store and the directory beneath them.
  TempDir dir_;
  std::shared_ptr<engine::FixedClock> clock_;
  std::unique_ptr<server::Store> store_;
  std::unique_ptr<server::ServerContext> ctx_;
  server::TlsFiles tls_;
  std::unique_ptr<server::HttpsServer> https_;
  std::thread serving_;
  std::unique_ptr<Client> client_;
};

// The cases share one store and run in order: "again that day" is turned down only because the
// case before it was given its yes. Reordering them changes the expected answers.
TEST_P(TournamentServer, OnlyTheOwnerStartsOnTheLastDayAndOnceAMonth) {
  Register("Fern", "fern@example.com", "secret-of-fern-0001");
  Register("Moss", "moss@example.com", "secret-of-moss-0001");
  {
    Progress p{NewId(), "Nameless"};  // holds a name no account registered
    ASSERT_EQ(client_->Post(Api(ep::kProgressUpload), ProgressBody(p), Secret("secret-of-nameless-01")).status, 200);
  }
  // A 200 carries the decision as the text "true" or "false". Where the status is 401 or 403, the
  // body is left unchecked.
  struct Case {
    const char* what;
    engine::DateTime now;
    std::string name;
    Headers headers;
    int status;
    std::string body;
  } cases[] = {
      {"no token", MakeUtc(2026, 6, 30, 10), "Fern", {}, 401, ""},
      {"a forged token", MakeUtc(2026, 6, 30, 10), "Fern", {{"Authorization", "Bearer forged"}}, 401, ""},
      {"another account's token", MakeUtc(2026, 6, 30, 10), "Fern", Token("moss@example.com"), 403, ""},
      {"a name no account registered", MakeUtc(2026, 6, 30, 10), "Nameless", Token("moss@example.com"), 200, "false"},
      {"the day before", MakeUtc(2026, 6, 29, 23, 59, 59), "Fern", Token("fern@example.com"), 200, "false"},
      {"the last day", MakeUtc(2026, 6, 30, 10), "Fern", Token("fern@example.com"), 200, "true"},
      {"again that day", MakeUtc(2026, 6, 30, 18), "Fern", Token("fern@example.com"), 200, "false"},
      {"the owner in other case", MakeUtc(2026, 6, 30, 18), "fern", Token("FERN@example.com"), 200, "false"},
      {"the next month's last day", MakeUtc(2026, 7, 31, 0), "Fern", Token("fern@example.com"), 200, "true"},
  };
  for (const Case& c : cases) {
    clock_->Set(c.now);
    Reply r = Start(c.name, c.headers);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body) << c.what;
    }
  }
  // The later attempts at 18:00 must not have moved the start, so it still reads 10:00.
  auto june = Entry("Fern");
  ASSERT_TRUE(june);
  EXPECT_EQ(june->StartedAt, "2026-06-30 10:00:00") << "the yes is the recorded start";
  // The July yes made an entry of its own beside June's.
  EXPECT_TRUE(Entry("Fern", "2026-07"));
}

// The yes given at 10:00 opens the hour until 11:00. From there the clock is moved back and forth
// to place each game inside or outside it.
TEST_P(TournamentServer, GamesCountOnlyInsideTheHourUpToThreeAndWithinTheRules) {
  Register("Fern", "fern@example.com", "secret-of-fern-0001");
  Register("Moss", "moss@example.com", "secret-of-moss-0001");
  ASSERT_EQ(Game("Fern", "fern@example.com", 100, 60).status, 403) << "not started";
  ASSERT_EQ(Start("Fern", Token("fern@example.com")).body, "true");
  // Taken from the game scene instead of written here, so the boundary scores below follow the
  // scene when it is tuned.
  const server::ScoreLimit limit = server::ScoreLimit::FromGameScene();
  // The cast drops any fraction, so this is the highest whole score allowed for 60 seconds and one
  // more is the lowest refused.
  const int most60 = static_cast<int>(limit.MaxScore(60));

  EXPECT_EQ(Game("Fern", "moss@example.com", 100, 60).status, 403) << "another account";
  // This request has no token either, yet the expected answer is 400 and not 401: the body is
  // turned away first.
  EXPECT_EQ(client_->Post(Api(ep::kTournamentGameUpload), "{}", {}).status, 400);
  EXPECT_EQ(Game("Fern", "fern@example.com", most60 + 1, 60).status, 422) << "above what 60 s allow";
  // Moves to 10:05, so that a game of 60 seconds began at 10:04, after the start.
  clock_->Advance(5min);
  // Kept in a variable because the same game is sent twice. The repeat must also get a 200, so a
  // phone that missed the first answer can send again.
  const std::string first = NewGameId();
  ASSERT_EQ(Game("Fern", "fern@example.com", most60, 60, first).status, 200) << "exactly what 60 s allow";
  ASSERT_EQ(Game("Fern", "fern@example.com", most60, 60, first).status, 200) << "sent again";
  EXPECT_EQ(Entry("Fern")->Games, 1) << "a repeated game is counted once";

  // A run that began at 10:59 and ended at 11:09 still counts; one that began at 11:03 does not.
  clock_->Set(MakeUtc(2026, 6, 30, 11, 9));
  EXPECT_EQ(Game("Fern", "fern@example.com", 50, 600).status, 200);
  clock_->Set(MakeUtc(2026, 6, 30, 11, 8));
  EXPECT_EQ(Game("Fern", "fern@example.com", 50, 300).status, 409) << "began after the hour";
  // Back inside the hour. The two accepted games hold two places and the one refused with 409
  // holds none, so one is left.
  clock_->Set(MakeUtc(2026, 6, 30, 10, 30));
  EXPECT_EQ(Game("Fern", "fern@example.com", 10, 40).status, 200) << "the third";
  // The same values as the line before, but under a new id, which makes it another game and not a
  // repeat.
  EXPECT_EQ(Game("Fern", "fern@example.com", 10, 40).status, 409) << "a fourth";
  auto entry = Entry("Fern");
  EXPECT_EQ(entry->Games, 3);
  EXPECT_EQ(entry->Best, most60) << "the best accepted score is the result";
  auto board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0].username, "Fern");
  EXPECT_EQ(board[0].score, most60);
  // Refused games are not kept.
  EXPECT_EQ(store_->TournamentGamesOf("Fern").size(), 3u);
}

// Finding: only accepted games were counted, so a player could upload any number (stored
// pending) and send recordings only for the best three.
TEST_P(TournamentServer, GamesWaitingForTheirReplayTakeTheirPlacesAtUpload) {
  ctx_->verifier = nullptr;  // nothing settles: every game stays pending
  Register("Fern", "fern@example.com", "secret-of-fern-0001");
  ASSERT_EQ(Start("Fern", Token("fern@example.com")).body, "true");
  clock_->Advance(5min);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Game("Fern", "fern@example.com", 10 + i, 60).status, 200) << i;
  // Refused although no game has been accepted yet: the limit counts games that are waiting too.
  EXPECT_EQ(Game("Fern", "fern@example.com", 99, 60).status, 409) << "a fourth, pending or not";
  EXPECT_EQ(Game("FERN", "fern@example.com", 99, 60).status, 409) << "the name in another case";
  EXPECT_EQ(store_->TournamentGamesOf("Fern").size(), 3u);
  EXPECT_EQ(Entry("Fern")->Games, 0) << "none accepted yet";

  // A refused game gives its place back.
  auto games = store_->TournamentGamesOf("Fern");
  // Plays the part of a replay that failed. Two waiting games remain, so the next upload takes the
  // third place and the one after it is refused again.
  store_->Write([&](server::WriteTx& tx) { tx.SetTournamentGameStatus(games[0].GameId, server::kGameRefused, "x"); });
  EXPECT_EQ(Game("Fern", "fern@example.com", 99, 60).status, 200);
  EXPECT_EQ(Game("Fern", "fern@example.com", 99, 60).status, 409);
}

// Names are registered in alphabetical order, while the expected order puts Cedar before Ash. The
// tie is therefore seen to go by time and not by name or registration.
TEST_P(TournamentServer, BoardRanksTiesByTimeThenIdLeavesHiddenPlayersOutAndTurnsWithTheMonth) {
  const char* names[] = {"Ash", "Birch", "Cedar", "Daisy"};
  for (const char* n : names) {
    Register(n, std::string(n) + "@example.com", std::string("secret-of-tree-") + n);
    ASSERT_EQ(Start(n, Token(std::string(n) + "@example.com")).body, "true");
  }
  // Cedar's game ends at 10:10 and the other three at 10:11, which gives the tied 300s different
  // times.
  clock_->Advance(10min);
  ASSERT_EQ(Game("Cedar", "Cedar@example.com", 300, 60).status, 200);
  clock_->Advance(1min);
  ASSERT_EQ(Game("Ash", "Ash@example.com", 300, 60).status, 200);  // the same score, reached later
  ASSERT_EQ(Game("Birch", "Birch@example.com", 500, 60).status, 200);
  ASSERT_EQ(Game("Daisy", "Daisy@example.com", 200, 60).status, 200);
  auto names_of = [](const std::vector<online::PositionDTO>& b) {
    std::vector<std::string> out;
    for (const auto& p : b) out.push_back(p.username);
    return out;
  };
  EXPECT_EQ(names_of(Board()), (std::vector<std::string>{"Birch", "Cedar", "Ash", "Daisy"}));

  store_->Write([&](server::WriteTx& tx) {
    tx.SetHidden("Cedar", true);
    tx.BumpOperatorVersion();
  });
  // Drops the charts built for the read above, so that the next one is made from the changed rows.
  ctx_->charts.Invalidate();
  EXPECT_EQ(names_of(Board()), (std::vector<std::string>{"Birch", "Ash", "Daisy"}));
  auto listed = store_->ListBoard(server::Board::Tournament, 0, "2026-06", 100);
  ASSERT_EQ(listed.size(), 4u);
  // Second place, the one Cedar held on the public board before being hidden.
  EXPECT_EQ(listed[1].Username, "Cedar");
  EXPECT_TRUE(listed[1].Hidden) << "the operator sees the hidden row in its place";

  // Midnight UTC: the first of July has a board of its own.
  clock_->Set(MakeUtc(2026, 7, 1, 0, 0, 1));
  // The June games are still stored, but the board is read for the current month, and July has no
  // entries. Invalidate is not called, so the charts have to notice the new month themselves.
  EXPECT_TRUE(Board().empty());
}

TEST_P(TournamentServer, TheWeeklyBoardTurnsBetweenSundayAndMondayUtc) {
  clock_->Set(MakeUtc(2026, 6, 28, 23, 59));  // a Sunday
  Progress p{NewId(), "Fern", 700, 700};
  // Creates the player's row, which the run below refers to by its id.
  ASSERT_EQ(client_->Post(Api(ep::kProgressUpload), ProgressBody(p), Secret("secret-of-fern-0001")).status, 200);
  // Its run's recording arrived on Sunday and replayed (the replay itself: board_proof_test).
  server::BoardRun run{p.PlayerId, NewId(),          ctx_->CurrentWeek(),  60, 700,  0,
                       0,          ctx_->NowStamp(), server::kGamePending, "", false};
  // The run takes its week from the context, so it must be built while the clock still shows
  // Sunday. It has to be stored before it can be settled.
  store_->Write([&](server::WriteTx& tx) { tx.AddBoardRun(run, "recording"); });
  // Settled by hand, because AcceptOnArrival handles tournament games only.
  server::SettleBoardRun(*ctx_, run.PlayerId, run.RunId, "");
  // Asks the server anew on each call, so the same lambda serves before and after the week turns.
  auto weekly = [&] {
    return online::FromWireText<online::ChartsWrapperDTO>(client_->Get(Api(ep::kChartsRead)).body).weeklyChart;
  };
  ASSERT_EQ(weekly().size(), 1u);
  // Only 61 seconds later, but in the next week.
  clock_->Set(MakeUtc(2026, 6, 29, 0, 0, 1));  // Monday
  EXPECT_TRUE(weekly().empty());
  auto all = online::FromWireText<online::ChartsWrapperDTO>(client_->Get(Api(ep::kChartsRead)).body).highscoreChart;
  ASSERT_EQ(all.size(), 1u) << "the all-time board keeps it";
}

// Every test runs on both stores, so a query that orders or compares differently on one of them
// shows up under that backend's name.
INSTANTIATE_TEST_SUITE_P(Stores, TournamentServer, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) { return BackendName(info.param); });

}  // namespace
