// The home screen on the game's own assets: what a returning player sees, which panel opens
// on which control, the refresh pass, the day check and the background load of the game.
#include "frontend/home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/calendar.h"
#include "engine/scene.h"
#include "frontend/texts.h"
#include "meta/challenges.h"
#include "tests/frontend/home_fixture.h"

namespace {

namespace fs = std::filesystem;
using home_tests::HomeFixture;
using home_tests::kBox1;
using home_tests::kHome;
using home_tests::kSettings;
using ::testing::HasSubstr;

// An own name over the shared fixture: GoogleTest takes the class name as the suite name, so these
// tests report as HomeScreen while the setup stays in HomeFixture.
class HomeScreen : public HomeFixture {};

// The panels tests compare against when they demand that one is shown alone. A top-level panel
// left out of this list would go unchecked, and since the popup is in it, a case that expects
// another panel also demands a closed popup.
const std::vector<std::string> kTopLevel = {"Canvas/Simple", "Canvas/Home",        "Canvas/Settings", "Canvas/Charts",
                                            "Canvas/Shop",   "Canvas/Tournaments", "Canvas/Popup"};

// Each counter gets a different value, so a label wired to the wrong field fails. The records must
// be filled in before StartHome, which seals the counters and saves them for the game to load.
TEST_F(HomeScreen, AReturningPlayerLandsOnHomeWithTheNumbersOfTheRecords) {
  core::GeneralData player = ReturningPlayer();
  player.Username = "fern";
  player.Highscore = 512;
  player.WeeklyHighscore = 230;
  player.Hearts = 1234;
  player.Leafs = 56;
  StartHome(player);

  EXPECT_TRUE(tw_.Active(kHome));
  EXPECT_FALSE(tw_.Active("Canvas/Simple"));
  EXPECT_EQ(tw_.Text(kHome + "/Scores/BestHome"), "512");
  EXPECT_EQ(tw_.Text(kHome + "/Week/WeekBestHome"), "230");
  EXPECT_EQ(tw_.Text(kHome + "/HeartsBox/HeartsHome"), "1234");
  EXPECT_EQ(tw_.Text(kHome + "/LeafesBox/LeafesHome"), "56");
  EXPECT_EQ(tw_.Text(kHome + "/Player/UsernameHome"), "") << "not signed in";
  // The week texts come with the first refresh pass, in the scene's first frame.
  EXPECT_EQ(tw_.Text(kHome + "/Week/WeekNo"), "Week " + std::to_string(core::GetCurrentWeek()));
  EXPECT_EQ(tw_.Text(kHome + "/Week/DaysLeft"), frontend::Texts::DaysLeft());
  // The same WeeklyHighscore is shown twice, on the home panel and on the charts, so both labels
  // must read 230.
  EXPECT_EQ(tw_.Text("Canvas/Charts/MyWeek/WeekScore"), "230");
  // A new cache's challenges.
  EXPECT_EQ(tw_.Text(kBox1 + "/Desc"), "Score 100 points");
  // Progress is written as current/target: none of the three runs of 100 points that this
  // challenge needs has been played.
  EXPECT_EQ(tw_.Text(kBox1 + "/Progress"), "0/3");
  EXPECT_EQ(tw_.Text(home_tests::kBox2 + "/Desc"), "Use a power up");
  EXPECT_EQ(tw_.Text(home_tests::kBox3 + "/Progress"), "0/200");
  EXPECT_FALSE(tw_.Active(kBox1 + "/DoneImage"));
  // The chooser marks the player's language; the popup layer is closed.
  EXPECT_TRUE(tw_.Find(kSettings + "/Languages/English/EnglishSelected")->activeSelf());
  // The settings panel is closed while Home shows, so the marker's own flag is read here instead
  // of asking whether it is on screen.
  EXPECT_FALSE(tw_.Find(kSettings + "/Languages/Arabic/ArabicSelected")->activeSelf());
  EXPECT_FALSE(tw_.Active("Canvas/Popup"));
}

TEST_F(HomeScreen, TheLanguageChooserConfirmsThroughTheHomePopupLayer) {
  StartHome(ReturningPlayer());
  ASSERT_TRUE(tw_.Press(kHome + "/SettingsButton"));
  ASSERT_TRUE(tw_.Press(kSettings + "/SettingsHome/LanguageButton"));
  ASSERT_TRUE(tw_.Press(kSettings + "/Languages/Arabic"));
  EXPECT_TRUE(tw_.Active("Canvas/Popup/LanguageConfirmation"));
  ASSERT_TRUE(tw_.Press("Canvas/Popup/LanguageConfirmation/Yes"));
  EXPECT_FALSE(tw_.Active("Canvas/Popup"));
  tw_.Step(2);  // the scene is loaded again, in the new language
  EXPECT_EQ(Coordinator().data.Language, core::Language::Arabic);
  // Read back from the saved file, so the choice must have been written as well as changed in the
  // coordinator's memory.
  EXPECT_EQ(SavedData().Language, core::Language::Arabic);
  EXPECT_TRUE(tw_.Find(kSettings + "/Languages/Arabic/ArabicSelected")->activeSelf());
  EXPECT_EQ(tw_.Text(kHome + "/Challenges/Title"), frontend::Texts::DailyChallenges());
  // The check above compares the label with the same function that supplies it, and would also
  // hold if both were still English. This one proves that the language really changed.
  EXPECT_NE(frontend::Texts::DailyChallenges(), "Daily challenges");
}

TEST_F(HomeScreen, SignedInPlayersSeeTheirNameWithAnAt) {
  core::GeneralData player = ReturningPlayer();
  player.Username = "fern";
  StartHome(player);
  // The flag is set after the home panel was first drawn, so ShowHome has to run again before the
  // label is read. The @ belongs to the display; the record holds plain "fern".
  Coordinator().IsSigned = true;
  Ui().ShowHome();
  EXPECT_EQ(tw_.Text(kHome + "/Player/UsernameHome"), "@fern");
}

TEST_F(HomeScreen, EachTopLevelControlShowsItsPanelAloneAndClosesThePopup) {
  StartHome(ReturningPlayer());
  struct Case {
    std::string control;  // pressed on the home panel, or "" to call the operation
    // Null when the case presses a control. Home and Simple have no button on the home panel, so
    // those two cases call the operation directly.
    void (frontend::HomeUIManager::*show)();
    std::string panel;
  };
  const std::vector<Case> cases = {
      {kHome + "/SettingsButton", nullptr, "Canvas/Settings"},
      {kHome + "/ChartsButton", nullptr, "Canvas/Charts"},
      {kHome + "/ShopButton", nullptr, "Canvas/Shop"},
      {kHome + "/TournamentsButton", nullptr, "Canvas/Tournaments"},
      {"", &frontend::HomeUIManager::ShowHome, "Canvas/Home"},
      {"", &frontend::HomeUIManager::ShowSimple, "Canvas/Simple"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel);
    // Each round starts from Home, because Press fails on a control that is not shown. The popup
    // is opened on purpose, so that its closing is a real change and not just the state it was
    // already in.
    Ui().ShowHome();
    Ui().ShowPopup();
    ASSERT_TRUE(tw_.Active("Canvas/Popup"));
    if (c.show) {
      (Ui().*c.show)();
    } else {
      ASSERT_TRUE(tw_.Press(c.control));
    }
    // Walks all seven panels: the expected one must be active and the six others not. No case
    // names the popup, so it must be closed in each round.
    for (const std::string& panel : kTopLevel) EXPECT_EQ(tw_.Active(panel), panel == c.panel) << panel;
  }
  // Every panel has its way back home.
  Ui().ShowHome();
  for (const char* panel : {"Settings", "Charts", "Shop", "Tournaments"}) {
    SCOPED_TRACE(panel);
    ASSERT_TRUE(tw_.Press(kHome + "/" + panel + "Button"));
    // Settings keeps its close control inside its top panel, giving
    // Canvas/Settings/TopPanel/CloseButton, while the others have it directly below, as in
    // Canvas/Shop/CloseButton. The std::string makes the comparison one of text and not of
    // pointers.
    const std::string close = std::string("Canvas/") + panel + (panel == std::string("Settings") ? "/TopPanel" : "");
    ASSERT_TRUE(tw_.Press(close + "/CloseButton"));
    EXPECT_TRUE(tw_.Active(kHome));
  }
}

TEST_F(HomeScreen, SettingsPagesOpenFromTheMenuAndTheBackControlReturnsToIt) {
  StartHome(ReturningPlayer());
  struct Case {
    // The control is a child of SettingsHome, the page a child of Settings, and the header is the
    // title expected in the top panel while that page is open.
    std::string control, page, header;
  };
  const std::vector<Case> cases = {
      {"AboutButton", "About", "About"},
      {"ContactUsButton", "ContactUs", "Contact us"},
      {"LanguageButton", "Languages", "Language"},
      {"ProfileButton", "Profile", "Profile"},
  };
  const std::string back = kSettings + "/TopPanel/BackButton";
  const std::string header = kSettings + "/TopPanel/SettingsHeader";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    ASSERT_TRUE(tw_.Press(kHome + "/SettingsButton"));
    EXPECT_TRUE(tw_.Active(kSettings + "/SettingsHome"));
    // The menu is the top of the settings, so the back control is hidden there and appears only
    // with a page.
    EXPECT_FALSE(tw_.Active(back));
    EXPECT_EQ(tw_.Text(header), "Settings");

    ASSERT_TRUE(tw_.Press(kSettings + "/SettingsHome/" + c.control));
    EXPECT_TRUE(tw_.Active(kSettings + "/" + c.page));
    EXPECT_FALSE(tw_.Active(kSettings + "/SettingsHome"));
    EXPECT_TRUE(tw_.Active(back));
    EXPECT_EQ(tw_.Text(header), c.header);

    ASSERT_TRUE(tw_.Press(back));
    EXPECT_FALSE(tw_.Active(kSettings + "/" + c.page));
    EXPECT_TRUE(tw_.Active(kSettings + "/SettingsHome"));
    EXPECT_FALSE(tw_.Active(back));
    EXPECT_EQ(tw_.Text(header), "Settings");
    // The next round begins with the settings button of the home panel, which can be pressed only
    // while Home is shown.
    Ui().ShowHome();
  }
}

