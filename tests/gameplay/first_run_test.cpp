// A new player's first session, end to end and headless, on the game's own assets and a
// fresh data folder: the startup goes to the Game scene, the tutorial plays, a simple
// scripted player runs until the run ends, and the next start opens the home screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/coordinator.h"
#include "core/save_store.h"
#include "core/services.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "frontend/texts.h"
#include "gameplay/run_controller.h"
#include "platform/rewarded_video.h"
#include "tests/support/test_world.h"

namespace {

namespace fs = std::filesystem;

constexpr double kTutorialSeconds = 31;
constexpr double kRunLimitSeconds = 240;

class FirstRunTest : public ::testing::Test {
 protected:
  // The game's own settings, read afresh.
  void SetUp() override { engine::OverrideSettings(nlohmann::json::object()); }
  void TearDown() override {
    core::Services::Reset();
    platform::SetRewardedVideo(nullptr);
    std::error_code ec;
    if (!saved_.empty()) fs::remove_all(saved_, ec);
  }
  fs::path saved_;
};

TEST_F(FirstRunTest, StartupTutorialRunAndTheNextStart) {
  {
    test_support::TestWorld tw(3);
    tw.Load("Start");
    ASSERT_TRUE(tw.StepUntil([&] { return tw->activeScene() == "Game"; }, 600))
        << "log: " << core::SaveSystem::LoadLogs();
    core::GeneralManager& coordinator = *core::GeneralManager::instance;
    EXPECT_EQ(coordinator.data.GamesPlayed, 0);
    ASSERT_TRUE(coordinator.cache.IsTutorial);
    tw.Step(2);
    EXPECT_TRUE(tw.Active("Canvas/TutorialPanel"));
    EXPECT_EQ(tw.Text("Canvas/TutorialPanel/TutorialText"), frontend::Texts::Hello());
    EXPECT_FALSE(tw.Active("Canvas/GamePanel/PauseBtnPanel"));

    // The player taps now and then through the opening, as it asks; its runway is flat.
    const double start = tw->time();
    while (tw->time() < start + kTutorialSeconds + 0.5) {
      if (tw->frameCount() % 90 == 0) tw.Tap();
      tw.Step();
      ASSERT_FALSE(gameplay::GameManager::instance->GameOver) << "the tutorial's opening is safe";
    }
    EXPECT_FALSE(tw.Active("Canvas/TutorialPanel"));
    EXPECT_TRUE(tw.Active("Canvas/GamePanel"));

    // Then it stops tapping and runs into whatever comes. It turns the revival offer down;
    // a fall ends the run uncounted and the game starts another one by itself.
    bool results = tw.StepUntil(
        [&] {
          auto* run = gameplay::GameManager::instance.get();
          if (run && run->RevivalActive && tw.Active("Canvas/RevivePanel")) tw.Press("Canvas/RevivePanel/NoThanks");
          return tw.Active("Canvas/GameOverPanel");
        },
        static_cast<int>(kRunLimitSeconds * 60));
    ASSERT_TRUE(results) << "no run ended with its results within " << kRunLimitSeconds << " s";
    auto data = core::SaveSystem::Load<core::GeneralData>(core::CollectionNames::GeneralData);
    auto cache = core::SaveSystem::Load<core::CacheData>(core::CollectionNames::Cache);
    ASSERT_TRUE(data && cache);
    EXPECT_EQ(data->GamesPlayed, 1);
    EXPECT_FALSE(cache->IsTutorial);
    EXPECT_EQ(tw.Text("Canvas/GameOverPanel/ScoreGameOverText"),
              std::to_string(gameplay::GameManager::instance->Score.Get()));

    saved_ = test_support::MakeTempDir("tumblefern-first-run");
    fs::copy(tw.dataDir(), saved_, fs::copy_options::recursive);
  }

  // The next start, on the same data folder, goes to the home screen.
  test_support::TestWorld tw(4);
  engine::Paths::Override(saved_);
  tw.Load("Start");
  ASSERT_TRUE(tw.StepUntil([&] { return tw->activeScene() == "Home"; }, 600))
      << "log: " << core::SaveSystem::LoadLogs();
  tw.Step();
  EXPECT_TRUE(tw.Active("Canvas/Home"));
  EXPECT_FALSE(tw.Active("Canvas/Simple"));
  EXPECT_FALSE(core::GeneralManager::instance->cache.IsTutorial);
}

}  // namespace
