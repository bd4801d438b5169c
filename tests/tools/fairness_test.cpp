// The fairness check itself, on fixture segments whose windows are known: a row of enemies
// under a ceiling of enemies that only a take-off at one frame or two clears, and a single enemy on open ground.
#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
