// Replays: runs the bot played (revivals paid with leaves, power-ups taken) are recorded
// and play back headless to the same end, through the same frame-by-frame player the window
// uses; a recording with one tap moved ends differently and names the second it left the
// recording; damaged files, first-format files and recordings for other assets are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/coordinator.h"
#include "engine/device.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "gameplay/character.h"
#include "gameplay/replay.h"
#include "gameplay/run_controller.h"
#include "platform/replay_viewer.h"
#include "tests/support/test_world.h"
#include "tools/bot/bot.h"

namespace {

using gameplay::RunRecording;

struct Played {
  RunRecording rec;
  bool revived = false;
  int powerUps = 0;
};

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::OverrideSettings({{"TamperGuardKey", "replay-test-key"}, {"TournamentGameIdMarker", "t"}});
    engine::Paths::Override(dir_);
  }
  void TearDown() override {
    gameplay::RunRecorder::OnRecorded(nullptr);
    engine::OverrideSettings({});
    engine::Paths::ClearOverride();
    std::filesystem::remove_all(dir_);
  }

  // The bot plays the Game scene for `minutes` with leaves enough for every revival.
  std::vector<Played> BotRuns(double minutes) {
    std::vector<Played> runs;
    auto holder = std::make_unique<engine::Object>("GeneralManager");
    auto& gm = holder->AddBehaviour(std::make_unique<core::GeneralManager>(), "GeneralManager");
    gm.data.Leafs = 1000;
    gm.data.StarLevel = 3;
    // The runs' seeds are bound to the player: one player, the same runs every time.
    gm.data.PlayerId = "00000000-0000-4000-8000-000000000005";
    core::GeneralManager::instance = gm.RefTo(&gm);
    gameplay::RunRecorder::OnRecorded([&](const RunRecording& r) {
      auto* run = gameplay::GameManager::instance.get();
      runs.push_back({r, run && run->Revived, run ? run->PuUsed : 0});
    });
    {
      engine::World world;
      gameplay::RunRecorder::Attach(world);
      bot::Options o;
      o.minutes = minutes;
      o.seed = 5;
      o.startScene = "Game";
      o.lookAwayAfter = 20;  // so that runs end, after a revival
      std::ostringstream lines;
      bot::Play(world, o, lines);
      gameplay::RunRecorder::Detach();
    }
    core::GeneralManager::instance.reset();
    return runs;
  }

  std::filesystem::path dir_ = test_support::MakeTempDir("replay-test");
};

