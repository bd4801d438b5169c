// The run controller on the flat fixture run: scoring, counting, power-ups and what they do,
// the three causes of death, the revival offer and its payment, and the results reaching
// the saved records.
#include <gtest/gtest.h>

#include <regex>

#include "core/save_store.h"
#include "frontend/texts.h"
#include "gameplay/game_display.h"
#include "gameplay/pickups.h"
#include "gameplay/replay.h"
#include "tests/gameplay/gameplay_fixture.h"

namespace {

using core::PowerUpName;
using gameplay::PlayerStatus;
using namespace gameplay_tests;

// Tests act on the run in two ways: by placing objects ahead of the character and stepping until
// it meets them, or by calling the controller directly when only its own reaction matters. Saved()
// and AnythingSaved() look at the disk, while records holds the state in memory.
class RunTest : public FlatRunTest {
 protected:
  int Plays(const std::string& clip) { return tw.audio().Plays(clip); }
  bool Shown(const std::string& path) { return tw.Active(path); }
  // Scoring events so far: one every sixth frame (deltaTime 0.095 s at 60 frames a second).
  int ScoringEvents() { return static_cast<int>(tw->frameCount() / 6); }
  // Kills by a real collision: 1.5 m at 8 m/s takes about 0.2 s, well within the 60 frames. The
  // ASSERT leaves only this helper, so after a failure here the calling test still goes on.
  void Die() {
    Place("FlatEnemy", Ahead(1.5f, 0.4f));
    ASSERT_TRUE(tw.StepUntil([] { return Game().GameOver; }, 60));
  }
  // The saved progress record, as the next start would read it.
  core::GeneralData Saved() {
    // Reads the file rather than the records in memory. With no file it records a failure and
    // returns a default record, so the caller can go on without touching an empty optional.
    auto saved = core::SaveSystem::Load<core::GeneralData>(core::CollectionNames::GeneralData);
    if (!saved) ADD_FAILURE() << "nothing was saved";
    return saved.value_or(core::GeneralData{});
  }
  // Asks only whether the file exists, for tests that expect no save; Saved() would itself fail
  // them.
  bool AnythingSaved() {
    return std::filesystem::exists(core::SaveSystem::RecordPath(core::CollectionNames::GeneralData));
  }
};

// --- scoring and counting ------------------------------------------------------------------

TEST_F(RunTest, TheScoreGrowsOnePointPerScoringIntervalAndShowsSixDigits) {
  tw.StepSeconds(3);
  EXPECT_EQ(Game().Score.Get(), ScoringEvents());
  // 180 frames at one point every sixth frame make 30. The fixed number also guards the helper,
  // which would otherwise be checked only against the score.
  EXPECT_EQ(Game().Score.Get(), 30);
  EXPECT_EQ(tw.Text("Canvas/GamePanel/Score"), "000030");
}

TEST_F(RunTest, TheMultiplierChangesScoringEventsOnlyNotHeartsOrLeaves) {
  tw.StepSeconds(1);
  // The gains are measured from here, because points scored before the multiplier must keep their
  // single value.
  int before = Game().Score.Get();
  int eventsBefore = ScoringEvents();
  Game().MultiplierFound();
  Place("FlatHeart", Ahead(3));
  Place("FlatLeaf", Ahead(4));
  tw.StepSeconds(1);
  // Each scoring event in this second is worth three points, while the heart and the leaf below
  // still count as one.
  EXPECT_EQ(Game().Score.Get() - before, 3 * (ScoringEvents() - eventsBefore));
  EXPECT_EQ(Game().Hearts, 1);
  EXPECT_EQ(Game().Leafes, 1);
}

TEST_F(RunTest, NothingIsScoredWhilePausedOrOver) {
  tw.Step(12);
  ASSERT_TRUE(tw.Press("Canvas/GamePanel/Pause"));
  EXPECT_EQ(tw->timeScale(), 0);
  EXPECT_TRUE(Shown("Canvas/PausePanel"));
  int paused = Game().Score.Get();
  engine::Vec2 at = Character().object().Position();
  tw.Step(60);
  EXPECT_EQ(Game().Score.Get(), paused);
  EXPECT_EQ(Character().object().Position().x, at.x) << "nothing moves in a pause";
  ASSERT_TRUE(tw.Press("Canvas/PausePanel/Resume"));
  EXPECT_TRUE(Shown("Canvas/GamePanel"));
  // Twelve frames hold two scoring intervals, so the score must move again if the run really
  // resumed.
  tw.Step(12);
  EXPECT_GT(Game().Score.Get(), paused);
  Die();
  int dead = Game().Score.Get();
  tw.Step(60);
  EXPECT_EQ(Game().Score.Get(), dead);
}

TEST_F(RunTest, HeartsAndLeavesTouchedAreCountedOnceAndGo) {
  for (float x : {3.f, 4.f, 5.f}) Place("FlatHeart", Ahead(x));
  for (float x : {6.f, 7.f}) Place("FlatLeaf", Ahead(x));
  // In 1.5 s the character covers about 12 m, well past the last leaf at 7 m.
  tw.StepSeconds(1.5);
  EXPECT_EQ(Game().Hearts, 3);
  EXPECT_EQ(Game().Leafes, 2);
  EXPECT_EQ(tw.Text("Canvas/GamePanel/Hearts"), "3");
  EXPECT_EQ(CountNamed(tw.world(), "Heart") + CountNamed(tw.world(), "Leaf"), 0);
  EXPECT_EQ(Plays("Heart"), 3);
  EXPECT_EQ(Plays("Leaf"), 2);
}

TEST_F(RunTest, AHeartReachedAfterDeathGoesWithItsSoundButIsNotCounted) {
  Die();
  // Placed on the body itself, since a dead character no longer runs into anything ahead.
  Place("FlatHeart", Character().object().Position());
  Place("FlatLeaf", Character().object().Position());
  tw.Step(2);
  EXPECT_EQ(Game().Hearts, 0);
  EXPECT_EQ(Game().Leafes, 0);
  EXPECT_EQ(CountNamed(tw.world(), "Heart") + CountNamed(tw.world(), "Leaf"), 0);
  EXPECT_EQ(Plays("Heart"), 1);
}

// --- power-ups ------------------------------------------------------------------------------

TEST_F(RunTest, EachPickupStartsItsPowerUp) {
  struct Case {
    const char* pickup;
    PowerUpName name;
  };
  for (Case c : {Case{"Star", PowerUpName::Star}, Case{"Magnet", PowerUpName::Magnet},
                 Case{"Shield", PowerUpName::Shield}, Case{"Multiplier", PowerUpName::Multiplier}}) {
    SCOPED_TRACE(c.pickup);
    // A fresh run for each pickup, so that no power-up from the case before is still active and
    // PuUsed starts from zero.
    tw.Load("Flat");
    frontend::AudioManager::instance->IsAudioActive = true;
    tw.Step(1);
    // Compared as a difference, because the count of plays may already include those of earlier
    // cases.
    int sounds = Plays("PowerUp");
    Pickup(c.pickup, Ahead(2, 0.6f));
    tw.StepSeconds(0.5);
    EXPECT_EQ(Game().CurrentPowerUp, c.name);
    EXPECT_EQ(Game().PuUsed, 1);
    EXPECT_EQ(CountNamed(tw.world(), c.pickup), 0);
    EXPECT_TRUE(Shown("Canvas/GamePanel/PowerUp"));
    EXPECT_EQ(Plays("PowerUp"), sounds + 1);
    EXPECT_TRUE(tw.audio().IsPlaying(frontend::AudioManager::instance->Sounds[7].AudioSource->id())) << "the Timer";
    // Each detector belongs to one power-up, so with the Shield or the Multiplier both must stay
    // off.
    EXPECT_EQ(Character()._starDetector->activeSelf(), c.name == PowerUpName::Star);
    EXPECT_EQ(Character().superSayan->playing(), c.name == PowerUpName::Star);
    EXPECT_EQ(Character()._coinDetector->activeSelf(), c.name == PowerUpName::Magnet);
  }
}

TEST_F(RunTest, LifetimesFollowTheUpgradeLevels) {
  // Four different levels, set before the load, so a lifetime taken from the wrong power-up's
  // level would show: 6 gives 8 s, 2 gives 5, 3 gives 7 and 1 gives 3.
  records->data.StarLevel = 6;
  records->data.MagnetLevel = 2;
  records->data.ShieldLevel = 3;
  records->data.MultiplierLevel = 1;
  tw.Load("Flat");
  tw.Step(1);
  EXPECT_EQ(Game().StarTime, 8);
  EXPECT_EQ(Game().MagnetTime, 5);
  EXPECT_EQ(Game().ShieldTime, 7);
  EXPECT_EQ(Game().MultiplierTime, 3);
}

TEST_F(RunTest, APowerUpEndsOnlyAtAResetMarkerAfterItsLifetime) {
  Game().MagnetFound();  // 3 s at level 1
  // The marker's call is made by hand, once at 2.9 s and once at 3.1 s, on either side of the 3 s
  // lifetime.
  tw.StepSeconds(2.9);
  Game().ClosePuIfNeeded();
  EXPECT_EQ(Game().CurrentPowerUp, PowerUpName::Magnet) << "a marker within the lifetime does nothing";
  tw.StepSeconds(0.2);
  EXPECT_EQ(Game().CurrentPowerUp, PowerUpName::Magnet) << "the lifetime alone does not end it";
  Game().ClosePuIfNeeded();
  EXPECT_EQ(Game().CurrentPowerUp, PowerUpName::None);
  EXPECT_FALSE(Character()._coinDetector->activeSelf());
  EXPECT_FALSE(Shown("Canvas/GamePanel/PowerUp"));
  EXPECT_FALSE(tw.audio().IsPlaying(frontend::AudioManager::instance->Sounds[7].AudioSource->id())) << "the Timer";
  Streamer().CanSpawnPowerUp = false;
  // The wait begun at the start of the run would end at 4 s, inside this stretch from 3.1 to 7.0
  // s. The flag must stay down all the same, since the wait now counts from the close.
  tw.StepSeconds(3.9);
  EXPECT_FALSE(Streamer().CanSpawnPowerUp);
  tw.StepSeconds(0.2);
  EXPECT_TRUE(Streamer().CanSpawnPowerUp) << "the next power-up is due PowerUpSpawnWait after the close";
}

TEST_F(RunTest, TheSegmentsResetMarkersCloseAPowerUpWhoseLifetimeIsOver) {
  // Here nobody calls the close by hand; the markers in the streamed segments have to do it.
  Game().PowerUpInit(PowerUpName::Shield, 3);
  double start = tw->time();
  ASSERT_TRUE(tw.StepUntil([] { return Game().CurrentPowerUp == PowerUpName::None; }, 60 * 10));
  double lasted = tw->time() - start;
  EXPECT_GE(lasted, 3);
  // A segment is 30 m, which takes 3.75 s at 8 m/s, so the close may come at most that long after
  // the lifetime, plus a little for whole frames: 6.85 s in all.
  EXPECT_LE(lasted, 3 + 30.0 / 8 + 0.1)
      << "closed at the first marker after the lifetime (markers are at most a segment apart)";
}

TEST_F(RunTest, AMissedPowerUpSchedulesTheNextOnlyWhenNoneIsActive) {
  Streamer().CanSpawnPowerUp = false;
  tw.StepSeconds(4.5);  // the power-up first scheduled at the start is due by now
  Streamer().CanSpawnPowerUp = false;
  Game().ShieldFound();
  Pickup("PowerUpMissed", Ahead(2), {0.3f, 14});
  // Longer than the 4 s wait, so a wait started by the marker would have raised the flag by now.
  tw.StepSeconds(4.5);
  EXPECT_FALSE(Streamer().CanSpawnPowerUp) << "with a power-up active the marker does nothing";
  Game().ClosePu();
  Streamer().CanSpawnPowerUp = false;
  // ClosePu starts a wait of its own. It is allowed to run out and the flag is lowered again, so
  // that only the marker placed next can raise it.
  tw.StepSeconds(4.5);
  Streamer().CanSpawnPowerUp = false;
  Pickup("PowerUpMissed", Ahead(2), {0.3f, 14});
  // Enough to reach the marker 2 m ahead but not to finish its wait; the 4 s after that do finish
  // it.
  tw.StepSeconds(0.5);
  EXPECT_FALSE(Streamer().CanSpawnPowerUp);
  tw.StepSeconds(4);
  EXPECT_TRUE(Streamer().CanSpawnPowerUp);
}

TEST_F(RunTest, AShieldAbsorbsOneEnemyAndProtectsForAMoment) {
  Game().ShieldFound();
  engine::Object& enemy = Place("FlatEnemy", Ahead(2, 0.4f));
  engine::Ref<engine::Object> enemyRef = enemy.ref();
  // The enemy vanishing marks the moment of the hit, and the times below are counted from that
  // frame.
  ASSERT_TRUE(tw.StepUntil([&] { return !enemyRef; }, 60));
  double hit = tw->time();
  EXPECT_FALSE(Game().GameOver);
  EXPECT_EQ(Game().CurrentPowerUp, PowerUpName::None) << "the Shield ends at once";
  // The knock shows in the body's velocity after one more step.
  tw.Step(1);
  EXPECT_GT(Character().rb2d->Velocity().y, 10) << "knocked up";
  EXPECT_FALSE(Character().boxCollider->enabled());
  EXPECT_FALSE(Character().CanJump);

  // Subtracting the time already stepped lands at 0.15 s after the hit, inside the 0.2 s of
  // protection.
  tw.StepSeconds(0.15 - (tw->time() - hit));
  Game().PlayerDied();
  EXPECT_FALSE(Game().GameOver) << "no death within 0.2 s";
  // 0.25 s lies between the two limits: deaths count again, but the collider is still off until
  // 0.3 s.
  tw.StepSeconds(0.25 - (tw->time() - hit));
  EXPECT_FALSE(Character().boxCollider->enabled()) << "the collider stays off for 0.3 s";
  Game().PlayerDied();
  EXPECT_TRUE(Game().GameOver) << "after 0.2 s a death counts again";
  tw.StepSeconds(0.1);
  EXPECT_TRUE(Character().boxCollider->enabled());
}

TEST_F(RunTest, TheStarPassesEnemiesAndTyresAndSmashesObstacles) {
  Game().StarFound();
  Place("FlatEnemy", Ahead(4, 0.4f));
  Place("FlatTyre", Ahead(8, 0.25f));
  engine::Object& crate = Place("FlatCrate", Ahead(12, 0.7f));
  // Copied now, because the crate is destroyed on the way and the reference to it must not be used
  // afterwards.
  engine::Vec2 crateAt = crate.Position();
  float startX = Character().object().Position().x;
  // Two seconds make 16 m, past the enemy at 4, the tyre at 8 and the crate at 12. A crate that
  // held the character up would also fail the distance check.
  tw.StepSeconds(2);
  EXPECT_FALSE(Game().GameOver);
  EXPECT_GT(Character().object().Position().x, startX + 15);
  EXPECT_LT(Character().object().Position().y, 0.6f) << "no tyre bounced it";
  EXPECT_EQ(Plays("Tyre"), 0);
  EXPECT_EQ(CountNamed(tw.world(), "Crate"), 0);
  std::vector<engine::Object*> explosions = engine::FindWithTag("Explosion");
  ASSERT_EQ(explosions.size(), 1u);
  EXPECT_EQ(explosions[0]->Position(), crateAt);
}

TEST_F(RunTest, TheMagnetPullsHeartsInItsAreaEvenAfterItEnds) {
  Place("FlatHeart", Ahead(2, 4));  // above the path, inside the magnet's area
  tw.StepSeconds(1);
  EXPECT_EQ(Game().Hearts, 0) << "without the Magnet it stays";
  Game().MagnetFound();
  Place("FlatHeart", Ahead(3, 4.2f));
  // Three frames let the magnet's area touch the heart, and then the power-up ends with the heart
  // still on its way. The pull must therefore go on without the Magnet.
  tw.Step(3);
  Game().ClosePu();
  tw.StepSeconds(1);
  // One and not two: the first heart was left behind before the Magnet began.
  EXPECT_EQ(Game().Hearts, 1) << "pulled to the character and collected";
}

// --- death ----------------------------------------------------------------------------------

TEST_F(RunTest, AnEnemyKillsAndOpensTheRevivalOffer) {
  Die();
  EXPECT_EQ(Character().CurrentStatus, PlayerStatus::Die);
  EXPECT_EQ(Character().rb2d->Velocity().x, 0);
  EXPECT_EQ(Plays("Die"), 1);
  EXPECT_TRUE(Game().RevivalActive);
  EXPECT_TRUE(Shown("Canvas/RevivePanel"));
  EXPECT_FALSE(Shown("Canvas/GamePanel"));
}

TEST_F(RunTest, BeingBlockedToAStandstillKills) {
  // Nothing about the crate kills by touch; the death comes from the character being stopped by
  // it.
  Place("FlatCrate", Ahead(3, 0.7f));
  ASSERT_TRUE(tw.StepUntil([] { return Game().GameOver; }, 60));
  EXPECT_EQ(Character().CurrentStatus, PlayerStatus::Die);
  EXPECT_TRUE(Game().RevivalActive) << "a block is revivable";
  EXPECT_FALSE(Game().InvalidGame);
}

TEST_F(RunTest, AFallOpensNoOfferAndTheRunIsInvalid) {
  // With all ground gone the character can only fall, which is the one cause of death here that
  // makes the run invalid.
  for (engine::Object* g : engine::FindWithTag("Ground")) g->Destroy();
  ASSERT_TRUE(tw.StepUntil([] { return Game().GameOver; }, 120));
  EXPECT_TRUE(Game().InvalidGame);
  EXPECT_FALSE(Game().CanRevive);
  EXPECT_FALSE(Game().RevivalActive);
  EXPECT_FALSE(Shown("Canvas/RevivePanel"));
  EXPECT_TRUE(Character().rb2d->IsKinematic()) << "frozen where it fell";
  float y = Character().object().Position().y;
  // A whole second without any change of height shows that the body is held and no longer falling.
  tw.StepSeconds(1);
  EXPECT_EQ(Character().object().Position().y, y);
  EXPECT_EQ(records->data.GamesPlayed, 0) << "nothing applied";
  EXPECT_FALSE(AnythingSaved());
  EXPECT_FALSE(Shown("Canvas/GameOverPanel")) << "and no results panel";
}

TEST_F(RunTest, ADeathStopsTheStarAndMagnetBeforeTheOffer) {
  Game().StarFound();
  // Called directly, because with the Star active an enemy would be passed and could not cause the
  // death.
  Game().PlayerDied();
  EXPECT_EQ(Game().CurrentPowerUp, PowerUpName::None);
  EXPECT_FALSE(Character().superSayan->playing());
  EXPECT_FALSE(Character()._starDetector->activeSelf());
  EXPECT_TRUE(Game().RevivalActive);
}

TEST_F(RunTest, ACharacterThatDroppedIntoAPitIsRevivedWhereItLastRan) {
  tw.StepSeconds(1);
  // The footing to return to: the character is killed at this spot before the ground goes, so the
  // fall afterwards must not replace it.
  engine::Vec2 ran = Character().object().Position();
  // Killed over a pit, the body drops out of the world and waits there, the offer open.
  Game().PlayerDied();
  for (engine::Object* g : engine::FindWithTag("Ground")) g->Destroy();
  tw.StepSeconds(1.5);
  EXPECT_TRUE(Game().RevivalActive);
  EXPECT_TRUE(Character().rb2d->IsKinematic());
  float parked = Character().object().Position().y;
  EXPECT_LT(parked, -1);
  // The body waits at one depth instead of falling on for as long as the offer is open.
  tw.Step(30);
  EXPECT_EQ(Character().object().Position().y, parked);

  // The old ground was destroyed, so the footing needs new ground or the revived character would
  // drop again at once.
  Place("FlatA", {ran.x - 5, 0});
  Game().Rate = 0;
  Game().ReviveWithLife();
  EXPECT_EQ(Character().object().Position(), ran);
  tw.StepSeconds(1);
  EXPECT_FALSE(Game().GameOver) << "it runs on from its footing";
  EXPECT_NEAR(Character().object().Position().y, ran.y, 0.01f);

  // Blocked against a pit's far wall, a little below the ground: the same, by video too.
  tw.Load("Flat");
  tw.Step(30);
  Place("FlatCrate", Ahead(1.5f, 0.7f));
  ASSERT_TRUE(tw.StepUntil([] { return Game().GameOver; }, 60));
  engine::Vec2 blocked = Character().object().Position();
  // Lowers the body by 0.25 m by hand, as if it had slid a little down the wall, so there is a
  // height to restore.
  Character().object().SetPosition({blocked.x, blocked.y - 0.25f});
  Game().ReviveByAdStart();
  Game().ReviveByAdFinished();
  EXPECT_NEAR(Character().object().Position().y, blocked.y, 0.01f);
}

TEST_F(RunTest, ARevivalOnLevelGroundStartsWhereTheCharacterStopped) {
  Place("FlatCrate", Ahead(3, 0.7f));
  ASSERT_TRUE(tw.StepUntil([] { return Game().GameOver; }, 60));
  // Where the footing is still good, the revival must not move the character at all, so the
  // positions are compared exactly.
  engine::Vec2 stopped = Character().object().Position();
  Game().Rate = 0;
  Game().ReviveWithLife();
  EXPECT_EQ(Character().object().Position(), stopped);
  EXPECT_EQ(CountNamed(tw.world(), "Crate"), 0) << "the crate went with the enemies";
}

// --- revival --------------------------------------------------------------------------------

TEST_F(RunTest, TheRevivalPriceFollowsTheScore) {
  struct Band {
    int score, low, high;
  };
  // The scores sit on both sides of each limit, such as 99 and 100, and 25000 shows that the last
  // band has no upper end.
  for (Band b : {Band{0, 0, 9}, Band{99, 0, 9}, Band{100, 10, 19}, Band{499, 10, 19}, Band{500, 20, 49},
                 Band{999, 20, 49}, Band{1000, 50, 99}, Band{25000, 50, 99}}) {
    SCOPED_TRACE(b.score);
    // Both start outside every band, so the first price drawn replaces them.
    int lowest = 1000, highest = -1;
    for (int i = 0; i < 40; ++i) {
      // The price is drawn at the death, so each of the 40 samples needs a new run.
      tw.Load("Flat");
      tw.Step(1);
      Game().Score.Set(b.score);
      Game().PlayerDied();
      lowest = std::min(lowest, Game().Rate);
      highest = std::max(highest, Game().Rate);
    }
    EXPECT_GE(lowest, b.low);
    EXPECT_LE(highest, b.high);
    EXPECT_LT(lowest, highest) << "a random price";
  }
}

TEST_F(RunTest, TheTutorialRunRevivesForOneLeaf) {
  records->cache.IsTutorial = true;
  tw.Load("Flat");
  tw.Step(1);
  // An ordinary run with 700 points would cost 20 to 49, so a price of 1 can only come from the
  // tutorial.
  Game().Score.Set(700);
  Game().PlayerDied();
  EXPECT_EQ(Game().Rate, 1);
}

TEST_F(RunTest, AFreeRevivalShowsFreeAndNeedsNoLeaves) {
  // At a score of 0 the price runs from 0 to 9, so a free one takes some tries. GameOver is part
  // of the condition because Rate could be 0 before any death.
  for (int i = 0; i < 100 && !(Game().GameOver && Game().Rate == 0); ++i) {
    tw.Load("Flat");
    tw.Step(1);
    Game().PlayerDied();
  }
  ASSERT_EQ(Game().Rate, 0);
  EXPECT_EQ(tw.Text("Canvas/RevivePanel/CanRevive/Price"), frontend::Texts::Free());
  EXPECT_TRUE(Shown("Canvas/RevivePanel/CanRevive"));
  ASSERT_TRUE(tw.Press("Canvas/RevivePanel/CanRevive/Pay"));
  EXPECT_FALSE(Game().GameOver);
  EXPECT_TRUE(Game().Revived);
}

TEST_F(RunTest, ThePriceIsTakenFromTheRunsLeavesFirst) {
  struct Case {
    int saved, run, rate;
    bool revives;
    int savedAfter, runAfter;
  };
  // With 10 saved, 5 in the run and a price of 8, the run gives its 5 and the savings 3, leaving 7
  // and 0. With 9 in the run the savings stay untouched. With 2 and 3 the total of 5 is too
  // little, and nothing is taken.
  for (Case c : {Case{10, 5, 8, true, 7, 0}, Case{10, 9, 8, true, 10, 1}, Case{0, 8, 8, true, 0, 0},
                 Case{2, 3, 8, false, 2, 3}}) {
    SCOPED_TRACE(testing::Message() << c.saved << " saved, " << c.run << " in the run, price " << c.rate);
    records->data.Leafs = c.saved;
    tw.Load("Flat");
    tw.Step(1);
    Game().Leafes = c.run;
    Game().PlayerDied();
    // Replaces the random price drawn by PlayerDied, so the sums in the table hold.
    Game().Rate = c.rate;
    Game().ReviveWithLife();
    EXPECT_EQ(!Game().GameOver, c.revives);
    EXPECT_EQ(records->data.Leafs, c.savedAfter);
    EXPECT_EQ(Game().Leafes, c.runAfter);
    if (c.revives) {
      EXPECT_EQ(Saved().Leafs, c.savedAfter) << "saved at once";
    } else {
      EXPECT_TRUE(Game().RevivalActive) << "the offer stays open";
    }
  }
}

TEST_F(RunTest, ARevivalRealignsTheStreamerAndSpawnsAndThereIsOnlyOne) {
  Die();
  tw.StepSeconds(1);  // the streamer runs on while the offer is open
  float diedAt = Character().object().Position().x;
  // Makes sure the streamer really has moved ahead, or the check that it returns to the character
  // would prove nothing.
  ASSERT_GT(Streamer().object().Position().x, diedAt + 5);
  // The power-up segment is left out, as it is not due this early in the run.
  int segments = CountNamed(tw.world(), "FlatA") + CountNamed(tw.world(), "FlatB") + CountNamed(tw.world(), "FlatC");
  Game().Rate = 0;
  Game().ReviveWithLife();
  ASSERT_FALSE(Game().GameOver);
  EXPECT_EQ(Streamer().object().Position().x, diedAt);
  EXPECT_EQ(CountNamed(tw.world(), "FlatA") + CountNamed(tw.world(), "FlatB") + CountNamed(tw.world(), "FlatC"),
            segments + 1);
  EXPECT_TRUE(engine::FindWithTag("Enemy").size() == 1)
      << "enemies (and old spawn markers) cleared; the new segment's marker";
  EXPECT_TRUE(Shown("Canvas/GamePanel"));
  EXPECT_EQ(Character().CurrentStatus, PlayerStatus::Running);
  // A few frames for the character to be back at its running speed of 8.
  tw.Step(5);
  EXPECT_EQ(Character().rb2d->Velocity().x, 8);

  Die();
  EXPECT_FALSE(Game().RevivalActive) << "a second death ends the run without an offer";
  tw.Step(2);
  EXPECT_EQ(records->data.GamesPlayed, 1);
  EXPECT_TRUE(Shown("Canvas/GameOverPanel"));
}

TEST_F(RunTest, TheOfferRunsOutAndTheRunEndsOnce) {
  Die();
  ASSERT_TRUE(tw.Press("Canvas/RevivePanel/Decline"));
  // Longer than the 5 s countdown, so if the decline had left it running, its end would apply the
  // results a second time.
  tw.StepSeconds(6);  // the countdown expires after the decline
  EXPECT_EQ(records->data.GamesPlayed, 1) << "the results are applied once";
  EXPECT_TRUE(Shown("Canvas/GameOverPanel"));
  // At no cost, so the refusal below can only come from the run being finished.
  Game().Rate = 0;
  Game().ReviveWithLife();
  EXPECT_TRUE(Game().GameOver) << "a finished run cannot be revived";

  tw.Load("Flat");
  tw.Step(1);
  Die();
  tw.StepSeconds(4.8);
  EXPECT_TRUE(Game().RevivalActive);
  tw.StepSeconds(0.4);
  EXPECT_FALSE(Game().RevivalActive) << "RevivalTime 5 s";
  // Two, because the records outlive the load and still hold the first run's game.
  EXPECT_EQ(records->data.GamesPlayed, 2);
}

TEST_F(RunTest, AFailedSaveNeitherStopsTheRevivalNorTheResults) {
  // The disk refuses every save: a folder stands where the next record is written first.
  const auto blocker =
      std::filesystem::path(core::SaveSystem::RecordPath(core::CollectionNames::GeneralData).string() + ".tmp");
  std::filesystem::create_directory(blocker);
  records->data.Leafs = 30;
  Die();
  Game().Rate = 8;
  // The price of 8 comes from the 30 saved leaves, as the run has none, which leaves 22 in memory
  // although the file cannot be written.
  Game().ReviveWithLife();
  EXPECT_FALSE(Game().GameOver) << "paid, so revived";
  EXPECT_EQ(records->data.Leafs, 22);
  Game().ReviveWithLife();  // a second press takes nothing more
  EXPECT_EQ(records->data.Leafs, 22);
  EXPECT_TRUE(Shown("Canvas/SaveWarning"));
  EXPECT_EQ(tw.Text("Canvas/SaveWarning"), frontend::Texts::Get(frontend::TextKey::ProgressNotSaved));

  tw.Step(30);
  Die();  // no offer after a revival: the run ends
  tw.Step(3);
  EXPECT_TRUE(Shown("Canvas/GameOverPanel"));
  EXPECT_EQ(records->data.GamesPlayed, 1) << "the results stay in memory";
  EXPECT_TRUE(Shown("Canvas/SaveWarning"));
  std::string log = core::SaveSystem::LoadLogs();
  // Two saves have failed by now, at the revival and at the results, yet the log holds a single
  // line.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "logged once: " << log;
  EXPECT_NE(log.find("not saved"), std::string::npos);

  // The next save point writes them.
  std::filesystem::remove(blocker);
  // Nothing was lost by the failures: this save writes the records as they stand in memory, with
  // both the payment and the finished game.
  records->SaveAllData();
  EXPECT_EQ(Saved().GamesPlayed, 1);
  EXPECT_EQ(Saved().Leafs, 22);
}

TEST_F(RunTest, AFailedVideoReopensTheOfferAndAWatchedOneRevives) {
  Die();
  // Starting the video closes the offer, so the leaves cannot be used while it plays. A failure
  // must reopen it, or the player would lose the revival without getting anything.
  Game().ReviveByAdStart();
  EXPECT_FALSE(Game().RevivalActive);
  EXPECT_FALSE(Game().CanRevive);
  Game().ReviveByAdvFailed();
  EXPECT_TRUE(Game().RevivalActive);
  EXPECT_TRUE(Game().CanRevive);
  Game().ReviveByAdStart();
  Game().ReviveByAdFinished();
  EXPECT_FALSE(Game().GameOver);
  EXPECT_TRUE(Game().Revived);
  tw.Step(3);
  Die();
  EXPECT_FALSE(Game().RevivalActive) << "still one revival per run";
}

// --- results --------------------------------------------------------------------------------

struct ResultCase {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits or
  // underscores.
  const char* name;
  bool tournament;
  // The bests before the run and the score it reaches; the next line holds the bests expected
  // after it.
  int weekly, best, tournamentBest, score;
  int weeklyAfter, bestAfter, tournamentBestAfter;
  // Whether the run should force an upload, which happens for a new weekly best in an ordinary
  // run.
  bool synced;
};

TEST_F(RunTest, ANewBestIsSealedBeforeTheSyncSavesIt) {
  auto uploads = std::make_shared<RecordingUploads>();
  core::Services::SetUploads(uploads);
  records->IsOnline = true;
  records->data.WeeklyHighscore = 50;
  records->data.Highscore = 80;
  // 120 beats both the weekly 50 and the overall 80, so the seal must carry it in both fields.
  Game().Score.Set(120);
  Game().EndGame();
  tw.Step(2);
  // What the sync uploaded is what its save wrote: should the game die before the next save,
  // the next start must find a seal that vouches for the new best.
  ASSERT_EQ(uploads->generalData.size(), 1u);
  core::GeneralData first = uploads->generalData[0];
  // Guard is dereferenced below, so a missing seal has to end the test here.
  ASSERT_TRUE(first.Guard);
  EXPECT_EQ(first.Guard->Highscore, 120);
  EXPECT_EQ(first.Guard->WeeklyHighscore, 120);
  EXPECT_TRUE(core::IsSealIntact(*first.Guard, first.PlayerId));
}

// RunTest already derives from the gtest base, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class ResultsTest : public RunTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(ResultsTest, AValidRunReachesTheSavedRecords) {
  const ResultCase& c = GetParam();
  auto uploads = std::make_shared<RecordingUploads>();
  core::Services::SetUploads(uploads);
  auto games = std::make_shared<RecordingTournament>();
  gameplay::TournamentScores::Set(games);
  records->IsOnline = true;
  records->IsTournament = c.tournament;
  records->cache.IsTutorial = true;
  records->data.Username = "fern";
  records->data.WeeklyHighscore = c.weekly;
  records->data.Highscore = c.best;
  records->data.Hearts = 10;
  records->data.Leafs = 4;
  records->tournament.Highscore = c.tournamentBest;
  // The records are filled before the load, so the run starts from them, as a tournament game
  // where the case says so.
  tw.Load("Flat");
  tw.Step(1);
  // Moved after the start time was taken, which is why the game sent below ends three minutes
  // after it began.
  tw.clock().Advance(std::chrono::minutes(3));
  Game().Score.Set(c.score);
  Game().Hearts = 7;
  Game().Leafes = 2;
  Game().EndGame();
  tw.Step(2);

