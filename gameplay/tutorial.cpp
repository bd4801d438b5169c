#include "gameplay/tutorial.h"

#include <string>

#include "core/presentation.h"
#include "engine/scene.h"
#include "engine/unicode.h"
#include "gameplay/character.h"
#include "gameplay/game_display.h"
#include "gameplay/level_streamer.h"
#include "gameplay/run_controller.h"

namespace gameplay {

namespace {

constexpr int kCountdownFrom = 3;

void Say(const std::string& text) {
  if (GameUIManager* ui = GameUIManager::instance.get()) ui->SetTutorialText(text);
}

void PlaceAtSpawnPoint(const engine::Template& t) {
  LevelsManager* streamer = LevelsManager::instance.get();
  if (streamer && t) streamer->PlaceTemplate(t);
}

}  // namespace

void TutorialManager::Awake() { engine::RegisterSingleton(this); }

engine::Routine TutorialManager::PlayTutorial() {
  // The run controller starts the script as the scene starts; the character's own start,
  // which may come later in that frame, lets it score. Step 0 follows it.
  co_await engine::NextFrame();
  if (Player* p = Player::instance.get()) p->CanScore = false;
  Say(core::Text(core::TextKey::Hello));
  co_await engine::Seconds(2);
  Say(core::Text(core::TextKey::TutorialStep1) + "!");
  co_await engine::Seconds(5);
  // The heart stream places no further heart.
  if (LevelsManager* streamer = LevelsManager::instance.get()) streamer->tutorialHeartSpawn = 1000;
  co_await engine::Seconds(2);
  Say("");
  co_await engine::Seconds(1);
  Say(core::Text(core::TextKey::TutorialStep2));
  PlaceAtSpawnPoint(LeafesGift);
  co_await engine::Seconds(3);
  Say("");
  co_await engine::Seconds(2);
  Say(core::Text(core::TextKey::TutorialStep4));
  PlaceAtSpawnPoint(TyreTutorial);
  co_await engine::Seconds(6);
  Say("");
  co_await engine::Seconds(3);
  Say(core::Text(core::TextKey::TutorialStep3));
  co_await engine::Seconds(3);
  if (!JumpsLearnt()) {
    // The player has not jumped and double jumped yet: the ground goes on, the first step's
    // text comes back, and the countdown starts once both are made.
    holding_ = true;
    StartRoutine(LayHoldGround());
    Say(core::Text(core::TextKey::TutorialStep1) + "!");
    co_await engine::Until([] { return JumpsLearnt(); });
    Say("");
    co_await engine::Seconds(1);
  }
  TimerTime = kCountdownFrom;
  co_await TimerPass();
}

bool TutorialManager::JumpsLearnt() {
  const Player* p = Player::instance.get();
  return !p || (p->JumpsMade > 0 && p->DoubleJumpsMade > 0);
}

engine::Routine TutorialManager::LayHoldGround() {
  // Each piece reaches past where the next one starts, so the ground has no gap; the last
  // one ends a piece's length past the spawn point, where the first segment goes.
  while (holding_) {
    PlaceAtSpawnPoint(HoldGround);
    co_await engine::Seconds(HoldGroundInterval);
  }
}

engine::Routine TutorialManager::TimerPass() {
  while (true) {
    if (TimerTime >= 1) {
      Say(std::to_string(TimerTime));
      co_await engine::Seconds(1);
      TimerTime -= 1;
    } else if (TimerTime == 0) {
      Say(engine::ToUpperCase(core::Text(core::TextKey::Go)) + "!");
      co_await engine::Seconds(1);
      TimerTime = -1;
    } else {
      Say("");
      holding_ = false;
      if (GameUIManager* ui = GameUIManager::instance.get()) ui->HideTutorialPanel();
      LevelsManager* streamer = LevelsManager::instance.get();
      if (streamer) streamer->CanSpawn = true;
      if (Player* p = Player::instance.get()) p->CanScore = true;
      if (streamer) streamer->SpawnLevel();
      if (GameManager* run = GameManager::instance.get(); run && run->TutorialObj) run->TutorialObj->SetActive(false);
      co_return;
    }
  }
}

void TutorialManager::StartTimer() {
  TimerTime = kCountdownFrom;
  StartRoutine(TimerPass());
}

namespace {
const bool registered = [] {
  engine::RegisterBehaviour<TutorialManager>("TutorialManager", [](auto& t) {
    t.Field("LeafesGift", &TutorialManager::LeafesGift)
        .Field("TyreTutorial", &TutorialManager::TyreTutorial)
        .Field("TimerTime", &TutorialManager::TimerTime)
        .Field("HoldGround", &TutorialManager::HoldGround)
        .Field("HoldGroundInterval", &TutorialManager::HoldGroundInterval)
        .Operation("StartTimer", &TutorialManager::StartTimer);
  });
  return true;
}();
}  // namespace

}  // namespace gameplay
