// The tutorial run in the Game scene, frame by frame: when each text shows, that nothing
// scores and no segment comes before the countdown ends, and the shape of the heart stream.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "frontend/texts.h"
#include "gameplay/tutorial.h"
#include "tests/gameplay/gameplay_fixture.h"

namespace {

using namespace gameplay_tests;
using frontend::Texts;

constexpr const char* kText = "Canvas/TutorialPanel/TutorialText";

class TutorialRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::OverrideSettings({{"TamperGuardKey", "tutorial-test-key"}, {"TournamentGameIdMarker", "t"}});
    records->cache.IsTutorial = true;
    tw.Load("Game");
  }
  void TearDown() override { engine::OverrideSettings(nlohmann::json::object()); }

  // A tap on the ground, then the double jump at the jump's apex.
  void JumpAndDoubleJump() {
    tw.Tap();
    tw.StepSeconds(0.35);
    tw.Tap();
    tw.StepSeconds(1.5);
  }
  int Segments() {
    int n = 0;
    for (auto& r : tw->roots()) n += !r->IsDestroyed() && IsSegment(*r) ? 1 : 0;
    return n;
  }

  bool IsSegment(const engine::Object& o) const {
    for (const engine::Template& t : Streamer().Levels)
      if (o.name == t.name()) return true;
    return false;
  }

  test_support::TestWorld tw{5};
  Records records;
};

TEST_F(TutorialRunTest, TextsKeepTheirSecondsAndTheRunStartsOnlyAfterGo) {
  struct Line {
    double second;
    std::string text;
  };
  const std::vector<Line> script = {
      {0, Texts::Hello()},
      {2, Texts::TutorialStep1() + "!"},
      {9, ""},
      {10, Texts::TutorialStep2()},
      {13, ""},
      {15, Texts::TutorialStep4()},
      {21, ""},
      {24, Texts::TutorialStep3()},
      {27, "3"},
      {28, "2"},
      {29, "1"},
      {30, "GO!"},
      {31, ""},
  };
  std::vector<Line> seen;
  std::string last = tw.Text(kText);
  bool segmentBeforeGo = false, scoredBeforeGo = false;
  int panelWrong = 0;
  // The player jumps and double jumps in the opening, as its text asks (3 s in), so the
  // countdown keeps its time.
  const double start0 = tw->time();
  int taps = 0;
  while (seen.size() < script.size() && tw->time() < 40) {
    if (taps == 0 && tw->time() - start0 >= 3) tw.Tap(), ++taps;
    if (taps == 1 && tw->time() - start0 >= 3.35) tw.Tap(), ++taps;
    tw.Step();
    std::string now = tw.Text(kText);
    if (now != last) {
      seen.push_back({tw->time(), now});
      last = now;
    }
    // The dark panel shows exactly while its line has text: never as an empty box.
    panelWrong += tw.Active("Canvas/TutorialPanel") != !now.empty();
    if (seen.size() < script.size()) {
      for (auto& r : tw->roots()) segmentBeforeGo |= IsSegment(*r);
      scoredBeforeGo |= Game().Score.Get() != 0;
    }
  }
  ASSERT_EQ(seen.size(), script.size());
  const double start = seen[0].second;
  for (size_t i = 0; i < script.size(); ++i) {
    SCOPED_TRACE(script[i].text);
    EXPECT_EQ(seen[i].text, script[i].text);
    EXPECT_NEAR(seen[i].second - start, script[i].second, 0.02);
  }
  EXPECT_FALSE(scoredBeforeGo);
  EXPECT_FALSE(segmentBeforeGo);
  EXPECT_EQ(panelWrong, 0) << "frames with the panel shown empty, or hidden over a text";
  EXPECT_FALSE(tw.Active("Canvas/TutorialPanel"));

  // The countdown's end places the first segment at once and lets the character score.
  int segments = 0;
  for (auto& r : tw->roots()) segments += IsSegment(*r) ? 1 : 0;
  EXPECT_EQ(segments, 1);
  tw.StepSeconds(1);
  EXPECT_GT(Game().Score.Get(), 0);
}

