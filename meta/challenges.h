// Daily challenges: three a day, each of a different kind, with heart prizes.
//
// The three current challenges live in the coordinator's cache record (Challenge1 to 3,
// CurrentDay). Every finished run advances them (GeneralManager::UpdateChallenges); the
// home screen's day check renews them when the local date changes
// (HomeManager::GetNewChallenges), and a ChallengeBox on the home panel shows one and
// claims its prize.
//
// ChallengeManager makes new challenges: one generator per kind, sized by the player's best
// score for the score kind, with prizes of 10 to 100 hearts in steps of 5.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "core/records.h"
#include "engine/object.h"
#include "engine/ref.h"
#include "engine/routine.h"
#include "engine/widgets.h"

namespace meta {

class ChallengeManager : public engine::Behaviour {
 public:
  inline static engine::Ref<ChallengeManager> instance;

  // New challenges of pairwise different kinds, each kind equally likely; the day's three
  // are the first three.
  std::vector<core::ChallengeWrapper> GetRandomChallenges();
  // The generator for a draw number 0..8 (see the kinds below); any other number gives the
  // score kind.
  core::ChallengeWrapper GetChallengeFromNumber(int n);

  // One generator per kind, drawing X, the target and the prize.
  core::ChallengeWrapper ScoreXpoints();           // X from the best score; 1 to 3 runs
  core::ChallengeWrapper UseAPowerUp();            // 5..25 power-ups in all
  core::ChallengeWrapper CollectXHearts();         // 50..750 hearts in all
  core::ChallengeWrapper CollectXLeafes();         // 20..100 leaves in all
  core::ChallengeWrapper PlayXGames();             // 10..100 runs
  core::ChallengeWrapper ReviveXTimes();           // 5, 10 or 15 revived runs
  core::ChallengeWrapper UseXPowerUpsInAGame();    // 3 runs with 2..5 power-ups each
  core::ChallengeWrapper CollectXHeartsInAGame();  // 3 runs with 20..100 hearts each
  core::ChallengeWrapper CollectXLeafesInAGame();  // 3 runs with 2..4 leaves each

  // A prize in hearts: 10 to 100 in steps of 5.
  int GetRandomPrize();

  // X of the score kind for a best score (100 below 125, up to 9000 from 7000 on).
  static int ScoreTargetFor(int highscore);

  void Awake() override;
};

// The fixed texts of the challenges.
class Helper {
 public:
  // The challenge's text in the player's language, X filled in; empty for an unknown type.
  static std::string GetTextFromChallenge(const core::ChallengeWrapper& challenge);
};

// One challenge on the home panel. The claim control sits under DoneImage, so it can only
// be pressed while the done marker shows. Registered as "ChallengeBox" with the operation
// "Pick" for that control.
class ChallengeBox : public engine::Behaviour {
 public:
  // Scene references.
  engine::Ref<engine::Widget> Desc;        // the challenge's text
  engine::Ref<engine::Widget> Progress;    // "current/target" while open
  engine::Ref<engine::Object> DoneImage;   // shown while completed and unclaimed
  engine::Ref<engine::Object> Picked;      // shown once the prize is claimed
  engine::Ref<engine::Widget> PickedText;  // the prize
  // The slot shown: 1, 2, or anything else for the third.
  int Index = 1;
  // The box's animator, with the trigger "Fade".
  engine::Ref<engine::Animator> animator;

  // Shows `challenge` with `text` as its description.
  void Init(const std::string& text, const core::ChallengeWrapper& challenge);
  // Claims this slot's prize: hearts, save, the "Purchase" sound, then the fade.
  void Pick();
  // Fires "Fade", shows the claimed state and after 1 second reports the claim
  // (core::ChallengeClaimed), on which the home screen redraws its panel.
  engine::Routine FadeOut(int prize);

  // The slot of the cache record this box shows, or null when the record has none (a cache
  // without its first slot) or there is no coordinator.
  core::ChallengeWrapper* Slot() const;
};

}  // namespace meta
