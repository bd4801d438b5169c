// The level streamer on the flat fixture run: the segment choice, the power-up's turn, the
// spawn pause, the removal of passed objects, heart rows and the environment chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "gameplay/level_streamer.h"
#include "tests/gameplay/gameplay_fixture.h"

namespace {

using namespace gameplay_tests;

class StreamerTest : public FlatRunTest {
 protected:
  // The power-up segment counts too, so the total grows by one at a spawn whichever template was
  // drawn.
  int Segments() {
    int n = 0;
    for (const char* name : {"FlatA", "FlatB", "FlatC", "FlatShield"}) n += CountNamed(tw.world(), name);
    return n;
  }
  // An object that removes itself after `lifeSpan` seconds of running.
  engine::Ref<engine::Object> Mortal(float lifeSpan) {
    auto o = std::make_unique<engine::Object>("Mortal");
    auto b = std::make_unique<gameplay::AutoDestroy>();
    // Set before the move below, which leaves b empty.
    b->LifeSpan = lifeSpan;
    o->AddBehaviour(std::move(b), "AutoDestroy");
    // The ref reads false once the world has removed the object, which is how the tests see it go.
    return tw->Adopt(std::move(o)).ref();
  }
};

TEST_F(StreamerTest, TheSameSegmentNeverFollowsItselfNotEvenAcrossAPowerUp) {
  const engine::TemplateData* last = nullptr;
  std::map<const engine::TemplateData*, int> seen;
  for (int i = 0; i < 600; ++i) {
    // Power-up turns fall at i = 3, 10, 17 and so on, 86 of the 600, which leaves 514 ordinary
    // draws.
    if (i % 7 == 3) {
      Streamer().CanSpawnPowerUp = true;
      EXPECT_EQ(Streamer().GetRandomTemplate().name(), "FlatShield");
      EXPECT_FALSE(Streamer().CanSpawnPowerUp) << "one power-up per turn";
      // last stays as it was, so draw 4 is compared with draw 2 and a repeat across the power-up
      // would show.
      continue;
    }
    const engine::TemplateData* t = Streamer().GetRandomTemplate().data();
    EXPECT_NE(t, last) << "draw " << i;
    last = t;
    ++seen[t];
  }
  EXPECT_EQ(seen.size(), 3u);
  // An even share is about 171 of the 514 draws, so 120 leaves wide room for chance.
  for (auto& [t, n] : seen) EXPECT_GT(n, 120) << "an even choice among the others";
}

TEST_F(StreamerTest, WithTwoSegmentsTheyAlternate) {
  // With two templates left, the ban on repeats forces the choice, so every draw must differ from
  // the one before.
  Streamer().Levels.resize(2);
  std::string previous = Streamer().GetRandomTemplate().name();
  for (int i = 0; i < 50; ++i) {
    std::string next = Streamer().GetRandomTemplate().name();
    EXPECT_NE(next, previous);
    previous = next;
  }
}

TEST_F(StreamerTest, TheFirstSegmentComesAtTheStartAndThePowerUpAfterTheWait) {
  EXPECT_EQ(Segments(), 1);
  EXPECT_FALSE(Streamer().CanSpawnPowerUp);
  tw.StepSeconds(3.9);
  EXPECT_FALSE(Streamer().CanSpawnPowerUp);
  tw.StepSeconds(0.2);
  EXPECT_TRUE(Streamer().CanSpawnPowerUp) << "PowerUpSpawnWait 4 s after the start";
  // The flag only permits the power-up; the segment itself waits for the streamer's next spawn,
  // for which five seconds of frames are allowed.
  ASSERT_TRUE(tw.StepUntil([&] { return CountNamed(tw.world(), "FlatShield") == 1; }, 60 * 5))
      << "placed at the first spawn after that";
  EXPECT_FALSE(Streamer().CanSpawnPowerUp);
  tw.StepSeconds(20);
  EXPECT_EQ(CountNamed(tw.world(), "FlatShield"), 1) << "and not again until it is closed or missed";
}

TEST_F(StreamerTest, SpawningIsClosedFor02SecondsAfterASpawn) {
  tw.StepSeconds(0.3);  // past the pause after the first segment
  int before = Segments();
  Streamer().SpawnLevel();
  Streamer().SpawnLevel();
  EXPECT_EQ(Segments(), before + 1) << "the second request is dropped";
  // At 0.15 s the pause still holds, and at 0.21 s it is over. The last request succeeding also
  // shows that a refused one does not start the pause again.
  tw.StepSeconds(0.15);
  Streamer().SpawnLevel();
  EXPECT_EQ(Segments(), before + 1);
  tw.StepSeconds(0.06);
  Streamer().SpawnLevel();
  EXPECT_EQ(Segments(), before + 2);
}

TEST_F(StreamerTest, NoSpawnWhilePausedOrOver) {
  int before = Segments();
  // Runs out the pause after the first segment; otherwise that pause alone would refuse both
  // requests and the test would prove nothing.
  tw.StepSeconds(0.3);
  Game().Pause();
  Streamer().SpawnLevel();
  Game().Resume();
  Game().GameOver = true;
  Streamer().SpawnLevel();
  EXPECT_EQ(Segments(), before);
}

TEST_F(StreamerTest, PassedObjectsGoAfterTheirLifeSpanOfRunningTimeIn5SecondSteps) {
  // Checks come at 5, 10 and 15 s. At 10 s the span of 12 is not reached, so the object goes at
  // the third check, between 14.9 and 15.1 s.
  auto mortal = Mortal(12);
  tw.StepSeconds(14.9);
  EXPECT_TRUE(mortal);
  tw.StepSeconds(0.2);
  EXPECT_FALSE(mortal) << "removed at the check after 15 s";

  auto zero = Mortal(0);
  tw.Step(1);
  EXPECT_TRUE(zero) << "the first check, at creation, finds no time passed";
  tw.StepSeconds(5.1);
  EXPECT_FALSE(zero);
}

TEST_F(StreamerTest, PausesAndTheTimeTheRunIsOverDoNotCount) {
  auto mortal = Mortal(12);
  // StepUntil ends at a frame not known beforehand, so the later steps are measured from this time
  // to land just past the checks.
  double created = tw->time();
  tw.StepSeconds(6);
  Game().Pause();
  tw.Step(600);  // ten seconds of frames at time scale 0
  Game().Resume();
  // The revival offer stays open over the check at 10 s.
  Place("FlatEnemy", Ahead(1.5f, 0.4f));
  ASSERT_TRUE(tw.StepUntil([] { return Game().GameOver; }, 60));
  tw.StepSeconds(created + 10.5 - tw->time());
  // The price drawn at death is random; 0 makes the revival free, so it cannot fail for lack of
  // leaves.
  Game().Rate = 0;
  Game().ReviveWithLife();
  ASSERT_FALSE(Game().GameOver);
  tw.StepSeconds(created + 15.1 - tw->time());
  EXPECT_TRUE(mortal) << "15 s of game time have passed, but only 10 of running";
  // The check at 10 s fell while the run was over and added nothing. The one at 20 s brings the
  // running time to 15 s, past the span of 12.
  tw.StepSeconds(5);
  EXPECT_FALSE(mortal);
}

TEST_F(StreamerTest, NothingGoesWhileRemovalIsHeldBack) {
  auto mortal = Mortal(0);
  Game().CanDestroy = false;
  // The checks at 5 and 10 s both find the span of 0 used up but may not remove the object. The
  // expiry is not lost: the check at 15 s, after the flag returns, removes it.
  tw.StepSeconds(10.1);
  EXPECT_TRUE(mortal);
  Game().CanDestroy = true;
  tw.StepSeconds(5);
  EXPECT_FALSE(mortal);
}

TEST_F(StreamerTest, AHeartRowShowsSixtyTimesInAHundred) {
  int shown = 0;
  const int copies = 1000;
  for (int i = 0; i < copies; ++i) {
    auto o = std::make_unique<engine::Object>("Row");
    engine::Object& panel = o->AddChild(std::make_unique<engine::Object>("Hearts"));
    auto b = std::make_unique<gameplay::HeartsSpawn>();
    b->heartsPanel = panel.ref();
    o->AddBehaviour(std::move(b), "HeartsSpawn");
    engine::Object& row = tw->Adopt(std::move(o));
    // Read straight after Adopt with no step between, so the row must make its choice while it is
    // being adopted, and heartsPanel has to be set before that.
    shown += panel.activeSelf() ? 1 : 0;
    row.Destroy();
  }
  // For 1000 draws at 60 percent the standard deviation is about 15.5, so 50 is a little over
  // three of them.
  EXPECT_NEAR(shown, 600, 50);
}

TEST_F(StreamerTest, AnEnvironmentPieceReachedByTheDetectorPlacesTheNextAndTakesItsName) {
  engine::Object& piece = Place("FlatEnv", Ahead(6, 0));
  // Taken before the detector arrives, as the exact spot where the new piece is expected.
  engine::Vec2 next = piece.Find("Next")->Position();
  auto detector = std::make_unique<engine::Object>("EnvDetector");
  detector->tag = "EnvDetector";
  detector->SetLocalPosition({piece.Position().x - 3, 0});
  detector->AddBody().gravityScale = 0;
  detector->AddCollider().isTrigger = true;
  engine::Object& d = tw->Adopt(std::move(detector));
  // Starting 3 m behind the piece, at 8 m/s and without gravity, the detector covers 4 m in the
  // half second and so passes the piece's origin.
  d.body()->SetVelocity({8, 0});
  tw.StepSeconds(0.5);
  EXPECT_EQ(piece.name, "EnvPassed");
  std::vector<engine::Object*> pieces;
  // The reached piece has been renamed by now, so a root still called FlatEnv can only be a new
  // one.
  for (auto& r : tw->roots())
    if (r->name == "FlatEnv") pieces.push_back(r.get());
  ASSERT_EQ(pieces.size(), 1u) << "one new piece";
  EXPECT_EQ(pieces[0]->Position(), next);
}

TEST_F(StreamerTest, GroundPiecesJoinedAtOneHeightNeverCatchTheCharacter) {
  // Short pieces, overlapping or touching by every amount the streamer produces, so the
  // character crosses hundreds of joins at every phase of its steps.
  float x = Character().object().Position().x - 1;
  const int pieces = 300;
  for (int i = 0; i < pieces; ++i) {
    // 37 and 26 share no factor, so every 26 pieces in a row go through all the overlaps from 0 to
    // 0.25 once: 0, 0.11, 0.22, 0.07 and so on.
    float overlap = static_cast<float>((i * 37) % 26) / 100;  // 0 to 0.25 m
    auto g = std::make_unique<engine::Object>("Piece");
    g->tag = "Ground";
    // x is the piece's left edge and the piece is 2 wide, so its centre lies at x + 1; its top
    // lies at height 0.
    g->SetLocalPosition({x + 1, -0.5f});
    g->AddCollider().size = {2, 1};
    tw->Adopt(std::move(g));
    x += 2 - overlap;
  }
  // Stops 5 m short of the end of the last piece, before the character could run off it. A death
  // ends the wait too, so the next line can report where it happened.
  ASSERT_TRUE(tw.StepUntil([&] { return Character().object().Position().x > x - 5 || Game().GameOver; }, 60 * 120));
  EXPECT_FALSE(Game().GameOver) << "caught on a join at x " << Character().object().Position().x;
}

TEST_F(StreamerTest, SegmentsChainEdgeToEdgeAndTheCharacterRunsOverEverySeam) {
  // Seeded runs over the flat segments only: a seam that caught the character would stop
  // it dead, and a death here could only be that.
  tw.StepSeconds(90);
  EXPECT_FALSE(Game().GameOver);
  // At 8 m/s, 90 seconds make 720 m; 700 allows for the start but not for a lasting stop.
  EXPECT_GT(Character().object().Position().x, 700);
  std::vector<std::pair<float, float>> grounds;  // left and right edges of every ground piece
  for (engine::Object* g : engine::FindWithTag("Ground")) {
    if (!g->parent()) continue;  // the start ground stays behind
    float half = g->collider()->size.x / 2;
    grounds.push_back({g->Position().x - half, g->Position().x + half});
  }
  // Ordered by left edge, so that neighbours in the list are neighbours on the track whatever
  // order the tag search returned.
  std::sort(grounds.begin(), grounds.end());
  ASSERT_GE(grounds.size(), 4u);
  for (size_t i = 1; i < grounds.size(); ++i) {
    float overlap = grounds[i - 1].second - grounds[i].first;
    EXPECT_GE(overlap, 0.02f) << "no gap between piece " << i - 1 << " and " << i;
    EXPECT_LE(overlap, 0.25f);
  }
  EXPECT_LT(tw->objectCount(), 60u) << "passed segments removed themselves";
}

}  // namespace

