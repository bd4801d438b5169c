// The reminders of a start against a real tumblefern-server: the operator's texts for the
// player's language travel over pinned HTTPS into the cache and become the pending reminders.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/coordinator.h"
#include "core/save_store.h"
#include "core/services.h"
#include "engine/settings.h"
#include "online/backend_client.h"
#include "platform/notifications.h"
#include "platform/process.h"
#include "platform/rewarded_video.h"
#include "tests/core/startup_assets.h"
#include "tests/online/ports.h"
#include "tests/online/server_process.h"
#include "tests/support/test_world.h"

namespace {

namespace fs = std::filesystem;
using engine::LocalDateTime;

// Runs the game's start scene against a separate server process and checks which reminders end up
// pending. The operator's texts go into the server's data folder first. Then the backend settings
// are overridden, the client is installed and the scene is stepped until it changes. The results
// are read from the coordinator's cache, the saved cache and a recording notifications double. The
// clock is fixed, so delivery times are exact, while the network exchange takes real time.
class RemindersFromTheServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_test::ServerBuilt()) GTEST_SKIP() << "no tumblefern-server in this build";
    core::Services::Reset();
    platform::SetRewardedVideo(nullptr);
    // Shared with the platform layer, so the test can seed the pending list and read it after the
    // start.
    notifications_ = std::make_shared<platform::RecordingNotifications>();
    platform::SetNotifications(notifications_);
    serverDir_ = test_support::MakeTempDir("tumblefern-server-data");
    assets_ = startup_tests::MakeStartupAssets();
    // 12:00 UTC, 13:00 on the player's clock.
    tw_.SetClock(engine::MakeUtc(2026, 6, 10, 12, 0, 0), std::chrono::hours(1));
  }
  // Also runs when SetUp skipped, which is why the folders are checked for being empty before
  // removal.
  void TearDown() override {
    // The client goes before the server, so exchanges still under way can finish against a live
    // process. The server in turn stops before its data folder is deleted.
    platform::SetHttpClient(nullptr);
    server_.reset();
    core::Services::Reset();
    platform::SetRewardedVideo(nullptr);
    platform::SetNotifications(nullptr);
    core::SetSaveAllDataHook({});
    engine::OverrideSettings(nlohmann::json::object());
    std::error_code ec;
    if (!serverDir_.empty()) fs::remove_all(serverDir_, ec);
    if (!assets_.empty()) fs::remove_all(assets_, ec);
  }

  // The operator's command that replaces a language's reminder texts in the server's store.
  void SetServerReminders(int language, const std::string& json) {
    fs::create_directories(serverDir_);
    fs::path file = serverDir_ / "reminders.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // command reads it. A second call overwrites the file.
    std::ofstream(file) << json;
    platform::SpawnProcessRunner run;
    ASSERT_EQ(run.Run({server_test::kServerExe, "--data-dir", serverDir_.string(), "set-reminders",
                       std::to_string(language), file.string()}),
              0);
  }

  // Starts the server and the game with the backend client installed, up to the first scene;
  // without the server, the backend's address is a closed loopback port.
  void StartAgainstTheServer(bool withServer = true) {
    nlohmann::json s = engine::Settings();
    if (withServer) {
      server_ = std::make_unique<server_test::ServerProcess>(serverDir_);
      s["BackendBaseUrl"] = server_->BaseUrl();
      s["BackendCertificateFile"] = server_->CertFile().string();
      s["ConnectivityProbeUrl"] = server_->HealthUrl();
    } else {
      std::string closed = "https://127.0.0.1:" + std::to_string(tls_test::ClosedPort()) + "/api/";
      s["BackendBaseUrl"] = closed;
      s["ConnectivityProbeUrl"] = closed + "health";
    }
    // The settings must be in place before the start scene loads, because the client takes its
    // addresses and certificate from them.
    engine::OverrideSettings(s);
    online::InstallBackendServices();
    tw_.UseAssets(assets_);
    tw_.Load("Start");
    // A real-time limit: the game's clock stands still here, and the answers arrive on real time
    // between steps.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tw_->activeScene() == "Start" && std::chrono::steady_clock::now() < end) {
      tw_.Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(tw_->activeScene(), "Start") << core::SaveSystem::LoadLogs();
  }

  LocalDateTime Local(int hour, int minute) const {
    // The UTC helper only builds the wall-clock reading and no offset is added: Local(14, 0) is
    // 14:00 for the player, which is 13:00 UTC.
    return LocalDateTime(engine::MakeUtc(2026, 6, 10, hour, minute, 0).time_since_epoch());
  }

  test_support::TestWorld tw_;
  fs::path serverDir_, assets_;
  std::unique_ptr<server_test::ServerProcess> server_;
  std::shared_ptr<platform::RecordingNotifications> notifications_;
};

