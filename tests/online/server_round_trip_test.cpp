// The game's side against a real tumblefern-server on a free loopback port: every operation
// of the backend client over pinned HTTPS, the connectivity probe, and the coordinator's
// synchronisation (interval, forcing, offline), registration and migration announcement.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>

#include "core/calendar.h"
#include "online/endpoints.h"
#include "tests/online/client_world.h"
#include "tests/online/server_process.h"
#include "tests/online/tls_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real HTTP client, counting the uploads that pass through it.
struct CountingHttp : platform::HttpClient {
  platform::CurlHttpClient real;
  std::atomic<int> posts{0};
  std::mutex m;
  std::vector<std::string> postUrls;
  void Send(platform::HttpRequest request, Completion done) override {
    if (request.method == "POST") {
      std::lock_guard lock(m);
      postUrls.push_back(request.url);
      ++posts;
    }
    real.Send(std::move(request), std::move(done));
  }
};

class ServerRoundTripTest : public client_test::ClientWorld {
 protected:
  void SetUp() override {
    if (!server_test::ServerBuilt()) GTEST_SKIP() << "no tumblefern-server in this build";
    serverDir_ = test_support::MakeTempDir("tumblefern-server-data");
    server_ = std::make_unique<server_test::ServerProcess>(serverDir_);
    ClientWorld::SetUp();
    http_ = std::make_shared<CountingHttp>();
    platform::SetHttpClient(http_);
    online::InstallBackendServices();
  }
  // Before the start scene loads, so its backend client reads them when it wakes.
  void BeforeStart() override {
    std::string cert = server_->CertFile().string();
    PatchSettings([&](nlohmann::json& s) {
      s["BackendBaseUrl"] = server_->BaseUrl();
      s["BackendCertificateFile"] = cert;
      s["ConnectivityProbeUrl"] = server_->HealthUrl();
    });
  }
  void TearDown() override {
    platform::SetHttpClient(nullptr);  // waits for exchanges still under way
    server_.reset();
    std::error_code ec;
    if (!serverDir_.empty()) fs::remove_all(serverDir_, ec);
    ClientWorld::TearDown();
  }

  // Runs a probe and waits for its answer.
  bool Probe(const std::string& url) {
    PatchSettings([&](nlohmann::json& s) { s["ConnectivityProbeUrl"] = url; });
    core::GeneralManager& gm = Coordinator();
    std::optional<bool> answer;
    std::function<void(bool)> store = [&](bool online) { answer = online; };
    gm.StartRoutine(gm.CheckConnection(store));
    EXPECT_TRUE(StepUntilReal([&] { return answer.has_value(); }));
    return answer.value_or(false);
  }
  void GoOnline() {
    Coordinator().IsOnline = Probe(server_->HealthUrl());
    ASSERT_TRUE(Coordinator().IsOnline);
  }
  void GoOffline() {
    Coordinator().IsOnline = Probe("https://127.0.0.1:" + std::to_string(tls_test::ClosedPort()) + "/api/health");
    ASSERT_FALSE(Coordinator().IsOnline);
  }

  // The all-time chart's score of `username`, once the server shows `score` for it.
  // The server's copy of the progress carries `score` as the player's best (the operator's
  // review of reported scores lists it; the boards show only scores proven by replay).
  bool ServerHas(const std::string& username, int score) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      std::istringstream lines(server_->Command("claims all-time"));
      for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name;
        int reported = -1;
        if (words >> name >> reported && name == username && reported == score) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  fs::path serverDir_;
  std::unique_ptr<server_test::ServerProcess> server_;
  std::shared_ptr<CountingHttp> http_;
};

