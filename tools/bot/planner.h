// The bot's look ahead: a small model of the character's flight over a snapshot of the world
// ahead, used to choose when to tap. It mirrors the game's rules closely enough to plan a
// second or two ahead; the bot plans again every frame, so small differences do not pile up.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "engine/math.h"

namespace bot {

struct Box {
  float minX, minY, maxX, maxY;
  bool Overlaps(const Box& o) const { return minX < o.maxX && o.minX < maxX && minY < o.maxY && o.minY < maxY; }
};

enum class Thing { Solid, Hazard, Tyre, BigTyre, Heart, Leaf, PowerUp };

struct Item {
  Thing kind;
  Box box;
  bool groundTagged = false;  // a solid whose area is tagged "Ground": running off it keeps running
};

// The character's tuning and state, read from the game each frame.
struct Character {
  engine::Vec2 position;  // centre
  engine::Vec2 velocity;
  engine::Vec2 size;  // collider
  float runningSpeed = 8;
  float gravity = -30;  // world gravity times the body's gravity scale
  float jumpDv = 10;    // upward speed a jump gives (force · step / mass)
  float bounceDv = 12;
  float bigBounceDv = 16;
  float speedCap = 16;  // upward speeds above this are cut to 0 (the game's rule)
  int jumpsUsed = 0;    // 0 running, 1 jumping, 2 double jumping
  float step = 1.f / 60;
  int tapDelay = 0;  // frames between deciding a tap and the jump's physics step
};

// Where the model's character is during a simulation.
struct ModelState {
  float x = 0, y = 0, vy = 0;
  int jumps = 0;
  bool grounded = false;
  bool lastSupportGround = true;
  int bounceCooldown = 0;
  std::vector<bool> taken;  // pickups already collected, by item index
  static ModelState From(const Character& c, size_t items);
};

// Advances the model by one frame (tapping first if `tap`); false when the character died.
// Adds collected pickups to `pickups`.
bool StepModel(const Character& c, const std::vector<Item>& items, ModelState& s, bool tap, int& pickups);

struct Plan {
  int firstTap = -1;   // frame of the first tap, -1: none
  int secondTap = -1;  // frame of the second tap, -1: none
};

struct Outcome {
  int survivedFrames = 0;  // frames before a death (or the horizon)
  bool dies = false;
  int pickups = 0;
};

// Simulates `plan` for `horizon` frames.
Outcome Simulate(const Character& c, const std::vector<Item>& items, const Plan& plan, int horizon);

// Chooses, frame by frame, whether to tap. It keeps to the tap it planned while that plan still
// works, and otherwise aims at the middle of the window of taps that survive, so small errors
// of the model do not push it to the edge of a jump.
class Planner {
 public:
  // `jitter`: a player's timing is off by up to this many frames either way; `seed` makes the
  // errors repeatable.
  explicit Planner(int jitter = 0, uint64_t seed = 1) : jitter_(jitter), rng_(seed) {}
  bool Decide(const Character& c, const std::vector<Item>& items);
  void Reset() {
    target_ = -1;
    doomed_ = threatened_ = sightDoomed_ = false;
  }
  // At the last decision no tap (nor pair of taps) ahead survived the horizon, whatever the
  // character could do.
  bool Doomed() const { return doomed_; }
  // The hazard ahead left no way on already when it first came within reach of a tap, with
  // the character running on the ground: no player could have got past it.
  bool DoomedAtFirstSight() const { return sightDoomed_; }

 private:
  int jitter_;
  std::mt19937_64 rng_;
  int frame_ = 0;
  int target_ = -1;  // absolute frame of the planned next tap; -1: none planned
  int horizon_ = 96;
  bool doomed_ = false;
  bool threatened_ = false;
  bool sightDoomed_ = false;
};

}  // namespace bot