TEST_F(ReplayTest, ARunWithARevivalAndAPowerUpReplaysToTheSameEndAndAMovedTapDoesNot) {
  std::vector<Played> runs = BotRuns(3);
  ASSERT_GE(runs.size(), 2u);
  const Played* chosen = nullptr;
  for (const Played& p : runs)
    if (p.revived && p.powerUps > 0 && p.rec.EndFrame > 0) chosen = &p;
  ASSERT_NE(chosen, nullptr) << "no run with both a revival and a power-up in three minutes of play";
  const RunRecording& rec = chosen->rec;
  ASSERT_GE(rec.DeathFrame, 0);
  ASSERT_FALSE(rec.touches.empty());

  // Through the file form, as the best run and --replay read it.
  RunRecording again = gameplay::DecodeRecording(gameplay::EncodeRecording(rec));
  gameplay::PlaybackEnd end = gameplay::PlayHeadless(again);
  EXPECT_EQ(end.Score, rec.Score);
  EXPECT_EQ(end.Hearts, rec.Hearts);
  EXPECT_EQ(end.Leafes, rec.Leafes);
  EXPECT_EQ(end.DeathFrame, rec.DeathFrame);
  EXPECT_EQ(end.EndFrame, rec.EndFrame);
  EXPECT_TRUE(end.SameAs(rec));

  // The window's player: one Step a frame, in a world of its own.
  {
    engine::World world;
    gameplay::Playback playback(world, rec);
    int frames = 0;
    while (playback.Step()) ++frames;
    EXPECT_TRUE(playback.End().SameAs(rec));
    EXPECT_EQ(frames + 1, rec.EndFrame) << "it stops at the frame the run ended in";
  }

  // Every tap before the first death a third of a second later: the run goes another way. (One
  // tap alone may be one that any frame nearby does as well, a jump on open ground.)
  RunRecording moved = rec;
  std::map<uint32_t, std::vector<engine::Touch>> shifted;
  int moves = 0;
  for (auto& [frame, list] : moved.touches) {
    bool before = frame < static_cast<uint32_t>(rec.DeathFrame);
    moves += before ? 1 : 0;
    shifted[before ? frame + 20 : frame] = list;
  }
  ASSERT_GT(moves, 0);
  moved.touches = shifted;
  gameplay::PlaybackEnd movedEnd = gameplay::PlayHeadless(moved);
  EXPECT_FALSE(movedEnd.SameAs(rec));
  // The per-second state hashes name where it went elsewhere: the first whole second after
  // the first moved tap, at the latest the one after the tap lands (20 frames on).
  EXPECT_EQ(end.DivergedSecond, -1) << "the honest playback matches every second";
  ASSERT_FALSE(rec.stateHashes.empty());
  const uint32_t firstTap = rec.touches.begin()->first;
  ASSERT_GE(movedEnd.DivergedSecond, 1);
  EXPECT_GT(movedEnd.DivergedFrame, static_cast<int32_t>(firstTap));
  EXPECT_LE(movedEnd.DivergedFrame, static_cast<int32_t>(firstTap) + 20 + 61);
  double before = 0;  // game time before the frame it names: its second, to the frame
  for (int32_t f = 0; f < movedEnd.DivergedFrame; ++f) before += rec.frameTimes[f];
  EXPECT_GE(before, movedEnd.DivergedSecond);
  EXPECT_LT(before - rec.frameTimes[movedEnd.DivergedFrame - 1], movedEnd.DivergedSecond);

  // The best valid run was kept in the data folder.
  int best = 0;
  for (const Played& p : runs)
    if (p.rec.Valid) best = std::max(best, p.rec.Score);
  ASSERT_TRUE(std::filesystem::exists(gameplay::BestRunFile()));
  EXPECT_EQ(gameplay::LoadRecording(gameplay::BestRunFile()).Score, best);

  // Bytes per minute of the headless recording, for the notes.
  double minutes = static_cast<double>(rec.frameTimes.size()) / 3600.0;
  RecordProperty("bytes_per_minute", static_cast<int>(gameplay::EncodeRecording(rec).size() / minutes));
}

TEST_F(ReplayTest, DamagedRecordingsAreRefused) {
  RunRecording r;
  r.seed = 42;
  r.frameTimes = {1.0 / 60, 1.0 / 60, 0.016667, 0.0171};
  r.touches[1] = {engine::Touch{1000, {640, 360}, engine::TouchPhase::Began}};
  r.presses.push_back({2, false, "Canvas/RevivePanel/CanRevive/Pay"});
  r.Score = 12;
  r.EndFrame = 4;
  std::string good = gameplay::EncodeRecording(r);
  RunRecording back = gameplay::DecodeRecording(good);
  EXPECT_EQ(back.frameTimes, r.frameTimes) << "frame lengths come back exactly";
  EXPECT_EQ(back.presses.size(), 1u);
  EXPECT_EQ(back.touches.at(1).front().fingerId, 1000);
  EXPECT_EQ(back.Score, 12);

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string badMagic = good;
  badMagic[0] = 'X';
  std::string longer = good + "x";
  std::string badLevel = good;
  badLevel[5 + 32 + 1 + 8 + 1] = 20;  // content, seed, start time, start frame: then the Star level
  // A step between presses so large that the frame number wraps around to an earlier frame
  // (found by the recording fuzzer: such presses came back out of order).
  RunRecording two = r;
  two.presses = {{3, false, "P"}, {4, false, "Q"}};
  std::string wrapped = gameplay::EncodeRecording(two);
  // ... presses, then no state hashes.
  ASSERT_EQ(wrapped.substr(wrapped.size() - 5), std::string("\x01\x00\x01Q\x00", 5));
  wrapped.replace(wrapped.size() - 5, 1, "\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01");
  // More state hashes than frames.
  std::string hashes = good;
  hashes.back() = 5;
  hashes.append(5 * 8, '\x07');
  for (const Case& c :
       {Case{"empty", ""}, Case{"cut short", good.substr(0, good.size() - 3)}, Case{"another kind of file", badMagic},
        Case{"bytes left over", longer}, Case{"a level outside 1 to 6", badLevel},
        Case{"presses out of order", wrapped}, Case{"more state hashes than frames", hashes}}) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(gameplay::DecodeRecording(c.bytes), std::invalid_argument);
  }

  // A recording of the first format (no content identity, no state hashes) is refused with
  // the reason, not read as a damaged file.
  std::string old = good;
  old[4] = 1;
  try {
    gameplay::DecodeRecording(old);
    ADD_FAILURE() << "a first-format recording was read";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("earlier version of the game (format 1)"), std::string::npos) << e.what();
  }
}

