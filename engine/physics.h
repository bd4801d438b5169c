// Two-dimensional physics for scene objects: bodies and box colliders, backed by Box2D.
//
// Units: metres, seconds, kilograms. Gravity is set per scene.
// Rules the engine keeps so game code need not:
//  - Trigger contacts are collected during the step and delivered after it (OnTriggerEnter /
//    OnTriggerExit), so a callback may create, move or destroy objects freely.
//  - Bodies never sleep, so a trigger area keeps noticing bodies that stand still.
//  - A collider on an object without its own body rides on the nearest ancestor's body; with
//    no such ancestor it gets a static body of its own that follows the object's position.
//  - Bodies never turn: their rotation is fixed and their angle stays exactly 0. Box2D takes
//    the sine and cosine of that angle, which every C library gives exactly for 0, so a run
//    comes out the same on every platform (engine/det_math.h).
//  - Disabling a collider (or deactivating its object) filters it out of every contact while
//    its body keeps moving; the body is never frozen for it.
#pragma once

#include <string>

#include "engine/math.h"
#include "engine/ref.h"

class b2Body;
class b2Fixture;

namespace engine {

class Object;
class PhysicsAccess;  // the engine's own way in (engine/physics_world.h)

// Horizontal or vertical speeds smaller than this (m/s) read as exactly 0. Box2D leaves
// residues of up to about 1e-6 m/s on a body pushed against a wall, and game code tests a
// blocked body for a speed of exactly 0.
inline constexpr float kVelocitySnap = 1e-3f;

enum class BodyType { Static, Kinematic, Dynamic };

class Body {
 public:
  explicit Body(Object& owner) : owner_(owner) {}

  // Configuration, read when the body enters the world.
  BodyType type = BodyType::Dynamic;
  float gravityScale = 1;
  float mass = 1;  // kilograms; dynamic bodies only

  // Linear velocity in m/s, with residues below kVelocitySnap read as 0.
  Vec2 Velocity() const;
  void SetVelocity(Vec2 v);
  // Adds a force (newtons) for the next physics step only: Δv = F·dt/m.
  void AddForce(Vec2 force);
  // Switches between kinematic (physics no longer moves it) and its configured type.
  void SetKinematic(bool kinematic);
  bool IsKinematic() const;

  Object& object() const { return owner_; }

 private:
  friend class PhysicsAccess;
  Object& owner_;
  b2Body* body_ = nullptr;
  Vec2 pendingVelocity_;
  bool hasPendingVelocity_ = false;
};

class Collider {
 public:
  explicit Collider(Object& owner) : owner_(owner) {}

  // Configuration, read when the collider enters the world.
  Vec2 size{1, 1};  // full width and height, metres
  Vec2 offset;      // centre relative to the object's position
  bool isTrigger = false;
  float friction = 0;  // solid colliders only

  // The tag other behaviours see: the tag of this collider's object.
  const std::string& tag() const;
  Object& object() const { return owner_; }
  bool enabled() const { return enabled_; }
  // Takes the collider out of (or back into) every contact, trigger or solid.
  void SetEnabled(bool on);

 private:
  friend class PhysicsAccess;
  // Applies enabled() and the object's activity to the fixture's contact filter.
  void RefreshFilter();
  Object& owner_;
  b2Fixture* fixture_ = nullptr;
  bool enabled_ = true;
};

}  // namespace engine