TEST_F(ServerRoundTripTest, AProbeIsOnlineForTheHealthAddressAndOfflineFor404OrNoServer) {
  EXPECT_TRUE(Probe(server_->HealthUrl()));
  EXPECT_FALSE(Probe(server_->BaseUrl() + "NoSuchPage"));
  EXPECT_FALSE(Probe("https://127.0.0.1:" + std::to_string(tls_test::ClosedPort()) + "/api/health"));
  // The probe goes through SetConnectionValiability into IsOnline.
  Coordinator().IsOnline = false;
  PatchSettings([&](nlohmann::json& s) { s["ConnectivityProbeUrl"] = server_->HealthUrl(); });
  Coordinator().SetConnectionValiability();
  EXPECT_TRUE(StepUntilReal([&] { return Coordinator().IsOnline; }));
}

TEST_F(ServerRoundTripTest, EveryReadAndCheckReachesTheServer) {
  auto english = Client().GetNotificationsAsync(0);
  auto arabic = Client().GetNotificationsAsync(8);
  ASSERT_TRUE(Await(english) && Await(arabic));
  EXPECT_EQ(english.Result(), core::NotificationsDto());  // the built-in reminder, seeded
  ASSERT_EQ(arabic.Result().notifications.size(), 1u);
  EXPECT_EQ(arabic.Result().notifications[0].title, "حان وقت اللعب\U0001F60E");

  auto charts = Client().GetChartsWrapperAsync();
  ASSERT_TRUE(Await(charts));
  EXPECT_FALSE(charts.IsFaulted());

  // Without an account token the server refuses these three; the refusal fails the task
  // rather than reading as an empty record or a "no".
  auto tournament = Client().CanStartTournament("fern42");
  auto progress = Client().GetGeneralData("alice@example.com");
  auto name = Client().CanUseUsernameAsync("fern42", "alice@example.com");
  ASSERT_TRUE(Await(tournament) && Await(progress) && Await(name));
  EXPECT_TRUE(tournament.IsFaulted());
  EXPECT_TRUE(progress.IsFaulted());
  EXPECT_TRUE(name.IsFaulted());
}

TEST_F(ServerRoundTripTest, UploadsArriveAndReplaceTheRecordOfTheirOwnPlayer) {
  core::GeneralData d = Coordinator().data;
  d.Username = "fern42";
  d.Highscore = d.WeeklyHighscore = 120;
  Client().InsertGeneralData(d);
  EXPECT_TRUE(ServerHas("fern42", 120));
  d.Highscore = 300;
  Client().InsertGeneralData(d);
  EXPECT_TRUE(ServerHas("fern42", 300));
  EXPECT_NE(server_->Command("counts").find('1'), std::string::npos);

  // The user-name and tournament uploads go out and answer nobody (the server may refuse
  // them without an account); the caller goes straight on.
  Client().InsertUsername(online::InsertUsernameDTO("fern42", "alice@example.com"));
  Client().InsertTournamentScore(online::GameDto{});
  EXPECT_EQ(http_->posts.load(), 4);
}

TEST_F(ServerRoundTripTest, SyncUploadsOnceADayUnlessForcedAndNeverOffline) {
  core::GeneralManager& gm = Coordinator();
  GoOnline();
  gm.data.Username = "fern42";
  gm.data.Highscore = gm.data.WeeklyHighscore = 50;

  gm.SyncData(false);  // a new cache's last upload lies two days back
  EXPECT_EQ(http_->posts.load(), 1);
  EXPECT_TRUE(ServerHas("fern42", 50));
  const engine::DateTime synced = gm.cache.LastDataSync;
  EXPECT_EQ(synced, tw_.clock().UtcNow());
  EXPECT_EQ(gm.data.UpdatedOnDate, synced);

  gm.data.Highscore = 80;
  for (int n = 0; n < 3; ++n) gm.SyncData(false);  // inside the day
  EXPECT_EQ(http_->posts.load(), 1);

  tw_.clock().Set(tw_.clock().UtcNow() + 1h);
  gm.SyncData(true);  // a new weekly best
  EXPECT_EQ(http_->posts.load(), 2);
  EXPECT_TRUE(ServerHas("fern42", 80));
  gm.SyncData(false);
  EXPECT_EQ(http_->posts.load(), 2);  // the forced upload restarted the day

  gm.cache.SyncData = true;
  gm.SyncData(false);
  EXPECT_EQ(http_->posts.load(), 3);
  EXPECT_FALSE(gm.cache.SyncData);

  tw_.clock().Set(tw_.clock().UtcNow() + 24h + 1s);
  gm.SyncData(false);
  EXPECT_EQ(http_->posts.load(), 4);

  GoOffline();
  const engine::DateTime before = gm.cache.LastDataSync;
  tw_.clock().Set(tw_.clock().UtcNow() + 48h);
  gm.SyncData(true);
  EXPECT_EQ(http_->posts.load(), 4);
  EXPECT_EQ(gm.cache.LastDataSync, before);
}

