#include "gameplay/level_streamer.h"

#include <stdexcept>

#include "core/coordinator.h"
#include "engine/device.h"
#include "engine/engine.h"
#include "gameplay/character.h"
#include "gameplay/run_controller.h"

namespace gameplay {

namespace {

// Waits are doubles: a float 0.1 is a little more than 0.1 s and would cost a frame per wait.
constexpr double kSpawnPause = 0.2;     // seconds spawning stays closed after a spawn
constexpr double kAutoDestroyStep = 5;  // seconds between the removal checks
// A heart row is shown when a draw of 0..99 reaches this (60 in 100).
constexpr int kHeartRowThreshold = 40;
// The tutorial's heart stream: one heart every this many seconds, zigzagging between these
// heights, until the counter passes the last one.
constexpr double kTutorialHeartInterval = 0.1;
constexpr float kTutorialHeartTop = 3;
constexpr float kTutorialHeartBottom = 0;
// Heights are sums of float steps, so a step that divides the range lands a hair off its
// ends (0.4 ten times down from 3.2 gives 6e-8); within this the end counts as reached, or
// the stream would take one more step and bury a heart in the ground.
constexpr float kTutorialHeartSlack = 1e-4f;
constexpr int kTutorialLastHeart = 501;

// The run's stages, in seconds of running: only gentle forms at first; normal ones come in
// from kNormalFrom (kNormalFirstShare in 100 of segments) and are all there is from
// kNormalAll; hard ones from kHardFrom (kHardFirstShare) to all at kHardAll; fierce ones from
// kFierceFrom to all at kFierceAll.
constexpr double kNormalFrom = 25, kNormalAll = 120;
constexpr double kHardFrom = 180, kHardAll = 300;
constexpr double kFierceFrom = 300, kFierceAll = 540;
constexpr int kNormalFirstShare = 30, kHardFirstShare = 25, kFierceFirstShare = 10;

// A share growing linearly from `first` at `from` to 100 at `all`.
int Ramp(double seconds, double from, double all, int first) {
  if (seconds < from) return 0;
  if (seconds >= all) return 100;
  return first + static_cast<int>((100 - first) * (seconds - from) / (all - from));
}

bool IsTutorialRun() {
  auto* coordinator = core::GeneralManager::instance.get();
  return coordinator && coordinator->cache.IsTutorial;
}

bool RunGoesOn(const GameManager* run) { return run && !run->IsPause && !run->GameOver; }

}  // namespace

// --- LevelsManager --------------------------------------------------------------------------

void LevelsManager::Awake() { engine::RegisterSingleton(this); }

void LevelsManager::Start() {
  if (Levels.size() < 2) throw std::invalid_argument("LevelsManager needs at least two Levels templates");
  if (PowerUps.empty()) throw std::invalid_argument("LevelsManager needs at least one PowerUps template");
  if (!SpawnPoint) throw std::invalid_argument("LevelsManager needs a SpawnPoint object");
  engine::Body* body = object().body();
  if (!body) throw std::invalid_argument("LevelsManager's object needs a body to move with the character");
  rb2d = engine::Ref<engine::Body>(body, object().life());
  lastLevel = -1;
  if (IsTutorialRun()) {
    // The stream places its first heart as it starts, so its state is reset first: reset
    // after, the second heart would fall on the first one.
    CanSpawnPowerUp = false;
    YHeartsTutorial = 0;
    HeartSpawnReverse = false;
    CanSpawn = false;
    StartRoutine(DoTutorial());
  } else {
    StartRoutine(StartPowerUps());
    CanSpawn = true;
    SpawnLevel();
  }
  StartRunning();
}

void LevelsManager::Update() {
  GameManager* run = GameManager::instance.get();
  if (segmentsBegun_ && RunGoesOn(run)) runTime_ += engine::Time::deltaTime();
}

void LevelsManager::SpawnLevel() {
  GameManager* run = GameManager::instance.get();
  if (!run) return;
  if (!RunGoesOn(run) || !CanSpawn) return;
  CanSpawn = false;
  segmentsBegun_ = true;
  std::erase_if(placed_, [](const engine::Ref<engine::Object>& o) { return !o; });
  placed_.push_back(engine::Instantiate(GetRandomTemplate(), SpawnPoint->Position()).ref());
  StartRoutine(ResetCanSpawn());
}

bool LevelsManager::LayRevivalGround(float x) {
  if (!RevivalGround) return false;
  for (auto& o : placed_)
    if (o) o->Destroy();
  placed_.clear();
  engine::Instantiate(RevivalGround, {x + RevivalGroundFrom, 0});
  return true;
}

const engine::Template& LevelsManager::GetRandomTemplate() {
  engine::Random& random = engine::GetRandom();
  if (CanSpawnPowerUp) {
    CanSpawnPowerUp = false;
    return PowerUps.at(static_cast<size_t>(random.Range(0, static_cast<int>(PowerUps.size()) - 1)));
  }
  int n = static_cast<int>(Levels.size());
  int index = random.Range(0, n - 1);
  while (index == lastLevel) index = random.Range(0, n - 1);
  lastLevel = index;
  return Levels.at(static_cast<size_t>(index));
}

engine::Routine LevelsManager::StartPowerUps() {
  engine::Ref<LevelsManager> self = RefTo(this);
  co_await engine::Seconds(PowerUpSpawnWait);
  if (self) self->CanSpawnPowerUp = true;
}

void LevelsManager::StartRunning() {
  if (!rb2d) return;
  Player* player = Player::instance.get();
  rb2d->SetVelocity({0, 0});
  rb2d->SetVelocity({player ? player->RunningSpeed : 0.f, 0});
}

void LevelsManager::PlaceTemplate(const engine::Template& obj) { engine::Instantiate(obj, SpawnPoint->Position()); }

void LevelsManager::Clear() {
  for (engine::Object* o : engine::FindWithTag("Enemy")) o->Destroy();
}

engine::Routine LevelsManager::ResetCanSpawn() {
  co_await engine::Seconds(kSpawnPause);
  CanSpawn = true;
}

engine::Routine LevelsManager::DoTutorial() {
  while (true) {
    float y = YHeartsTutorial;
    float step;
    if (y >= kTutorialHeartTop - kTutorialHeartSlack && !HeartSpawnReverse) {
      HeartSpawnReverse = true;
      step = -TutorialSpawnRate;
    } else if (y <= kTutorialHeartBottom + kTutorialHeartSlack) {
      HeartSpawnReverse = false;
      step = TutorialSpawnRate;
    } else {
      step = HeartSpawnReverse ? -TutorialSpawnRate : TutorialSpawnRate;
    }
    YHeartsTutorial = y + step;
    engine::Vec2 at = SpawnPoint->Position();
    engine::Instantiate(HeartLevel, {at.x, y});
    co_await engine::Seconds(kTutorialHeartInterval);
    if (tutorialHeartSpawn > kTutorialLastHeart || !IsTutorialRun()) co_return;
    tutorialHeartSpawn += 1;
  }
}

// --- template behaviours --------------------------------------------------------------------

void SpawnNewLevel::OnTriggerEnter(engine::Collider& other) {
  if (other.tag() == "ResetPowerUp") {
    if (GameManager* run = GameManager::instance.get()) run->ClosePuIfNeeded();
    return;
  }
  if (LevelsManager* streamer = LevelsManager::instance.get()) streamer->SpawnLevel();
}

void HeartsSpawn::Awake() {
  bool show = engine::GetRandom().Range(0, 99) >= kHeartRowThreshold;
  if (heartsPanel) heartsPanel->SetActive(show);
}

FormOdds FormOddsAt(double seconds) {
  FormOdds odds;
  int fierce = Ramp(seconds, kFierceFrom, kFierceAll, kFierceFirstShare);
  int hard = seconds >= kFierceFrom ? 100 - fierce : Ramp(seconds, kHardFrom, kHardAll, kHardFirstShare);
  int normal = seconds >= kHardFrom ? 100 - hard - fierce : Ramp(seconds, kNormalFrom, kNormalAll, kNormalFirstShare);
  odds.fierce = fierce;
  odds.hard = hard;
  odds.normal = normal;
  odds.gentle = 100 - normal - hard - fierce;
  return odds;
}

void LevelForms::Awake() {
  LevelsManager* streamer = LevelsManager::instance.get();
  int draw = engine::GetRandom().Range(0, 99);
  FormOdds odds = FormOddsAt(streamer ? streamer->RunTime() : 0);
  // Mildest first, so that a missing form gives way to the one before it.
  struct Form {
    const char* name;
    engine::Ref<engine::Object>* group;
    int share;
  };
  Form forms[] = {{"Gentle", &Gentle, odds.gentle},
                  {"Normal", &Normal, odds.normal},
                  {"Hard", &Hard, odds.hard},
                  {"Fierce", &Fierce, odds.fierce}};
  int wanted = 0;
  for (int i = 0, below = 0; i < 4; ++i) {
    below += forms[i].share;
    if (draw < below) {
      wanted = i;
      break;
    }
  }
  if (streamer && !streamer->ForcedForm.empty())
    for (int i = 0; i < 4; ++i)
      if (streamer->ForcedForm == forms[i].name) wanted = i;
  int kept = wanted;
  while (kept > 0 && !*forms[kept].group) --kept;
  while (kept < 3 && !*forms[kept].group) ++kept;
  Chosen = *forms[kept].group ? forms[kept].name : "";
  for (int i = 0; i < 4; ++i)
    if (i != kept && *forms[i].group) {
      (*forms[i].group)->SetActive(false);
      (*forms[i].group)->Destroy();
    }
}

void AutoDestroy::Awake() {
  timePassed = 0;
  StartRoutine(CountDown());
}

engine::Routine AutoDestroy::CountDown() {
  while (true) {
    GameManager* run = GameManager::instance.get();
    if (timePassed > LifeSpan && run && run->CanDestroy) {
      object().Destroy();
      co_return;
    }
    co_await engine::Seconds(kAutoDestroyStep);
    if (RunGoesOn(GameManager::instance.get())) timePassed += static_cast<float>(kAutoDestroyStep);
  }
}

void SelfClone::OnTriggerEnter(engine::Collider& other) {
  if (other.tag() != "EnvDetector") return;
  object().name = Name;
  if (EnvTemplate && SpawnPoint) engine::Instantiate(EnvTemplate, SpawnPoint->Position());
}

// --- registration ---------------------------------------------------------------------------

namespace {
const bool registered = [] {
  engine::RegisterBehaviour<LevelsManager>("LevelsManager", [](auto& t) {
    t.Field("Levels", &LevelsManager::Levels)
        .Field("PowerUps", &LevelsManager::PowerUps)
        .Field("HeartLevel", &LevelsManager::HeartLevel)
        .Required("PowerUpSpawnWait", &LevelsManager::PowerUpSpawnWait)
        .Field("SpawnPoint", &LevelsManager::SpawnPoint)
        .Field("CanSpawn", &LevelsManager::CanSpawn)
        .Field("tutorialHeartSpawn", &LevelsManager::tutorialHeartSpawn)
        .Field("YHeartsTutorial", &LevelsManager::YHeartsTutorial)
        .Field("HeartSpawnReverse", &LevelsManager::HeartSpawnReverse)
        .Required("TutorialSpawnRate", &LevelsManager::TutorialSpawnRate)
        .Field("CanSpawnPowerUp", &LevelsManager::CanSpawnPowerUp)
        .Field("RevivalGround", &LevelsManager::RevivalGround)
        .Field("RevivalGroundFrom", &LevelsManager::RevivalGroundFrom)
        .Operation("SpawnLevel", &LevelsManager::SpawnLevel)
        .Operation("StartRunning", &LevelsManager::StartRunning)
        .Operation("Clear", &LevelsManager::Clear);
  });
  engine::RegisterBehaviour<SpawnNewLevel>("SpawnNewLevel", [](auto&) {});
  engine::RegisterBehaviour<HeartsSpawn>("HeartsSpawn",
                                         [](auto& t) { t.Field("heartsPanel", &HeartsSpawn::heartsPanel); });
  engine::RegisterBehaviour<LevelForms>("LevelForms", [](auto& t) {
    t.Field("Gentle", &LevelForms::Gentle)
        .Field("Normal", &LevelForms::Normal)
        .Field("Hard", &LevelForms::Hard)
        .Field("Fierce", &LevelForms::Fierce);
  });
  engine::RegisterBehaviour<AutoDestroy>("AutoDestroy", [](auto& t) { t.Field("LifeSpan", &AutoDestroy::LifeSpan); });
  engine::RegisterBehaviour<SelfClone>("SelfClone", [](auto& t) {
    t.Field("EnvTemplate", &SelfClone::EnvTemplate)
        .Field("SpawnPoint", &SelfClone::SpawnPoint)
        .Field("Name", &SelfClone::Name);
  });
  return true;
}();
}  // namespace

}  // namespace gameplay
