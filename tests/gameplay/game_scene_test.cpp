// The Game scene itself: its jump figures, the rules its segments keep, the chain they form,
// the tutorial run, and a whole run from start to saved results.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/save_store.h"
#include "engine/scene.h"
#include "gameplay/pickups.h"
#include "gameplay/tutorial.h"
#include "tests/gameplay/gameplay_fixture.h"

namespace {

using namespace gameplay_tests;
using gameplay::PlayerStatus;

// Plays the Game scene frame by frame in a TestWorld and checks jump figures, segment geometry,
// the chain of segments, the tutorial, the end of a run and the pause buttons. Each test calls
// Start itself, so it can change `records` before the scene loads. Shape measures a template, and
// the chain test uses the lengths it finds to predict where the next segment belongs. Lift takes
// the character out of play where a test needs a long run.
constexpr float kSpawnAhead = 24;    // the spawn point's distance ahead of the character
constexpr float kMarkerHeight = -8;  // where the level spawn trigger rides

class GameSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::OverrideSettings({{"TamperGuardKey", "gameplay-test-key"}, {"TournamentGameIdMarker", "t"}});
  }
  void TearDown() override { engine::OverrideSettings({}); }
  // Kept apart from SetUp because two tests first write to `records` (the tutorial flag, five
  // hearts) and the run has to find those values. The one step lets the controllers start before a
  // test uses them.
  void Start() {
    tw.Load("Game");
    tw.Step(1);
  }
  engine::Vec2 At() { return Character().object().Position(); }

  // Lifts the character clear of everything in the segments: it keeps running (and the
  // streamer with it) but meets nothing.
  void Lift() {
    Character().rb2d->SetKinematic(true);
    Character().object().SetPosition({At().x, 25});
    Character().rb2d->SetVelocity({Character().RunningSpeed, 0});
  }

  // Rise and run of one flight from the ground, taking the second tap at the apex if asked.
  struct Flight {
    float rise = 0, run = 0;
  };
  // Samples height once a frame and measures both figures from `from`, so the character must be on
  // the ground when it is called. A flight that never lands is cut off after 300 more frames and
  // still returns its figures; the caller's ranges have to catch it.
  Flight Fly(bool doubleJump) {
    engine::Vec2 from = At();
    tw.Tap();
    // Three frames pass before the first landing check below: just after the tap the character is
    // still near the ground and could be taken for landed.
    tw.Step(3);
    Flight f;
    bool second = !doubleJump;
    for (int i = 0; i < 300; ++i) {
      tw.Step(1);
      f.rise = std::max(f.rise, At().y - from.y);
      if (!second && Character().rb2d->Velocity().y <= 0) {
        tw.Tap();
        second = true;
      }
      if (Character().CurrentStatus == PlayerStatus::Running && At().y < from.y + 0.05f) break;
    }
    f.run = At().x - from.x;
    return f;
  }

  // Declared before `records` and so destroyed after it: the services are reset while the world
  // still exists.
  test_support::TestWorld tw{11};
  Records records;
};

TEST_F(GameSceneTest, JumpsRiseAndCarryAsTheScenesNotesSay) {
  Start();
  Flight jump = Fly(false);
  EXPECT_NEAR(jump.rise, 2.69f, 0.03f);
  EXPECT_NEAR(jump.run, 6.0f, 0.3f);
  Flight twice = Fly(true);
  EXPECT_NEAR(twice.rise, 5.38f, 0.06f);
  EXPECT_NEAR(twice.run, 10.5f, 0.3f) << "the second tap two frames after the apex, as the taps here come";

  for (auto [tyre, rise] : {std::pair{"Tyre", 4.83f}, std::pair{"BigTyre", 9.80f}}) {
    SCOPED_TRACE(tyre);
    // Read again for each tyre, so the BigTyre figure counts from wherever the character is after
    // the Tyre's 120 frames; it has to be back on the ground by then.
    float ground = At().y;
    Place(tyre, {At().x + 1.5f, 0.3f});
    float top = 0;
    for (int i = 0; i < 120; ++i) {
      tw.Step(1);
      top = std::max(top, At().y - ground);
    }
    EXPECT_NEAR(top, rise, 0.06f);
  }
}

