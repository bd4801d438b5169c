// The tournament end to end: the game on its own assets, headless, against a real server in
// this process (so both read the same clock). A registered player opens the tournament on the
// last day of the month, plays its three runs within the hour, and finds its best score on the
// results list, as the server ranked it once it had replayed the runs' recordings (in child
// processes of the server program).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/services.h"
#include "engine/settings.h"
#include "gameplay/game_dto.h"
#include "gameplay/replay.h"
#include "gameplay/run_controller.h"
#include "meta/charts.h"
#include "meta/tournaments.h"
#include "online/backend_client.h"
#include "server/app.h"
#include "server/https_server.h"
#include "server/replay_check.h"
#include "server/store.h"
#include "server/tls.h"
#include "tests/frontend/home_fixture.h"
#include "tests/server/harness.h"

namespace {

using namespace std::chrono_literals;
using gameplay::GameManager;

constexpr const char* kEmail = "fern@example.com";

// Token "token-<address>" belongs to <address>.
class TokenPerAddress final : public server::AccountAuthority {
 public:
  std::optional<server::Account> Authenticate(std::string_view token) override {
    constexpr std::string_view kPrefix = "token-";
    if (token.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    return server::Account{std::string(token.substr(kPrefix.size()))};
  }
};

// The game's side of a signed-in account: its address and the token the server takes.
class SignedInAccount final : public core::AccountService {
 public:
  std::optional<std::string> AccessToken() override { return std::string("token-") + kEmail; }
  engine::Task<void> CheckAndFixDependencies() override { return Done(); }
  std::optional<core::AccountUser> CurrentUser() const override { return core::AccountUser{"uid-fern", kEmail}; }
  void SignOut() override {}
  int SubscribeStateChanged(core::AuthStateHandler) override { return 1; }
  void UnsubscribeStateChanged(int) override {}

 private:
  static engine::Task<void> Done() {
    engine::TaskSource<void> s;
    s.SetResult();
    return s.GetTask();
  }
};

class TournamentGame : public home_tests::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    tw_.SetClock(engine::MakeUtc(2026, 6, 30, 10));
    store_ = server::OpenSqliteStore((dir_.Path() / "store.sqlite3").string());
    server::SeedReminders(*store_);
    ctx_ = std::make_unique<server::ServerContext>(*store_);
    ctx_->accounts = std::make_shared<TokenPerAddress>();
    server::ReplayVerifier::Options replay;
    replay.child.executable = TF_SERVER_EXE;
    replay.child.assets = engine::Paths::Assets().string();
    ctx_->verifier = std::make_shared<server::ReplayVerifier>(*ctx_, replay);
    gameplay::RunRecorder::Attach(tw_.world());
    tls_ = server::EnsureSelfSignedCertificate((dir_.Path() / "tls").string());
    https_ = std::make_unique<server::HttpsServer>(*ctx_, tls_, server::ServerLimits{});
    int port = https_->Bind("127.0.0.1", 0);
    serving_ = std::thread([this] { https_->Serve(); });

    nlohmann::json s = engine::Settings();
    const std::string origin = "https://127.0.0.1:" + std::to_string(port);
    s["BackendBaseUrl"] = origin + "/api/";
    s["ConnectivityProbeUrl"] = origin + "/api/health";
    s["BackendCertificateFile"] = tls_.CertPath;
    engine::OverrideSettings(s);
    online::InstallBackendServices();
    core::Services::SetAccounts(std::make_shared<SignedInAccount>());
    meta::InstallChartsService();
    meta::InstallTournamentUploads();
    store_->Write([](server::WriteTx& tx) { tx.ClaimName("Fern", kEmail); });
  }
  void TearDown() override {
    gameplay::TournamentScores::Set(nullptr);
    gameplay::RunRecorder::Detach();
    https_->Stop();
    serving_.join();
    ctx_->verifier.reset();
    HomeFixture::TearDown();
  }