  core::GeneralData saved = Saved();
  EXPECT_EQ(saved.GamesPlayed, 1);
  // The run's 7 hearts and 2 leaves are added to the 10 and 4 saved before.
  EXPECT_EQ(saved.Hearts, 17);
  EXPECT_EQ(saved.Leafs, 6);
  EXPECT_EQ(saved.WeeklyHighscore, c.weeklyAfter);
  EXPECT_EQ(saved.Highscore, c.bestAfter);
  EXPECT_EQ(records->tournament.Highscore, c.tournamentBestAfter);
  EXPECT_EQ(core::SaveSystem::Load<core::TournamentData>(core::CollectionNames::Tournament)->Highscore,
            c.tournamentBestAfter);
  EXPECT_FALSE(core::SaveSystem::Load<core::CacheData>(core::CollectionNames::Cache)->IsTutorial);
  // Equalling the weekly best of 50 is no new best and uploads nothing. A tournament score of 180
  // uploads nothing either, though it is above that 50, because it counts only for the
  // tournament's own best.
  EXPECT_EQ(uploads->generalData.size(), c.synced ? 1u : 0u) << "the forced sync";
  EXPECT_EQ(records->cache.RefreshChart, c.synced);
  EXPECT_TRUE(Shown("Canvas/GameOverPanel"));
  EXPECT_EQ(tw.Text("Canvas/GameOverPanel/Score"), std::to_string(c.score));
  EXPECT_FALSE(records->IsTournament) << "the results end a tournament game";