// What one template of the streamer holds, read from a fresh copy of it.
struct SegmentShape {
  std::string name;
  float length = 0;
  int nextMarkers = 0, resetMarkers = 0;
  std::vector<std::pair<float, float>> grounds;  // left, right, in segment coordinates
  std::vector<float> groundTops;
  std::vector<std::pair<float, float>> dangers;  // what kills or blocks: left, right
  float lowestOther = 0;                         // lowest collider that is not a marker
  // Stays -1 without an AutoDestroy, which fails the lifetime check: -1 + 3 = 2, while even a
  // segment of length 0 needs more than (24 + 0 + 7) / 8 = 3.875.
  float lifeSpan = -1;
};

SegmentShape Shape(const engine::Template& t) {
  SegmentShape s;
  s.name = t.name();
  auto root = engine::SceneBuilder::BuildTemplate(t);
  if (auto* a = root->GetBehaviour<gameplay::AutoDestroy>()) s.lifeSpan = a->LifeSpan;
  // Adds up local positions on the way down the tree; rotation and scale play no part. Markers are
  // counted per collider, not per object.
  std::function<void(engine::Object&, engine::Vec2)> visit = [&](engine::Object& o, engine::Vec2 origin) {
    engine::Vec2 at = origin + o.localPosition();
    for (auto& c : o.colliders()) {
      float left = at.x + c->offset.x - c->size.x / 2, right = at.x + c->offset.x + c->size.x / 2;
      float bottom = at.y + c->offset.y - c->size.y / 2;
      if (o.name == "NextLevel") {
        ++s.nextMarkers;
        s.length = at.x + 0.1f;
        EXPECT_EQ(o.tag, "Enemy") << s.name << ": the marker goes with the enemies at a revival";
        EXPECT_EQ(at.y, kMarkerHeight) << s.name;
      } else if (o.tag == "ResetPowerUp") {
        ++s.resetMarkers;
        EXPECT_EQ(at.y, kMarkerHeight) << s.name;
      } else {
        s.lowestOther = std::min(s.lowestOther, bottom);
        if (o.tag == "Ground" && !c->isTrigger) {
          s.grounds.push_back({left, right});
          s.groundTops.push_back(at.y + c->size.y / 2);
        }
        if (o.GetBehaviour<gameplay::Enemy>() || o.GetBehaviour<gameplay::Destroyable>())
          s.dangers.push_back({left, right});
      }
    }
    for (auto& ch : o.children()) visit(*ch, at);
  };
  visit(*root, {0, 0});
  // Puts the leftmost ground first and the one that starts furthest right last, for the join
  // checks. `groundTops` keeps the order of the walk, so its entries no longer pair with `grounds`
  // by index.
  std::sort(s.grounds.begin(), s.grounds.end());
  return s;
}

TEST_F(GameSceneTest, EverySegmentJoinsOnGroundAndKeepsItsDangersOffThePits) {
  Start();
  std::vector<engine::Template> all = Streamer().Levels;
  all.insert(all.end(), Streamer().PowerUps.begin(), Streamer().PowerUps.end());
  ASSERT_GE(Streamer().Levels.size(), 8u);
  ASSERT_EQ(Streamer().PowerUps.size(), 4u);
  for (const engine::Template& t : all) {
    SegmentShape s = Shape(t);
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.nextMarkers, 1);
    bool isLevel = std::find_if(Streamer().Levels.begin(), Streamer().Levels.end(), [&](const engine::Template& l) {
                     return l.data() == t.data();
                   }) != Streamer().Levels.end();
    if (isLevel) {
      EXPECT_EQ(s.resetMarkers, 1);
    }
    ASSERT_FALSE(s.grounds.empty());
    for (float top : s.groundTops) EXPECT_FLOAT_EQ(top, 0);
    EXPECT_LE(s.grounds.front().first, 0) << "starts on ground";
    EXPECT_GE(s.grounds.back().second, s.length) << "ends on ground";
    EXPECT_GT(s.lowestOther, kMarkerHeight + 2) << "nothing but markers where the spawn trigger rides";
    // Removed only once well behind the view: placed 24 m ahead, it has passed the camera's
    // left edge (about 7 m behind the character) after (24 + length + 7) / 8 seconds.
    EXPECT_GT(s.lifeSpan + 3, (kSpawnAhead + s.length + 7) / 8);
    for (auto [left, right] : s.dangers) {
      bool grounded = false;
      // One piece of ground must cover the danger and both margins: a danger from 10 to 11 needs a
      // single piece from 8 or less to 13 or more. Two pieces that meet under it do not count.
      for (auto [gl, gr] : s.grounds) grounded = grounded || (gl <= left - 2 && gr >= right + 2);
      EXPECT_TRUE(grounded) << "the danger at " << left << " has 2 m of ground on either side";
    }
  }
}

