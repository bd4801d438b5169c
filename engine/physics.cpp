#include "engine/physics.h"

#include "engine/object.h"
#include "engine/physics_world.h"

namespace engine {

namespace {
float Snap(float v) { return (v > -kVelocitySnap && v < kVelocitySnap) ? 0.f : v; }
}  // namespace

// --- Body ---

Vec2 Body::Velocity() const {
  if (!body_) return hasPendingVelocity_ ? pendingVelocity_ : Vec2{};
  b2Vec2 v = body_->GetLinearVelocity();
  return {Snap(v.x), Snap(v.y)};
}

void Body::SetVelocity(Vec2 v) {
  if (!body_) {
    pendingVelocity_ = v;
    hasPendingVelocity_ = true;
    return;
  }
  body_->SetLinearVelocity(b2Vec2(v.x, v.y));
}

void Body::AddForce(Vec2 f) {
  // Box2D accumulates forces until the end of the next step and then clears them, which is
  // exactly "once, for the next step".
  if (body_) body_->ApplyForceToCenter(b2Vec2(f.x, f.y), true);
}

void Body::SetKinematic(bool kinematic) {
  if (!body_) return;
  b2BodyType configured = type == BodyType::Static      ? b2_staticBody
                          : type == BodyType::Kinematic ? b2_kinematicBody
                                                        : b2_dynamicBody;
  body_->SetType(kinematic ? b2_kinematicBody : configured);
}

bool Body::IsKinematic() const {
  if (!body_) return type == BodyType::Kinematic;
  return body_->GetType() == b2_kinematicBody;
}

// --- Collider ---

const std::string& Collider::tag() const { return owner_.tag; }

void Collider::SetEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  RefreshFilter();
}

void Collider::RefreshFilter() {
  if (!fixture_) return;
  b2Filter f;
  bool live = enabled_ && !owner_.IsDestroyed() && owner_.ActiveInHierarchy();
  // A filter that matches nothing takes the fixture out of every pair; Box2D ends its
  // contacts in the next step (reporting the trigger exits) and the body moves on untouched.
  f.categoryBits = live ? 0x0001 : 0x0000;
  f.maskBits = live ? 0xFFFF : 0x0000;
  fixture_->SetFilterData(f);
}

// --- Physics ---

Physics::Physics(Vec2 gravity) : world_(b2Vec2(gravity.x, gravity.y)) {
  world_.SetContactListener(this);
  // Sleeping bodies get no new sensor contacts; a resting body must still meet triggers.
  world_.SetAllowSleeping(false);
}

Physics::~Physics() { world_.SetContactListener(nullptr); }

void Physics::Add(Object& o) {
  b2Body* carrier = nullptr;
  Object* carrierObj = nullptr;
  if (Body* body = o.body()) {
    b2BodyDef def;
    def.type = body->type == BodyType::Static      ? b2_staticBody
               : body->type == BodyType::Kinematic ? b2_kinematicBody
                                                   : b2_dynamicBody;
    Vec2 p = o.Position();
    def.position.Set(p.x, p.y);
    def.fixedRotation = true;
    def.gravityScale = body->gravityScale;
    def.allowSleep = false;
    Vec2 pending = body->Velocity();
    carrier = world_.CreateBody(&def);
    PhysicsAccess::Bind(*body, carrier);
    body->SetVelocity(pending);
    carrierObj = &o;
  }
  if (o.colliders().empty()) {
    if (carrier) SetObjectActive(o, o.ActiveInHierarchy());
    return;
  }
  if (!carrier) {
    for (Object* p = o.parent(); p; p = p->parent()) {
      if (p->body() && PhysicsAccess::B2(*p->body())) {
        carrier = PhysicsAccess::B2(*p->body());
        carrierObj = p;
        break;
      }
    }
  }
  if (!carrier) {
    b2BodyDef def;
    def.type = b2_staticBody;
    Vec2 p = o.Position();
    def.position.Set(p.x, p.y);
    carrier = world_.CreateBody(&def);
    ownStatic_[&o] = carrier;
    carrierObj = &o;
  }
  Vec2 rel = o.Position() - carrierObj->Position();
  for (auto& c : o.colliders()) {
    b2PolygonShape shape;
    shape.SetAsBox(c->size.x * 0.5f, c->size.y * 0.5f, b2Vec2(rel.x + c->offset.x, rel.y + c->offset.y), 0.f);
    b2FixtureDef fd;
    fd.shape = &shape;
    fd.isSensor = c->isTrigger;
    fd.density = c->isTrigger ? 0.f : 1.f;
    fd.friction = c->friction;
    fd.userData.pointer = reinterpret_cast<uintptr_t>(c.get());
    PhysicsAccess::Bind(*c, carrier->CreateFixture(&fd));
    PhysicsAccess::RefreshFilter(*c);
  }
  SetObjectActive(o, o.ActiveInHierarchy());
}