TEST_F(TutorialRunTest, NothingEndsTheTutorialBeforeThePlayerHasJumpedAndDoubleJumped) {
  struct Case {
    const char* what;
    bool jumpEarly;      // one jump in the opening, no double jump
    double holdSeconds;  // how long the player goes on without the missing jump
  };
  const Case cases[] = {
      {"never taps for a minute", false, 60},
      {"jumps once but never double jumps", true, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tw.Load("Game");
    const double start = tw->time();
    if (c.jumpEarly) {
      tw.StepSeconds(3);
      tw.Tap();
    }
    // Past the opening's script and far beyond: still running on ground, nothing placed that
    // can end the run, no score, and the first step's text asks for the jumps again.
    bool died = false;
    int segments = 0;
    while (tw->time() - start < 27 + c.holdSeconds) {
      tw.Step();
      died |= Game().GameOver;
      segments = std::max(segments, Segments());
    }
    EXPECT_FALSE(died);
    EXPECT_EQ(segments, 0);
    EXPECT_EQ(Game().Score.Get(), 0);
    EXPECT_EQ(tw.Text(kText), Texts::TutorialStep1() + "!");
    EXPECT_TRUE(core::GeneralManager::instance->cache.IsTutorial);
    EXPECT_GT(Character().object().Position().y, 0.4f) << "on the ground, not in a pit";

    // The jumps made, the countdown runs one second later and the normal run begins.
    if (c.jumpEarly) {
      tw.StepUntil([] { return Character().CurrentStatus == gameplay::PlayerStatus::Running; });
      tw.Tap();
      tw.StepSeconds(0.35);
      tw.Tap();
    } else {
      JumpAndDoubleJump();
    }
    ASSERT_TRUE(tw.StepUntil([&] { return tw.Text(kText) == "3"; }, 4 * 60));
    ASSERT_TRUE(tw.StepUntil([&] { return Segments() == 1; }, 5 * 60));
    EXPECT_FALSE(Game().GameOver);
    tw.StepSeconds(1);
    EXPECT_GT(Game().Score.Get(), 0);
  }
}

TEST_F(TutorialRunTest, GoIsInUnicodeUpperCaseWithOneExclamationMarkInEveryLanguage) {
  // The script adds the "!" to Go and to the first step, so no translation brings its own.
  struct Case {
    core::Language language;
    const char* go;
  };
  const Case cases[] = {
      {core::Language::English, "GO!"},           {core::Language::Español, "¡VAMOS!"},
      {core::Language::Français, "C'EST PARTI!"}, {core::Language::Italiano, "VIA!"},
      {core::Language::Deutsch, "LOS!"},          {core::Language::Россия, "ВПЕРЁД!"},
      {core::Language::Português, "VAI!"},        {core::Language::中文, "开始!"},
      {core::Language::Arabic, "انطلق!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    records->data.Language = c.language;
    records->cache.IsTutorial = true;
    tw.Load("Game");
    tw.StepSeconds(3);
    JumpAndDoubleJump();
    std::set<std::string> shown;
    const double start = tw->time();
    while (tw->time() < start + 40 && !shown.count(c.go)) {
      tw.Step();
      shown.insert(tw.Text(kText));
    }
    EXPECT_TRUE(shown.count(c.go)) << "never showed " << c.go;
    for (const std::string& line : shown) EXPECT_EQ(line.find("!!"), std::string::npos) << line;
  }
}

TEST_F(TutorialRunTest, HeartsZigzagBetweenTheGroundAndThreeUntilTheScriptStopsThem) {
  for (float step : {0.25f, 0.4f}) {
    SCOPED_TRACE(step);
    if (step != 0.25f) {
      records->cache.IsTutorial = true;
      tw.Load("Game");
    }
    Streamer().TutorialSpawnRate = step;
    std::set<const engine::Object*> known;
    std::vector<float> heights;
    const double start = tw->time();
    while (tw->time() < start + 12) {
      tw.Step();
      for (auto& r : tw->roots())
        if (r->name == "HeartLevel" && known.insert(r.get()).second) heights.push_back(r->Position().y);
    }
    ASSERT_GT(heights.size(), 40u);
    // Ten a second until the script's second step, 7 s in, raises the counter.
    EXPECT_NEAR(static_cast<double>(heights.size()), 70, 2);
    EXPECT_FLOAT_EQ(heights.front(), 0);
    bool rising = true;
    int turnsAtTop = 0, turnsAtBottom = 0;
    for (size_t i = 1; i < heights.size(); ++i) {
      float d = heights[i] - heights[i - 1];
      ASSERT_NEAR(std::abs(d), step, 1e-4) << "at heart " << i;
      bool up = d > 0;
      if (up != rising) {
        // Turns only at the first height at or above 3, or at or below 0.
        if (rising) {
          EXPECT_GE(heights[i - 1], 3 - 1e-4);
          ++turnsAtTop;
        } else {
          EXPECT_LE(heights[i - 1], 1e-4);
          ++turnsAtBottom;
        }
        rising = up;
      } else if (rising) {
        EXPECT_LT(heights[i - 1], 3 - 1e-4) << "went on up past 3 at heart " << i;
      } else {
        EXPECT_GT(heights[i - 1], 1e-4) << "went on down past 0 at heart " << i;
      }
    }
    EXPECT_GE(turnsAtTop, 2);
    EXPECT_GE(turnsAtBottom, 2);
  }
}

}  // namespace
