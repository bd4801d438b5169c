// The replay window's screen over a recorded run: it says it is a replay, and the run's pause
// control and the pause panel's controls, which do nothing for a viewer, are out of sight,
// while the recording can still press them.
#include "app/replay_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/input.h"
#include "engine/device.h"
#include "engine/object.h"
#include "engine/settings.h"
#include "engine/widgets.h"
#include "engine/world.h"
#include "gameplay/replay.h"
#include "gameplay/run_controller.h"
#include "tests/support/test_world.h"

namespace {

bool OnScreen(engine::World& world, const char* path) {
  engine::Object* o = world.Find(path);
  if (!o || !o->ActiveInHierarchy() || !o->widget()) return false;
  engine::Rect r = o->widget()->ScreenRect();
  return r.x + r.w > 0 && r.y + r.h > 0 && r.x < 1280 && r.y < 720;
}

// Texts of every widget a viewer can see, depth first.
void VisibleTexts(engine::Object& o, std::vector<std::string>& out) {
  if (!o.ActiveInHierarchy()) return;
  if (o.widget() && !o.widget()->text.empty()) out.push_back(o.widget()->text);
  for (const auto& child : o.children()) VisibleTexts(*child, out);
}

bool Overlap(const engine::Rect& a, const engine::Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

class ReplayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::OverrideSettings({{"TamperGuardKey", "replay-window-key"}, {"TournamentGameIdMarker", "t"}});
    engine::Paths::Override(dir_);
  }
  void TearDown() override {
    engine::OverrideSettings({});
    engine::Paths::ClearOverride();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_ = test_support::MakeTempDir("replay-window");
};

TEST_F(ReplayWindow, ARecordedPauseStillPlaysWithoutControlsThatDoNothingForTheViewer) {
  // Four seconds of running, paused by the pause control at 1 s and resumed at 2.5 s.
  gameplay::RunRecording rec;
  rec.seed = 7;
  rec.content = gameplay::ContentIdentity();
  rec.frameTimes.assign(240, 1.0 / 60);
  rec.presses = {{60, false, "Canvas/GamePanel/PauseBtnPanel/PauseButton"},
                 {150, false, "Canvas/PausePanel/ResumeButton"}};
  engine::World world;
  gameplay::Playback playback(world, rec);
  app::ReplayScreen screen;
  screen.Show(world);
  auto steps = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(screen.Step(world, playback));
  };
  steps(2);
  EXPECT_TRUE(OnScreen(world, "ReplayBanner"));
  EXPECT_TRUE(OnScreen(world, desktop::DesktopInput::kLeaveReplayControl));
  EXPECT_FALSE(OnScreen(world, "Canvas/GamePanel/PauseBtnPanel/PauseButton"));
  // The banner sits clear of the running display and of every panel's title.
  engine::Rect banner = world.Find("ReplayBanner")->widget()->ScreenRect();
  for (const char* path : {"Canvas/GamePanel/ScoreBox", "Canvas/GamePanel/HeartsBox", "Canvas/RevivePanel/Title",
                           "Canvas/PausePanel/Title", "Canvas/TutorialPanel"}) {
    engine::Object* o = world.Find(path);
    ASSERT_TRUE(o && o->widget()) << path;
    EXPECT_FALSE(Overlap(banner, o->widget()->ScreenRect())) << path;
  }

  steps(98);
  gameplay::GameManager* run = gameplay::GameManager::instance.get();
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->IsPause) << "the recorded press of the pause control still paused the run";
  EXPECT_TRUE(OnScreen(world, "Canvas/PausePanel/Title"));
  for (const char* control :
       {"Canvas/PausePanel/ResumeButton", "Canvas/PausePanel/ReplayButton", "Canvas/PausePanel/QuitButton"})
    EXPECT_FALSE(OnScreen(world, control)) << control;
  steps(100);
  EXPECT_FALSE(run->IsPause) << "and the recorded resume resumed it";
}

TEST_F(ReplayWindow, TheRunsEndGivesWayToTheReplaysOwnClosingCard) {
  // A run nobody plays: the character meets the first pit or wall, the revival offer counts
  // down untouched and the run ends while it still shows.
  gameplay::RunRecording rec;
  rec.seed = 11;
  rec.content = gameplay::ContentIdentity();
  rec.frameTimes.assign(60 * 90, 1.0 / 60);
  engine::World world;
  gameplay::Playback playback(world, rec);
  app::ReplayScreen screen;
  screen.Show(world);
  int frames = 0;
  while (frames < static_cast<int>(rec.frameTimes.size()) && screen.Step(world, playback) &&
         !world.Find("ReplayClosing"))
    ++frames;
  ASSERT_TRUE(world.Find("ReplayClosing")) << "the run never ended";
  ASSERT_GE(playback.End().EndFrame, 0);
  // A few frames under the card, while the run's own end goes on opening its panels.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(screen.Step(world, playback));

  EXPECT_TRUE(OnScreen(world, "ReplayClosing/Card"));
  EXPECT_FALSE(OnScreen(world, "ReplayBanner"));
  for (const char* panel : {"Canvas/RevivePanel", "Canvas/GameOverPanel", "Canvas/InvalidRunPanel"})
    EXPECT_FALSE(OnScreen(world, panel)) << panel;
  std::vector<std::string> texts;
  for (const auto& root : world.roots()) VisibleTexts(*root, texts);
  for (const std::string& text : texts) EXPECT_EQ(text.find("Save me"), std::string::npos) << text;
  EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                         [&](const std::string& t) {
                           return t.find(std::to_string(playback.End().Score)) != std::string::npos;
                         }),
            texts.end())
      << "the card gives the run's score";

  // The card stays its time, then the window closes.
  int more = 0;
  while (screen.Step(world, playback)) ASSERT_LT(++more, 60 * 10);
  EXPECT_GE(more, static_cast<int>(app::ReplayScreen::kClosingSeconds * 60) - 31 - 2);
}

}  // namespace