// --- the segments' forms by run time ---

namespace {

// A segment copy with the given form groups (empty names are left out).
struct FormedCopy {
  engine::Ref<engine::Object> root;
  std::map<std::string, engine::Ref<engine::Object>> groups;
  std::string chosen;
};

// Builds a segment with just the named groups, wires each into its LevelForms slot and adopts it.
// The groups are refs, so one that was removed later reads false.
FormedCopy MakeFormed(test_support::TestWorld& tw, std::initializer_list<const char*> forms) {
  auto o = std::make_unique<engine::Object>("Formed");
  auto b = std::make_unique<gameplay::LevelForms>();
  FormedCopy copy;
  for (const char* f : forms) {
    engine::Object& g = o->AddChild(std::make_unique<engine::Object>(f));
    copy.groups[f] = g.ref();
    std::string name = f;
    if (name == "Gentle") b->Gentle = g.ref();
    if (name == "Normal") b->Normal = g.ref();
    if (name == "Hard") b->Hard = g.ref();
    if (name == "Fierce") b->Fierce = g.ref();
  }
  // Kept because b is moved away next; the object owns the behaviour, and this pointer serves only
  // to read Chosen once Adopt has made the choice.
  auto* forms_ = b.get();
  o->AddBehaviour(std::move(b), "LevelForms");
  engine::Object& root = tw->Adopt(std::move(o));
  copy.root = root.ref();
  copy.chosen = forms_->Chosen;
  return copy;
}

}  // namespace

