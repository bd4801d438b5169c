// Score sharing from the results panel of the Game scene, with the scripted share sheet.
#include "frontend/share_button.h"

#include <gtest/gtest.h>

#include "core/save_store.h"
#include "engine/settings.h"
#include "gameplay/game_display.h"
#include "tests/frontend/home_fixture.h"
#include "tests/gameplay/gameplay_fixture.h"

namespace {

namespace fs = std::filesystem;
using gameplay_tests::Game;
using platform::ShareResult;

constexpr const char* kShareControl = "Canvas/GameOverPanel/SharePanel/ShareButton";

// Plays a run to its results panel and shares from there. The scripted sheet stands in for the
// platform's: answers are queued in results before a press, and what the game asked for collects
// in requests.
class ScoreShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ShareShortLink is the address that ends the score message, so it has to agree with Link()
    // below.
    engine::OverrideSettings({{"TamperGuardKey", "share-test-key"},
                              {"TournamentGameIdMarker", "t"},
                              {"ShareShortLink", "https://tumblefern.test/get"}});
    sheet = std::make_shared<platform::ScriptedShareSheet>();
    // The platform and the fixture share ownership, so a test can queue answers and read requests
    // on the same sheet the game uses.
    platform::SetShareSheet(sheet);
    records->IsOnline = true;
    records->data.Hearts = 7;
  }
  void TearDown() override {
    // The sheet and the settings are global, so both are put back for the tests that follow.
    platform::SetShareSheet(nullptr);
    engine::OverrideSettings({});
  }
  // A run that ends at once, with the score 0, on its results panel.
  void EndARunAtZero() {
    // Dying opens the revive panel first, and only refusing the revival leads on to the results.
    // The score is checked before the death, so the expected messages can rely on the digit 0.
    tw.Load("Game");
    tw.Step(1);
    ASSERT_EQ(Game().Score.Get(), 0);
    Game().PlayerDied();
    ASSERT_TRUE(tw.Press("Canvas/RevivePanel/NoThanks"));
    tw.Step(2);
    ASSERT_TRUE(tw.Active("Canvas/GameOverPanel"));
    ASSERT_TRUE(tw.Active("Canvas/GameOverPanel/SharePanel"));
  }
  // Presses the share control and lets the capture and the sheet's answer happen.
  bool Share() {
    // The result tells whether the control could be pressed, not whether anything was shared. It
    // is taken before the frames run because a paid share hides the control.
    bool pressed = tw.Press(kShareControl);
    tw.Step(3);
    return pressed;
  }
  std::string Link() const { return "https://tumblefern.test/get"; }

  // Members are built in this order and destroyed in reverse, so the world exists before the
  // records and outlasts them.
  test_support::TestWorld tw{5};
  gameplay_tests::Records records;
  std::shared_ptr<platform::ScriptedShareSheet> sheet;
};

TEST_F(ScoreShareTest, ARunEndingAtZeroSharesTheSentenceWithTheDigitAndTheLink) {
  EndARunAtZero();
  // One queued answer is used up by each share that reaches the sheet.
  sheet->results = {ShareResult::NotShared};
  ASSERT_TRUE(Share());
  ASSERT_EQ(sheet->requests.size(), 1u);
  const platform::ShareRequest& r = sheet->requests[0];
  EXPECT_EQ(r.message, "Wow! I scored 0. Try to beat me if you can! #Tumblefern " + Link());
  EXPECT_EQ(r.subject, "Tumblefern");
  EXPECT_EQ(r.file, engine::Paths::TemporaryCache() / "shared img.png");
  // Reading the file back shows that it is a complete PNG and not merely present.
  engine::Image picture = engine::ReadPng(r.file);
  EXPECT_EQ(picture.width, 1280);
  EXPECT_EQ(picture.height, 720);
}