TEST_F(HomeScreen, TheSoundSwitchOfTheSettingsMenuTurnsSoundOffAndOn) {
  StartHome(ReturningPlayer());
  const std::string sound = kSettings + "/SettingsHome/Sound";
  ASSERT_TRUE(tw_.Press(kHome + "/SettingsButton"));
  EXPECT_TRUE(tw_.Active(sound + "/SoundOn"));
  EXPECT_FALSE(tw_.Active(sound + "/SoundOff"));
  // The icon shows the current state and pressing it switches to the other: SoundOn turns the
  // sound off and gives way to SoundOff.
  ASSERT_TRUE(tw_.Press(sound + "/SoundOn"));
  EXPECT_FALSE(Coordinator().data.SoundActive);
  EXPECT_FALSE(SavedData().SoundActive);
  EXPECT_TRUE(tw_.Active(sound + "/SoundOff"));
  EXPECT_TRUE(tw_.Active(sound + "/ToggleOff"));
  EXPECT_FALSE(tw_.Active(sound + "/ToggleOn"));
  ASSERT_TRUE(tw_.Press(sound + "/SoundOff"));
  EXPECT_TRUE(Coordinator().data.SoundActive);
  EXPECT_TRUE(tw_.Active(sound + "/SoundOn"));
}

TEST_F(HomeScreen, WithoutAnAccountTheProfileOpensOnTheRegistrationForm) {
  StartHome(ReturningPlayer());
  Ui().SkipToRegister();
  EXPECT_TRUE(tw_.Active(kSettings + "/Profile/RegisterForm"));
  EXPECT_TRUE(tw_.Active(kSettings + "/TopPanel"));
  for (const char* part : {"LoggedProfile", "LoginForm", "UsernameForm", "ForgotPassword"})
    EXPECT_FALSE(tw_.Active(kSettings + "/Profile/" + part)) << part;

  Ui().ShowUsernameForm();
  EXPECT_TRUE(tw_.Active(kSettings + "/Profile/UsernameForm"));
  // The back and close controls are children of the top panel, so hiding it leaves neither in
  // reach while the username form is open.
  EXPECT_FALSE(tw_.Active(kSettings + "/TopPanel"));
  Ui().ShowLogin();
  EXPECT_TRUE(tw_.Active(kSettings + "/Profile/LoginForm"));
  EXPECT_FALSE(tw_.Active(kSettings + "/Profile/UsernameForm"));
}

