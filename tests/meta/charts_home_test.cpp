// The charts and tournament panels in the game's own Home scene.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/widgets.h"
#include "meta/charts.h"
#include "meta/tournaments.h"
#include "tests/frontend/home_fixture.h"

namespace {

using home_tests::HomeFixture;
using namespace std::chrono_literals;

// Common start of the object paths on the charts panel; the tests append the row and field.
const std::string kBoard = "Canvas/Charts/Board";

// Replaces the charts source with one that returns answer and counts its calls, so a test decides
// what the board holds and sees when it is fetched.
class ChartsAtHome : public HomeFixture {
 protected:
  // Must be in place before StartHome, whose startup already fetches once. The lambda reads answer
  // at each call, so a test can change the board between two fetches.
  void SetUp() override {
    HomeFixture::SetUp();
    meta::InstallChartsService();
    meta::SetChartsSource([this] {
      ++fetches;
      return engine::CompletedTask(answer);
    });
  }
  // The source captures this fixture, so it is removed before the fixture goes away.
  void TearDown() override {
    meta::SetChartsSource(nullptr);
    HomeFixture::TearDown();
  }
  online::ChartsWrapperDTO answer;
  int fetches = 0;
};

TEST_F(ChartsAtHome, TheRefreshPassFetchesAStaleCopyAndRedrawsTheOpenPanel) {
  // Rows run from w1 with 5000 down to w100 with 4901. Third place is therefore w3 with 4998, and
  // the list below the top three has 97 rows.
  for (int i = 0; i < 100; ++i) answer.weeklyChart.push_back({"w" + std::to_string(i + 1), 5000 - i, 24});
  answer.highscoreChart = {{"champion", 9000, 20}};
  core::GeneralData player = ReturningPlayer();
  player.Username = "w7";
  StartHome(player);
  EXPECT_EQ(fetches, 1) << "the startup's first refresh";
  ASSERT_TRUE(tw_.Press("Canvas/Home/ChartsButton"));
  EXPECT_TRUE(tw_.Active("Canvas/Charts"));
  EXPECT_EQ(tw_.Text(kBoard + "/First/Username"), "@champion");
  EXPECT_FALSE(tw_.Active(kBoard + "/Second"));
  EXPECT_EQ(tw_.Text(kBoard + "/ThirdWeek/Score"), "4998");
  EXPECT_TRUE(tw_.Active(kBoard + "/RegisterTo")) << "not signed in";
  EXPECT_EQ(meta::PopulateCharts::instance->RowsShown(), 97);
  // The list shows a window of rows; its scroll control moves it.
  ASSERT_TRUE(tw_.Press(kBoard + "/WeekList/Down"));
  EXPECT_EQ(meta::PopulateCharts::instance->FirstVisible(), 4);

  // Half an hour later the refresh pass fetches again and the open panel shows the new board.
  answer.highscoreChart = {{"newcomer", 9500, 25}, {"champion", 9000, 20}};
  // Moving the clock only makes the copy stale; the frames stepped next let the refresh pass run
  // and fetch.
  tw_.clock().Advance(31min);
  tw_.StepSeconds(2.2);
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(tw_.Text(kBoard + "/First/Username"), "@newcomer");
  EXPECT_TRUE(tw_.Active(kBoard + "/Second"));
  EXPECT_EQ(meta::PopulateCharts::instance->FirstVisible(), 4) << "the window stays where the player put it";
}

// A player who is not signed in gets the invitation, and its button leads to the profile page in
// the settings.
TEST_F(ChartsAtHome, TheTournamentPanelOpensOnItsRegisterInvitation) {
  StartHome(ReturningPlayer());
  ASSERT_TRUE(tw_.Press("Canvas/Home/TournamentsButton"));
  EXPECT_TRUE(tw_.Active("Canvas/Tournaments/Board/MainPanel/RegisterPanel"));
  ASSERT_TRUE(tw_.Press("Canvas/Tournaments/Board/MainPanel/RegisterPanel/JoinNow"));
  EXPECT_TRUE(tw_.Active("Canvas/Settings/Profile"));
}

}  // namespace