void Physics::FinishTree(Object& root) {
  b2Body* rootBody = root.body() ? PhysicsAccess::B2(*root.body()) : nullptr;
  if (Body* body = root.body(); rootBody && rootBody->GetType() == b2_dynamicBody) {
    b2MassData md;
    rootBody->GetMassData(&md);
    float scale = md.mass > 0 ? body->mass / md.mass : 1.f;
    md.mass = body->mass;
    md.I *= scale;
    if (md.I <= 0) md.I = body->mass;  // fixed rotation ignores it; Box2D wants it positive
    rootBody->SetMassData(&md);
  }
  for (auto& c : root.children()) FinishTree(*c);
}

void Physics::Remove(Object& o) {
  for (auto& c : o.colliders()) {
    if (b2Fixture* f = PhysicsAccess::Fixture(*c)) {
      b2Body* b = f->GetBody();
      // Fixtures on our own bodies go with the body below.
      if (!(o.body() && PhysicsAccess::B2(*o.body()) == b) && !(ownStatic_.count(&o) && ownStatic_[&o] == b))
        b->DestroyFixture(f);
      PhysicsAccess::Bind(*c, nullptr);
    }
  }
  if (auto it = ownStatic_.find(&o); it != ownStatic_.end()) {
    world_.DestroyBody(it->second);
    ownStatic_.erase(it);
  }
  if (Body* body = o.body(); body && PhysicsAccess::B2(*body)) {
    world_.DestroyBody(PhysicsAccess::B2(*body));
    PhysicsAccess::Bind(*body, nullptr);
  }
}

void Physics::SetObjectActive(Object& o, bool active) {
  b2Body* b = o.body() ? PhysicsAccess::B2(*o.body()) : nullptr;
  if (b && b->IsEnabled() != active) b->SetEnabled(active);
  for (auto& c : o.colliders()) PhysicsAccess::RefreshFilter(*c);
}

void Physics::SyncStaticBodies() {
  // Objects that carry trigger areas without a body of their own may be moved by game code
  // (a heart pulled by the magnet); their static bodies follow before each step.
  for (auto& [obj, body] : ownStatic_) {
    Vec2 p = obj->Position();
    b2Vec2 bp = body->GetPosition();
    if (bp.x != p.x || bp.y != p.y) body->SetTransform(b2Vec2(p.x, p.y), 0.f);
  }
}

void Physics::Step(float dt, std::vector<ContactEvent>& events) {
  SyncStaticBodies();
  sink_ = &events;
  inStep_ = true;
  world_.Step(dt, 8, 3);
  inStep_ = false;
  sink_ = nullptr;
}

void Physics::BeginContact(b2Contact* contact) { Record(contact, true); }

// Boxes laid edge to edge at one height (the grounds of two pieces of level) would catch a
// box sliding over the seam on the next one's corner and stop it dead: Box2D sees the
// corner's side face first. A sideways contact whose box top lies within a small step above
// the mover's feet is such a seam, not a wall, and is left out of this step. Walls, whose
// tops stand higher, block as before.
void Physics::PreSolve(b2Contact* contact, const b2Manifold*) {
  constexpr float kSeamStep = 4 * b2_linearSlop;  // metres
  b2Fixture* fa = contact->GetFixtureA();
  b2Fixture* fb = contact->GetFixtureB();
  bool aMoves = fa->GetBody()->GetType() == b2_dynamicBody;
  bool bMoves = fb->GetBody()->GetType() == b2_dynamicBody;
  if (fa->IsSensor() || fb->IsSensor() || aMoves == bMoves) return;
  b2WorldManifold wm;
  contact->GetWorldManifold(&wm);
  if (wm.normal.x > -0.7f && wm.normal.x < 0.7f) return;  // floor or ceiling
  b2Fixture* mover = aMoves ? fa : fb;
  b2Fixture* floor = aMoves ? fb : fa;
  b2AABB m, f;
  mover->GetShape()->ComputeAABB(&m, mover->GetBody()->GetTransform(), 0);
  floor->GetShape()->ComputeAABB(&f, floor->GetBody()->GetTransform(), 0);
  if (f.upperBound.y - m.lowerBound.y < kSeamStep) contact->SetEnabled(false);
}

void Physics::EndContact(b2Contact* contact) { Record(contact, false); }

void Physics::Record(b2Contact* contact, bool begin) {
  // Box2D also ends contacts when fixtures or bodies are destroyed outside a step; those
  // objects are going away and hear nothing more.
  if (!inStep_ || !sink_) return;
  b2Fixture* fa = contact->GetFixtureA();
  b2Fixture* fb = contact->GetFixtureB();
  if (!fa->IsSensor() && !fb->IsSensor()) return;
  auto* a = reinterpret_cast<Collider*>(fa->GetUserData().pointer);
  auto* b = reinterpret_cast<Collider*>(fb->GetUserData().pointer);
  if (!a || !b) return;
  sink_->push_back({begin, a, b});
}

}  // namespace engine