TEST_F(GameSceneTest, SegmentsChainAtRandomWithoutRepeatsOrSeams) {
  Start();
  Lift();
  std::set<std::string> names;
  for (auto* list : {&Streamer().Levels, &Streamer().PowerUps})
    for (const engine::Template& t : *list) names.insert(t.name());
  std::map<float, std::string> placed;  // segment roots by x
  size_t peakObjects = 0;
  for (int i = 0; i < 60 * 240; ++i) {
    tw.Step(1);
    for (auto& r : tw->roots())
      if (names.count(r->name)) placed[r->Position().x] = r->name;
    peakObjects = std::max(peakObjects, tw->objectCount());
  }
  EXPECT_FALSE(Game().GameOver);
  std::set<std::string> levels;
  std::string previousLevel;
  ASSERT_FALSE(placed.empty());
  EXPECT_EQ(placed.begin()->first, kSpawnAhead) << "the first at the spawn point, at the start";
  float expectedX = kSpawnAhead;
  int powerUps = 0;
  for (auto& [x, name] : placed) {
    SCOPED_TRACE(name + " at " + std::to_string(x));
    if (x > kSpawnAhead) {
      // Neighbours must overlap slightly: after a segment at 24 with length 30 the next is
      // expected at 54 and must lie between 53.75 and 53.98. A gap would make the overlap
      // negative.
      float overlap = expectedX - x;
      EXPECT_GE(overlap, 0.02f);
      EXPECT_LE(overlap, 0.25f);
    }
    if (name.rfind("PowerUp", 0) == 0) {
      ++powerUps;
    } else {
      // A power-up leaves `previousLevel` alone, so the same level on both sides of one also
      // counts as a repeat.
      EXPECT_NE(name, previousLevel);
      previousLevel = name;
      levels.insert(name);
    }
    expectedX = x + Shape(engine::LoadTemplate(name)).length;
  }
  EXPECT_EQ(levels.size(), Streamer().Levels.size()) << "every segment came up";
  EXPECT_EQ(powerUps, 1) << "one power-up, which nobody took or missed up there";
  EXPECT_LT(peakObjects, 400u) << "passed segments and environment pieces go";
}

TEST_F(GameSceneTest, TheTutorialRunOpensWithoutScoreOrSegmentsAndHandsOverToTheRun) {
  records->cache.IsTutorial = true;
  Start();
  tw.Step(1);  // the script's first step
  EXPECT_TRUE(tw.Active("TutorialRunway"));
  EXPECT_TRUE(tw.Active("Canvas/TutorialPanel"));
  EXPECT_FALSE(tw.Active("Canvas/GamePanel/PauseBtnPanel"));
  EXPECT_EQ(tw.Text("Canvas/TutorialPanel/TutorialText"), "Hello");
  std::set<std::string> levels;
  for (const engine::Template& t : Streamer().Levels) levels.insert(t.name());
  auto levelsPlaced = [&] {
    int n = 0;
    for (auto& r : tw->roots()) n += levels.count(r->name) ? 1 : 0;
    return n;
  };
  // The jump and the double jump the first text asks for; without them the countdown waits.
  tw.StepSeconds(3);
  tw.Tap();
  // The character is still in the air: a jump covers about 6 m at 8 m/s, some 0.75 s, so a tap
  // after 0.35 s makes it a double jump.
  tw.StepSeconds(0.35);
  tw.Tap();
  // Brings the waits to 27.5 s in all; the later ones look at the scene at 30.5 s (GO!), 31.5 s
  // (runway gone, first segment there) and 32.5 s (score counting).
  tw.StepSeconds(27.5 - 3.35);
  EXPECT_EQ(tw.Text("Canvas/TutorialPanel/TutorialText"), "3");
  EXPECT_EQ(levelsPlaced(), 0);
  EXPECT_EQ(Game().Score.Get(), 0);
  EXPECT_FALSE(Game().GameOver) << "nothing in the opening kills";
  EXPECT_GT(Game().Hearts, 10) << "the zigzag passes through the running character";
  EXPECT_GT(Game().Leafes, 0) << "the leaf gift";
  tw.StepSeconds(3);
  EXPECT_EQ(tw.Text("Canvas/TutorialPanel/TutorialText"), "GO!");
  tw.StepSeconds(1);
  EXPECT_EQ(levelsPlaced(), 1);
  EXPECT_FALSE(tw.Active("TutorialRunway"));
  EXPECT_FALSE(tw.Active("Canvas/TutorialPanel"));
  tw.StepSeconds(1);
  EXPECT_GT(Game().Score.Get(), 0);
  EXPECT_FALSE(Game().GameOver) << "the ground carried it to the first segment";
  Lift();
  tw.StepSeconds(40);
  EXPECT_FALSE(Streamer().CanSpawnPowerUp) << "no power-up is ever scheduled in the tutorial run";
  for (auto& r : tw->roots()) EXPECT_NE(r->name.rfind("PowerUp", 0), 0u);
  Game().EndGame();
  tw.Step(2);
  EXPECT_FALSE(core::SaveSystem::Load<core::CacheData>(core::CollectionNames::Cache)->IsTutorial);
  EXPECT_EQ(core::SaveSystem::Load<core::GeneralData>(core::CollectionNames::GeneralData)->GamesPlayed, 1);
}