TEST(FormOdds, OnlyGentleAtFirstThenNormalThenHardThenFierce) {
  struct Case {
    double seconds;
    gameplay::FormOdds odds;
  };
  // Odds slide in straight lines between corner times: 72.5 s is halfway from 25 to 120, so gentle
  // falls from 70 to 35. At 240 s normal is 37.5, rounded to 38, and hard takes the remaining 62
  // to keep the sum at 100.
  const Case cases[] = {
      {0, {100, 0, 0, 0}},   {24.9, {100, 0, 0, 0}}, {25, {70, 30, 0, 0}},  {72.5, {35, 65, 0, 0}},
      {120, {0, 100, 0, 0}}, {179, {0, 100, 0, 0}},  {180, {0, 75, 25, 0}}, {240, {0, 38, 62, 0}},
      {300, {0, 0, 90, 10}}, {420, {0, 0, 45, 55}},  {540, {0, 0, 0, 100}}, {3600, {0, 0, 0, 100}},
  };
  for (const Case& c : cases) {
    gameplay::FormOdds o = gameplay::FormOddsAt(c.seconds);
    EXPECT_EQ(o.gentle + o.normal + o.hard + o.fierce, 100) << c.seconds;
    EXPECT_EQ(o.gentle, c.odds.gentle) << c.seconds;
    EXPECT_EQ(o.normal, c.odds.normal) << c.seconds;
    EXPECT_EQ(o.hard, c.odds.hard) << c.seconds;
    EXPECT_EQ(o.fierce, c.odds.fierce) << c.seconds;
  }
}

