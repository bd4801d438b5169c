/*
 * Drives the chart screens of a fixture scene and checks when the stored chart copy is fetched
 * again, what is drawn from it and how the long list scrolls. Most tests store a copy, call Init
 * or run the refresh routine, then read texts and active states back from the scene. The backend
 * is a lambda that returns `answer` or a failed task, and the coordinator is set by hand; both are
 * global, so they go in before the scene loads and come out in TearDown. The last test needs no
 * scene: it passes plain rows to WithOwnBest and compares the board that comes back.
 */
#include "meta/charts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "core/coordinator.h"
#include "core/save_store.h"
#include "engine/widgets.h"
#include "meta/tournaments.h"
#include "tests/support/test_world.h"

namespace {

using namespace std::chrono_literals;
using online::PositionDTO;

// Scores fall by 10 per rank from 1000, so the expected texts follow from the rank alone: rank 4
// has 970, rank 40 has 610 and rank 100 has 10.
std::vector<PositionDTO> Rows(int n, const std::string& prefix = "p") {
  std::vector<PositionDTO> rows;
  for (int i = 0; i < n; ++i) rows.push_back({prefix + std::to_string(i + 1), 1000 - i * 10, 24});
  return rows;
}

// The charts and tournament screens of a fixture scene, with the coordinator outside the
// world (its records and saving, without its startup) and the backend replaced by a fake
// that counts its calls.
class ChartsScreens : public ::testing::Test {
 protected:
  test_support::TestWorld tw;
  engine::Object coordinatorObject{"GeneralManager"};
  core::GeneralManager* manager = nullptr;
  int fetches = 0;
  // Starts true, so a false seen later must have been written by the source lambda during a fetch.
  bool flagAtFetch = true;
  bool failFetch = false;
  online::ChartsWrapperDTO answer;

  void SetUp() override {
    tw.UseAssets(std::filesystem::path(TF_SOURCE_DIR) / "tests/meta/assets");
    manager = &coordinatorObject.AddBehaviour(std::make_unique<core::GeneralManager>());
    core::GeneralManager::instance = engine::Ref<core::GeneralManager>(manager, coordinatorObject.life());
    // The lambda reads `answer` and `failFetch` when it is called, so a test can still change them
    // after SetUp.
    meta::SetChartsSource([this] {
      ++fetches;
      flagAtFetch = manager->cache.RefreshChart;
      if (failFetch)
        return engine::FailedTask<online::ChartsWrapperDTO>(std::make_exception_ptr(std::runtime_error("offline")));
      return engine::CompletedTask(answer);
    });
    tw.Load("ChartsScreens");
  }
  void TearDown() override {
    // The lambda holds this and the instance points into coordinatorObject, so both have to be
    // cleared before the fixture is destroyed.
    meta::SetChartsSource(nullptr);
    meta::SetTournamentPermission(nullptr);
    core::GeneralManager::instance.reset();
  }

