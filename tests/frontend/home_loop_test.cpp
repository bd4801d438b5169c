// The whole loop on the game's own assets, headless: home, play, a run, its results, and back
// home or straight into another run, many times over; and a new player's first sessions end
// to end, from the tutorial to an upgraded power-up in a later run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/calendar.h"
#include "frontend/home.h"
#include "frontend/texts.h"
#include "gameplay/run_controller.h"
#include "meta/challenges.h"
#include "tests/frontend/home_fixture.h"

namespace {

namespace fs = std::filesystem;
using gameplay::GameManager;
using home_tests::HomeFixture;
using home_tests::kHome;

constexpr int kRunFrames = 240 * 60;

enum class RunEnd { Results, NotCounted };

// Plays the run under way like a casual player: a tap every `tapEvery` frames (0: never),
// no thanks to the revival offer. Returns once the results or the invalid run's panel show.
RunEnd PlayRun(test_support::TestWorld& tw, int tapEvery) {
  for (int frame = 0; frame < kRunFrames; ++frame) {
    GameManager* run = GameManager::instance.get();
    if (run && run->GameOver && !run->RevivalActive) {
      if (tw.Active("Canvas/GameOverPanel")) return RunEnd::Results;
      if (tw.Active("Canvas/InvalidRunPanel")) return RunEnd::NotCounted;
    }
    if (run && run->RevivalActive && tw.Active("Canvas/RevivePanel")) tw.Press("Canvas/RevivePanel/NoThanks");
    if (tapEvery > 0 && frame % tapEvery == 0 && run && !run->GameOver) tw.Tap();
    tw.Step();
  }
  ADD_FAILURE() << "the run did not end within " << kRunFrames / 60 << " s";
  return RunEnd::NotCounted;
}

bool ReachHome(test_support::TestWorld& tw) {
  bool home = tw.StepUntil([&] { return tw->activeScene() == "Home"; }, 8 * 60);
  tw.Step();  // the scene's Start
  return home;
}

bool ReachGame(test_support::TestWorld& tw) {
  bool game = tw.StepUntil([&] { return tw->activeScene() == "Game" && GameManager::instance; }, 60);
  tw.Step();
  return game;
}

// Every number the home panel shows agrees with the records.
void ExpectHomeShowsTheRecords(test_support::TestWorld& tw) {
  const core::GeneralManager& gm = *core::GeneralManager::instance;
  EXPECT_TRUE(tw.Active(kHome));
  EXPECT_EQ(tw.Text(kHome + "/Scores/BestHome"), std::to_string(gm.data.Highscore));
  EXPECT_EQ(tw.Text(kHome + "/Week/WeekBestHome"), std::to_string(gm.data.WeeklyHighscore));
  EXPECT_EQ(tw.Text("Canvas/Charts/MyWeek/WeekScore"), std::to_string(gm.data.WeeklyHighscore));
  EXPECT_EQ(tw.Text(kHome + "/HeartsBox/HeartsHome"), std::to_string(gm.data.Hearts));
  EXPECT_EQ(tw.Text(kHome + "/LeafesBox/LeafesHome"), std::to_string(gm.data.Leafs));
  EXPECT_EQ(tw.Text(kHome + "/Week/WeekNo"), "Week " + std::to_string(gm.data.WeekNo));
  EXPECT_EQ(tw.Text(kHome + "/Week/DaysLeft"), frontend::Texts::DaysLeft());
  const core::ChallengeWrapper* slots[] = {&*gm.cache.Challenge1, &gm.cache.Challenge2, &gm.cache.Challenge3};
  for (int i = 0; i < 3; ++i) {
    const std::string box = kHome + "/Challenges/ChallengeSlot" + std::to_string(i + 1);
    const core::ChallengeWrapper& c = *slots[i];
    EXPECT_EQ(tw.Text(box + "/Desc"), meta::Helper::GetTextFromChallenge(c));
    if (!c.Completed) {
      EXPECT_EQ(tw.Text(box + "/Progress"), std::to_string(c.CurrentProgress) + "/" + std::to_string(c.ProgressTarget));
    }
    EXPECT_EQ(tw.Active(box + "/DoneImage"), c.Completed && !c.Picked);
  }
}

class HomeLoop : public HomeFixture {};

TEST_F(HomeLoop, HomePlayRunResultsAndBackManyTimesWithFreshNumbersEachTime) {
  StartHome(ReturningPlayer());
  ExpectHomeShowsTheRecords(tw_);
  int results = 0, notCounted = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (tw_->activeScene() == "Home") {
      ASSERT_TRUE(tw_.Press(kHome + "/PlayButton"));
      ASSERT_TRUE(ReachGame(tw_));
    }
    int gamesBefore = Coordinator().data.GamesPlayed;
    if (round == 3) {
      // The pause panel's home control leaves the run without results.
      tw_.StepSeconds(1);
      GameManager::instance->Pause();
      ASSERT_TRUE(tw_.Press("Canvas/PausePanel/QuitButton"));
      ASSERT_TRUE(ReachHome(tw_));
      EXPECT_EQ(Coordinator().data.GamesPlayed, gamesBefore);
      EXPECT_EQ(tw_->timeScale(), 1.0f);
      ExpectHomeShowsTheRecords(tw_);
      continue;
    }
    RunEnd end = PlayRun(tw_, round % 2 == 0 ? 0 : 37);
    if (end == RunEnd::Results) {
      ++results;
      EXPECT_EQ(Coordinator().data.GamesPlayed, gamesBefore + 1);
      tw_.Step();  // the challenges' game-over routine
      if (round % 3 == 1) {
        ASSERT_TRUE(tw_.Press("Canvas/GameOverPanel/PlayAgainBtn"));
        ASSERT_TRUE(ReachGame(tw_));
        continue;
      }
      ASSERT_TRUE(tw_.Press("Canvas/GameOverPanel/HomeButton"));
    } else {
      ++notCounted;
      EXPECT_EQ(Coordinator().data.GamesPlayed, gamesBefore);
      // Its way out: the home control, or, left alone, home by itself.
      if (round % 2 == 0) {
        ASSERT_TRUE(tw_.Press("Canvas/InvalidRunPanel/HomeButton"));
      }
    }
    ASSERT_TRUE(ReachHome(tw_));
    ExpectHomeShowsTheRecords(tw_);
    EXPECT_EQ(SavedData(), Coordinator().data);
  }
  EXPECT_GT(results, 0);
  RecordProperty("results", results);
  RecordProperty("notCounted", notCounted);
}

