// A new best made offline reaches the boards once the game is online again: the game on its
// own assets, headless, against a real server in this process (both read the same clock).
// The run's recording waits on the phone while the server cannot be reached; then the game
// sends its progress and, after it, the recording; the server replays it and only then ranks
// the player.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/board_runs.h"
#include "core/services.h"
#include "engine/settings.h"
#include "gameplay/replay.h"
#include "gameplay/run_controller.h"
#include "meta/charts.h"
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

// The game, the server and the test share this process. A finished run is recorded by the
// RunRecorder and waits on the game's side. Once the probe succeeds it travels over HTTPS to
// `https_`, is replayed through the verifier and shows up in `store_`, which the test reads
// directly.
class BoardGame : public home_tests::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    // A fixed date, so the week the boards rank by does not depend on the day the test is run.
    tw_.SetClock(engine::MakeUtc(2026, 6, 24, 10));
    store_ = server::OpenSqliteStore((dir_.Path() / "store.sqlite3").string());
    server::SeedReminders(*store_);
    ctx_ = std::make_unique<server::ServerContext>(*store_);
    server::ReplayVerifier::Options replay;
    // The verifier replays in a child process, here the server program, which gets the assets this
    // game plays on. With other assets the replay could end differently from the run.
    replay.child.executable = TF_SERVER_EXE;
    replay.child.assets = engine::Paths::Assets().string();
    ctx_->verifier = std::make_shared<server::ReplayVerifier>(*ctx_, replay);
    gameplay::RunRecorder::Attach(tw_.world());
    tls_ = server::EnsureSelfSignedCertificate((dir_.Path() / "tls").string());
    https_ = std::make_unique<server::HttpsServer>(*ctx_, tls_, server::ServerLimits{});
    // Port 0 lets the system choose a free port and Bind returns it, so the settings that contain
    // the address can be written only after this.
    int port = https_->Bind("127.0.0.1", 0);
    serving_ = std::thread([this] { https_->Serve(); });
    origin_ = "https://127.0.0.1:" + std::to_string(port);
    nlohmann::json s = engine::Settings();
    s["BackendBaseUrl"] = origin_ + "/api/";
    // The certificate is self-signed, so the game's client has to be given it to accept the
    // connection.
    s["BackendCertificateFile"] = tls_.CertPath;
    engine::OverrideSettings(s);
    // Comes before the services are installed, so they start out with a probe that finds nobody.
    Reachable(false);
    online::InstallBackendServices();
    meta::InstallChartsService();
  }
  void TearDown() override {
    gameplay::RunRecorder::Detach();
    // Stop makes Serve return, and the join then waits for its thread. After that no request can
    // use the verifier, which was built on `*ctx_` and is let go while the context still exists.
    https_->Stop();
    serving_.join();
    ctx_->verifier.reset();
    HomeFixture::TearDown();
  }

  // The connectivity probe finds the server, or a loopback port nobody listens on.
  void Reachable(bool yes) {
    // Only the probe's address changes. BackendBaseUrl points at the running server throughout, so
    // offline here means what the game concludes from the probe.
    nlohmann::json s = engine::Settings();
    s["ConnectivityProbeUrl"] = yes ? origin_ + "/api/health" : std::string("https://127.0.0.1:1/");
    engine::OverrideSettings(s);
  }
  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      // The clock advances by the length of one frame before the frame runs, so game time keeps
      // pace with the frames and not with the machine.
      tw_.clock().Advance(std::chrono::microseconds(static_cast<long long>(tw_->frameTime() * 1e6)));
      tw_.Step();
    }
  }
  template <class P>
  bool Until(P pred, std::chrono::milliseconds limit = 20s) {
    // The limit is real time, because the server's thread and its replay process do not follow the
    // game's clock. The short sleep leaves them room to work.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred() && std::chrono::steady_clock::now() < end) {
      Step();
      std::this_thread::sleep_for(1ms);
    }
    return pred();
  }
  // Plays a run with a tap now and then and no revival; its score if it counted.
  std::optional<int> PlayRun() {
    for (int frame = 0; frame < 240 * 60; ++frame) {
      GameManager* run = GameManager::instance.get();
      // While a revival is on offer the run is not settled, so the panels are read only once it
      // has been declined.
      if (run && run->GameOver && !run->RevivalActive) {
        if (tw_.Active("Canvas/GameOverPanel")) return run->Score.Get();
        if (tw_.Active("Canvas/InvalidRunPanel")) return std::nullopt;
      }
      if (run && run->RevivalActive && tw_.Active("Canvas/RevivePanel")) tw_.Press("Canvas/RevivePanel/NoThanks");
      // Taps come at fixed frames, starting with the first, and stop at game over so that none
      // lands on a panel.
      if (frame % 41 == 0 && run && !run->GameOver) tw_.Tap();
      Step();
    }
    ADD_FAILURE() << "the run did not end";
    return std::nullopt;
  }
  std::string AllTime() {
    std::string out;
    // Rows are joined without a separator, so comparing with a single "Fern:12" also proves that
    // nobody else is ranked.
    for (const auto& r : store_->AllTimeChart(10)) out += r.Username + ":" + std::to_string(r.Score);
    return out;
  }

  server_test::TempDir dir_;
  std::unique_ptr<server::Store> store_;
  std::unique_ptr<server::ServerContext> ctx_;
  server::TlsFiles tls_;
  std::unique_ptr<server::HttpsServer> https_;
  std::thread serving_;
  std::string origin_;
};