TEST_F(RemindersFromTheServer, TheOperatorsTextsForThePlayersLanguageAreScheduledAtStart) {
  core::GeneralData player;
  player.GamesPlayed = 1;
  player.Language = core::Language::中文;
  // Saved before the start, so the start finds the player's language in the store.
  core::SaveSystem::Save(player, core::CollectionNames::GeneralData);
  SetServerReminders(7, R"({"notifications": [
      {"minutesToAdd": 60, "title": "该玩了", "body": "一小时后", "fixedTime": false, "time": ""},
      {"minutesToAdd": 0, "title": "晚上", "body": "八点半", "fixedTime": true, "time": "20:30"},
      {"minutesToAdd": 0, "title": "坏的", "body": "x", "fixedTime": true, "time": "不是时间"}]})");
  SetServerReminders(0, R"({"notifications": [{"minutesToAdd": 1, "title": "English", "body": "b",
      "fixedTime": false, "time": ""}]})");
  // A leftover from an earlier start; the count of two below shows that it was dropped.
  notifications_->pending.push_back({"From the previous start", "gone", Local(22, 0)});

  StartAgainstTheServer();
  core::GeneralManager& gm = *core::GeneralManager::instance;
  ASSERT_TRUE(gm.cache.Notifications);
  // The cache keeps all three texts, including the one with an unreadable time; that one is
  // dropped only when scheduling, so two are pending.
  ASSERT_EQ(gm.cache.Notifications->notifications.size(), 3u);
  EXPECT_EQ(gm.cache.Notifications->notifications[1].time, "20:30");
  EXPECT_EQ(core::SaveSystem::Load<core::CacheData>(core::CollectionNames::Cache)->Notifications,
            gm.cache.Notifications);
  ASSERT_EQ(notifications_->pending.size(), 2u);
  EXPECT_EQ(notifications_->pending[0].Title, "该玩了");
  EXPECT_EQ(notifications_->pending[0].Body, "一小时后");
  // The start is at 13:00 local time, and 60 minutes more give 14:00. The fixed one ignores
  // minutesToAdd and takes 20:30 of the same day.
  EXPECT_EQ(notifications_->pending[0].DeliveryTime, Local(14, 0));
  EXPECT_EQ(notifications_->pending[1].Title, "晚上");
  EXPECT_EQ(notifications_->pending[1].DeliveryTime, Local(20, 30));
  EXPECT_NE(core::SaveSystem::LoadLogs().find("reminder \"坏的\" skipped"), std::string::npos);
}

TEST_F(RemindersFromTheServer, AFreshInstallationThatCannotReachTheServerSchedulesNone) {
  StartAgainstTheServer(false);
  core::GeneralManager& gm = *core::GeneralManager::instance;
  EXPECT_EQ(gm.cache.Notifications, core::NotificationsDto());
  EXPECT_EQ(core::SaveSystem::Load<core::CacheData>(core::CollectionNames::Cache)->Notifications,
            core::NotificationsDto());
  EXPECT_TRUE(notifications_->pending.empty());
  // The exact list also proves that nothing was scheduled or cancelled, beyond the pending list
  // being empty.
  EXPECT_EQ(notifications_->calls, std::vector<std::string>{"initialize"});
}

}  // namespace
