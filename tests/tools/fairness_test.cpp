// The fairness check itself, on fixture segments whose windows are known: a row of enemies
// under a ceiling of enemies that only a take-off at one frame or two clears, a single enemy on open ground, and
// two enemies in a row to be revived at, with a third in the segment after.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/device.h"
#include "tests/support/test_world.h"
#include "tools/fairness/fairness.h"

namespace {

std::filesystem::path Fixtures() { return std::filesystem::path(TF_SOURCE_DIR) / "tests/fixtures/fairness"; }

fairness::Course FixtureCourse(const std::string& segment) {
  fairness::Course c;
  c.label = segment;
  c.levels = {segment, "FlatRun"};
  c.assets = Fixtures().string();
  return c;
}

class FairnessCheck : public ::testing::Test {
 protected:
  void SetUp() override { engine::Paths::Override(dir_); }
  void TearDown() override {
    engine::Paths::ClearOverride();
    engine::Paths::OverrideAssets({});
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_ = test_support::MakeTempDir("fairness-test");
};

TEST_F(FairnessCheck, ANarrowWindowFailsAndAWideOnePasses) {
  fairness::Options options;
  options.jobs = 2;
  auto reports = fairness::Sweep({FixtureCourse("NarrowEnemies"), FixtureCourse("FairEnemy")}, options);
  ASSERT_EQ(reports.size(), 2u) << "one hazard in each";

  const fairness::HazardReport& narrow = reports[0];
  EXPECT_EQ(narrow.piece, "NarrowEnemies");
  EXPECT_EQ(narrow.kind, "enemy");
  EXPECT_GE(narrow.window, 1) << "it can be cleared";
  EXPECT_LE(narrow.window, 2) << "but only at one frame or two";
  EXPECT_FALSE(narrow.Fair());

  const fairness::HazardReport& wide = reports[1];
  EXPECT_EQ(wide.piece, "FairEnemy");
  EXPECT_EQ(wide.via, fairness::Via::Single);
  EXPECT_GE(wide.window, 20) << "a 3.2 m window is 24 frames of running";
  EXPECT_EQ(wide.traps, 0);
  EXPECT_TRUE(wide.Fair());

  std::FILE* sink = std::tmpfile();
  EXPECT_EQ(fairness::PrintTable(reports, sink), 1);
  std::fclose(sink);
}

TEST_F(FairnessCheck, RevivalsBranchedOffOneLineReportWhatTheyReportPlayedAlone) {
  std::vector<fairness::Course> courses;
  for (int at : {-1, 0, 1}) {
    fairness::Course c = FixtureCourse("TwoEnemies");
    c.levels = {"TwoEnemies", "FairEnemy"};
    c.label = "TwoEnemies revived at " + std::to_string(at);
    c.reviveAt = at;
    courses.push_back(c);
  }
  auto lines = fairness::Lines(courses);
  ASSERT_EQ(lines.size(), 1u) << "the three play one line";

  fairness::Options options;
  options.jobs = 1;
  std::vector<fairness::HazardReport> alone;
  for (auto& c : courses)
    for (auto& r : fairness::Sweep({c}, options)) alone.push_back(r);
  auto together = fairness::Sweep(courses, options);

  auto row = [](const fairness::HazardReport& r) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s | %s %.1f %s %d %d %d %d %d %d %.2f", r.course.c_str(), r.piece.c_str(), r.at,
                  r.kind.c_str(), r.window, static_cast<int>(r.via), r.traps, r.holes, r.closes, r.afterRevival,
                  r.lead);
    return std::string(buf);
  };
  std::vector<std::string> a, b;
  for (auto& r : alone) a.push_back(row(r));
  for (auto& r : together) b.push_back(row(r));
  EXPECT_EQ(a, b);

  // The line's own two enemies; a revival clears the segments and meets the next one's enemy.
  ASSERT_EQ(together.size(), 4u);
  EXPECT_FALSE(together[0].afterRevival);
  EXPECT_FALSE(together[1].afterRevival);
  EXPECT_GT(together[1].at, together[0].at + 10) << "the second enemy, 14 m on";
  for (size_t k : {2u, 3u}) {
    EXPECT_TRUE(together[k].afterRevival);
    EXPECT_EQ(together[k].piece, "FairEnemy");
    EXPECT_GE(together[k].lead, fairness::kMinRevivalLead);
    EXPECT_TRUE(together[k].Fair());
  }
  EXPECT_EQ(together[2].course, "TwoEnemies revived at 0");
  EXPECT_EQ(together[3].course, "TwoEnemies revived at 1");
}

}  // namespace
