// The game display on a small scene of its own (tests/fixtures/display): the run controller
// and the display's panels, without character or level streamer, so each test decides when
// the character dies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/save_store.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "frontend/texts.h"
#include "gameplay/game_display.h"
#include "gameplay/revival.h"
#include "gameplay/run_controller.h"
#include "platform/rewarded_video.h"
#include "tests/gameplay/gameplay_fixture.h"
#include "tests/support/test_world.h"

namespace {

namespace fs = std::filesystem;
using core::Language;
using frontend::TextKey;
using frontend::Texts;
using gameplay::GameManager;
using gameplay::GameUIManager;
using gameplay::RevivalBar;
using platform::StandInRewardedVideo;
using platform::VideoOutcome;
using ::testing::HasSubstr;

// Built from the source folder, so the tests find their scene whatever the working directory is.
const std::string kFixtures = std::string(TF_SOURCE_DIR) + "/tests/fixtures/display";
const std::string kAdvYes = "Canvas/RevivePanel/AdvContainer/AdvYes";

// Tests that play a video to its end step this long plus half a second.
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
  // One test calls this itself between two rounds and the framework calls it again at the end, so
  // it has to stand being run twice.
  void TearDown() override {
    platform::SetRewardedVideo(nullptr);
    // The fixture folder has no settings file; forget what was read from it.
    engine::OverrideSettings(nlohmann::json::object());
  }

  // Needs a loaded scene. When a new run starts the old manager goes away, so fetch it anew
  // through this call instead of keeping the reference across a scene load.
  GameManager& Run() { return *GameManager::instance; }
  GameUIManager& Display() { return *GameUIManager::instance; }
  // The path has to name an object with a widget in the scene that is loaded now.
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
  // Skipping counts like watching to the end. A failed video is the outcome that does not revive,
  // as the next test shows.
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
    // Steps half a second past the video's length, so its end and the revival that follows have
    // both been handled.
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
    // Removes this round's video and settings before StartWithVideo installs those of the next
    // outcome.
    TearDown();
  }
}

// A failure gives the offer back in full, but the used video is gone. The control therefore stays
// unusable until another one has loaded, which takes 0.5 s; stepping 0.6 s covers it.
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
  // The control stays visible but can't be used, and Press reports that by returning false. The
  // offer itself remains open until its time is up.
  EXPECT_TRUE(tw_.Active(kAdvYes));
  EXPECT_FALSE(Widget(kAdvYes).interactable);
  EXPECT_FALSE(tw_.Press(kAdvYes));
  EXPECT_TRUE(Run().RevivalActive);
  // The step limit is only an upper bound: StepUntil returns as soon as the panel shows, and gives
  // false if it never does.
  EXPECT_TRUE(tw_.StepUntil([&] { return tw_.Active("Canvas/GameOverPanel"); }, 8 * 60));
  EXPECT_TRUE(Run().GameOver);
}

TEST_F(DisplayScene, RevivalBarStartsAtTheOffersTimeAndDrainsByGameTimePastZero) {
  StartWithVideo(VideoOutcome::NeverReady);
  Die();
  auto* bar = tw_.Find("Canvas/RevivePanel/Bar")->GetBehaviour<RevivalBar>();
  ASSERT_NE(bar, nullptr);
  // The tolerance allows for the frame that Die() has already stepped, in which the bar may have
  // lost a little of its 5 seconds.
  EXPECT_NEAR(bar->CurrentValue(), 5.0f, 0.05f);
  tw_.StepSeconds(1);
  EXPECT_NEAR(bar->CurrentValue(), 4.0f, 0.05f);
  EXPECT_NEAR(Widget("Canvas/RevivePanel/Bar").value, 4.0f, 0.05f);
  // A paused game holds the bar.
  tw_->SetTimeScale(0);
  // Frames still run at a time scale of 0, but game time stands still, so a bar that counted
  // frames would fail here.
  tw_.Step(30);
  EXPECT_NEAR(bar->CurrentValue(), 4.0f, 0.05f);
  tw_->SetTimeScale(1);
  bar->SetCurrentValue(0.5f);
  tw_.StepSeconds(1);
  // From 0.5, one second later, the count is -0.5: the behaviour keeps going below zero while the
  // widget is held at 0. Code that reads the time left must expect negative values.
  EXPECT_NEAR(bar->CurrentValue(), -0.5f, 0.05f);
  EXPECT_EQ(Widget("Canvas/RevivePanel/Bar").value, 0.0f);
}

// --- the display with the coordinator's records ------------------------------------------