TEST_F(ScoreShareTest, AShareThatDidNotHappenKeepsTheOfferAndTheNextOnePaysOnce) {
  for (ShareResult first : {ShareResult::NotShared, ShareResult::Undetermined}) {
    SCOPED_TRACE(static_cast<int>(first));
    // The previous pass ended with a paid share, so the hearts are set back before the new run.
    records->data.Hearts = 7;
    EndARunAtZero();
    // Taken after the run has ended, so only the share can account for a difference. If it is 7,
    // the failed share must leave 7 and the successful one must give 22.
    const int balance = records->data.Hearts;
    sheet->results = {first, ShareResult::Shared};
    ASSERT_TRUE(Share());
    EXPECT_EQ(records->data.Hearts, balance);
    EXPECT_TRUE(tw.Active("Canvas/GameOverPanel/SharePanel"));
    EXPECT_FALSE(tw.Active("Canvas/GameOverPanel/SharedPanel"));

    ASSERT_TRUE(Share());
    EXPECT_EQ(records->data.Hearts, balance + 15);
    EXPECT_FALSE(tw.Active("Canvas/GameOverPanel/SharePanel"));
    EXPECT_TRUE(tw.Active("Canvas/GameOverPanel/SharedPanel"));
    // The offer is gone: nothing is left to press.
    EXPECT_FALSE(Share());
    EXPECT_EQ(records->data.Hearts, balance + 15);
    // Three shares were tried but only two reached the sheet, as the last found no control to
    // press. The list is cleared so the next pass counts from zero.
    EXPECT_EQ(sheet->requests.size(), 2u);
    sheet->requests.clear();
  }
}

TEST_F(ScoreShareTest, PressesWhileTheSheetIsOpenAreIgnored) {
  EndARunAtZero();
  const int balance = records->data.Hearts;
  // With no answer queued, the sheet stays open until Finish is called.
  ASSERT_TRUE(Share());
  ASSERT_TRUE(sheet->IsOpen());
  // The control still accepts the press, so Share returns true, but no second request goes out.
  ASSERT_TRUE(Share());
  EXPECT_EQ(sheet->requests.size(), 1u);
  sheet->Finish(ShareResult::Shared);
  tw.Step(2);
  EXPECT_EQ(records->data.Hearts, balance + 15);
  EXPECT_FALSE(tw.Active("Canvas/GameOverPanel/SharePanel"));
}

TEST_F(ScoreShareTest, TheMessageIsInThePlayersLanguageAndTheSubjectStays) {
  struct Case {
    core::Language language;
    std::string sentence;
  };
  const Case cases[] = {
      {core::Language::Arabic, "واو! سجلت 0 نقطة. حاول أن تهزمني إن استطعت!"},
      {core::Language::中文, "哇！我得了0分。有本事就来超过我吧！"},
  };
  for (const Case& c : cases) {
    // Set before EndARunAtZero loads the scene. Requests pile up over the passes, which is why the
    // last one is read.
    records->data.Language = c.language;
    EndARunAtZero();
    sheet->results = {ShareResult::NotShared};
    ASSERT_TRUE(Share());
    ASSERT_FALSE(sheet->requests.empty());
    // Only the sentence is translated; the hashtag and the link follow it unchanged in both
    // languages.
    EXPECT_EQ(sheet->requests.back().message, c.sentence + " #Tumblefern " + Link());
    EXPECT_EQ(sheet->requests.back().subject, "Tumblefern");
  }
}

TEST_F(ScoreShareTest, APictureThatCannotBeWrittenOpensNoSheetAndTheNextTryWorks) {
  EndARunAtZero();
  // A folder where the picture should go: the file cannot replace it.
  const fs::path picture = engine::Paths::TemporaryCache() / "shared img.png";
  // The inner folder keeps the blocking one from being empty, so a plain delete cannot clear the
  // way for the file either.
  fs::create_directories(picture / "in the way");
  // The failed first try never reaches the sheet, so this single answer is still there for the
  // second one, which then pays and closes the offer.
  sheet->results = {ShareResult::Shared};
  ASSERT_TRUE(Share());
  EXPECT_TRUE(sheet->requests.empty());
  EXPECT_TRUE(tw.Active("Canvas/GameOverPanel/SharePanel"));

  fs::remove_all(picture);
  ASSERT_TRUE(Share());
  EXPECT_EQ(sheet->requests.size(), 1u);
  EXPECT_FALSE(tw.Active("Canvas/GameOverPanel/SharePanel"));
}