// The charts and the tournament send a player without an account to the register form: it
// says why, and back leads to the panel the player came from, not to the settings menu.
TEST_F(HomeScreen, APanelThatSendsAPlayerToRegisterSaysWhyAndIsWhereBackLeads) {
  StartHome(ReturningPlayer());
  using frontend::HomeUIManager;
  // One way to the register form: the operation that opens the starting panel, the control pressed
  // there, the reason the form must give (empty for none) and the panel that back must lead to.
  struct Case {
    void (HomeUIManager::*open)();
    std::string control, reason, backTo;
  };
  const std::vector<Case> cases = {
      {&HomeUIManager::ShowCharts, "Canvas/Charts/Board/RegisterTo", frontend::Texts::RegisterForCharts(),
       "Canvas/Charts"},
      {&HomeUIManager::ShowTournaments, "Canvas/Tournaments/Board/MainPanel/RegisterPanel/JoinNow",
       frontend::Texts::RegisterForTournament(), "Canvas/Tournaments"},
      {&HomeUIManager::ShowHome, "Canvas/Home/Player", "", kHome},
      {&HomeUIManager::ShowSettings, kSettings + "/SettingsHome/ProfileButton", "", kSettings + "/SettingsHome"},
  };
  const std::string form = kSettings + "/Profile/RegisterForm";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    (Ui().*c.open)();
    tw_.Step();
    ASSERT_TRUE(tw_.Press(c.control));
    tw_.Step();
    ASSERT_TRUE(tw_.Active(form));
    EXPECT_EQ(tw_.Active(form + "/Reason"), !c.reason.empty());
    // Reason and title exclude each other: exactly one of them is active, depending on whether the
    // case has a reason.
    EXPECT_EQ(tw_.Active(form + "/Title"), c.reason.empty()) << "the reason takes the title's place";
    if (!c.reason.empty()) {
      EXPECT_EQ(tw_.Text(form + "/Reason"), c.reason);
    }
    ASSERT_TRUE(tw_.Press(kSettings + "/TopPanel/BackButton"));
    EXPECT_TRUE(tw_.Active(c.backTo));
    EXPECT_FALSE(tw_.Active(form));
  }
  // Opened from the settings again, the profile's back control leads to the menu as before.
  Ui().ShowSettings();
  Ui().ShowProfile();
  // The reason and the way back belong to a single visit. What an earlier trip from the charts or
  // the tournament left behind must not show up here.
  EXPECT_FALSE(tw_.Active(form + "/Reason"));
  ASSERT_TRUE(tw_.Press(kSettings + "/TopPanel/BackButton"));
  EXPECT_TRUE(tw_.Active(kSettings + "/SettingsHome"));
}