// The content identity follows the assets that shape a run and nothing else, and a recording
// made for other assets is refused before it plays.
TEST_F(ReplayTest, ARecordingForOtherAssetsIsRefused) {
  namespace fs = std::filesystem;
  const fs::path assets = dir_ / "assets";
  fs::copy(engine::Paths::Assets(), assets, fs::copy_options::recursive);
  const gameplay::ContentId original = gameplay::ContentIdentity(assets);
  EXPECT_EQ(original, gameplay::ContentIdentity(engine::Paths::Assets()));
  struct Case {
    const char* what;
    std::string file;    // relative to the assets folder
    bool appendOrWrite;  // true: a byte appended; false: written anew as "{}"
    bool shapesTheRun;
  };
  for (const Case& c :
       {Case{"a level template", "templates/Level02Hop.json", true, true},
        Case{"the run's scene", "scenes/Game.json", true, true},
        Case{"a new template", "templates/Extra.json", false, true},
        Case{"the home scene", "scenes/Home.json", true, false}, Case{"the settings", "settings.json", true, false}}) {
    SCOPED_TRACE(c.what);
    const fs::path file = assets / c.file;
    std::string before;
    if (fs::exists(file)) {
      std::ifstream in(file, std::ios::binary);
      before.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(file, std::ios::binary) << (c.appendOrWrite ? before + " " : std::string("{}"));
    EXPECT_EQ(gameplay::ContentIdentity(assets) != original, c.shapesTheRun);
    if (c.appendOrWrite)
      std::ofstream(file, std::ios::binary) << before;
    else
      fs::remove(file);
    ASSERT_EQ(gameplay::ContentIdentity(assets), original);
  }

  RunRecording other;
  other.frameTimes = {1.0 / 60};
  other.EndFrame = 1;
  other.content = original;
  other.content[0] ^= 1;
  engine::World world;
  try {
    gameplay::Playback playback(world, other);
    ADD_FAILURE() << "a recording for other assets was played";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), gameplay::ContentMismatch(other.content, original));
    EXPECT_NE(std::string(e.what()).find("made for other assets (content " + gameplay::ContentName(other.content)),
              std::string::npos);
  }
  EXPECT_EQ(world.Find("Canvas"), nullptr) << "nothing of the run was loaded";
}

TEST_F(ReplayTest, TheResultsPanelPlaysTheBestRunBackWhenThereIsOne) {
  auto viewer = std::make_shared<platform::RecordingReplayViewer>();
  platform::SetReplayViewer(viewer);
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "a best run kept" : "none kept yet");
    test_support::TestWorld tw;
    engine::Paths::Override(dir_);
    if (kept) gameplay::SaveRecording(RunRecording{}, gameplay::BestRunFile());
    tw.Load("Game");
    tw.Step();
    gameplay::GameManager::instance->EndGame();
    tw.Step(2);
    ASSERT_TRUE(tw.Active("Canvas/GameOverPanel"));
    EXPECT_TRUE(tw.Press("Canvas/GameOverPanel/WatchBestRun"));
  }
  ASSERT_EQ(viewer->watched.size(), 1u);
  EXPECT_EQ(viewer->watched[0], (dir_ / "BestRun.replay").string());
  platform::SetReplayViewer(nullptr);
}

}  // namespace