TEST_F(ServerRoundTripTest, ARegistrationCompletedOfflineGoesUpAfterTheDay) {
  core::GeneralManager& gm = Coordinator();
  GoOnline();
  gm.SyncData(false);  // today's upload, before registering
  ASSERT_EQ(http_->posts.load(), 1);

  GoOffline();
  gm.data.Highscore = gm.data.WeeklyHighscore = 40;
  gm.RegistrationCompleted("fern42");
  EXPECT_EQ(http_->posts.load(), 1);
  EXPECT_TRUE(gm.data.Registered);
  EXPECT_EQ(gm.data.UpdatedOnDate, tw_.clock().UtcNow() - 24h);
  EXPECT_TRUE(gm.cache.RefreshChart);

  GoOnline();
  gm.SyncData(false);  // still inside the day of the last upload
  EXPECT_EQ(http_->posts.load(), 1);
  tw_.clock().Set(tw_.clock().UtcNow() + 25h);
  gm.SyncData(false);
  EXPECT_EQ(http_->posts.load(), 2);
  EXPECT_TRUE(ServerHas("fern42", 40));
}

TEST_F(ServerRoundTripTest, ARegistrationCompletedOnlineGoesUpAtOnce) {
  core::GeneralManager& gm = Coordinator();
  GoOnline();
  gm.SyncData(false);
  gm.data.Highscore = gm.data.WeeklyHighscore = 70;
  gm.RegistrationCompleted("fern42");
  EXPECT_EQ(http_->posts.load(), 2);
  EXPECT_EQ(gm.data.UpdatedOnDate, tw_.clock().UtcNow());
  EXPECT_TRUE(ServerHas("fern42", 70));
}

TEST_F(ServerRoundTripTest, AMigratedNameIsAnnouncedOnceAndOnlyWithAnAccount) {
  core::GeneralManager& gm = Coordinator();
  GoOnline();
  gm.data.Username = "oldname";
  gm.data.Migrated = true;
  gm.CheckMigrate();  // nobody signed in: nothing to announce
  EXPECT_EQ(http_->posts.load(), 0);
  EXPECT_FALSE(gm.data.Migrated);
  EXPECT_TRUE(gm.cache.RefreshChart);

  gm.data.Migrated = true;
  gm.user = core::AccountUser{"uid-alice", "alice@example.com"};
  gm.CheckMigrate();
  gm.CheckMigrate();
  ASSERT_EQ(http_->posts.load(), 1);
  EXPECT_EQ(http_->postUrls[0], server_->BaseUrl() + std::string(online::endpoints::kUsernameUpload));
  EXPECT_FALSE(gm.data.Migrated);
}

TEST_F(ServerRoundTripTest, WithTheServerGoneUploadsStayQuietAndReadsFail) {
  server_->Stop();
  EXPECT_NO_THROW(Client().InsertGeneralData(Coordinator().data));
  auto charts = Client().GetChartsWrapperAsync();
  ASSERT_TRUE(Await(charts));
  EXPECT_TRUE(charts.IsFaulted());
  EXPECT_FALSE(Probe(server_->HealthUrl()));
}

}  // namespace