  engine::DateTime Now() const { return engine::GetClock().UtcNow(); }
  void Cache(meta::ChartsData charts) { meta::SaveCharts(charts); }
  void Refresh(bool force = false) {
    tw->StartRoutine(*tw.Find("Screens"), meta::RefreshChart(force));
    tw.Step(3);
  }
  std::string Row(const std::string& path) {
    return tw.Text(path + "/Position") + " " + tw.Text(path + "/Score") + " " + tw.Text(path + "/Username");
  }
  // Shown list rows of a list object, in order, as "rank score @name".
  std::vector<std::string> ListRows(const std::string& list) {
    std::vector<std::string> out;
    // Three kinds of children are passed over: the tagged header, rows that are hidden for now,
    // and destroyed objects that are still in the child list.
    for (const auto& child : tw.Find(list)->children())
      if (child->activeSelf() && child->tag != "DontDestroyChart" && !child->IsDestroyed())
        out.push_back(child->Find("Position")->widget()->text + " " + child->Find("Score")->widget()->text + " " +
                      child->Find("Username")->widget()->text);
    return out;
  }
};

TEST_F(ChartsScreens, RefreshFetchesOnlyWhenStaleFlaggedOrForced) {
  // 29 and 31 minutes bracket the age limit. The flag and the force argument are each tried on a
  // copy of 1 minute, which would otherwise be fresh enough to keep.
  struct Case {
    const char* what;
    std::chrono::minutes age;
    bool cached, flag, force, fetches;
  } cases[] = {
      {"no copy", 0min, false, false, false, true},
      {"29 minutes old", 29min, true, false, false, false},
      {"31 minutes old", 31min, true, false, false, true},
      {"flagged, 1 minute old", 1min, true, true, false, true},
      {"forced, 1 minute old", 1min, true, false, true, true},
  };
  for (const Case& c : cases) {
    // The cases share one save folder, so a copy left by the previous case has to go before this
    // one sets up its own state.
    std::filesystem::remove(core::SaveSystem::RecordPath(core::CollectionNames::Chart));
    meta::ChartsData old;
    old.CreatedOn = Now() - c.age;
    old.ScoreBest = Rows(1, "old");
    if (c.cached) Cache(old);
    manager->cache.RefreshChart = c.flag;
    // The prefixes tell the sources apart: the first name is new1 after a fetch and old1 when the
    // stored copy was left alone. The backend's highscoreChart becomes ScoreBest.
    answer.highscoreChart = Rows(2, "new");
    fetches = 0;
    Refresh(c.force);
    EXPECT_EQ(fetches, c.fetches ? 1 : 0) << c.what;
    auto copy = meta::LoadCharts();
    ASSERT_TRUE(copy) << c.what;
    EXPECT_EQ(copy->ScoreBest.front().username, c.fetches ? "new1" : "old1") << c.what;
    if (c.fetches) {
      EXPECT_FALSE(flagAtFetch) << c.what << ": the flag is cleared before the request";
      EXPECT_EQ(copy->CreatedOn, Now()) << c.what;
      // The cleared flag is saved with the other records.
      auto cache = core::SaveSystem::Load<core::CacheData>(core::CollectionNames::Cache);
      ASSERT_TRUE(cache) << c.what;
      EXPECT_FALSE(cache->RefreshChart) << c.what;
    }
  }
}

TEST_F(ChartsScreens, FailedFetchKeepsTheOldCopyAndTheFlagCleared) {
  meta::ChartsData old;
  // Both reasons to fetch hold here, the age of 40 minutes and the flag. The failure must neither
  // overwrite the copy nor set the flag again.
  old.CreatedOn = Now() - 40min;
  old.ScoreWeek = Rows(2, "old");
  Cache(old);
  manager->cache.RefreshChart = true;
  failFetch = true;
  Refresh();
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(meta::LoadCharts(), old);
  EXPECT_FALSE(manager->cache.RefreshChart);
}

TEST_F(ChartsScreens, ScreenShowsTopThreeAndTheWeeklyListFromTheCopy) {
  // listRows is the weekly count less the three fixed rows, but not below zero: 10 gives 7 and 2
  // gives 0. The empty board follows the one with 7 list rows, so it also shows that rows already
  // drawn are hidden again.
  struct Case {
    int best, week;
    std::vector<bool> bestShown, weekShown;
    int listRows;
  } cases[] = {
      {10, 2, {true, true, true}, {true, true, false}, 0},
      {1, 10, {true, false, false}, {true, true, true}, 7},
      {0, 0, {false, false, false}, {false, false, false}, 0},
  };
  for (const Case& c : cases) {
    meta::ChartsData charts;
    charts.CreatedOn = Now();
    charts.ScoreBest = Rows(c.best, "best");
    charts.ScoreWeek = Rows(c.week, "week");
    Cache(charts);
    meta::ChartsManager::instance->Init();
    const char* best[] = {"First", "Second", "Third"};
    const char* week[] = {"FirstWeek", "SecondWeek", "ThirdWeek"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(tw.Active(std::string("Canvas/Charts/") + best[i]), c.bestShown[i]) << c.best << " rows, " << best[i];
      EXPECT_EQ(tw.Active(std::string("Canvas/Charts/") + week[i]), c.weekShown[i]) << c.week << " rows, " << week[i];
    }
    auto rows = ListRows("Canvas/Charts/WeekList");
    ASSERT_EQ(static_cast<int>(rows.size()), c.listRows);
    // List index 0 is rank 4, because ranks 1 to 3 have the fixed rows: i = 0 expects "4 970
    // @week4".
    for (int i = 0; i < c.listRows; ++i)
      EXPECT_EQ(rows[i],
                std::to_string(i + 4) + " " + std::to_string(1000 - (i + 3) * 10) + " @week" + std::to_string(i + 4));
  }
  // The fixed rows keep their designed rank label; the header of the list stays.
  EXPECT_EQ(Row("Canvas/Charts/FirstWeek"), "# 1000 @week1");
  EXPECT_TRUE(tw.Active("Canvas/Charts/WeekList/Header"));
}

TEST_F(ChartsScreens, EmptyNameShowsTheAtSignAloneAndTheInvitationFollowsSignIn) {
  meta::ChartsData charts;
  charts.CreatedOn = Now();
  charts.ScoreBest = {{"", 7, 1}};
  Cache(charts);
  manager->IsSigned = false;
  meta::ChartsManager::instance->Init();
  EXPECT_EQ(tw.Text("Canvas/Charts/First/Username"), "@");
  EXPECT_TRUE(tw.Active("Canvas/Charts/RegisterTo"));
  EXPECT_EQ(tw.Text("Canvas/Charts/WeekNo"), "Week " + std::to_string(manager->data.WeekNo));
  manager->IsSigned = true;
  meta::ChartsManager::instance->Init();
  EXPECT_FALSE(tw.Active("Canvas/Charts/RegisterTo"));
}

TEST_F(ChartsScreens, NoCopyRetriesEverySecondUntilOneIsThere) {
  meta::ChartsManager::instance->Init();
  meta::ChartsManager::instance->Init();          // a second call waits for the pending retry
  EXPECT_TRUE(tw.Active("Canvas/Charts/First"));  // rows left as they are
  meta::ChartsData charts;
  charts.CreatedOn = Now();
  charts.ScoreWeek = Rows(5);
  Cache(charts);
  tw.StepSeconds(1.1);
  EXPECT_EQ(ListRows("Canvas/Charts/WeekList").size(), 2u);
}

TEST_F(ChartsScreens, RedrawEveryTwoSecondsForAnHourKeepsTheObjectCount) {
  meta::ChartsData charts;
  charts.CreatedOn = Now();
  charts.ScoreWeek = Rows(100);
  Cache(charts);
  meta::ChartsManager::instance->Init();
  tw.Step();
  // Counted after a first draw and a frame, so the rows made by that draw are in the baseline.
  // 1800 redraws at 2 seconds each make the hour; rows created anew instead of reused would raise
  // the count.
  const size_t objects = tw->objectCount();
  for (int pass = 0; pass < 1800; ++pass) meta::ChartsManager::instance->Init();
  tw.Step();
  EXPECT_EQ(tw->objectCount(), objects);
  EXPECT_EQ(ListRows("Canvas/Charts/WeekList").size(), 97u);
  // A shorter board later hides the rows it no longer needs.
  charts.ScoreWeek = Rows(5);
  Cache(charts);
  meta::ChartsManager::instance->Init();
  EXPECT_EQ(ListRows("Canvas/Charts/WeekList").size(), 2u);
}

TEST_F(ChartsScreens, LongListScrollsByWindowsAndMarksThePlayersOwnRow) {
  manager->data.Username = "p42";
  meta::ChartsData charts;
  charts.CreatedOn = Now();
  charts.ScoreWeek = Rows(100);
  Cache(charts);
  auto& list = *meta::PopulateCharts::instance;
  // Set before Init so that the first draw uses it. RowsShown counts the whole list, 100 less 3,
  // while ListRows returns the 4 rows inside the window.
  list.VisibleRows = 4;
  meta::ChartsManager::instance->Init();
  EXPECT_EQ(list.RowsShown(), 97);
  auto visible = ListRows("Canvas/Charts/WeekList");
  ASSERT_EQ(visible.size(), 4u);
  EXPECT_EQ(visible.front(), "4 970 @p4");
  // One ScrollDown moves a whole window: 4 + 9 * 4 = 40, so ranks 40 to 43 are visible and the
  // player's row 42 is among them.
  for (int i = 0; i < 9; ++i) list.ScrollDown();
  visible = ListRows("Canvas/Charts/WeekList");
  ASSERT_EQ(visible.size(), 4u);
  EXPECT_EQ(visible.front(), "40 610 @p40");
  // The window stays where the player put it across the 2-second redraws.
  meta::ChartsManager::instance->Init();
  EXPECT_EQ(ListRows("Canvas/Charts/WeekList").front(), "40 610 @p40");
  int marked = 0;
  // Hidden children are looked at too, so a mark left active on a reused row would be counted. A
  // child without an OwnMark gives null.
  for (const auto& row : tw.Find("Canvas/Charts/WeekList")->children())
    if (engine::Object* mark = row->Find("OwnMark"); mark && mark->activeSelf()) {
      ++marked;
      EXPECT_EQ(row->Find("Username")->widget()->text, "@p42");
    }
  EXPECT_EQ(marked, 1);
  // Forty more windows would run far past the end; the window stops with rank 100 as its last row.
  for (int i = 0; i < 40; ++i) list.ScrollDown();
  EXPECT_EQ(ListRows("Canvas/Charts/WeekList").back(), "100 10 @p100");
  // A shorter board pulls the window back onto the rows it has.
  charts.ScoreWeek = Rows(10);
  Cache(charts);
  meta::ChartsManager::instance->Init();
  visible = ListRows("Canvas/Charts/WeekList");
  ASSERT_EQ(visible.size(), 4u);
  EXPECT_EQ(visible.back(), "10 910 @p10");
  // The 10-row board left the window on ranks 7 to 10. A full step up would start at rank 3, so it
  // stops at 4 and further calls leave it there.
  for (int i = 0; i < 3; ++i) list.ScrollUp();
  EXPECT_EQ(ListRows("Canvas/Charts/WeekList").front(), "4 970 @p4");
}

TEST_F(ChartsScreens, DamagedCopyCountsAsNoneAndIsReplacedByTheNextFetch) {
  // Nothing has been saved in this test yet, so the record's folder may be absent, and a file
  // stream does not create folders.
  std::filesystem::create_directories(core::SaveSystem::RecordPath(core::CollectionNames::Chart).parent_path());
  { std::ofstream(core::SaveSystem::RecordPath(core::CollectionNames::Chart)) << "not a record"; }
  EXPECT_FALSE(meta::LoadCharts());
  answer.weeklyChart = Rows(3);
  Refresh();
  EXPECT_EQ(fetches, 1);
  ASSERT_TRUE(meta::LoadCharts());
  EXPECT_EQ(meta::LoadCharts()->ScoreWeek.size(), 3u);
}

}  // namespace