TEST_F(HomeLoop, StoredLevelsOutsideTheirRangePlayAtTheNearestLevelAndTheShopStaysSound) {
  core::GeneralData player = ReturningPlayer();
  player.StarLevel = 9;
  player.MagnetLevel = -2;
  player.ShieldLevel = 0;
  player.MultiplierLevel = 7;
  player.Hearts = -40;  // a damaged balance
  StartHome(player);
  EXPECT_EQ(tw_.Text(kHome + "/HeartsBox/HeartsHome"), "-40");
  ASSERT_TRUE(tw_.Press(kHome + "/ShopButton"));
  ASSERT_TRUE(tw_.Press("Canvas/Shop/Upgrades/MagnetRow/Buy"));
  EXPECT_EQ(Coordinator().data.MagnetLevel, -2) << "not even a free level on a negative balance";
  ASSERT_TRUE(tw_.Press("Canvas/Shop/CloseButton"));
  ASSERT_TRUE(tw_.Press(kHome + "/PlayButton"));
  ASSERT_TRUE(ReachGame(tw_));
  GameManager& run = *GameManager::instance;
  EXPECT_EQ(run.StarTime, 8);         // level 6
  EXPECT_EQ(run.MagnetTime, 3);       // level 1
  EXPECT_EQ(run.ShieldTime, 3);       // level 1
  EXPECT_EQ(run.MultiplierTime, 13);  // level 6
  PlayRun(tw_, 0);
  EXPECT_EQ(Coordinator().data.StarLevel, 9) << "the stored levels stay as they are";
}

// --- a new player, end to end ---------------------------------------------------------------

class NewPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::OverrideSettings(nlohmann::json::object());
    core::Services::Reset();
  }
  void TearDown() override {
    core::Services::Reset();
    core::SetSaveAllDataHook({});
    std::error_code ec;
    if (!saved_.empty()) fs::remove_all(saved_, ec);
  }
  fs::path saved_;
};