TEST_F(ScoreShareTest, SaveScreenShotOnlyWritesThePictureIntoTheDataFolder) {
  EndARunAtZero();
  auto* button = tw.Find(kShareControl)->GetBehaviour<frontend::ShareButton>();
  ASSERT_NE(button, nullptr);
  button->SaveScreenShot();
  // Read without stepping a frame, so the picture must be written within the call. Its name has no
  // space, unlike the "shared img.png" that a share writes to the temporary folder.
  engine::Image saved = engine::ReadPng(engine::Paths::PersistentData() / "sharedimg.png");
  EXPECT_EQ(saved.width, 1280);
  EXPECT_EQ(saved.height, 720);
  tw.Step(2);
  EXPECT_TRUE(sheet->requests.empty());
  EXPECT_FALSE(fs::exists(engine::Paths::TemporaryCache() / "shared img.png"));
}

// --- the tournament panel's invitation -------------------------------------------------------

class TournamentShareTest : public home_tests::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    // Starts from a copy of the settings in force, so what HomeFixture set up is kept and only the
    // link is added.
    nlohmann::json settings = engine::Settings();
    settings["ShareShortLink"] = "https://tumblefern.test/get";
    engine::OverrideSettings(settings);
    sheet = std::make_shared<platform::ScriptedShareSheet>();
    platform::SetShareSheet(sheet);
  }
  void TearDown() override {
    platform::SetShareSheet(nullptr);
    HomeFixture::TearDown();
  }
  std::shared_ptr<platform::ScriptedShareSheet> sheet;
};

TEST_F(TournamentShareTest, TheInvitationIsTakenFromTheHomePanelAndReturnsToTheTournamentPanelEitherWay) {
  StartHome(ReturningPlayer());
  const int hearts = Coordinator().data.Hearts;
  Ui().ShowTournaments();
  // One scene serves all three answers, so each pass has to end on the tournament panel for the
  // next press to find its button.
  for (ShareResult verdict : {ShareResult::Shared, ShareResult::NotShared, ShareResult::Undetermined}) {
    SCOPED_TRACE(static_cast<int>(verdict));
    ASSERT_TRUE(tw_.Press("Canvas/Tournaments/ShareButton"));
    // The home panel is up until the frame has been drawn and taken.
    EXPECT_TRUE(tw_.Active(home_tests::kHome));
    EXPECT_FALSE(tw_.Active("Canvas/Tournaments"));
    // In this one frame the home panel is captured, the tournament panel returns and the request
    // goes out. The sheet then stays open, as no answer was queued.
    tw_.Step();
    ASSERT_FALSE(sheet->requests.empty());
    EXPECT_TRUE(tw_.Active("Canvas/Tournaments"));
    EXPECT_FALSE(tw_.Active(home_tests::kHome));
    // Whatever the player does meanwhile, the answer brings the tournament panel back.
    Ui().ShowShop();
    sheet->Finish(verdict);
    tw_.Step(2);
    EXPECT_TRUE(tw_.Active("Canvas/Tournaments"));
    EXPECT_FALSE(tw_.Active(home_tests::kShop));
  }
  const platform::ShareRequest& r = sheet->requests.back();
  EXPECT_EQ(r.message,
            "Join the tournament and get a canche to win the amazing prizes! https://tumblefern.test/get #Tumblefern");
  EXPECT_EQ(r.subject, "Tumblefern");
  EXPECT_TRUE(fs::exists(r.file));
  // One of the three answers was Shared, which earns 15 hearts on the results panel but nothing
  // here.
  EXPECT_EQ(Coordinator().data.Hearts, hearts) << "an invitation pays nothing";
}

}  // namespace
