/*
 * Carries out the tree, activity and attachment side of scene objects. Outside a world, flags and
 * positions change but no hook is called from here. Once world_ is set, the world is told of
 * changes in activity, new behaviours, routines and destruction, while awoken_ and enabledCalled_
 * record which hooks have run. Where a Box2D body exists it holds the true position; otherwise
 * local_ is added to the parent's position.
 */
#include "engine/object.h"

#include <cstdio>

#include "engine/components.h"
#include "engine/physics.h"
#include "engine/widgets.h"
#include "engine/world.h"

#include "engine/physics_world.h"

namespace engine {

// --- Behaviour ---

void Behaviour::SetEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  // The flag is kept even when no hook may run yet. A behaviour switched off before its OnEnable
  // gets no OnDisable, since enabledCalled_ pairs the two.
  if (!object_ || !object_->world() || !awoken_ || !object_->ActiveInHierarchy()) return;
  if (on && !enabledCalled_) {
    enabledCalled_ = true;
    OnEnable();
  } else if (!on && enabledCalled_) {
    enabledCalled_ = false;
    OnDisable();
  }
}

void Behaviour::StartRoutine(Routine routine) {
  if (!object_ || !object_->world()) {
    std::fprintf(stderr, "a routine was started on '%s' outside a world; ignored\n",
                 object_ ? object_->name.c_str() : "?");
    return;
  }
  object_->world()->StartRoutine(*object_, std::move(routine));
}

void Behaviour::StopAllRoutines() {
  if (object_ && object_->world()) object_->world()->StopRoutines(*object_);
}

// --- Object ---

Object::Object(std::string n) : name(std::move(n)), life_(std::make_shared<const int>(0)) {}

Object::~Object() {
  // Children first, then our own components (behaviours may look at components when freed).
  children_.clear();
  behaviours_.clear();
}

bool Object::ActiveInHierarchy() const {
  for (const Object* o = this; o; o = o->parent_)
    if (!o->activeSelf_) return false;
  return true;
}

void Object::SetActive(bool active) {
  if (active == activeSelf_) return;
  bool was = ActiveInHierarchy();
  activeSelf_ = active;
  if (!world_) return;
  bool now = ActiveInHierarchy();
  // Under an inactive parent both are false, so only the flag changes and the world is not told.
  if (was == now) return;
  if (now)
    world_->OnActivated(*this);
  else
    world_->OnDeactivated(*this);
}

void Object::SetLocalPosition(Vec2 p) {
  local_ = p;
  // The body works in world coordinates and must move too, or Position, which prefers it, would go
  // on giving the old place.
  if (b2Body* b = body_ ? PhysicsAccess::B2(*body_) : nullptr) {
    Vec2 w = parent_ ? parent_->Position() + p : p;
    b->SetTransform(b2Vec2(w.x, w.y), b->GetAngle());
  }
}

Vec2 Object::Position() const {
  if (b2Body* b = body_ ? PhysicsAccess::B2(*body_) : nullptr) {
    b2Vec2 p = b->GetPosition();
    return {p.x, p.y};
  }
  return parent_ ? parent_->Position() + local_ : local_;
}

// The parent's position is taken off here and added back in Position: parent (10, 5) and p (12, 5)
// give local (2, 0).
void Object::SetPosition(Vec2 p) { SetLocalPosition(parent_ ? p - parent_->Position() : p); }

Object* Object::Find(const std::string& path) const {
  if (path.empty() || path == ".") return const_cast<Object*>(this);
  const Object* cur = this;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Empty parts are skipped, so "Panel//Score" works like "Panel/Score". Of children with the
    // same name only the first live one is followed, even if the rest of the path fails there.
    if (!part.empty() && part != ".") {
      const Object* next = nullptr;
      for (auto& c : cur->children_)
        if (c->name == part && !c->destroyed_) {
          next = c.get();
          break;
        }
      if (!next) return nullptr;
      cur = next;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return const_cast<Object*>(cur);
}

std::string Object::Path() const { return parent_ ? parent_->Path() + "/" + name : name; }

Object& Object::AddChild(std::unique_ptr<Object> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

void Object::Destroy() {
  if (destroyed_) return;
  if (world_)
    world_->QueueDestroy(*this);
  else
    destroyed_ = true;
}

Behaviour* Object::GetBehaviourByType(const std::string& typeName) const {
  for (auto& b : behaviours_)
    if (b->typeName_ == typeName) return b.get();
  return nullptr;
}

void Object::AttachBehaviour(std::unique_ptr<Behaviour> b, std::string typeName) {
  b->object_ = this;
  if (!typeName.empty()) b->typeName_ = std::move(typeName);
  behaviours_.push_back(std::move(b));
  // Refers to the behaviour itself, not the vector's slot, so it stays good if Awake attaches more
  // and the vector grows.
  Behaviour& ref = *behaviours_.back();
  if (world_) {
    world_->RegisterBehaviour(ref);
    if (ActiveInHierarchy()) {
      ref.awoken_ = true;
      ref.Awake();
      // Tested after Awake, which may disable the behaviour or destroy the object.
      if (ref.enabled_ && !destroyed_) {
        ref.enabledCalled_ = true;
        ref.OnEnable();
      }
    }
  }
}

Body& Object::AddBody() {
  body_ = std::make_unique<Body>(*this);
  return *body_;
}
Collider& Object::AddCollider() {
  colliders_.push_back(std::make_unique<Collider>(*this));
  return *colliders_.back();
}
Widget& Object::AddWidget() {
  widget_ = std::make_unique<Widget>(*this);
  return *widget_;
}
Animator& Object::AddAnimator() {
  animator_ = std::make_unique<Animator>();
  return *animator_;
}
Effect& Object::AddEffect() {
  effect_ = std::make_unique<Effect>();
  return *effect_;
}
AudioChannel& Object::AddAudioChannel() {
  // Shared by all objects, so ids count up from 1 across the process.
  static int nextId = 1;
  audio_.push_back(std::make_unique<AudioChannel>(nextId++));
  return *audio_.back();
}

}  // namespace engine