TEST_F(HomeScreen, SignedOutTheChartsSayThatSigningInPutsThePlayerOnThem) {
  StartHome(ReturningPlayer());
  Ui().ShowCharts();
  tw_.Step();
  EXPECT_TRUE(tw_.Active("Canvas/Charts/Board/RegisterTo/Hint"));
  EXPECT_EQ(tw_.Text("Canvas/Charts/Board/RegisterTo/Hint"), frontend::Texts::ChartsSignInToAppear());
}

TEST_F(HomeScreen, WithTheTutorialFlagSetTheSceneOpensOnSimple) {
  StartHome(ReturningPlayer());
  // Set in memory once Home is up, after which the scene is loaded a second time, because the
  // choice between Simple and Home is made when the scene opens.
  Coordinator().cache.IsTutorial = true;
  tw_->LoadScene("Home");
  tw_.Step(2);
  EXPECT_TRUE(tw_.Active("Canvas/Simple"));
  EXPECT_FALSE(tw_.Active(kHome));
  ASSERT_TRUE(tw_.Press("Canvas/Simple/PlayButton"));
  EXPECT_TRUE(tw_.StepUntil([&] { return tw_->activeScene() == "Game"; }, 10));
}

TEST_F(HomeScreen, PlayTappedBeforeTheGameIsLoadedTakesEffectAtTheActivationPoint) {
  StartHome(ReturningPlayer());
  // The test shares this load with the home manager, so writing its progress below stands in for a
  // slow device.
  std::shared_ptr<engine::SceneLoad> load = Home().PendingLoad();
  ASSERT_TRUE(load);
  // The engine reads a scene within a frame; a phone takes longer. Hold the load halfway.
  load->progress = 0.5f;
  ASSERT_TRUE(tw_.Press(kHome + "/PlayButton"));
  tw_.Step(30);
  EXPECT_EQ(tw_->activeScene(), "Home");
  EXPECT_FALSE(load->allowActivation);
  EXPECT_TRUE(Home().GoToGame) << "the tap is remembered";
  // 0.9 is where a loaded scene waits for permission to activate. Nothing is pressed again, so the
  // change to Game within three frames can come only from the remembered tap.
  load->progress = 0.9f;
  EXPECT_TRUE(tw_.StepUntil([&] { return tw_->activeScene() == "Game"; }, 3));
}

