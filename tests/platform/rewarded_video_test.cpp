#include "platform/rewarded_video.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/painter.h"
#include "engine/widgets.h"
#include "tests/support/test_world.h"

namespace {

using platform::StandInOptions;
using platform::StandInRewardedVideo;
using platform::VideoOutcome;
using platform::VideoResult;

// Writes every event down as one line, in order.
struct Recorder : platform::RewardedVideoListener {
  std::vector<std::string> log;
  void OnVideoReady(const std::string& p) override { log.push_back("ready " + p); }
  void OnVideoStarted(const std::string& p) override { log.push_back("started " + p); }
  void OnVideoFinished(const std::string& p, VideoResult r) override {
    // Indexed by the numeric value of VideoResult, so the order must match the enum: failed 0,
    // skipped 1, completed 2. A new or moved enumerator needs a change here too.
    const char* names[] = {"failed", "skipped", "completed"};
    log.push_back("finished " + p + " " + names[static_cast<int>(r)]);
  }
  // The message is dropped, so expected logs hold a bare "error" whatever its wording.
  void OnVideoError(const std::string&) override { log.push_back("error"); }
};

// The step lengths in the tests rest on these times: 0.6 seconds gets past the 0.5 second load,
// and 3.1 seconds past the 3 second video.
StandInOptions Options(std::optional<VideoOutcome> outcome) {
  StandInOptions o;
  o.outcome = outcome;
  o.loadSeconds = 0.5;
  o.videoSeconds = 3;
  return o;
}

TEST(RewardedVideoTest, PlacementLoadsAfterStartAndEventsArriveOnlyBetweenFrames) {
  test_support::TestWorld tw;
  StandInRewardedVideo video(Options(VideoOutcome::Completed));
  Recorder rec;
  video.AddListener(&rec);
  video.Initialize("1234567", true);
  EXPECT_EQ(video.gameId(), "1234567");
  EXPECT_TRUE(video.testMode());
  EXPECT_FALSE(video.IsReady("rewardedVideo"));
  tw.StepSeconds(0.6);
  EXPECT_TRUE(video.IsReady("rewardedVideo"));
  EXPECT_FALSE(video.IsReady("otherPlacement"));
  EXPECT_EQ(rec.log, std::vector<std::string>{"ready rewardedVideo"});

  // Emptied so that the events of this showing count from index 0: "started" there, "finished" at
  // index 1.
  rec.log.clear();
  video.Show("rewardedVideo");
  EXPECT_TRUE(rec.log.empty()) << "no event from inside Show()";
  EXPECT_FALSE(video.IsReady("rewardedVideo"));
  EXPECT_TRUE(tw.Active(StandInRewardedVideo::kPanelName));
  tw.Step();
  EXPECT_EQ(rec.log, std::vector<std::string>{"started rewardedVideo"});
  tw.StepSeconds(3.1);
  EXPECT_EQ(rec.log[1], "finished rewardedVideo completed");
  EXPECT_EQ(tw.Find(StandInRewardedVideo::kPanelName), nullptr);
  // The next video loads by itself.
  tw.StepSeconds(0.6);
  EXPECT_EQ(rec.log.back(), "ready rewardedVideo");
  video.RemoveListener(&rec);
}

TEST(RewardedVideoTest, CountdownRunsWhileTheGameIsPausedAndTheSkipControlSkips) {
  test_support::TestWorld tw;
  StandInRewardedVideo video(Options(VideoOutcome::Watch));
  Recorder rec;
  video.AddListener(&rec);
  video.Initialize("1234567", false);
  tw.StepSeconds(0.6);
  // Game time stops only now, after the first load; everything below has to run on real time.
  tw->SetTimeScale(0);
  video.Show("rewardedVideo");
  tw.Step();
  EXPECT_EQ(tw.Text(StandInRewardedVideo::kCountdownPath), "3");
  tw.Step(70);  // a little over a second of real time, none of game time
  // About 1.2 of the 3 seconds are gone, so 1.8 remain and the label reads 2. Cutting off the
  // fraction would show 1.
  EXPECT_EQ(tw.Text(StandInRewardedVideo::kCountdownPath), "2");
  EXPECT_TRUE(video.IsShowing());
  EXPECT_TRUE(tw.Press(StandInRewardedVideo::kSkipPath));
  tw.Step();
  EXPECT_FALSE(video.IsShowing());
  EXPECT_EQ(rec.log.back(), "finished rewardedVideo skipped");

  // Watched to the end, it completes.
  tw.Step(40);
  // The scale is still 0, so the reload ran on real time as well: 40 frames at 60 a second are
  // about 0.67 seconds, more than the load needs.
  video.Show("rewardedVideo");
  // 180 frames make up the 3 seconds; the 5 extra leave room for the closing event.
  tw.Step(3 * 60 + 5);
  EXPECT_EQ(rec.log.back(), "finished rewardedVideo completed");
  video.RemoveListener(&rec);
}

TEST(RewardedVideoTest, TheVideoKeepsClicksFromTheControlsBeneathExceptItsSkip) {
  test_support::TestWorld tw;
  // A scene control under the middle of the screen, as the revival offer's are.
  engine::Object& under = tw->CreateObject("Decline");
  engine::Widget& button = under.AddWidget();
  button.kind = engine::WidgetKind::Button;
  button.rect = {540, 300, 200, 100};
  // Shows that the button is hit at this point without a video, so the nullptr further down is the
  // panel's doing. The rectangle spans 540 to 740 and 300 to 400, with its centre at 640, 350.
  ASSERT_EQ(desktop::Painter::ButtonAt(tw.world(), {640, 350}), &button);

  StandInRewardedVideo video(Options(VideoOutcome::Watch));
  video.Initialize("1234567", false);
  tw.StepSeconds(0.6);
  video.Show("rewardedVideo");
  tw.Step();
  EXPECT_EQ(desktop::Painter::ButtonAt(tw.world(), {640, 350}), nullptr);
  engine::Widget* skip = tw.Find(StandInRewardedVideo::kSkipPath)->widget();
  engine::Rect r = skip->ScreenRect();
  EXPECT_EQ(desktop::Painter::ButtonAt(tw.world(), {r.x + r.w / 2, r.y + r.h / 2}), skip);
}

TEST(RewardedVideoTest, ScriptedOutcomesAndFailures) {
  struct Case {
    VideoOutcome outcome;
    std::vector<std::string> afterShow;
  };
  const std::vector<Case> cases = {
      {VideoOutcome::Skipped, {"started rewardedVideo", "finished rewardedVideo skipped"}},
      {VideoOutcome::Failed, {"finished rewardedVideo failed"}},
      // Never loaded: asking anyway is an error and a failed showing.
      {VideoOutcome::NeverReady, {"error", "finished rewardedVideo failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    test_support::TestWorld tw;
    StandInRewardedVideo video(Options(c.outcome));
    Recorder rec;
    video.AddListener(&rec);
    video.Initialize("1234567", false);
    tw.StepSeconds(1);
    EXPECT_EQ(video.IsReady("rewardedVideo"), c.outcome != VideoOutcome::NeverReady);
    rec.log.clear();
    video.Show("rewardedVideo");
    tw.StepSeconds(4);
    // Four seconds cover the video and the next load, so a fresh "ready" may stand among the
    // events; it is not part of what is compared.
    std::erase(rec.log, "ready rewardedVideo");
    EXPECT_EQ(rec.log, c.afterShow);
    EXPECT_FALSE(video.IsShowing());
    video.RemoveListener(&rec);
  }
}

TEST(RewardedVideoTest, AnEmptyGameIdentifierIsReportedAndNothingLoads) {
  test_support::TestWorld tw;
  StandInRewardedVideo video(Options(VideoOutcome::Completed));
  Recorder rec;
  video.AddListener(&rec);
  video.Initialize("", false);
  tw.StepSeconds(1);
  EXPECT_FALSE(video.IsInitialized());
  EXPECT_FALSE(video.IsReady("rewardedVideo"));
  EXPECT_EQ(rec.log, std::vector<std::string>{"error"});
  video.RemoveListener(&rec);
}

TEST(RewardedVideoTest, AListenerRemovedByAnEarlierOneHearsNothingMore) {
  test_support::TestWorld tw;
  StandInRewardedVideo video(Options(VideoOutcome::Completed));
  Recorder second;
  // Both pointers start unset and must be filled in before the video can report anything.
  struct Remover : Recorder {
    StandInRewardedVideo* video;
    Recorder* other;
    void OnVideoReady(const std::string& p) override {
      Recorder::OnVideoReady(p);
      // Takes the other listener off while the same event is still being handed round. It is
      // registered second, so its turn has not come yet and must not come.
      video->RemoveListener(other);
    }
  } first;
  first.video = &video;
  first.other = &second;
  video.AddListener(&first);
  video.AddListener(&second);
  video.Initialize("1234567", false);
  tw.StepSeconds(1);
  EXPECT_EQ(first.log.size(), 1u);
  EXPECT_TRUE(second.log.empty());
  video.RemoveListener(&first);
}

TEST(RewardedVideoTest, OutcomeNamesFromTheEnvironment) {
  EXPECT_EQ(platform::ParseVideoOutcome("never-ready"), VideoOutcome::NeverReady);
  EXPECT_EQ(platform::ParseVideoOutcome("skipped"), VideoOutcome::Skipped);
  // Names are matched with their case, so a capital letter gives no outcome.
  EXPECT_FALSE(platform::ParseVideoOutcome("Completed"));
}

}  // namespace
