/*
 * Checks the tournament texts as plain functions, then takes the tournament screen of a fixture
 * scene through the life of an entry: sign-in, the day itself, the hour of play, the finish and
 * the results. A test sets the entry in the coordinator and the test clock, calls Init to redraw,
 * and reads back which panel is open. The same entry is also written to the save store, so several
 * tests compare both. The coordinator and the permission source are global: SetUp installs them
 * before the scene loads and TearDown clears them.
 */
#include "meta/tournaments.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "core/coordinator.h"
#include "core/save_store.h"
#include "engine/widgets.h"
#include "tests/support/test_world.h"

namespace {

using namespace std::chrono_literals;
using engine::MakeUtc;

TEST(TournamentTexts, CountdownAndTimer) {
  // The tournament day is the last day of the month. On the day before, the text gives the hours
  // to midnight (24 - 15 = 9); earlier it gives the difference of the dates, so the 28th of June
  // reads 30 - 28 = 2 days even at 23:59, when little more than 24 hours are left. December has 31
  // days, so the 1st gives 30.
  struct Case {
    engine::DateTime now;
    const char* text;
  } countdown[] = {
      {MakeUtc(2026, 6, 29, 15), "In 9h"},          // the day before the last day of June
      {MakeUtc(2026, 6, 30, 0), "Today"},           // the last day
      {MakeUtc(2026, 6, 28, 23, 59), "In 2 days"},  // day 28 of a 30-day month
      {MakeUtc(2026, 2, 27, 0), "In 24h"},         {MakeUtc(2026, 12, 1, 8), "In 30 days"},
  };
  for (const Case& c : countdown)
    EXPECT_EQ(meta::TournamentCountdownText(c.now), c.text) << engine::FormatDateTime(c.now);

  const engine::DateTime end = MakeUtc(2026, 6, 30, 11);
  EXPECT_EQ(meta::TournamentTimerText(end, MakeUtc(2026, 6, 30, 10, 59, 30)), "0m 30s");
  // Minutes are not carried over into hours, so a full hour reads 60m. Past the end the text stays
  // at zero.
  EXPECT_EQ(meta::TournamentTimerText(end, MakeUtc(2026, 6, 30, 10)), "60m 0s");
  EXPECT_EQ(meta::TournamentTimerText(end, MakeUtc(2026, 6, 30, 11, 0, 5)), "0m 0s");
}

// The tournament screen of a fixture scene, with the coordinator outside the world.
class TournamentScreen : public ::testing::Test {
 protected:
  test_support::TestWorld tw;
  engine::Object coordinatorObject{"GeneralManager"};
  core::GeneralManager* manager = nullptr;
  bool permission = true;
  int asked = 0;

  void SetUp() override {
    tw.UseAssets(std::filesystem::path(TF_SOURCE_DIR) / "tests/meta/assets");
    manager = &coordinatorObject.AddBehaviour(std::make_unique<core::GeneralManager>());
    core::GeneralManager::instance = engine::Ref<core::GeneralManager>(manager, coordinatorObject.life());
    manager->IsSigned = true;
    manager->data.Username = "runner";
    // `permission` is read when the backend is asked, so a test can turn a refusal into a grant
    // between two presses.
    meta::SetTournamentPermission([this](const std::string& name) {
      ++asked;
      EXPECT_EQ(name, "runner");
      return engine::CompletedTask(permission);
    });
    tw.SetClock(MakeUtc(2026, 6, 30, 10));
    tw.Load("ChartsScreens");
  }
  void TearDown() override {
    meta::SetTournamentPermission(nullptr);
    core::GeneralManager::instance.reset();
  }