class DisplayWithRecords : public DisplayScene {
 protected:
  // These scenes run from a folder without a settings file, so the settings are supplied here,
  // before Start loads anything.
  void SetUp() override {
    engine::OverrideSettings({{"TamperGuardKey", "display-test-key"}, {"TournamentGameIdMarker", "t"}});
  }
  // The error_code form of remove_all keeps a failed cleanup from throwing out of the teardown.
  void TearDown() override {
    DisplayScene::TearDown();
    engine::OverrideSettings(nlohmann::json::object());
    std::error_code ec;
    if (!assets_.empty()) fs::remove_all(assets_, ec);
  }
  // The display scene from a private assets folder, with a home scene or without one.
  void Start(bool withHome = false) {
    assets_ = test_support::MakeTempDir("tumblefern-display");
    fs::create_directories(assets_ / "scenes");
    fs::create_directories(assets_ / "templates");
    fs::copy_file(fs::path(kFixtures) / "scenes" / "Display.json", assets_ / "scenes" / "Display.json");
    if (withHome) std::ofstream(assets_ / "scenes" / "Home.json") << R"({"objects": [{"name": "HomeScreen"}]})";
    tw_.UseAssets(assets_);
    tw_.Load("Display");
    tw_.Step();
  }
  // Expected texts follow the language set in the records, so the tests need no translations
  // spelled out. The inputs are left at their defaults, which suits only keys that use no date or
  // record value.
  std::string Text(TextKey key) { return Texts::Get(key, records->data.Language, {}); }

  gameplay_tests::Records records;
  fs::path assets_;
};

TEST_F(DisplayWithRecords, ScoreTextFollowsTheRunAndIgnoresANegativeScore) {
  Start();
  Display().UpdateScoreText(42);
  EXPECT_EQ(tw_.Text("Canvas/GamePanel/Score"), "000042");
  Display().UpdateScoreText(-5);
  // A negative score leaves the last text standing instead of clearing it.
  EXPECT_EQ(tw_.Text("Canvas/GamePanel/Score"), "000042");
  Run().Scored();
  // The run's own score was still 0: the 42 above only changed the text on screen, so the first
  // point shows 1 and not 43.
  EXPECT_EQ(tw_.Text("Canvas/GamePanel/Score"), "000001");
}

TEST_F(DisplayWithRecords, RevivalOfferShowsPriceGroupsAndTheVideoPart) {
  struct Case {
    const char* name;
    bool canRevive;
    int rate, leaves;
    bool tutorial;
    Language language;
  };
  // At a rate of 0 the price reads as the word for free, not as a digit. In the "too few" case the
  // missing amount is 7 - 3 = 4.
  const Case cases[] = {
      {"free, enough", true, 0, 12, false, Language::English},
      {"free, in Spanish", true, 0, 0, false, Language::Español},
      {"too few", false, 7, 3, false, Language::English},
      {"tutorial", true, 1, 5, true, Language::English},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Language and tutorial flag are set before Start, so the freshly loaded display sees them
    // from its first frame.
    records->data.Language = c.language;
    records->cache.IsTutorial = c.tutorial;
    Start();
    Display().ShowRevival(c.canRevive, c.rate, c.leaves);
    std::string price = c.rate == 0 ? Text(TextKey::Free) : std::to_string(c.rate);
    // Both groups carry the price although only one of them is shown, so switching between them
    // needs no further update.
    EXPECT_EQ(tw_.Text("Canvas/RevivePanel/CanRevive/Price"), price);
    EXPECT_EQ(tw_.Text("Canvas/RevivePanel/CantRevive/Price"), price);
    // A price out of reach says how many leaves are missing.
    EXPECT_EQ(tw_.Text("Canvas/RevivePanel/CantRevive/Missing"),
              c.canRevive ? "" : frontend::Format(Text(TextKey::LeavesMissing), c.rate - c.leaves));
    EXPECT_EQ(tw_.Text("Canvas/RevivePanel/Leafes"), std::to_string(c.leaves));
    EXPECT_TRUE(tw_.Active("Canvas/RevivePanel"));
    EXPECT_FALSE(tw_.Active("Canvas/GamePanel"));
    EXPECT_EQ(tw_.Active("Canvas/RevivePanel/CanRevive"), c.canRevive);
    EXPECT_EQ(tw_.Active("Canvas/RevivePanel/CantRevive"), !c.canRevive);
    // The bar and the video control stay as usual at a price of 0; only the tutorial run
    // hides the video.
    EXPECT_TRUE(tw_.Active("Canvas/RevivePanel/Bar"));
    EXPECT_EQ(tw_.Active(kAdvYes), !c.tutorial);
    EXPECT_EQ(tw_.Active("Canvas/RevivePanel/AdvContainer/AdvText"), !c.tutorial);
  }
  EXPECT_EQ(Text(TextKey::Free), "Free");
  records->data.Language = Language::Español;
  EXPECT_NE(Text(TextKey::Free), "Free") << "the Spanish case above checked a word of its own";
}

