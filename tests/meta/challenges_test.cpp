// Daily challenges: the generators and their draw rules, the progress rule, the texts, and,
// on the home screen, the game-over routine, the claim and a damaged cache.
#include "meta/challenges.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/coordinator.h"
#include "frontend/home.h"
#include "frontend/texts.h"
#include "tests/frontend/home_fixture.h"

namespace {

using core::ChallengeType;
using core::ChallengeWrapper;
using home_tests::HomeFixture;
using meta::ChallengeManager;

// --- making challenges ---------------------------------------------------------------------

TEST(ChallengeGenerators, ScoreKindXFollowsTheBestScore) {
  // Both edges of each band are listed, the last score below a step and the first one on it: a
  // best of 124 still gives X = 100, while 125 gives 250. A negative best falls into the lowest
  // band, and from 7000 up X stays at 9000, however large the score.
  const std::vector<std::pair<int, int>> cases = {
      {-50, 100},   {0, 100},     {124, 100},   {125, 250},   {274, 250},         {275, 400},
      {449, 400},   {450, 500},   {549, 500},   {550, 750},   {849, 750},         {850, 1000},
      {1249, 1000}, {1250, 1500}, {1749, 1500}, {1750, 2000}, {2249, 2000},       {2250, 3000},
      {3999, 3000}, {4000, 5000}, {6999, 5000}, {7000, 9000}, {2000000000, 9000},
  };
  for (auto [best, x] : cases) EXPECT_EQ(ChallengeManager::ScoreTargetFor(best), x) << "best " << best;
}

// What each kind may draw: X, target (0 = equal to X), and the step X comes in.
struct KindRange {
  // xMin and xMax must themselves be multiples of xStep, because the test counts the possible
  // values as (xMax - xMin) / xStep + 1. For 5, 25, 5 that is five values: 5, 10, 15, 20 and 25.
  int xMin, xMax, xStep, targetMin, targetMax;  // target 0..0: the target equals X
};

// Draws 600 days of challenges, checks each one against the table row of its kind, and collects
// the X values and prizes seen, so that coverage can be judged once the loop is over.
TEST(ChallengeGenerators, EveryDrawStaysInItsKindsRangesAndADaysThreeKindsDiffer) {
  const std::map<ChallengeType, KindRange> ranges = {
      {ChallengeType::ScoreXPoints, {100, 100, 1, 1, 3}},  // a new player's X
      {ChallengeType::UseAPowerUp, {5, 25, 5, 0, 0}},
      {ChallengeType::CollectXHearts, {50, 750, 50, 0, 0}},
      {ChallengeType::CollectXLeafes, {20, 100, 20, 0, 0}},
      {ChallengeType::PlayXGames, {10, 100, 10, 0, 0}},
      {ChallengeType::ReviveXTimes, {5, 15, 5, 0, 0}},
      {ChallengeType::UseXPowerUpsInAGame, {2, 5, 1, 3, 3}},
      {ChallengeType::CollectXHeartsInAGame, {20, 100, 20, 3, 3}},
      {ChallengeType::CollectXLeafesInAGame, {2, 4, 1, 3, 3}},
  };
  // The fixed seed makes the draws repeatable. The coverage checks at the end need it, since they
  // expect even the rarest value to turn up within the 600 days.
  engine::SetRandomSeed(11);
  ChallengeManager generator;
  std::map<ChallengeType, std::set<int>> xs;
  std::set<int> prizes;
  for (int day = 0; day < 600; ++day) {
    std::vector<ChallengeWrapper> challenges = generator.GetRandomChallenges();
    // An ASSERT, because the next line indexes the first three elements and must not run on a
    // shorter vector.
    ASSERT_GE(challenges.size(), 3u);
    std::set<ChallengeType> kinds = {challenges[0].Type, challenges[1].Type, challenges[2].Type};
    ASSERT_EQ(kinds.size(), 3u) << "day " << day;
    for (const ChallengeWrapper& c : challenges) {
      // at() throws for a kind that has no row, so a kind added to the generator without a range
      // here fails the test instead of passing unchecked.
      const KindRange& r = ranges.at(c.Type);
      EXPECT_GE(c.X, r.xMin);
      EXPECT_LE(c.X, r.xMax);
      EXPECT_EQ(c.X % r.xStep, 0);
      // A targetMax of 0 marks the kinds that count towards X itself, such as 300 hearts with a
      // target of 300. The others count runs, so their target has a range of its own.
      if (r.targetMax == 0) {
        EXPECT_EQ(c.ProgressTarget, c.X);
      } else {
        EXPECT_GE(c.ProgressTarget, r.targetMin);
        EXPECT_LE(c.ProgressTarget, r.targetMax);
      }
      EXPECT_EQ(c.CurrentProgress, 0);
      EXPECT_FALSE(c.Completed || c.Picked);
      xs[c.Type].insert(c.X);
      prizes.insert(c.Prize);
    }
  }
  // Every kind turns up, with every X it may have; the prizes are 10, 15, ... 100.
  EXPECT_EQ(xs.size(), 9u);
  // Counting distinct values is enough, since the loop above has checked range and step: hearts
  // from 50 to 750 by 50 must give 15. The number of kinds has to be checked before this loop,
  // because xs[type] would insert an empty set for a missing kind.
  for (const auto& [type, r] : ranges)
    EXPECT_EQ(static_cast<int>(xs[type].size()), (r.xMax - r.xMin) / r.xStep + 1) << static_cast<int>(type);
  // Comparing whole sets catches a prize that never came up as well as one outside the 19 expected
  // values.
  std::set<int> allPrizes;
  for (int p = 10; p <= 100; p += 5) allPrizes.insert(p);
  EXPECT_EQ(prizes, allPrizes);
}

// Covers 0 to 8 and the numbers just outside on both sides, 9 and -1, which fall back to the score
// kind.
TEST(ChallengeGenerators, DrawNumbersMapToKindsAndAnyOtherNumberToTheScoreKind) {
  ChallengeManager generator;
  const std::vector<std::pair<int, ChallengeType>> cases = {
      {0, ChallengeType::ScoreXPoints},
      {1, ChallengeType::UseAPowerUp},
      {2, ChallengeType::CollectXHearts},
      {3, ChallengeType::CollectXLeafes},
      {4, ChallengeType::PlayXGames},
      {5, ChallengeType::ReviveXTimes},
      {6, ChallengeType::UseXPowerUpsInAGame},
      {7, ChallengeType::CollectXHeartsInAGame},
      {8, ChallengeType::CollectXLeafesInAGame},
      {9, ChallengeType::ScoreXPoints},
      {-1, ChallengeType::ScoreXPoints},
  };
  for (auto [n, type] : cases) EXPECT_EQ(generator.GetChallengeFromNumber(n).Type, type) << n;
}

// --- progress -----------------------------------------------------------------------------

struct Run {
  // The cases fill these fields by position and leave the rest at their defaults, so {0, 30} is a
  // run with 30 hearts and {0, 0, 0, false, 4} one with four power-ups. Reordering the fields
  // would silently change what the cases mean.
  int score = 0, hearts = 0, leafs = 0;
  bool revived = false;
  int puUsed = 0;
};

// One run applied to one challenge: the state before, the run, then the progress and completion
// expected after it.
struct ProgressCase {
  const char* name;
  ChallengeWrapper before;
  Run run;
  int progress;
  bool completed;
};

// Builds a challenge in the middle of its life, with a fixed prize of 20. Completed is taken as
// given and not worked out from progress, so a case can start from any combination of the two.
ChallengeWrapper At(ChallengeType type, int x, int target, int progress = 0, bool completed = false) {
  ChallengeWrapper c(type, x, target, 20);
  c.CurrentProgress = progress;
  c.Completed = completed;
  return c;
}

TEST(ChallengeProgress, EachKindCountsItsOwnPartOfARun) {
  // Makes kinds that have no enumerator, such as 42 and -3, to stand for damaged data.
  const auto T = [](int v) { return static_cast<ChallengeType>(v); };
  const std::vector<ProgressCase> cases = {
      {"score exactly X counts", At(ChallengeType::ScoreXPoints, 100, 3), {100}, 1, false},
      {"one point less does not", At(ChallengeType::ScoreXPoints, 100, 3), {99}, 0, false},
      {"third run at X completes", At(ChallengeType::ScoreXPoints, 250, 3, 2), {900}, 3, true},
      {"hearts add up and overshoot", At(ChallengeType::CollectXHearts, 750, 750, 740), {0, 30}, 770, true},
      {"leaves add up", At(ChallengeType::CollectXLeafes, 20, 20, 5), {0, 9, 7}, 12, false},
      {"every run counts", At(ChallengeType::PlayXGames, 10, 10, 9), {}, 10, true},
      {"a revived run counts once", At(ChallengeType::ReviveXTimes, 5, 5), {0, 0, 0, true}, 1, false},
      {"a run without revival does not", At(ChallengeType::ReviveXTimes, 5, 5), {0, 0, 0, false, 4}, 0, false},
      {"power-ups add up", At(ChallengeType::UseAPowerUp, 15, 15), {0, 0, 0, false, 3}, 3, false},
      {"X power-ups in one run", At(ChallengeType::UseXPowerUpsInAGame, 3, 3), {0, 0, 0, false, 3}, 1, false},
      {"fewer power-ups do not", At(ChallengeType::UseXPowerUpsInAGame, 3, 3), {0, 0, 0, false, 2}, 0, false},
      {"X hearts in one run", At(ChallengeType::CollectXHeartsInAGame, 20, 3, 2), {0, 20}, 3, true},
      {"fewer hearts do not", At(ChallengeType::CollectXHeartsInAGame, 20, 3), {0, 19}, 0, false},
      {"X leaves in one run", At(ChallengeType::CollectXLeafesInAGame, 2, 3), {0, 0, 2}, 1, false},
      {"a completed challenge keeps its value", At(ChallengeType::CollectXHearts, 50, 50, 61, true), {0, 80}, 61, true},
      {"an unknown kind counts nothing", At(T(42), 5, 5), {500, 50, 50, true, 5}, 0, false},
      {"a negative kind counts nothing", At(T(-3), 5, 5), {500, 50, 50, true, 5}, 0, false},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    // UpdateChallenge changes the object it is called on, and the table is const, so each case
    // works on a copy.
    ChallengeWrapper challenge = c.before;
    challenge.UpdateChallenge(c.run.score, c.run.hearts, c.run.leafs, c.run.revived, c.run.puUsed);
    EXPECT_EQ(challenge.CurrentProgress, c.progress);
    EXPECT_EQ(challenge.Completed, c.completed);
    // Completing a challenge does not mark it as picked; that is left to the claim.
    EXPECT_FALSE(challenge.Picked);
  }
}

// 2147483600 + 1000 is 953 more than an int can hold, so the sum has to stop at 2147483647. The
// target is that same limit, which shows that the capped value still completes the challenge.
TEST(ChallengeProgress, AProgressNearTheLimitSaturatesInsteadOfWrapping) {
  ChallengeWrapper c = At(ChallengeType::CollectXHearts, 50, 2147483647, 2147483600);
  c.UpdateChallenge(0, 1000, 0, false, 0);
  EXPECT_EQ(c.CurrentProgress, 2147483647);
  EXPECT_TRUE(c.Completed);
}

// --- texts ------------------------------------------------------------------------------------

TEST(ChallengeTexts, EachKindHasItsTextWithXFilledIn) {
  // The power-up kind leaves its X out of the text, so 15 does not appear. A kind without a text
  // yields an empty string.
  const std::vector<std::pair<ChallengeWrapper, std::string>> cases = {
      {At(ChallengeType::ScoreXPoints, 250, 2), "Score 250 points"},
      {At(ChallengeType::CollectXHearts, 300, 300), "Collect 300 hearts"},
      {At(ChallengeType::CollectXLeafes, 40, 40), "Collect 40 leaves"},
      {At(ChallengeType::PlayXGames, 30, 30), "Play 30 games"},
      {At(ChallengeType::ReviveXTimes, 10, 10), "Revive 10 times"},
      {At(ChallengeType::UseAPowerUp, 15, 15), "Use a power up"},
      {At(ChallengeType::UseXPowerUpsInAGame, 4, 3), "Use 4 power ups in a single game"},
      {At(ChallengeType::CollectXHeartsInAGame, 60, 3), "Collect 60 hearts in a single game"},
      {At(ChallengeType::CollectXLeafesInAGame, 3, 3), "Collect 3 leaves in a single game"},
      {At(static_cast<ChallengeType>(9), 3, 3), ""},
  };
  for (const auto& [challenge, text] : cases) EXPECT_EQ(meta::Helper::GetTextFromChallenge(challenge), text);
}

// --- on the home screen -----------------------------------------------------------------------

class ChallengesAtHome : public HomeFixture {
 protected:
  // The box of slot i on the home panel.
  static std::string Box(int i) { return "Canvas/Home/Challenges/ChallengeSlot" + std::to_string(i); }
};

// The run scores 150, takes 30 hearts and uses 2 power-ups, so the slots move by 1, 2 and 30: the
// first counts runs that reach 100, the other two add up amounts.
TEST_F(ChallengesAtHome, TheGameOverRoutineAdvancesAllThreeOneFrameLaterAndSaves) {
  StartHome(ReturningPlayer());
  core::GeneralManager& gm = Coordinator();
  // Starter challenges: score 100 (3 runs), 10 power-ups, 200 hearts.
  gm.StartRoutine(gm.UpdateChallenges(150, 30, 4, true, 2));
  EXPECT_EQ(gm.cache.Challenge1->CurrentProgress, 0) << "not before the next frame";
  tw_.Step();
  EXPECT_EQ(gm.cache.Challenge1->CurrentProgress, 1);
  EXPECT_EQ(gm.cache.Challenge2.CurrentProgress, 2);
  EXPECT_EQ(gm.cache.Challenge3.CurrentProgress, 30);
  // Read back from the save, to show that the routine stored the new progress and did not only
  // change it in memory.
  core::CacheData saved = SavedCache();
  EXPECT_EQ(saved.Challenge1, gm.cache.Challenge1);
  EXPECT_EQ(saved.Challenge3, gm.cache.Challenge3);
}

TEST_F(ChallengesAtHome, AClaimPaysOnceSavesSoundsAndRedrawsAfterOneSecond) {
  core::GeneralData player = ReturningPlayer();
  player.Hearts = 100;
  // Progress of 230 against a target of 200 is the overshoot a last run can leave. Completed is
  // set by hand, as no run is played here.
  StartHome(player, [](core::CacheData& c) {
    c.Challenge3.CurrentProgress = 230;
    c.Challenge3.Completed = true;
  });
  const std::string claim = Box(3) + "/DoneImage/Claim";
  ASSERT_FALSE(tw_.Active(Box(1) + "/DoneImage"));
  EXPECT_FALSE(tw_.Press(Box(1) + "/DoneImage/Claim")) << "no claim control on an open challenge";
  ASSERT_TRUE(tw_.Active(Box(3) + "/DoneImage"));
  EXPECT_EQ(tw_.Text(Box(3) + "/Progress"), "");

  // Taken before the press, so the check below counts only the sound of this claim.
  int purchases = tw_.audio().Plays("sfx/purchase");
  ASSERT_TRUE(tw_.Press(claim));
  // The 100 hearts the player came with plus the prize of 20.
  EXPECT_EQ(Coordinator().data.Hearts, 120);
  EXPECT_EQ(SavedData().Hearts, 120);
  EXPECT_TRUE(SavedCache().Challenge3.Picked);
  EXPECT_EQ(tw_.audio().Plays("sfx/purchase"), purchases + 1);
  EXPECT_EQ(tw_.Text(Box(3) + "/Picked/PickedText"), "20");
  EXPECT_TRUE(tw_.Active(Box(3) + "/Picked"));
  EXPECT_TRUE(tw_->Find(Box(3))->animator()->ConsumeTrigger("Fade"));

  // The control is still on screen during the fade; another press pays nothing.
  EXPECT_TRUE(tw_.Press(claim));
  EXPECT_EQ(Coordinator().data.Hearts, 120);

  // 0.9 s and then 0.2 s put the two checks on either side of the one-second delay.
  tw_.StepSeconds(0.9);
  EXPECT_TRUE(tw_.Active(Box(3) + "/DoneImage"));
  tw_.StepSeconds(0.2);
  EXPECT_FALSE(tw_.Active(Box(3) + "/DoneImage"));
  EXPECT_TRUE(tw_.Active(Box(3) + "/Picked"));
  EXPECT_EQ(tw_.Text("Canvas/Home/HeartsBox/HeartsHome"), "120") << "the home panel is redrawn";
}

// Unlike the press on the home panel, this call redraws the box at once: the checks on it follow
// without a frame in between.
TEST_F(ChallengesAtHome, TheCoordinatorsClaimPaysADoneChallengeOnceAndRedraws) {
  StartHome(ReturningPlayer(), [](core::CacheData& c) {
    c.Challenge2.CurrentProgress = 10;
    c.Challenge2.Completed = true;
  });
  core::GeneralManager& gm = Coordinator();
  gm.Challenge1Picked(gm.cache.Challenge1.value());  // open: nothing
  EXPECT_EQ(gm.data.Hearts, 0);
  // Despite its name the method takes the challenge it is given, here the second slot's. The
  // repeated call must not pay again, so the hearts end at 25 and not 50.
  gm.Challenge1Picked(gm.cache.Challenge2);
  gm.Challenge1Picked(gm.cache.Challenge2);
  EXPECT_EQ(gm.data.Hearts, 25);
  EXPECT_TRUE(SavedCache().Challenge2.Picked);
  EXPECT_TRUE(tw_.Active(Box(2) + "/Picked"));
  EXPECT_FALSE(tw_.Active(Box(2) + "/DoneImage"));
  EXPECT_EQ(tw_.Text(Box(2) + "/Picked/PickedText"), "25");
}

// The run is large enough to finish any ordinary starter challenge, so the 0 in slot 2 comes from
// its kind alone. The slot still shows its target, as 0/10.
TEST_F(ChallengesAtHome, AnUnknownKindInASlotShowsNoTextAndNeverCompletes) {
  StartHome(ReturningPlayer(), [](core::CacheData& c) { c.Challenge2.Type = static_cast<ChallengeType>(77); });
  EXPECT_EQ(tw_.Text(Box(2) + "/Desc"), "");
  EXPECT_EQ(tw_.Text(Box(2) + "/Progress"), "0/10");
  core::GeneralManager& gm = Coordinator();
  gm.StartRoutine(gm.UpdateChallenges(5000, 500, 500, true, 50));
  tw_.Step();
  EXPECT_EQ(gm.cache.Challenge2.CurrentProgress, 0);
  EXPECT_TRUE(gm.cache.Challenge3.Completed) << "the other slots go on";
}

TEST_F(ChallengesAtHome, ACacheThatLostItsFirstSlotGetsANewSetAtTheNextPass) {
  StartHome(ReturningPlayer());
  core::GeneralManager& gm = Coordinator();
  // Only the first slot is optional in the cache, so it is the one that can be missing. The
  // game-over routine then has to run with it empty.
  gm.cache.Challenge1.reset();
  gm.StartRoutine(gm.UpdateChallenges(150, 30, 4, true, 2));
  tw_.Step();
  // Redraws before any new set exists, so the box of the empty slot must be hidden.
  frontend::HomeUIManager::instance->ShowHome();
  EXPECT_FALSE(tw_.Active(Box(1)));
  // Long enough for the periodic pass to notice the gap, draw a new set, save it and show the box
  // again.
  tw_.StepSeconds(2.1);
  ASSERT_TRUE(gm.cache.Challenge1.has_value());
  EXPECT_TRUE(tw_.Active(Box(1)));
  EXPECT_EQ(tw_.Text(Box(1) + "/Desc"), meta::Helper::GetTextFromChallenge(*gm.cache.Challenge1));
  EXPECT_TRUE(SavedCache().Challenge1.has_value());
}

}  // namespace
