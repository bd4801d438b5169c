// The game display on a small scene of its own (tests/fixtures/display): the run controller
// and the display's panels, without character or level streamer, so each test decides when
// the character dies.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/engine.h"
#include "gameplay/game_display.h"
#include "gameplay/revival.h"
#include "gameplay/run_controller.h"
#include "platform/rewarded_video.h"
#include "tests/support/test_world.h"

namespace {

using gameplay::GameManager;
using gameplay::RevivalBar;
using platform::StandInRewardedVideo;
using platform::VideoOutcome;

const std::string kFixtures = std::string(TF_SOURCE_DIR) + "/tests/fixtures/display";
const std::string kAdvYes = "Canvas/RevivePanel/AdvContainer/AdvYes";

constexpr int kVideoSeconds = 2;

class DisplayScene : public ::testing::Test {
 protected:
  void StartWithVideo(VideoOutcome outcome) {
    platform::StandInOptions options;
    options.outcome = outcome;
    options.loadSeconds = 0.5;
    options.videoSeconds = kVideoSeconds;
    video_ = std::make_shared<StandInRewardedVideo>(options);
    platform::SetRewardedVideo(video_);
    video_->Initialize("test-game", true);
    tw_.UseAssets(kFixtures);
    tw_.Load("Display");
    tw_.StepSeconds(0.6);  // the placement loads
  }
  void TearDown() override { platform::SetRewardedVideo(nullptr); }

  GameManager& Run() { return *GameManager::instance; }
  engine::Widget& Widget(const std::string& path) { return *tw_.Find(path)->widget(); }
  // The character dies; the offer opens and its controls start in the next frame.
  void Die() {
    Run().PlayerDied();
    tw_.Step();
  }

  test_support::TestWorld tw_;
  std::shared_ptr<StandInRewardedVideo> video_;
};

TEST_F(DisplayScene, WatchedOrSkippedVideoRevivesTheRun) {
  for (VideoOutcome outcome : {VideoOutcome::Completed, VideoOutcome::Skipped}) {
    SCOPED_TRACE(outcome == VideoOutcome::Completed ? "completed" : "skipped");
    StartWithVideo(outcome);
    Die();
    ASSERT_TRUE(tw_.Active("Canvas/RevivePanel"));
    ASSERT_TRUE(Widget(kAdvYes).interactable);
    ASSERT_TRUE(tw_.Press(kAdvYes));
    // The offer is closed at once: neither its countdown nor another revival can end or
    // revive the run while the video plays.
    EXPECT_FALSE(Run().RevivalActive);
    EXPECT_FALSE(Run().CanRevive);
    EXPECT_FALSE(Widget(kAdvYes).interactable);
    tw_.StepSeconds(kVideoSeconds + 0.5);
    EXPECT_FALSE(video_->IsShowing());
    EXPECT_FALSE(Run().GameOver);
    EXPECT_TRUE(Run().Revived);
    EXPECT_TRUE(tw_.Active("Canvas/GamePanel"));
    EXPECT_FALSE(tw_.Active("Canvas/RevivePanel"));
    // Revived once: the next death ends the run without an offer.
    Run().PlayerDied();
    tw_.Step(2);
    EXPECT_TRUE(tw_.Active("Canvas/GameOverPanel"));
    TearDown();
  }
}

TEST_F(DisplayScene, FailedVideoReopensTheOfferAndTheControlComesBackWithTheNextVideo) {
  StartWithVideo(VideoOutcome::Failed);
  Die();
  ASSERT_TRUE(tw_.Press(kAdvYes));
  tw_.Step(2);
  EXPECT_TRUE(Run().GameOver);
  EXPECT_TRUE(Run().RevivalActive);
  EXPECT_TRUE(Run().CanRevive);
  EXPECT_TRUE(tw_.Active("Canvas/RevivePanel"));
  EXPECT_FALSE(Widget(kAdvYes).interactable);
  tw_.StepSeconds(0.6);
  EXPECT_TRUE(Widget(kAdvYes).interactable);
  // The offer still runs out on its own countdown.
  EXPECT_TRUE(tw_.StepUntil([&] { return tw_.Active("Canvas/GameOverPanel"); }, 8 * 60));
}

TEST_F(DisplayScene, VideoThatNeverLoadsLeavesTheControlUnusableAndTheOfferRunsOut) {
  StartWithVideo(VideoOutcome::NeverReady);
  Die();
  EXPECT_TRUE(tw_.Active(kAdvYes));
  EXPECT_FALSE(Widget(kAdvYes).interactable);
  EXPECT_FALSE(tw_.Press(kAdvYes));
  EXPECT_TRUE(Run().RevivalActive);
  EXPECT_TRUE(tw_.StepUntil([&] { return tw_.Active("Canvas/GameOverPanel"); }, 8 * 60));
  EXPECT_TRUE(Run().GameOver);
}

TEST_F(DisplayScene, RevivalBarStartsAtTheOffersTimeAndDrainsByGameTimePastZero) {
  StartWithVideo(VideoOutcome::NeverReady);
  Die();
  auto* bar = tw_.Find("Canvas/RevivePanel/Bar")->GetBehaviour<RevivalBar>();
  ASSERT_NE(bar, nullptr);
  EXPECT_NEAR(bar->CurrentValue(), 5.0f, 0.05f);
  tw_.StepSeconds(1);
  EXPECT_NEAR(bar->CurrentValue(), 4.0f, 0.05f);
  EXPECT_NEAR(Widget("Canvas/RevivePanel/Bar").value, 4.0f, 0.05f);
  // A paused game holds the bar.
  tw_->SetTimeScale(0);
  tw_.Step(30);
  EXPECT_NEAR(bar->CurrentValue(), 4.0f, 0.05f);
  tw_->SetTimeScale(1);
  bar->SetCurrentValue(0.5f);
  tw_.StepSeconds(1);
  EXPECT_NEAR(bar->CurrentValue(), -0.5f, 0.05f);
  EXPECT_EQ(Widget("Canvas/RevivePanel/Bar").value, 0.0f);
}

}  // namespace