TEST_F(StreamerTest, ACopyKeepsOneFormAndDrawsOnceWhateverTheForm) {
  // At the run's start every copy is gentle, and each still draws once from the run's source.
  tw.Seed(42);
  FormedCopy early = MakeFormed(tw, {"Gentle", "Normal", "Hard", "Fierce"});
  int next = engine::GetRandom().Range(0, 99);
  // Replays the same seed with one plain draw in place of the copy. If the following draw matches,
  // the copy used exactly one, so its form cannot shift later random choices.
  tw.Seed(42);
  engine::GetRandom().Range(0, 99);
  EXPECT_EQ(engine::GetRandom().Range(0, 99), next) << "one draw a copy, in the order the copies are made";
  EXPECT_EQ(early.chosen, "Gentle");
  // The groups not chosen are gone after a step.
  tw.Step();
  EXPECT_TRUE(early.groups["Gentle"]);
  EXPECT_FALSE(early.groups["Normal"]);
  EXPECT_FALSE(early.groups["Hard"]);
  EXPECT_FALSE(early.groups["Fierce"]);

  // A forced form, and the nearest milder one where a form is missing (the normal one where
  // the gentle one is).
  gameplay::LevelsManager::instance->ForcedForm = "Fierce";
  EXPECT_EQ(MakeFormed(tw, {"Gentle", "Normal", "Hard"}).chosen, "Hard");
  gameplay::LevelsManager::instance->ForcedForm = "Gentle";
  EXPECT_EQ(MakeFormed(tw, {"Normal", "Hard"}).chosen, "Normal");
  gameplay::LevelsManager::instance->ForcedForm.clear();
  EXPECT_EQ(MakeFormed(tw, {}).chosen, "") << "a segment without forms keeps all it has";
}

TEST_F(StreamerTest, TheRunTimeCountsRunningOnly) {
  auto& streamer = *gameplay::LevelsManager::instance;
  double before = streamer.RunTime();
  tw.StepSeconds(3);
  // The tolerance of 0.02 s is a little more than one frame at 60 frames a second.
  EXPECT_NEAR(streamer.RunTime() - before, 3, 0.02);
  Game().Pause();
  tw.Step(120);
  Game().Resume();
  EXPECT_NEAR(streamer.RunTime() - before, 3, 0.02) << "a pause does not count";
  Place("FlatEnemy", Ahead(1.5f, 0.4f));
  ASSERT_TRUE(tw.StepUntil([] { return Game().GameOver; }, 60));
  double dead = streamer.RunTime();
  tw.StepSeconds(2);
  // Compared exactly, as nothing at all may be added while the run is over.
  EXPECT_EQ(streamer.RunTime(), dead) << "the revival offer does not count";
}