namespace {

// The player's own best, until the server has proven it, in their own row at its place.
TEST(OwnBest, StandsInThePlayersOwnRowAtItsPlace) {
  using online::PositionDTO;
  const std::vector<PositionDTO> board = {{"Ada", 500, 7}, {"Bo", 300, 7}, {"Fern", 100, 7}};
  auto names = [](const std::vector<PositionDTO>& rows) {
    std::string out;
    for (const auto& r : rows) out += r.username + ":" + std::to_string(r.score) + " ";
    return out;
  };
  struct Case {
    const char* what;
    std::string username;
    int best;
    std::string want;
  };
  // The own best goes in before the first row with a lower score, and a lower proven row of the
  // same player leaves the board: Fern at 400 lands ahead of Bo's 300 and the row with 100 is
  // gone. At 300 the tie keeps Bo in front.
  const std::vector<Case> cases = {
      {"a higher own best moves the own row up", "Fern", 400, "Ada:500 Fern:400 Bo:300 "},
      {"an equal score ranks after the one there first", "Fern", 300, "Ada:500 Bo:300 Fern:300 "},
      {"the top", "Fern", 900, "Fern:900 Ada:500 Bo:300 "},
      {"the proven row is kept when it is as high", "Fern", 100, "Ada:500 Bo:300 Fern:100 "},
      {"a player not on the board gets a row", "Moss", 200, "Ada:500 Bo:300 Moss:200 Fern:100 "},
      {"no name: nothing to show", "", 900, "Ada:500 Bo:300 Fern:100 "},
      {"no best: nothing to show", "Moss", 0, "Ada:500 Bo:300 Fern:100 "},
  };
  for (const Case& c : cases) EXPECT_EQ(names(meta::WithOwnBest(board, c.username, c.best, 7)), c.want) << c.what;
  EXPECT_EQ(names(meta::WithOwnBest({}, "Fern", 10, 7)), "Fern:10 ");
}

}  // namespace
