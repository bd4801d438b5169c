// What the character meets inside the level segments: hearts and leaves to collect, the four
// power-up pickups, the miss marker behind an untaken power-up, tyres that bounce, enemies
// that kill, obstacles the Star smashes. Each reacts to a collider entering its trigger area,
// tells the other colliders apart by tag ("Player", "CoinDetector", "StarDetector") and
// reports to the run controller or the character.
//
// Helper holds the fixed tables: how long each power-up lasts by upgrade level, and how fast
// the power-up ring drains.
#pragma once

#include <string>
#include <vector>

#include "core/records.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "engine/scene.h"

namespace gameplay {

// Power-up lifetimes by upgrade level (1 to 6) and the display ring's drain rates.
class Helper {
 public:
  // The six lifetimes of one power-up in seconds, level 1 first; a new list each call.
  static std::vector<int> GetStarLifetimes();
  static std::vector<int> GetMagnetLifetimes();
  static std::vector<int> GetShieldLifetimes();
  static std::vector<int> GetMultiplierLifetimes();

  // The lifetime at `level`. Throws std::out_of_range for a level outside 1..6.
  static int GetStarLifetime(int level);
  static int GetMagnetLifetime(int level);
  static int GetShieldLifetime(int level);
  static int GetMultiplierLifetime(int level);

  // The share of the ring removed each second for a lifetime of `seconds`: a fixed table for
  // 2 to 15 seconds (not 1/seconds), 1.0 for anything else.
  static float GetTimerRate(int seconds);
};

// True while the run controller's active power-up is `name`.
bool IsPowerUpActive(core::PowerUpName name);

// A heart: counted for the run when the character touches it; pulled to the character while
// the Magnet is active.
class Heart : public engine::Behaviour {
 public:
  // Distance moved towards the character per frame of the magnet pull (not scaled by time).
  float Speed = 0.3f;

  void OnTriggerEnter(engine::Collider& other) override;

 private:
  engine::Routine Pull();
  bool pulling_ = false;
};

// A leaf: like a heart, but counted straight into the run's leaves.
class Leaf : public engine::Behaviour {
 public:
  float Speed = 0.3f;

  void OnTriggerEnter(engine::Collider& other) override;

 private:
  engine::Routine Pull();
  bool pulling_ = false;
};

// A power-up pickup, one kind for the four: touched by the character, it starts its
// power-up with the run controller and goes. Scenes name it by its power-up ("Star",
// "Magnet", "Shield", "Multiplier"); each of those names makes one with its `Name`.
class PowerUpPickup : public engine::Behaviour {
 public:
  core::PowerUpName Name = core::PowerUpName::None;
  void OnTriggerEnter(engine::Collider& other) override;
};

// Stands behind a power-up: reached with no power-up active, the pickup was missed and the
// next one is scheduled.
class PowerUpMissed : public engine::Behaviour {
 public:
  void OnTriggerEnter(engine::Collider& other) override;
};

// Bounces the character up (not while the Star is active or the character is dead).
class Tyre : public engine::Behaviour {
 public:
  void OnTriggerEnter(engine::Collider& other) override;
};
class BigTyre : public engine::Behaviour {
 public:
  void OnTriggerEnter(engine::Collider& other) override;
};

// Kills the character on contact, unless the Star passes it or the Shield absorbs it (the
// enemy is then destroyed). Its object is tagged "Enemy" so a revival can clear it.
class Enemy : public engine::Behaviour {
 public:
  void OnTriggerEnter(engine::Collider& other) override;
};

// An obstacle the Star smashes: touched by the star detector while the Star is active, it is
// replaced by a copy of `explosion`.
class Destroyable : public engine::Behaviour {
 public:
  engine::Template explosion;

  void OnTriggerEnter(engine::Collider& other) override;
};

}  // namespace gameplay