TEST_F(BoardGame, ABestMadeOfflineReachesTheBoardsOnceOnline) {
  core::GeneralData player = ReturningPlayer();
  player.Username = "Fern";
  // Saved before the Start scene loads, so the game comes up with this player.
  core::SaveSystem::Save(player, core::CollectionNames::GeneralData);
  tw_.Load("Start");
  ASSERT_TRUE(Until([&] { return tw_->activeScene() == "Home"; })) << core::SaveSystem::LoadLogs();
  Step();
  ASSERT_FALSE(Coordinator().IsOnline);

  std::optional<int> score;
  // How a run ends is not known beforehand. One that did not count or scored nothing is followed
  // by another, up to four.
  for (int attempt = 0; attempt < 4 && !score; ++attempt) {
    if (tw_->activeScene() != "Home") {
      ASSERT_TRUE(tw_.Press("Canvas/GameOverPanel/HomeButton"));
      ASSERT_TRUE(Until([&] { return tw_->activeScene() == "Home"; }));
      Step();
    }
    ASSERT_TRUE(tw_.Press("Canvas/Home/PlayButton"));
    ASSERT_TRUE(Until([&] { return tw_->activeScene() == "Game" && GameManager::instance; }));
    Step();
    score = PlayRun();
    if (score && *score <= 0) score.reset();
  }
  ASSERT_TRUE(score) << "a run ends on the results panel with a score";
  EXPECT_EQ(Coordinator().data.Highscore, *score);
  std::vector<core::WaitingRun> waiting = core::WaitingBoardRuns();
  ASSERT_EQ(waiting.size(), 1u) << "the new best's recording waits";
  EXPECT_EQ(waiting[0].Score, *score);
  EXPECT_TRUE(waiting[0].AllTime && waiting[0].Weekly);
  EXPECT_EQ(waiting[0].PlayerId, Coordinator().data.PlayerId);
  EXPECT_TRUE(std::filesystem::exists(core::WeekBestRunFile()));
  EXPECT_FALSE(store_->FindPlayer(Coordinator().data.PlayerId)) << "nothing reached the server offline";

  ASSERT_TRUE(tw_.Press("Canvas/GameOverPanel/HomeButton"));
  ASSERT_TRUE(Until([&] { return tw_->activeScene() == "Home"; }));
  // Gives the game time at Home to send something if it were going to. The board must still be
  // empty.
  Step(120);
  EXPECT_EQ(AllTime(), "");
  Reachable(true);
  ASSERT_TRUE(Until([&] { return AllTime() == "Fern:" + std::to_string(*score); }, 90s))
      << "the board once the recording has replayed: " << AllTime();
  auto stored = store_->FindPlayer(Coordinator().data.PlayerId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Highscore, *score);
  // The board can show the score before the game has heard the answer, so this waits instead of
  // checking at once.
  ASSERT_TRUE(Until([&] { return core::WaitingBoardRuns().empty(); })) << "the answer ends its wait";
  ASSERT_EQ(store_->WeeklyChart(ctx_->CurrentWeek(), 10).size(), 1u);
}

}  // namespace
