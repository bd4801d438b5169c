// Internal to the engine: the Box2D world behind a World, and the Box2D side of bodies and
// colliders. Game code never includes this.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "engine/math.h"
#include "engine/physics.h"

namespace engine {

class Object;
class Collider;

// The Box2D side of bodies and colliders, which only the engine touches.
class PhysicsAccess {
 public:
  static b2Body* B2(const Body& b) { return b.body_; }
  static void Bind(Body& b, b2Body* body) { b.body_ = body; }
  static b2Fixture* Fixture(const Collider& c) { return c.fixture_; }
  static void Bind(Collider& c, b2Fixture* f) { c.fixture_ = f; }
  static void RefreshFilter(Collider& c) { c.RefreshFilter(); }
};

class Physics : public b2ContactListener {
 public:
  explicit Physics(Vec2 gravity);
  ~Physics() override;

  void SetGravity(Vec2 g) { world_.SetGravity(b2Vec2(g.x, g.y)); }
  Vec2 Gravity() const { return {world_.GetGravity().x, world_.GetGravity().y}; }

  // Creates the body and fixtures of one object; its ancestors are already in.
  void Add(Object& o);
  // Sets the configured mass on every dynamic body of a tree once all its fixtures exist.
  void FinishTree(Object& root);
  // Destroys the object's fixtures and bodies; its descendants are already out.
  void Remove(Object& o);
  // Follows a change of the object's activity (its own body and colliders only).
  void SetObjectActive(Object& o, bool active);

  struct ContactEvent {
    bool begin;
    Collider* a;
    Collider* b;
  };
  // One step of `dt` seconds; trigger contacts found in it are appended to `events`.
  void Step(float dt, std::vector<ContactEvent>& events);

  b2World& world() { return world_; }
  size_t bodyCount() const { return static_cast<size_t>(world_.GetBodyCount()); }

 private:
  void BeginContact(b2Contact* contact) override;
  void EndContact(b2Contact* contact) override;
  void PreSolve(b2Contact* contact, const b2Manifold* oldManifold) override;
  void Record(b2Contact* contact, bool begin);
  void SyncStaticBodies();

  b2World world_;
  bool inStep_ = false;
  std::vector<ContactEvent>* sink_ = nullptr;
  // Static bodies made for objects that have colliders but no body of their own, in the
  // order they were made (the order they follow their objects in, each step); the index
  // finds an object's entry and is never walked.
  struct OwnStatic {
    Object* object;
    b2Body* body;
  };
  std::map<std::uint64_t, OwnStatic> ownStatic_;
  std::unordered_map<Object*, std::uint64_t> ownStaticIndex_;
  std::uint64_t nextOwnStatic_ = 0;

  b2Body* OwnStaticOf(Object& o) const;
};

}  // namespace engine