  meta::TournamentsManager& Screen() { return *meta::TournamentsManager::instance; }
  std::string Shown() {
    std::string shown;
    // Open panels are joined with "+", so two at once read as "PrePanel+DuringPanel" and fail a
    // comparison with a single name.
    for (const char* p : {"RegisterPanel", "PrePanel", "DayPrePanel", "DuringPanel", "PostPanel"})
      if (tw.Active(std::string("Canvas/Tournaments/MainPanel/") + p))
        shown += (shown.empty() ? "" : "+") + std::string(p);
    return shown;
  }
  std::string DaysLeft() { return tw.Text("Canvas/Tournaments/MainPanel/DaysLeft"); }
  core::TournamentData Saved() {
    auto saved = core::SaveSystem::Load<core::TournamentData>(core::CollectionNames::Tournament);
    // A missing record reads as a fresh entry, so a true flag or a count above 0 proves that a
    // save took place.
    return saved ? *saved : core::TournamentData{};
  }
};

TEST_F(TournamentScreen, PanelFollowsTheEntryState) {
  // The rows show which state wins: no sign-in beats a started entry, finished beats started, and
  // the date decides between the two panels of an entry not yet started.
  struct Case {
    const char* what;
    bool signedIn;
    engine::DateTime now;
    bool started, finished;
    const char* panel;
  } cases[] = {
      {"not signed in, tournament day", false, MakeUtc(2026, 6, 30, 10), false, false, "RegisterPanel"},
      {"not signed in, started", false, MakeUtc(2026, 6, 30, 10), true, false, "RegisterPanel"},
      {"another day", true, MakeUtc(2026, 6, 12, 10), false, false, "PrePanel"},
      {"tournament day, not started", true, MakeUtc(2026, 6, 30, 10), false, false, "DayPrePanel"},
      {"running", true, MakeUtc(2026, 6, 30, 10, 30), true, false, "DuringPanel"},
      {"finished", true, MakeUtc(2026, 6, 30, 10, 30), true, true, "PostPanel"},
  };
  for (const Case& c : cases) {
    manager->IsSigned = c.signedIn;
    tw.SetClock(c.now);
    manager->tournament = {};
    manager->tournament.TournamentStarted = c.started;
    manager->tournament.TournamentFinished = c.finished;
    manager->tournament.StartTime = MakeUtc(2026, 6, 30, 10);
    manager->tournament.EndTime = MakeUtc(2026, 6, 30, 11);
    // Cleared for each case, so a true flag afterwards was set by this case's Init.
    manager->cache.RefreshChart = false;
    Screen().Init();
    EXPECT_EQ(Shown(), c.panel) << c.what;
    EXPECT_TRUE(tw.Active("Canvas/Tournaments/MainPanel")) << c.what;
    EXPECT_FALSE(tw.Active("Canvas/Tournaments/ResultsPanel")) << c.what;
    if (std::string(c.panel) == "PostPanel") {
      EXPECT_EQ(DaysLeft(), "Completed");
      EXPECT_TRUE(manager->cache.RefreshChart) << "results fetched again";
    }
  }
}

TEST_F(TournamentScreen, FirstDayOfTheNextMonthResetsAStartedEntry) {
  manager->tournament.TournamentStarted = true;
  manager->tournament.TournamentFinished = true;
  manager->tournament.GamesPlayed = 3;
  manager->tournament.Highscore = 420;
  manager->tournament.StartTime = MakeUtc(2026, 6, 30, 10);
  // The entry began on 30 June and the clock now shows another month. Init does the reset by
  // itself, in memory and in the saved record, and counts 31 - 1 = 30 days to July's last day.
  tw.SetClock(MakeUtc(2026, 7, 1, 9));
  Screen().Init();
  EXPECT_EQ(Shown(), "PrePanel");
  EXPECT_EQ(DaysLeft(), "In 30 days");
  for (const core::TournamentData& t : {manager->tournament, Saved()}) {
    EXPECT_FALSE(t.TournamentStarted);
    EXPECT_FALSE(t.TournamentFinished);
    EXPECT_EQ(t.GamesPlayed, 0);
    EXPECT_EQ(t.Highscore, 0);
  }
}

TEST_F(TournamentScreen, StartAsksTheBackendAndOpensTheHour) {
  permission = false;
  Screen().Init();
  ASSERT_EQ(Shown(), "DayPrePanel");
  Screen().StartTournament();
  // Two frames are run so that the answer to the permission request can take effect before the
  // checks.
  tw.Step(2);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(manager->tournament.TournamentStarted);
  EXPECT_EQ(Shown(), "DayPrePanel");

  permission = true;
  Screen().StartTournament();
  tw.Step(2);
  EXPECT_TRUE(manager->tournament.TournamentStarted);
  EXPECT_EQ(manager->tournament.StartTime, MakeUtc(2026, 6, 30, 10));
  EXPECT_EQ(manager->tournament.EndTime, MakeUtc(2026, 6, 30, 11));
  EXPECT_TRUE(Saved().TournamentStarted);
  EXPECT_EQ(Shown(), "DuringPanel");
  EXPECT_EQ(tw.Text("Canvas/Tournaments/MainPanel/GamesPlayed"), "Games played\n0/3");
  EXPECT_EQ(tw.Text("Canvas/Tournaments/MainPanel/Highscore"), "Highscore\n0");
}

TEST_F(TournamentScreen, ThreeRunsThenThePlayControlGoes) {
  manager->tournament.TournamentStarted = true;
  manager->tournament.StartTime = MakeUtc(2026, 6, 30, 10);
  manager->tournament.EndTime = MakeUtc(2026, 6, 30, 11);
  for (int run = 1; run <= 3; ++run) {
    Screen().Init();
    ASSERT_TRUE(tw.Active("Canvas/Tournaments/MainPanel/DuringPanel/PlayBtn")) << run;
    // Taken back before each press, so that every run has to set it again.
    manager->IsTournament = false;
    ASSERT_TRUE(tw.Press("Canvas/Tournaments/MainPanel/DuringPanel/PlayBtn"));
    EXPECT_EQ(manager->tournament.GamesPlayed, run);
    EXPECT_TRUE(manager->IsTournament);
    EXPECT_EQ(Saved().GamesPlayed, run);
    // The third run finishes the entry as it starts.
    EXPECT_EQ(manager->tournament.TournamentFinished, run == 3);
    EXPECT_EQ(manager->tournament.TournamentCompleted, run == 3);
  }
  // With three played (and the entry not yet seen as finished) the play control is hidden.
  manager->tournament.TournamentFinished = false;
  // The finished flag was taken back by hand, since a finished entry shows PostPanel and would
  // cover the rule tested here: three games played are enough to remove the play control.
  Screen().Init();
  EXPECT_EQ(Shown(), "DuringPanel");
  EXPECT_FALSE(tw.Active("Canvas/Tournaments/MainPanel/DuringPanel/PlayBtn"));
  // A fourth press counts nothing more but still launches a tournament run.
  Screen().PlayTournament();
  EXPECT_EQ(manager->tournament.GamesPlayed, 3);
}

TEST_F(TournamentScreen, TimerCountsDownAndFinishesTheEntryAfterTheHour) {
  manager->tournament.TournamentStarted = true;
  manager->tournament.StartTime = MakeUtc(2026, 6, 30, 10);
  manager->tournament.EndTime = MakeUtc(2026, 6, 30, 11);
  tw.SetClock(MakeUtc(2026, 6, 30, 10, 59, 30));
  Screen().Init();
  EXPECT_EQ(DaysLeft(), "0m 30s");
  Screen().Init();  // a redraw does not start a second countdown
  // 31 seconds take the clock to 11:00:01, just past the end. The frames that follow give the
  // running countdown more than a second in which to notice it.
  tw.clock().Advance(31s);
  tw.StepSeconds(1.05);
  EXPECT_TRUE(manager->tournament.TournamentFinished);
  EXPECT_TRUE(Saved().TournamentFinished);
  EXPECT_EQ(Shown(), "PostPanel");
}

TEST_F(TournamentScreen, ResultsFillTheFixedRowsAndListTheRest) {
  meta::ChartsData charts;
  charts.CreatedOn = engine::GetClock().UtcNow();
  for (int i = 0; i < 5; ++i) charts.TournamentScores.push_back({"t" + std::to_string(i + 1), 500 - i, 26});
  meta::SaveCharts(charts);
  Screen().ShowResults();
  EXPECT_FALSE(tw.Active("Canvas/Tournaments/MainPanel"));
  EXPECT_TRUE(tw.Active("Canvas/Tournaments/ResultsPanel"));
  EXPECT_EQ(tw.Text("Canvas/Tournaments/ResultsPanel/Second/Username"), "@t2");
  EXPECT_EQ(tw.Text("Canvas/Tournaments/ResultsPanel/Third/Score"), "498");
  // Five scores less the three in the fixed rows leave 2 for the list.
  EXPECT_EQ(meta::PopulateTournamentCharts::instance->RowsShown(), 2);
}

TEST_F(TournamentScreen, ResultsWithoutACopyStayEmpty) {
  // With no charts stored the results panel still opens, and its list has no rows.
  Screen().ShowResults();
  EXPECT_TRUE(tw.Active("Canvas/Tournaments/ResultsPanel"));
  EXPECT_EQ(meta::PopulateTournamentCharts::instance->RowsShown(), 0);
  EXPECT_EQ(tw.Text("Canvas/Tournaments/ResultsPanel/First/Username"), "");
}

}  // namespace