TEST_F(NewPlayer, TutorialThenHomeAClaimAnUpgradeAndARunWithTheLongerShield) {
  // The first session: the tutorial run, in a fresh folder.
  {
    test_support::TestWorld tw(3);
    tw.Load("Start");
    ASSERT_TRUE(tw.StepUntil([&] { return tw->activeScene() == "Game"; }, 600));
    ASSERT_TRUE(core::GeneralManager::instance->cache.IsTutorial);
    // The jump and double jump the tutorial asks for, then taps now and then.
    tw.StepSeconds(3);
    tw.Tap();
    tw.StepSeconds(0.35);
    tw.Tap();
    ASSERT_EQ(PlayRun(tw, 90), RunEnd::Results);
    tw.Step();
    saved_ = test_support::MakeTempDir("tumblefern-new-player");
    fs::copy(tw.dataDir(), saved_, fs::copy_options::recursive);
  }

  // The next start lands on the home screen.
  test_support::TestWorld tw_(4);
  engine::Paths::Override(saved_);
  tw_.Load("Start");
  ASSERT_TRUE(ReachHome(tw_));
  core::GeneralManager& gm = *core::GeneralManager::instance;
  auto SavedData = [] { return *core::SaveSystem::Load<core::GeneralData>(core::CollectionNames::GeneralData); };
  EXPECT_EQ(gm.data.GamesPlayed, 1);
  EXPECT_FALSE(tw_.Active("Canvas/Simple"));
  ExpectHomeShowsTheRecords(tw_);

  // Runs until a challenge is done (the score kind needs three runs of 100 points).
  auto done = [&]() -> int {
    const core::ChallengeWrapper* slots[] = {&*gm.cache.Challenge1, &gm.cache.Challenge2, &gm.cache.Challenge3};
    for (int i = 0; i < 3; ++i)
      if (slots[i]->Completed && !slots[i]->Picked) return i + 1;
    return 0;
  };
  for (int run = 0; run < 12 && done() == 0; ++run) {
    ASSERT_TRUE(tw_.Press(kHome + "/PlayButton"));
    ASSERT_TRUE(ReachGame(tw_));
    if (PlayRun(tw_, 37) == RunEnd::Results) {
      tw_.Step();
      ASSERT_TRUE(tw_.Press("Canvas/GameOverPanel/HomeButton"));
    }
    ASSERT_TRUE(ReachHome(tw_));
  }
  int slot = done();
  ASSERT_NE(slot, 0) << "no challenge done after twelve runs";
  ExpectHomeShowsTheRecords(tw_);

  // The claim.
  int hearts = gm.data.Hearts;
  const std::string box = kHome + "/Challenges/ChallengeSlot" + std::to_string(slot);
  int prize = slot == 1   ? gm.cache.Challenge1->Prize
              : slot == 2 ? gm.cache.Challenge2.Prize
                          : gm.cache.Challenge3.Prize;
  ASSERT_TRUE(tw_.Press(box + "/DoneImage/Claim"));
  tw_.StepSeconds(1.1);
  EXPECT_EQ(gm.data.Hearts, hearts + prize);
  EXPECT_TRUE(tw_.Active(box + "/Picked"));
  ExpectHomeShowsTheRecords(tw_);

  // An upgrade. The hearts for it stand for many more runs than a test should play.
  gm.AddHearts(1300);
  int before = gm.data.Hearts;
  ASSERT_TRUE(tw_.Press(kHome + "/ShopButton"));
  ASSERT_TRUE(tw_.Press("Canvas/Shop/Upgrades/ShieldRow/Buy"));
  EXPECT_EQ(gm.data.ShieldLevel, 2);
  EXPECT_EQ(gm.data.Hearts, before - 1300);
  EXPECT_EQ(SavedData().ShieldLevel, 2);
  ASSERT_TRUE(tw_.Press("Canvas/Shop/CloseButton"));

  // A run with the shield's level-2 lifetime, and its numbers at home.
  ASSERT_TRUE(tw_.Press(kHome + "/PlayButton"));
  ASSERT_TRUE(ReachGame(tw_));
  EXPECT_EQ(GameManager::instance->ShieldTime, 5);
  EXPECT_EQ(GameManager::instance->StarTime, 2);
  if (PlayRun(tw_, 37) == RunEnd::Results) {
    tw_.Step();
    ASSERT_TRUE(tw_.Press("Canvas/GameOverPanel/HomeButton"));
  }
  ASSERT_TRUE(ReachHome(tw_));
  ExpectHomeShowsTheRecords(tw_);
  EXPECT_EQ(SavedData(), gm.data);
}

}  // namespace
