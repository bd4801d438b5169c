/*
 * Handles what happens when the character or one of its detectors touches a pickup, a tyre, an
 * enemy or a breakable obstacle, and holds the power-up tables. The handlers filter the collider
 * by tag, consult the active power-up where it matters, then report to the run controller or
 * bounce the character. Hearts and leaves can also start a routine that draws them to the
 * character, after which the ordinary contact collects them. A static initializer at the end
 * registers the types under the names scenes use, so no code has to call it.
 */
#include "gameplay/pickups.h"

#include <array>
#include <stdexcept>
#include <string>

#include "engine/engine.h"
#include "engine/math.h"
#include "gameplay/character.h"
#include "gameplay/run_controller.h"
#include "gameplay/sound_cues.h"

namespace gameplay {

// --- Helper ---------------------------------------------------------------------------------

namespace {

// Seconds by upgrade level 1..6.
constexpr std::array<int, 6> kStarLifetimes = {2, 3, 5, 6, 7, 8};
constexpr std::array<int, 6> kMagnetLifetimes = {3, 5, 8, 10, 12, 15};
constexpr std::array<int, 6> kShieldLifetimes = {3, 5, 7, 10, 12, 15};
constexpr std::array<int, 6> kMultiplierLifetimes = {3, 4, 6, 8, 10, 13};

// Share of the power-up ring drained per second, for lifetimes of 2..15 seconds. Rounded up
// so the ring is empty in time; not 1/seconds.
constexpr std::array<float, 14> kTimerRates = {0.5f,   0.334f, 0.25f,  0.2f,    0.167f, 0.143f,  0.125f,
                                               0.112f, 0.1f,   0.091f, 0.0834f, 0.077f, 0.0715f, 0.067f};
constexpr int kFirstRatedSeconds = 2;
// No lifetime in the four tables above needs this rate, as they all lie between 2 and 15 seconds.
// A new lifetime outside that range would drain the ring in one second unless kTimerRates grows
// with it.
constexpr float kUnratedTimerRate = 1.0f;

std::vector<int> List(const std::array<int, 6>& row) { return {row.begin(), row.end()}; }

// Levels count from 1 and the row from 0, so Magnet at level 3 reads row[2], which is 8 seconds. A
// level outside the row throws rather than being clamped; the power-up's name serves just for that
// message.
int Lifetime(const std::array<int, 6>& row, int level, const char* powerUp) {
  if (level < 1 || level > static_cast<int>(row.size()))
    throw std::out_of_range(std::string(powerUp) + " has no lifetime for upgrade level " + std::to_string(level) +
                            " (levels run from 1 to 6)");
  return row[static_cast<size_t>(level - 1)];
}

GameManager* Run() { return GameManager::instance.get(); }

bool IsPlayer(const engine::Collider& c) { return c.tag() == "Player"; }

// The character a collider belongs to, else the registered one.
Player* CharacterOf(engine::Collider& c) {
  if (auto* p = c.object().GetBehaviour<Player>()) return p;
  return Player::instance.get();
}

// The magnet pull: at the end of every frame, a fixed step towards the character, until the
// pickup is destroyed (normally by reaching the character and being collected).
engine::Routine PullTowardsCharacter(engine::Object* self, float speed) {
  // The loop does not look at the Magnet again, so a pull that has begun goes on after the
  // power-up ends. The step counts per frame: at speed 0.3 a pickup 3 units away needs about ten
  // frames to reach a character standing still.
  while (true) {
    co_await engine::EndOfFrame();
    // Looked up anew in each frame, since the character may have gone in the meantime; the pull
    // then ends.
    Player* p = Player::instance.get();
    if (!p) co_return;
    self->SetPosition(engine::MoveTowards(self->Position(), p->object().Position(), speed));
  }
}

}  // namespace

std::vector<int> Helper::GetStarLifetimes() { return List(kStarLifetimes); }
std::vector<int> Helper::GetMagnetLifetimes() { return List(kMagnetLifetimes); }
std::vector<int> Helper::GetShieldLifetimes() { return List(kShieldLifetimes); }
std::vector<int> Helper::GetMultiplierLifetimes() { return List(kMultiplierLifetimes); }

int Helper::GetStarLifetime(int level) { return Lifetime(kStarLifetimes, level, "Star"); }
int Helper::GetMagnetLifetime(int level) { return Lifetime(kMagnetLifetimes, level, "Magnet"); }
int Helper::GetShieldLifetime(int level) { return Lifetime(kShieldLifetimes, level, "Shield"); }
int Helper::GetMultiplierLifetime(int level) { return Lifetime(kMultiplierLifetimes, level, "Multiplier"); }

float Helper::GetTimerRate(int seconds) {
  // The first entry is for 2 seconds, so 5 seconds gives index 3 and a rate of 0.2, and 15 gives
  // index 13, the last one. The index is signed so that 0 or 1 second turns negative and is caught
  // by the range check.
  int i = seconds - kFirstRatedSeconds;
  if (i < 0 || i >= static_cast<int>(kTimerRates.size())) return kUnratedTimerRate;
  return kTimerRates[static_cast<size_t>(i)];
}

bool IsPowerUpActive(core::PowerUpName name) {
  GameManager* run = Run();
  // The active power-up is an optional value, so with none running the comparison is false, as is
  // the result when there is no run controller.
  return run && run->CurrentPowerUp == name;
}

// --- hearts and leaves ----------------------------------------------------------------------

void Heart::OnTriggerEnter(engine::Collider& other) {
  if (IsPlayer(other)) {
    if (GameManager* run = Run()) run->HeartFound();
    PlaySound("Heart");
    object().Destroy();
  }
  // pulling_ stays set once raised, so entering the detector again starts no second routine, which
  // would double the step per frame. The Magnet is tested on entry: a heart already inside the
  // detector when the power-up begins is not pulled until it enters again.
  if (other.tag() == "CoinDetector" && IsPowerUpActive(core::PowerUpName::Magnet) && !pulling_) {
    pulling_ = true;
    StartRoutine(Pull());
  }
}

engine::Routine Heart::Pull() { return PullTowardsCharacter(&object(), Speed); }

void Leaf::OnTriggerEnter(engine::Collider& other) {
  if (IsPlayer(other)) {
    GameManager* run = Run();
    // A leaf touched while the run is over or paused is not counted, yet it still sounds and
    // disappears. The state is checked here because the count is raised directly, with no
    // controller method in between.
    if (run && !run->GameOver && !run->IsPause) run->Leafes += 1;
    PlaySound("Leaf");
    object().Destroy();
  }
  if (other.tag() == "CoinDetector" && IsPowerUpActive(core::PowerUpName::Magnet) && !pulling_) {
    pulling_ = true;
    StartRoutine(Pull());
  }
}

engine::Routine Leaf::Pull() { return PullTowardsCharacter(&object(), Speed); }

// --- power-ups ------------------------------------------------------------------------------

void PowerUpPickup::OnTriggerEnter(engine::Collider& other) {
  if (!IsPlayer(other)) return;
  PlaySound("PowerUp");
  if (GameManager* run = Run()) {
    switch (Name) {
      case core::PowerUpName::Star: run->StarFound(); break;
      case core::PowerUpName::Magnet: run->MagnetFound(); break;
      case core::PowerUpName::Shield: run->ShieldFound(); break;
      case core::PowerUpName::Multiplier: run->MultiplierFound(); break;
      // A pickup left at None starts nothing, but it is still removed below.
      default: break;
    }
  }
  object().Destroy();
}

void PowerUpMissed::OnTriggerEnter(engine::Collider& other) {
  if (!IsPlayer(other)) return;
  // Every contact with the character is passed on without asking whether a power-up is active, so
  // that condition belongs in the controller's method.
  if (GameManager* run = Run()) run->PowerUpMissed();
}

// --- obstacles ------------------------------------------------------------------------------

namespace {
void BounceOff(engine::Collider& other, bool big) {
  // The tests come before the sound, so a tyre that is passed under the Star or touched by a dead
  // character stays silent.
  if (!IsPlayer(other) || IsPowerUpActive(core::PowerUpName::Star)) return;
  Player* p = CharacterOf(other);
  if (!p || p->CurrentStatus == PlayerStatus::Die) return;
  PlaySound("Tyre");
  p->Bounce(big);
}
}  // namespace

void Tyre::OnTriggerEnter(engine::Collider& other) { BounceOff(other, false); }
void BigTyre::OnTriggerEnter(engine::Collider& other) { BounceOff(other, true); }

void Enemy::OnTriggerEnter(engine::Collider& other) {
  if (!IsPlayer(other)) return;
  GameManager* run = Run();
  if (!run || IsPowerUpActive(core::PowerUpName::Star)) return;
  // The hit uses up the Shield, and the enemy is destroyed with it; left in place, it could meet
  // the character again with no protection.
  if (IsPowerUpActive(core::PowerUpName::Shield)) {
    run->CloseFromShield();
    object().Destroy();
    return;
  }
  run->PlayerDied();
}

void Destroyable::OnTriggerEnter(engine::Collider& other) {
  if (other.tag() != "StarDetector" || !IsPowerUpActive(core::PowerUpName::Star)) return;
  // Read before Destroy, so the explosion's place does not depend on the object still being there.
  engine::Vec2 at = object().Position();
  object().Destroy();
  if (explosion) engine::Instantiate(explosion, at);
}

// --- registration ---------------------------------------------------------------------------

namespace {
const bool registered = [] {
  engine::RegisterBehaviour<Heart>("Heart", [](auto& t) { t.Field("Speed", &Heart::Speed); });
  engine::RegisterBehaviour<Leaf>("Leaf", [](auto& t) { t.Field("Speed", &Leaf::Speed); });
  // The pickup kind, under the name of each power-up it can carry.
  const std::pair<const char*, core::PowerUpName> pickups[] = {{"Star", core::PowerUpName::Star},
                                                               {"Magnet", core::PowerUpName::Magnet},
                                                               {"Shield", core::PowerUpName::Shield},
                                                               {"Multiplier", core::PowerUpName::Multiplier}};
  // Each name gets its own factory, which runs after this local array is gone and therefore
  // captures a copy of the name's value.
  for (const auto& [type, name] : pickups)
    engine::Registry::Get().Add(type, [name = name]() -> std::unique_ptr<engine::Behaviour> {
      auto pickup = std::make_unique<PowerUpPickup>();
      pickup->Name = name;
      return pickup;
    });
  engine::RegisterBehaviour<PowerUpMissed>("PowerUpMissed", [](auto&) {});
  engine::RegisterBehaviour<Tyre>("Tyre", [](auto&) {});
  engine::RegisterBehaviour<BigTyre>("BigTyre", [](auto&) {});
  engine::RegisterBehaviour<Enemy>("Enemy", [](auto&) {});
  engine::RegisterBehaviour<Destroyable>("Destroyable", [](auto& t) { t.Field("explosion", &Destroyable::explosion); });
  return true;
}();
}  // namespace

}  // namespace gameplay