TEST_F(DisplayWithRecords, ATutorialDeathOffersARevivalForOneLeafWithoutTheVideo) {
  records->cache.IsTutorial = true;
  // With none in the records, the 2 leaves on display can only be the ones picked up in this run.
  // Paying the price of 1 leaves 2 - 1 = 1 in the run.
  records->data.Leafs = 0;
  Start();
  Run().Leafes = 2;
  Run().PlayerDied();
  EXPECT_EQ(tw_.Text("Canvas/RevivePanel/CanRevive/Price"), "1");
  EXPECT_EQ(tw_.Text("Canvas/RevivePanel/Leafes"), "2");
  EXPECT_TRUE(tw_.Active("Canvas/RevivePanel/CanRevive"));
  EXPECT_FALSE(tw_.Active("Canvas/RevivePanel/AdvContainer"));
  EXPECT_TRUE(tw_.Press("Canvas/RevivePanel/CanRevive/Pay"));
  EXPECT_FALSE(Run().GameOver);
  EXPECT_EQ(Run().Leafes, 1);
}

TEST_F(DisplayWithRecords, ResultsPanel) {
  struct Case {
    const char* name;
    int highscore, tournamentBest;
    std::string username;
    bool tournament, online;
    int score;
    std::string best, nameLine;
  };
  // The best shown is the larger of the score and the best that applies to the kind of run. In a
  // tournament, 320 against 400 shows 400 and the 709 plays no part; in a normal run, 320 against
  // 500 shows 500 although the tournament best is 900.
  const Case cases[] = {
      // A tournament's runs never count for the all-time best: its results show its own.
      {"tournament: its own best, not the all-time one", 709, 400, "fern", true, false, 320, "400", "@fern"},
      {"tournament run above the all-time best", 500, 0, "fern", true, true, 800, "800", "@fern"},
      {"best stands, named", 500, 900, "fern", false, true, 320, "500", "@fern"},
      {"new best, no name, online", 500, 0, "", false, true, 900, "900", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records->data.Highscore = c.highscore;
    records->tournament.Highscore = c.tournamentBest;
    records->data.Username = c.username;
    records->IsTournament = c.tournament;
    records->IsOnline = c.online;
    Start();
    // Called directly with score, hearts and leaves, so no run has to end first. Hearts and leaves
    // get different numbers so that a swap would be noticed.
    Display().ShowGameOver(c.score, 12, 4);
    EXPECT_TRUE(tw_.Active("Canvas/GameOverPanel"));
    EXPECT_FALSE(tw_.Active("Canvas/GamePanel"));
    EXPECT_EQ(tw_.Text("Canvas/GameOverPanel/Score"), std::to_string(c.score));
    EXPECT_EQ(tw_.Text("Canvas/GameOverPanel/Best"), c.best);
    EXPECT_EQ(tw_.Text("Canvas/GameOverPanel/Hearts"), "12");
    EXPECT_EQ(tw_.Text("Canvas/GameOverPanel/Leafes"), "4");
    EXPECT_EQ(tw_.Text("Canvas/GameOverPanel/Username"), c.nameLine);
    // When this control is hidden, Home moves to x = (1280 - 300) / 2 = 490, which leaves the same
    // 490 on its right.
    EXPECT_EQ(tw_.Active("Canvas/GameOverPanel/PlayAgain"), !c.tournament);
    // Alone on its row the home control sits in the middle of the panel, else where the scene put it.
    EXPECT_EQ(Widget("Canvas/GameOverPanel/Home").rect.x, c.tournament ? (1280 - 300) / 2 : 640);
    EXPECT_FALSE(records->IsTournament) << "a tournament game ends with its results";
    EXPECT_EQ(tw_.Active("Canvas/GameOverPanel/SharePanel"), c.online);
  }
}

TEST_F(DisplayWithRecords, ARunThatBeatsTheBestItsResultsShowIsMarked) {
  struct Case {
    const char* name;
    bool tournament;
    int highscore, weekly, tournamentBest, points;
    bool marked;
  };
  // The mark needs a score strictly above the best that applies. 7 against 7 is not marked, and 7
  // against an all-time 9 is not either, although it beats the weekly 2. In a tournament 7 beats 3
  // and is marked despite the all-time 50, while 7 against 9 is not marked despite the all-time 2.
  const Case cases[] = {
      {"above the all-time best", false, 5, 5, 0, 7, true},
      {"a weekly best only", false, 9, 2, 0, 7, false},
      {"equal to the best", false, 7, 0, 0, 7, false},
      {"a tournament best below the all-time one", true, 50, 50, 3, 7, true},
      {"above the all-time best in a tournament that has a better run", true, 2, 2, 9, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records->data.Highscore = c.highscore;
    records->data.WeeklyHighscore = c.weekly;
    records->tournament.Highscore = c.tournamentBest;
    records->IsTournament = c.tournament;
    Start();
    for (int i = 0; i < c.points; ++i) Run().Scored();
    // Without a revival the death goes on to the results within a few frames, instead of after the
    // offer's countdown.
    Run().CanRevive = false;
    Run().PlayerDied();
    ASSERT_TRUE(tw_.StepUntil([&] { return tw_.Active("Canvas/GameOverPanel"); }, 10));
    EXPECT_EQ(tw_.Active("Canvas/GameOverPanel/NewBest"), c.marked);
    // Worked out from the figures of the case and not from the records, which the end of the run
    // may have raised by now.
    EXPECT_EQ(tw_.Text("Canvas/GameOverPanel/Best"),
              std::to_string(std::max(c.points, c.tournament ? c.tournamentBest : c.highscore)));
  }
}

TEST_F(DisplayWithRecords, PowerUpRingDrainsByTheRateTable) {
  struct Case {
    int seconds;
    std::vector<float> fills;  // after each second
  };
  // Each duration has its own loss per second: 0.2 for 5 s, 0.334 for 3 s and 0.112 for 9 s. Over
  // 3 s that adds up to 1.002, a little more than the full ring, so the fill has to stop at 0
  // instead of going negative. The extra entry at the end of a row checks that it stays there.
  const Case cases[] = {
      {5, {0.8f, 0.6f, 0.4f, 0.2f, 0.0f, 0.0f}},
      {3, {0.666f, 0.332f, 0.0f, 0.0f}},  // 0.334 a second: the last step empties the ring
      {9, {0.888f, 0.776f}},
      {16, {0.0f, 0.0f}},  // no rate for 16 s: the whole ring goes at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    Start();
    Run().PowerUpInit(core::PowerUpName::Magnet, c.seconds);
    EXPECT_TRUE(tw_.Active("Canvas/GamePanel/PowerUp"));
    EXPECT_EQ(Widget("Canvas/GamePanel/PowerUp/Icon").picture, "icons/magnet");
    EXPECT_EQ(Widget("Canvas/GamePanel/PowerUp/Ring").fillAmount, 1.0f);
    for (float fill : c.fills) {
      tw_.StepSeconds(1);
      // The tolerance is finer than the gap between 0.666 and two thirds, so draining by an exact
      // third would fail.
      EXPECT_NEAR(Widget("Canvas/GamePanel/PowerUp/Ring").fillAmount, fill, 1e-4);
    }
  }
}

// Traced for 5 seconds at 0.2 each: 0.8 after the first second, unchanged through the pause, then
// half of the second step passes before StopTimer is set. That step still completes to 0.6, and
// nothing more is taken afterwards.
TEST_F(DisplayWithRecords, PowerUpRingStopsOnStopTimerAndAPauseHoldsIt) {
  Start();
  Run().PowerUpInit(core::PowerUpName::Shield, 5);
  // The reference stays valid because the scene isn't loaded again within this test.
  engine::Widget& ring = Widget("Canvas/GamePanel/PowerUp/Ring");
  tw_.StepSeconds(1);
  EXPECT_NEAR(ring.fillAmount, 0.8f, 1e-4);
  Run().Pause();
  tw_.Step(120);
  EXPECT_NEAR(ring.fillAmount, 0.8f, 1e-4);
  Run().Resume();
  tw_.StepSeconds(0.5);
  // A Shield absorbs an enemy: the step under way is the last one.
  Run().StopTimer = true;
  tw_.StepSeconds(0.5);
  EXPECT_NEAR(ring.fillAmount, 0.6f, 1e-4);
  tw_.StepSeconds(3);
  EXPECT_NEAR(ring.fillAmount, 0.6f, 1e-4);
}

TEST_F(DisplayWithRecords, InvalidRunShowsItsLineThenGoesOnByItself) {
  records->data.Language = Language::Italiano;
  // A count other than 0 lets the test tell "left alone" from "reset".
  records->data.GamesPlayed = 3;
  Start();
  // A fall: no offer, the run ends invalid.
  Run().CanRevive = false;
  // Set by hand, since this scene has no character that could fall.
  Run().InvalidGame = true;
  Run().PlayerDied();
  tw_.Step(2);
  EXPECT_TRUE(tw_.Active("Canvas/InvalidRunPanel"));
  EXPECT_EQ(tw_.Text("Canvas/InvalidRunPanel/Message"), Text(TextKey::RunNotCounted));
  EXPECT_EQ(tw_.Text("Canvas/InvalidRunPanel/Reason"), Text(TextKey::RunNotCountedFell)) << "the line says why";
  EXPECT_FALSE(tw_.Active("Canvas/GameOverPanel"));
  EXPECT_FALSE(tw_.Active("Canvas/GamePanel"));
  EXPECT_EQ(records->data.GamesPlayed, 3) << "nothing applied";

  // Home is asked for but cannot load: logged, and the panel stays.
  EXPECT_TRUE(tw_.Press("Canvas/InvalidRunPanel/Home"));
  tw_.Step();
  EXPECT_EQ(tw_->activeScene(), "Display");
  EXPECT_TRUE(tw_.Active("Canvas/InvalidRunPanel"));
  // The failed load is visible only in the log, because the panel and the scene stay exactly as
  // they were.
  EXPECT_THAT(core::SaveSystem::LoadLogs(), HasSubstr("ERROR: the home screen could not be opened"));

  // Without an answer it goes on by itself: home is missing, so a new run.
  engine::Ref<GameManager> first = GameManager::instance;
  // The Ref turns false once the object it points to is gone, so this waits for the old run to be
  // taken down. From then on Run() returns the manager of the new one.
  ASSERT_TRUE(tw_.StepUntil([&] { return !first; }, 3 * 60));
  tw_.Step();
  EXPECT_FALSE(Run().GameOver);
  EXPECT_FALSE(tw_.Active("Canvas/InvalidRunPanel"));
}

// The counterpart of the test above: with a home scene to load, the same wait ends there and no
// new run starts.
TEST_F(DisplayWithRecords, InvalidRunGoesHomeWhenThereIsOne) {
  Start(/*withHome=*/true);
  Run().CanRevive = false;
  Run().InvalidGame = true;
  Run().PlayerDied();
  tw_.Step(2);
  ASSERT_TRUE(tw_.Active("Canvas/InvalidRunPanel"));
  ASSERT_TRUE(tw_.StepUntil([&] { return tw_->activeScene() == "Home"; }, 3 * 60));
  EXPECT_GE(tw_->time(), 2.0) << "not before InvalidRunWait";
}

TEST_F(DisplayWithRecords, FallenTournamentRunEndsTheTournamentRunWithoutAReplay) {
  Start();
  records->IsTournament = true;
  Run().CanRevive = false;
  Run().InvalidGame = true;
  Run().PlayerDied();
  tw_.Step(2);
  ASSERT_TRUE(tw_.Active("Canvas/InvalidRunPanel"));
  // The flag is cleared while the panel is still showing, before anything leads on to another run.
  EXPECT_FALSE(records->IsTournament) << "the next run is a normal one";
  // Home cannot load here: the panel stays rather than replaying the run uncounted.
  engine::Ref<GameManager> first = GameManager::instance;
  // Longer than the wait after which a normal invalid run goes on by itself. The Ref below still
  // being valid shows that the same run is there and was not restarted.
  tw_.StepSeconds(5);
  EXPECT_TRUE(first);
  EXPECT_TRUE(Run().GameOver);
  EXPECT_TRUE(tw_.Active("Canvas/InvalidRunPanel"));
}

// The pause may not be lifted before the load has succeeded. If the time scale went back to 1
// first, the run would carry on behind the panel after the failed load.
TEST_F(DisplayWithRecords, HomeFromThePausePanelStaysPausedWhileHomeCannotLoad) {
  Start();
  Run().Pause();
  ASSERT_TRUE(tw_.Press("Canvas/PausePanel/Home"));
  tw_.Step(5);
  EXPECT_EQ(tw_->activeScene(), "Display");
  EXPECT_TRUE(Run().IsPause);
  EXPECT_EQ(tw_->timeScale(), 0.0f);
  EXPECT_TRUE(tw_.Active("Canvas/PausePanel"));
  EXPECT_THAT(core::SaveSystem::LoadLogs(), HasSubstr("Home"));
}

}  // namespace