TEST_F(HomeScreen, WithoutPlayTheLoadedGameWaitsAtTheActivationPoint) {
  StartHome(ReturningPlayer());
  // Time enough for the load to finish. It then rests at 0.9 with allowActivation false until Play
  // is called, and Home stays the active scene.
  tw_.StepSeconds(3);
  EXPECT_EQ(tw_->activeScene(), "Home");
  ASSERT_TRUE(Home().PendingLoad());
  EXPECT_FLOAT_EQ(Home().PendingLoad()->progress, 0.9f);
  EXPECT_FALSE(Home().PendingLoad()->allowActivation);
  Home().Play();
  EXPECT_TRUE(tw_.StepUntil([&] { return tw_->activeScene() == "Game"; }, 5));
}

TEST_F(HomeScreen, AFailingPassIsLoggedAndTheNextOneRunsTwoSecondsLater) {
  StartHome(ReturningPlayer());
  // A folder in the way of the record's temporary file makes every save fail.
  fs::create_directory(tw_.dataDir() / "myda.gsi.tmp");
  Coordinator().data.GamesPlayed += 1;  // so the pass has something to save
  // The pass runs every two seconds; the extra tenth keeps the check clear of the moment it runs.
  // Later waits of 2.0 s keep that offset, so each holds one pass.
  tw_.StepSeconds(2.1);
  std::string log = core::SaveSystem::LoadLogs();
  EXPECT_THAT(log, HasSubstr("ERROR: "));
  auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  // Later counts are taken relative to this one, so lines logged earlier do not matter. The next
  // failure comes without another change to the record, which shows that a failed save leaves it
  // waiting to be saved.
  long first = lines(log);
  tw_.StepSeconds(2.0);
  EXPECT_EQ(lines(core::SaveSystem::LoadLogs()), first + 1);
  fs::remove(tw_.dataDir() / "myda.gsi.tmp");
  tw_.StepSeconds(2.0);
  EXPECT_EQ(lines(core::SaveSystem::LoadLogs()), first + 1) << "a pass that works logs nothing";
}

TEST_F(HomeScreen, ThePassSavesTheRecordsAndPutsBackCountersEditedOnDisk) {
  core::GeneralData player = ReturningPlayer();
  player.Hearts = 40;
  StartHome(player);
  // Written straight into the coordinator's record, without renewing the seal that StartHome made
  // for 40 hearts. The next pass finds that the two disagree and restores 40, and the edited value
  // must not reach the file either.
  Coordinator().data.Hearts = 99999;  // edited behind the tamper guard's back
  tw_.StepSeconds(2.1);
  EXPECT_EQ(Coordinator().data.Hearts, 40);
  EXPECT_EQ(SavedData().Hearts, 40);
}