  // Frames with the wall clock moving along with game time, and real time for the requests
  // that travel to the server and back.
  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      tw_.clock().Advance(std::chrono::microseconds(static_cast<long long>(tw_->frameTime() * 1e6)));
      tw_.Step();
    }
  }
  template <class P>
  bool Until(P pred, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred() && std::chrono::steady_clock::now() < end) {
      Step();
      std::this_thread::sleep_for(1ms);
    }
    return pred();
  }
  // Plays a run with a tap now and then and no revival; returns its score if it counted.
  std::optional<int> PlayRun() {
    for (int frame = 0; frame < 240 * 60; ++frame) {
      GameManager* run = GameManager::instance.get();
      if (run && run->GameOver && !run->RevivalActive) {
        if (tw_.Active("Canvas/GameOverPanel")) return run->Score.Get();
        if (tw_.Active("Canvas/InvalidRunPanel")) return std::nullopt;
      }
      if (run && run->RevivalActive && tw_.Active("Canvas/RevivePanel")) tw_.Press("Canvas/RevivePanel/NoThanks");
      if (frame % 41 == 0 && run && !run->GameOver) tw_.Tap();
      Step();
    }
    ADD_FAILURE() << "the run did not end";
    return std::nullopt;
  }
  std::size_t GamesOnServer() { return store_->TournamentGamesOf("Fern").size(); }

  server_test::TempDir dir_;
  std::unique_ptr<server::Store> store_;
  std::unique_ptr<server::ServerContext> ctx_;
  server::TlsFiles tls_;
  std::unique_ptr<server::HttpsServer> https_;
  std::thread serving_;
};

TEST_F(TournamentGame, ThreeRunsInTheHourAndTheBestOnTheResultsList) {
  core::GeneralData player = ReturningPlayer();
  player.Username = "Fern";
  player.Registered = true;
  // The startup reads the reminder texts from the server: real time has to pass for it.
  core::SaveSystem::Save(player, core::CollectionNames::GeneralData);
  tw_.Load("Start");
  ASSERT_TRUE(Until([&] { return tw_->activeScene() == "Home"; })) << core::SaveSystem::LoadLogs();
  Step();
  ASSERT_TRUE(Coordinator().IsSigned);
  const std::string main = "Canvas/Tournaments/Board/MainPanel";
  ASSERT_TRUE(tw_.Press("Canvas/Home/TournamentsButton"));
  ASSERT_TRUE(tw_.Active(main + "/DayPrePanel"));
  ASSERT_TRUE(tw_.Press(main + "/DayPrePanel/StartButton"));
  ASSERT_TRUE(Until([&] { return tw_.Active(main + "/DuringPanel"); })) << "the server's yes opens the hour";

  int best = 0, counted = 0;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    if (!tw_.Active(main + "/DuringPanel")) {
      ASSERT_TRUE(tw_.Press("Canvas/Home/TournamentsButton"));
    }
    ASSERT_TRUE(tw_.Press(main + "/DuringPanel/PlayBtn"));
    ASSERT_TRUE(Until([&] { return tw_->activeScene() == "Game" && GameManager::instance; }));
    Step();
    std::optional<int> score = PlayRun();
    if (score) {
      ++counted;
      best = std::max(best, *score);
      EXPECT_FALSE(tw_.Active("Canvas/GameOverPanel/PlayAgainBtn")) << "no replay of a tournament run";
      ASSERT_TRUE(Until([&] { return GamesOnServer() == static_cast<std::size_t>(counted); }))
          << "the game reached the server";
      ASSERT_TRUE(Until([&] { return store_->TournamentGamesOf("Fern").back().Status != server::kGamePending; }, 60s))
          << "its recording was replayed";
      EXPECT_EQ(store_->TournamentGamesOf("Fern").back().Status, server::kGameAccepted)
          << store_->TournamentGamesOf("Fern").back().Reason;
      ASSERT_TRUE(tw_.Press("Canvas/GameOverPanel/HomeButton"));
    }
    ASSERT_TRUE(Until([&] { return tw_->activeScene() == "Home"; }));
    Step();
    EXPECT_FALSE(Coordinator().IsTournament);
  }
  EXPECT_EQ(Coordinator().tournament.GamesPlayed, 3);
  EXPECT_EQ(Coordinator().tournament.Highscore, best);
  ASSERT_GT(counted, 0) << "at least one of the three runs ends on the results panel";
  std::printf("tournament runs counted: %d, best %d\n", counted, best);

  // The finished tournament asks for fresh charts; the next refresh pass brings the board.
  ASSERT_TRUE(tw_.Press("Canvas/Home/TournamentsButton"));
  EXPECT_TRUE(tw_.Active(main + "/PostPanel"));
  ASSERT_TRUE(Until([&] {
    auto charts = meta::LoadCharts();
    return charts && !charts->TournamentScores.empty();
  }));
  ASSERT_TRUE(tw_.Press(main + "/PostPanel/ResultsButton"));
  const std::string results = "Canvas/Tournaments/Board/ResultsPanel";
  EXPECT_TRUE(tw_.Active(results));
  EXPECT_EQ(tw_.Text(results + "/First/Username"), "@Fern");
  EXPECT_EQ(tw_.Text(results + "/First/Score"), std::to_string(best));
  EXPECT_TRUE(tw_.Active(results + "/First/OwnMark"));
}

}  // namespace
