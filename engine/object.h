// Scene objects and the behaviours attached to them.
//
// An object has a name, a tag, an active flag, a position relative to its parent, children
// it owns, and components: behaviours (game code), a physics body, box colliders, a widget,
// an animator, a visual effect, audio channels and a look (how the window draws it).
// Lifetime follows the tree: destroying an object destroys its children. Destruction is
// deferred to the end of the frame; until then the object still answers, and every Ref to
// it reads as empty afterwards.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/ref.h"
#include "engine/routine.h"

namespace engine {

class World;
class Object;
class Body;
class Collider;
class Widget;
class Animator;
class Effect;
class AudioChannel;
namespace detail {
class FileBuilder;
}

// Game code attached to an object. Override the hooks you need; per-frame work is opt-in.
class Behaviour {
 public:
  virtual ~Behaviour() = default;

  // Called once, when the object is first active in the world (after all scene references
  // of its file are resolved).
  virtual void Awake() {}
  // Called once, before the first Update.
  virtual void Start() {}
  // Called once per frame while the object is active and the behaviour enabled.
  virtual void Update() {}
  // Trigger contacts, delivered after the physics step that found them. `other` is the
  // collider on the far side; its tag is its object's tag.
  virtual void OnTriggerEnter(Collider& other) {}
  virtual void OnTriggerExit(Collider& other) {}
  virtual void OnEnable() {}
  virtual void OnDisable() {}
  // Called when the object is destroyed (at the end of the frame), if Awake ran.
  virtual void OnDestroy() {}

  Object& object() const { return *object_; }
  // The registered type name (as written in scene files).
  const std::string& TypeName() const { return typeName_; }
  bool enabled() const { return enabled_; }
  void SetEnabled(bool on);

  // Starts a routine owned by this behaviour's object: it runs at once up to its first wait.
  void StartRoutine(Routine routine);
  // Stops every routine owned by this behaviour's object.
  void StopAllRoutines();

  // A weak handle to this behaviour (empty once its object is destroyed).
  template <class T>
  Ref<T> RefTo(T* self);

 private:
  friend class Object;
  friend class World;
  friend class SceneBuilder;
  friend class detail::FileBuilder;
  Object* object_ = nullptr;
  std::string typeName_;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool enabledCalled_ = false;  // OnEnable delivered and not yet matched by OnDisable
  size_t worldIndex_ = SIZE_MAX;
};

class Object {
 public:
  explicit Object(std::string name = "Object");
  ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  std::string name;
  std::string tag = "Untagged";

  // --- activity ---
  bool activeSelf() const { return activeSelf_; }
  bool ActiveInHierarchy() const;
  // Activation: OnEnable/OnDisable for behaviours that change state; Awake for
  // ones never awoken; routines of deactivated objects are stopped; colliders follow.
  void SetActive(bool active);

  // --- position (world units; widgets: reference pixels) ---
  Vec2 localPosition() const { return local_; }
  void SetLocalPosition(Vec2 p);
  // Position in the world: a body's position, else the parent's position plus the local one.
  Vec2 Position() const;
  void SetPosition(Vec2 p);

  // --- tree ---
  Object* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Object>>& children() const { return children_; }
  // Finds a descendant by a path of names separated by '/' ("Panel/Score"); "" or "." is this.
  Object* Find(const std::string& path) const;
  // Path from the root of the tree ("Canvas/GamePanel/Score").
  std::string Path() const;
  // Adds a child (empty, inactive in physics until the tree is in a world).
  Object& AddChild(std::unique_ptr<Object> child);

  // --- lifetime ---
  // Queues this object (and its children) for destruction at the end of the frame.
  void Destroy();
  bool IsDestroyed() const { return destroyed_; }
  Ref<Object> ref() { return Ref<Object>(this, life_); }
  const LifeToken& life() const { return life_; }
  World* world() const { return world_; }

  // --- behaviours ---
  const std::vector<std::unique_ptr<Behaviour>>& behaviours() const { return behaviours_; }
  template <class T>
  T* GetBehaviour() const {
    for (auto& b : behaviours_)
      if (auto* t = dynamic_cast<T*>(b.get())) return t;
    return nullptr;
  }
  Behaviour* GetBehaviourByType(const std::string& typeName) const;
  // Attaches a behaviour. If the object is already active in a world, Awake and OnEnable run now.
  template <class T>
  T& AddBehaviour(std::unique_ptr<T> b, std::string typeName = "") {
    T& ref = *b;
    AttachBehaviour(std::move(b), std::move(typeName));
    return ref;
  }

  // --- components (owned; null when absent) ---
  Body* body() const { return body_.get(); }
  const std::vector<std::unique_ptr<Collider>>& colliders() const { return colliders_; }
  Collider* collider() const { return colliders_.empty() ? nullptr : colliders_.front().get(); }
  Widget* widget() const { return widget_.get(); }
  Animator* animator() const { return animator_.get(); }
  Effect* effect() const { return effect_.get(); }
  const std::vector<std::unique_ptr<AudioChannel>>& audio() const { return audio_; }

  Body& AddBody();
  Collider& AddCollider();
  Widget& AddWidget();
  Animator& AddAnimator();
  Effect& AddEffect();
  // A new playback channel on this object.
  AudioChannel& AddAudioChannel();

  // How the window draws this object (shape, colours, picture, layer); empty: not drawn.
  nlohmann::json look;

  // Kept across scene loads (only meaningful for root objects).
  bool keepOnLoad = false;

 private:
  friend class World;
  friend class SceneBuilder;
  friend class detail::FileBuilder;
  friend class Behaviour;
  void AttachBehaviour(std::unique_ptr<Behaviour> b, std::string typeName);
  void PropagateActive(bool wasActive);

  bool activeSelf_ = true;
  bool destroyed_ = false;
  Vec2 local_;
  Object* parent_ = nullptr;
  World* world_ = nullptr;
  LifeToken life_;
  std::vector<std::unique_ptr<Object>> children_;
  std::vector<std::unique_ptr<Behaviour>> behaviours_;
  std::unique_ptr<Body> body_;
  std::vector<std::unique_ptr<Collider>> colliders_;
  std::unique_ptr<Widget> widget_;
  std::unique_ptr<Animator> animator_;
  std::unique_ptr<Effect> effect_;
  std::vector<std::unique_ptr<AudioChannel>> audio_;
};

template <class T>
Ref<T> Behaviour::RefTo(T* self) {
  return Ref<T>(self, object_->life());
}

// Register-or-destroy-duplicate for singleton behaviours. Call it first in Awake:
//   void Awake() override { if (!RegisterSingleton(this)) return; ... }
// The first instance becomes T::instance; a later one destroys its own object and returns
// false. An instance whose object was destroyed reads as no instance, so the next scene's
// instance takes its place.
template <class T>
bool RegisterSingleton(T* self) {
  if (T::instance && T::instance.get() != self) {
    self->object().Destroy();
    return false;
  }
  T::instance = self->RefTo(self);
  return true;
}

}  // namespace engine
