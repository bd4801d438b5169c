/*
 * Draws sets of daily challenges, words them for display and pays out the finished ones. The
 * manager picks distinct kinds by number and builds a wrapper for each, holding its target, the
 * progress needed and a prize in hearts. A box finds its own wrapper in the coordinator's cache,
 * shows it as open, done or claimed, and on a press marks it claimed, adds the hearts, saves and
 * fades. The claimed event follows only after the fade.
 */
#include "meta/challenges.h"

#include <algorithm>
#include <array>

#include "core/coordinator.h"
#include "core/events.h"
#include "core/presentation.h"
#include "engine/components.h"
#include "engine/device.h"
#include "engine/scene.h"

namespace meta {
namespace {

using core::ChallengeType;
using core::ChallengeWrapper;

// How many draw numbers there are: one per kind.
constexpr int kKinds = 9;
constexpr int kChallengesPerDay = 3;
// Prizes: 5 hearts times a draw from 2..20.
constexpr int kPrizeStep = 5, kPrizeMinDraw = 2, kPrizeMaxDraw = 20;
// The kinds judged within one run must be achieved in this many runs.
constexpr int kInAGameRuns = 3;
constexpr const char* kClaimSound = "Purchase";
constexpr const char* kFadeTrigger = "Fade";
constexpr double kFadeSeconds = 1.0;

// X of the score kind: the first row whose bound the best score stays below.
struct ScoreStep {
  int below;
  int x;
};
// Rows must stay in rising order of their bound, since the first match wins. A best of 300 passes
// 125 and 275, stops at 450 and gives 400. The target can lie below the best: 260 gives 250.
constexpr std::array<ScoreStep, 10> kScoreSteps{{
    {125, 100},
    {275, 250},
    {450, 400},
    {550, 500},
    {850, 750},
    {1250, 1000},
    {1750, 1500},
    {2250, 2000},
    {4000, 3000},
    {7000, 5000},
}};
constexpr int kTopScoreX = 9000;

// Both ends can come up, and the ranges below count on it: without the upper end, kind 8 would
// never be drawn.
int Draw(int min, int max) { return engine::GetRandom().Range(min, max); }

// Without a coordinator the best counts as 0, which leads to the lowest target, 100.
int BestScore() {
  auto* manager = core::GeneralManager::instance.get();
  return manager ? manager->data.Highscore : 0;
}

void Show(const engine::Ref<engine::Object>& o, bool shown) {
  if (o) o->SetActive(shown);
}

// The value itself is not used; its initializer makes both behaviours known to the engine by name
// during static initialization.
const bool registered = [] {
  engine::RegisterBehaviour<ChallengeManager>("ChallengeManager", [](auto&) {});
  engine::RegisterBehaviour<ChallengeBox>("ChallengeBox", [](auto& t) {
    t.Field("Desc", &ChallengeBox::Desc)
        .Field("Progress", &ChallengeBox::Progress)
        .Field("DoneImage", &ChallengeBox::DoneImage)
        .Field("Picked", &ChallengeBox::Picked)
        .Field("PickedText", &ChallengeBox::PickedText)
        .Field("Index", &ChallengeBox::Index)
        .Field("animator", &ChallengeBox::animator)
        .Operation("Pick", &ChallengeBox::Pick);
  });
  return true;
}();

}  // namespace

// --- ChallengeManager ---

void ChallengeManager::Awake() { engine::RegisterSingleton(this); }

// Draws again whenever a kind repeats, so the kinds in one set differ: draws of 4, 4, 7, 0 give
// kinds 4, 7 and 0. The loop can end only while kChallengesPerDay is no larger than kKinds.
std::vector<ChallengeWrapper> ChallengeManager::GetRandomChallenges() {
  std::vector<ChallengeWrapper> challenges;
  std::array<bool, kKinds> drawn{};
  while (static_cast<int>(challenges.size()) < kChallengesPerDay) {
    int n = Draw(0, kKinds - 1);
    if (drawn[static_cast<size_t>(n)]) continue;
    drawn[static_cast<size_t>(n)] = true;
    challenges.push_back(GetChallengeFromNumber(n));
  }
  return challenges;
}

// Number 0 has no case of its own and reaches the score kind through the default, as would a
// number out of range.
ChallengeWrapper ChallengeManager::GetChallengeFromNumber(int n) {
  switch (n) {
    case 1: return UseAPowerUp();
    case 2: return CollectXHearts();
    case 3: return CollectXLeafes();
    case 4: return PlayXGames();
    case 5: return ReviveXTimes();
    case 6: return UseXPowerUpsInAGame();
    case 7: return CollectXHeartsInAGame();
    case 8: return CollectXLeafesInAGame();
    default: return ScoreXpoints();
  }
}

int ChallengeManager::ScoreTargetFor(int highscore) {
  for (const ScoreStep& step : kScoreSteps)
    if (highscore < step.below) return step.x;
  return kTopScoreX;
}

// Gives a multiple of 5 from 10 to 100.
int ChallengeManager::GetRandomPrize() { return kPrizeStep * Draw(kPrizeMinDraw, kPrizeMaxDraw); }

// X is the score to reach and the progress target is the number of runs, 1 to 3, that must reach
// it.
ChallengeWrapper ChallengeManager::ScoreXpoints() {
  int runs = Draw(1, 3);
  return {ChallengeType::ScoreXPoints, ScoreTargetFor(BestScore()), runs, GetRandomPrize()};
}

// For the kinds that add up over runs, X is also the progress target; here it is 5 to 25 in steps
// of 5.
ChallengeWrapper ChallengeManager::UseAPowerUp() {
  int x = 5 * Draw(1, 5);
  return {ChallengeType::UseAPowerUp, x, x, GetRandomPrize()};
}

ChallengeWrapper ChallengeManager::CollectXHearts() {
  int x = 50 * Draw(1, 15);
  return {ChallengeType::CollectXHearts, x, x, GetRandomPrize()};
}

ChallengeWrapper ChallengeManager::CollectXLeafes() {
  int x = 20 * Draw(1, 5);
  return {ChallengeType::CollectXLeafes, x, x, GetRandomPrize()};
}

ChallengeWrapper ChallengeManager::PlayXGames() {
  int x = 10 * Draw(1, 10);
  return {ChallengeType::PlayXGames, x, x, GetRandomPrize()};
}

ChallengeWrapper ChallengeManager::ReviveXTimes() {
  int x = 5 * Draw(1, 3);
  return {ChallengeType::ReviveXTimes, x, x, GetRandomPrize()};
}

// Here X, 2 to 5, is what a single run needs, while progress counts the runs that managed it.
ChallengeWrapper ChallengeManager::UseXPowerUpsInAGame() {
  int x = Draw(2, 5);
  return {ChallengeType::UseXPowerUpsInAGame, x, kInAGameRuns, GetRandomPrize()};
}

ChallengeWrapper ChallengeManager::CollectXHeartsInAGame() {
  int x = 20 * Draw(1, 5);
  return {ChallengeType::CollectXHeartsInAGame, x, kInAGameRuns, GetRandomPrize()};
}

ChallengeWrapper ChallengeManager::CollectXLeafesInAGame() {
  int x = Draw(2, 4);
  return {ChallengeType::CollectXLeafesInAGame, x, kInAGameRuns, GetRandomPrize()};
}

// --- Helper ---

std::string Helper::GetTextFromChallenge(const ChallengeWrapper& challenge) {
  switch (challenge.Type) {
    case ChallengeType::ScoreXPoints: return core::Format(core::Text(core::TextKey::ScoreXPoints), challenge.X);
    case ChallengeType::CollectXHearts: return core::Format(core::Text(core::TextKey::CollectXHearts), challenge.X);
    case ChallengeType::CollectXLeafes: return core::Format(core::Text(core::TextKey::CollectXLeafs), challenge.X);
    case ChallengeType::PlayXGames: return core::Format(core::Text(core::TextKey::PlayXGames), challenge.X);
    case ChallengeType::ReviveXTimes: return core::Format(core::Text(core::TextKey::ReviveXtimes), challenge.X);
    // This text takes no number, so the player sees the count only in the box's progress line.
    case ChallengeType::UseAPowerUp: return core::Text(core::TextKey::UseAPowerUp);
    case ChallengeType::UseXPowerUpsInAGame:
      return core::Format(core::Text(core::TextKey::UseXPowerUpsInAGame), challenge.X);
    case ChallengeType::CollectXHeartsInAGame:
      return core::Format(core::Text(core::TextKey::CollectXHeartsInAGame), challenge.X);
    case ChallengeType::CollectXLeafesInAGame:
      return core::Format(core::Text(core::TextKey::CollectXLeafesInAGame), challenge.X);
  }
  return "";
}

// --- ChallengeBox ---

core::ChallengeWrapper* ChallengeBox::Slot() const {
  auto* manager = core::GeneralManager::instance.get();
  if (!manager) return nullptr;
  core::CacheData& cache = manager->cache;
  // Only the first slot can be empty. An Index other than 1 or 2 falls to the third. The pointer
  // leads into the cache itself, so what Pick marks there stays marked.
  switch (Index) {
    case 1: return cache.Challenge1 ? &*cache.Challenge1 : nullptr;
    case 2: return &cache.Challenge2;
    default: return &cache.Challenge3;
  }
}

void ChallengeBox::Init(const std::string& text, const ChallengeWrapper& challenge) {
  if (Desc) Desc->text = text;
  // Claimed is tested before merely done, because a claimed challenge is also completed. One
  // marked picked but not completed still shows its progress, such as 2/3.
  if (challenge.Completed && challenge.Picked) {
    if (Progress) Progress->text.clear();
    if (PickedText) PickedText->text = std::to_string(challenge.Prize);
    Show(DoneImage, false);
    Show(Picked, true);
  } else if (challenge.Completed) {
    if (Progress) Progress->text.clear();
    Show(DoneImage, true);
    Show(Picked, false);
  } else {
    if (Progress) Progress->text = core::Format("{0}/{1}", challenge.CurrentProgress, challenge.ProgressTarget);
    Show(DoneImage, false);
    Show(Picked, false);
  }
}

void ChallengeBox::Pick() {
  auto* manager = core::GeneralManager::instance.get();
  ChallengeWrapper* challenge = Slot();
  // The claim control stays on screen for the second of the fade; a second press in that
  // time, or any press on a challenge that is not done, must not pay out again.
  if (!manager || !challenge || !challenge->Completed || challenge->Picked) return;
  // Marked before the payout, so that a further press stops at the check above; mark and hearts
  // are both in place when the save runs.
  challenge->Picked = true;
  manager->AddHearts(challenge->Prize);
  if (PickedText) PickedText->text = core::Format("{0}", challenge->Prize);
  manager->SaveAllData();
  core::PlaySound(kClaimSound);
  // The prize goes in by value, so the routine needs no pointer into the cache across its wait.
  StartRoutine(FadeOut(challenge->Prize));
}

engine::Routine ChallengeBox::FadeOut(int prize) {
  if (Progress) Progress->text.clear();
  if (animator) animator->SetTrigger(kFadeTrigger);
  Show(Picked, true);
  co_await engine::Seconds(kFadeSeconds);
  // The done image stays up during the fade and goes only now; listeners hear of the claim a
  // second after the hearts were added.
  Show(DoneImage, false);
  core::Publish(core::ChallengeClaimed{prize});
}

}  // namespace meta