  ASSERT_EQ(games->games.size(), c.tournament ? 1u : 0u);
  if (c.tournament) {
    const gameplay::GameDto& g = games->games[0];
    // A version 4 UUID in lower case, except that its last digit is replaced by the letter t.
    EXPECT_TRUE(
        std::regex_match(g.GameId, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{11}t")))
        << g.GameId;
    EXPECT_EQ(g.Username, "fern");
    EXPECT_EQ(g.Score, c.score);
    EXPECT_EQ(g.Hearts, 7);
    EXPECT_EQ(g.Leafes, 2);
    EXPECT_EQ(g.StartTime, "2026-06-10 12:00:00");
    EXPECT_EQ(g.EndTime, "2026-06-10 12:03:00");
  }
}

INSTANTIATE_TEST_SUITE_P(WeeklyBestAndTournament, ResultsTest,
                         testing::Values(ResultCase{"BeatsNeither", false, 50, 200, 0, 40, 50, 200, 0, false},
                                         ResultCase{"EqualsTheWeekly", false, 50, 200, 0, 50, 50, 200, 0, false},
                                         ResultCase{"BeatsTheWeeklyOnly", false, 50, 200, 0, 120, 120, 200, 0, true},
                                         ResultCase{"BeatsBoth", false, 50, 200, 0, 300, 300, 300, 0, true},
                                         ResultCase{"TournamentBetter", true, 50, 200, 150, 180, 50, 200, 180, false},
                                         ResultCase{"TournamentWorse", true, 50, 200, 150, 100, 50, 200, 150, false}),
                         [](const testing::TestParamInfo<ResultCase>& info) { return info.param.name; });

TEST_F(RunTest, ATournamentRunIsSeededByItsGameAndItsRecordingFollowsItsRecord) {
  auto games = std::make_shared<RecordingTournament>();
  gameplay::TournamentScores::Set(games);
  gameplay::RunRecorder::Attach(tw.world());
  // Plays one short run from load to results. The lists are emptied first, so what they hold
  // afterwards belongs to this run alone, and the tournament flag is set before the load because
  // the game id and seed are made at the start.
  auto sent = [&](bool tournament) {
    games->order.clear();
    games->recordings.clear();
    games->games.clear();
    records->IsTournament = tournament;
    records->cache.IsTutorial = false;
    records->data.Username = "fern";
    tw.Load("Flat");
    tw.Step(30);
    Game().EndGame();
    tw.Step(2);
  };
  sent(true);
  ASSERT_EQ(games->games.size(), 1u);
  const std::string id = games->games[0].GameId;
  // The record must arrive before the recording, and both carry the same id.
  EXPECT_EQ(games->order, (std::vector<std::string>{"game " + id, "recording " + id}));
  gameplay::RunRecording rec = gameplay::DecodeRecording(games->recordings.at(0));
  EXPECT_EQ(rec.seed, gameplay::TournamentSeed("fern", id)) << "the game id made at the start seeds the run";
  EXPECT_TRUE(rec.IsTournament);
  EXPECT_EQ(rec.Score, games->games[0].Score);
  // The end frame equals the number of frame times, so the recording covers the run without a
  // missing or extra frame.
  EXPECT_EQ(rec.EndFrame, static_cast<int32_t>(rec.frameTimes.size()));

  sent(false);
  EXPECT_TRUE(games->order.empty()) << "an ordinary run sends neither";
  gameplay::RunRecorder::Detach();

  // The seed stays what the server computes: the first 8 bytes of
  // SHA-256("tumblefern-tournament\nfern\n0f8fad5b-d9cb-469f-a165-70867728950t").
  EXPECT_EQ(gameplay::TournamentSeed("fern", "0f8fad5b-d9cb-469f-a165-70867728950t"), 0x464bdbdab75743b6u);
  // Each input matters by itself: first the id differs in one digit, then only the name differs.
  EXPECT_NE(gameplay::TournamentSeed("fern", "0f8fad5b-d9cb-469f-a165-70867728951t"),
            gameplay::TournamentSeed("fern", "0f8fad5b-d9cb-469f-a165-70867728950t"));
  EXPECT_NE(gameplay::TournamentSeed("moss", "0f8fad5b-d9cb-469f-a165-70867728950t"),
            gameplay::TournamentSeed("fern", "0f8fad5b-d9cb-469f-a165-70867728950t"));
}

TEST_F(RunTest, AScoreEditedInMemoryMakesTheRunInvalid) {
  records->cache.IsTutorial = true;
  tw.Load("Flat");
  // Gives a score above zero; a 0 would match any four zero bytes in the search below.
  tw.Step(30);
  // A memory editor finds the shown score and overwrites it.
  int shown = Game().Score.Get(), wanted = 999999;
  auto* bytes = reinterpret_cast<unsigned char*>(&Game().Score);
  bool edited = false;
  // Looks at every byte offset, with a bound that keeps the last comparison inside the object, and
  // stops after the first match so that a single copy is changed.
  for (size_t i = 0; i + sizeof shown <= sizeof Game().Score && !edited; ++i)
    if (std::memcmp(bytes + i, &shown, sizeof shown) == 0) {
      std::memcpy(bytes + i, &wanted, sizeof wanted);
      edited = true;
    }
  // Without a match nothing was overwritten, and the checks below would say nothing about an
  // edited score.
  ASSERT_TRUE(edited);
  // The mismatch has to be noticed by the end of the run at the latest, before any result reaches
  // the records or the disk.
  Game().EndGame();
  tw.Step(2);
  EXPECT_TRUE(Game().InvalidGame);
  EXPECT_EQ(records->data.GamesPlayed, 0);
  EXPECT_EQ(records->data.WeeklyHighscore, 0);
  EXPECT_FALSE(AnythingSaved());
  EXPECT_FALSE(records->cache.IsTutorial) << "the tutorial counts as done whatever the outcome";
}

}  // namespace