// --- the day check ---------------------------------------------------------------------------

struct DayCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters and digits,
  // as GoogleTest requires.
  const char* name;
  engine::DateTime now;  // the clock when the home screen is open
  bool renewed;
};

// HomeFixture already brings the Test base, so only the parameter interface is added, which
// supplies GetParam.
class DayCheck : public HomeFixture, public ::testing::WithParamInterface<DayCase> {};

TEST_P(DayCheck, NewChallengesExactlyWhenTheLocalDayOfTheYearChanges) {
  // The challenges were made on 10 June 2026 (the test clock); one is done and unclaimed.
  StartHome(ReturningPlayer(), [](core::CacheData& c) {
    // Progress is raised to the target along with the flag, so that the record is consistent.
    // Completed but not picked is the state in which a box shows its DoneImage.
    c.Challenge2.CurrentProgress = c.Challenge2.ProgressTarget;
    c.Challenge2.Completed = true;
  });
  // A copy, because `after` below refers to the live cache; a reference here would compare the
  // cache with itself.
  core::CacheData before = Coordinator().cache;
  int hearts = Coordinator().data.Hearts;
  // Makes sure the mark was there first; otherwise its absence after the renewal would prove
  // nothing.
  ASSERT_TRUE(tw_.Active(home_tests::kBox2 + "/DoneImage"));

  // Moving the clock is not enough: the day is compared during a refresh pass, and 2.1 s covers
  // one. The case at 23:59:00 stays well short of midnight in that time.
  tw_.SetClock(GetParam().now);
  tw_.StepSeconds(2.1);
  const core::CacheData& after = Coordinator().cache;
  if (!GetParam().renewed) {
    EXPECT_EQ(after.Challenge1, before.Challenge1);
    EXPECT_EQ(after.Challenge2, before.Challenge2);
    EXPECT_EQ(after.CurrentDay, before.CurrentDay);
    return;
  }
  EXPECT_EQ(after.CurrentDay, core::GetDayOfYear());
  EXPECT_TRUE(after.RefreshChart);
  std::set<core::ChallengeType> kinds = {after.Challenge1->Type, after.Challenge2.Type, after.Challenge3.Type};
  // The set drops duplicates, so three entries mean that no two slots got the same kind of
  // challenge.
  EXPECT_EQ(kinds.size(), 3u);
  // Challenge1 has to be dereferenced first, while the other two are plain members; the loop needs
  // the addresses of all three as one pointer type.
  for (const core::ChallengeWrapper* c : {&*after.Challenge1, &after.Challenge2, &after.Challenge3}) {
    EXPECT_EQ(c->CurrentProgress, 0);
    EXPECT_FALSE(c->Completed);
  }
  EXPECT_EQ(Coordinator().data.Hearts, hearts) << "the unclaimed prize is lost";
  EXPECT_FALSE(tw_.Active(home_tests::kBox2 + "/DoneImage")) << "the boxes are redrawn";
  EXPECT_EQ(tw_.Text(kBox1 + "/Desc"), meta::Helper::GetTextFromChallenge(*after.Challenge1));
  EXPECT_EQ(SavedCache().Challenge2, after.Challenge2) << "saved by the pass";
}

// Only the day's number within the year counts. 10 June is day 161 in both 2026 and 2027, so a
// whole year later nothing is renewed, while day 162 and also day 160, with the date set back,
// bring new challenges: a difference in either direction is enough.
INSTANTIATE_TEST_SUITE_P(Days, DayCheck,
                         ::testing::Values(DayCase{"SameDayLater", engine::MakeUtc(2026, 6, 10, 23, 59, 0), false},
                                           DayCase{"AfterMidnight", engine::MakeUtc(2026, 6, 11, 0, 0, 30), true},
                                           DayCase{"SameDayNextYear", engine::MakeUtc(2027, 6, 10, 9, 0, 0), false},
                                           DayCase{"DateSetBack", engine::MakeUtc(2026, 6, 9, 12, 0, 0), true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