TEST_F(GameSceneTest, ARunWithoutTapsEndsAtItsFirstEnemyAndItsResultsAreSaved) {
  records->data.Hearts = 5;
  Start();
  ASSERT_TRUE(tw.StepUntil([] { return Game().GameOver; }, 60 * 60));
  // Read before the offer is turned down, so that what is shown and saved can be compared with
  // what the run had when it ended. The run's hearts are added to the 5 already owned, not written
  // over them.
  int hearts = Game().Hearts, score = Game().Score.Get();
  ASSERT_FALSE(Game().InvalidGame);
  ASSERT_TRUE(Game().RevivalActive);
  ASSERT_TRUE(tw.Press("Canvas/RevivePanel/NoThanks"));
  tw.Step(2);
  EXPECT_TRUE(tw.Active("Canvas/GameOverPanel"));
  EXPECT_EQ(tw.Text("Canvas/GameOverPanel/ScoreGameOverText"), std::to_string(score));
  auto saved = core::SaveSystem::Load<core::GeneralData>(core::CollectionNames::GeneralData);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->GamesPlayed, 1);
  EXPECT_EQ(saved->Hearts, 5 + hearts);
  EXPECT_EQ(saved->Highscore, score);

  ASSERT_TRUE(tw.Press("Canvas/GameOverPanel/PlayAgainBtn"));
  tw.Step(2);
  EXPECT_FALSE(Game().GameOver) << "a new run";
  EXPECT_EQ(Game().Score.Get(), 0);
}

TEST_F(GameSceneTest, ThePauseControlsAreBound) {
  Start();
  ASSERT_TRUE(tw.Press("Canvas/GamePanel/PauseBtnPanel/PauseButton"));
  EXPECT_TRUE(Game().IsPause);
  EXPECT_TRUE(tw.Active("Canvas/PausePanel"));
  ASSERT_TRUE(tw.Press("Canvas/PausePanel/ResumeButton"));
  EXPECT_FALSE(Game().IsPause);
  EXPECT_EQ(tw->timeScale(), 1);
  tw.Step(5);
  ASSERT_TRUE(tw.Press("Canvas/GamePanel/PauseBtnPanel/PauseButton"));
  // Taken before Replay, since `instance` moves on to the new scene's manager. The reference does
  // not keep the old manager alive, so it turns false once that scene is gone.
  engine::Ref<gameplay::GameManager> first = gameplay::GameManager::instance;
  ASSERT_TRUE(tw.Press("Canvas/PausePanel/ReplayButton"));
  tw.Step(1);
  EXPECT_FALSE(first) << "the scene was loaded again";
  EXPECT_EQ(tw->timeScale(), 1);
}

}  // namespace
