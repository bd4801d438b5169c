/*
 * Owns the object trees and drives them one frame at a time. Objects enter through Adopt or
 * ActivateScene, which register behaviours and physics before waking anything, and QueueDestroy
 * only marks them until DestroyQueued deletes their trees. Frame runs its phases in a fixed order:
 * input, posted work, physics, updates, routines, rendering, end-of-frame routines, loads,
 * destruction and the scene switch. Callbacks may change the world in the middle of a phase, so
 * the loops work on snapshots, by index or with life tokens that expire.
 */
#include "engine/world.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/components.h"
#include "engine/physics.h"
#include "engine/physics_world.h"
#include "engine/widgets.h"

namespace engine {

namespace {
// The world constructed last; the time and frame readers below give 0 when there is none.
World* g_current = nullptr;
// Waits and physics steps end this close to their time: a float wait such as Seconds(0.1f)
// is 0.1000000015 s and must still end on the sixth 1/60 s frame.
constexpr double kTimeEpsilon = 1e-6;

template <class F>
void ForEachInTree(Object& o, F&& f) {
  f(o);
  // Index loop: a callback may add children.
  for (size_t i = 0; i < o.children().size(); ++i) ForEachInTree(*o.children()[i], f);
}

// Visits the objects of a tree that are active in the hierarchy, parents first.
template <class F>
void ForEachActive(Object& o, F&& f) {
  // An inactive object hides its whole subtree. Only activeSelf is read, so the ancestors of the
  // starting object are the caller's to check.
  if (!o.activeSelf()) return;
  f(o);
  for (size_t i = 0; i < o.children().size(); ++i) ForEachActive(*o.children()[i], f);
}

void Report(const Object* owner, const char* what, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "%s on '%s' failed: %s\n", what, owner ? owner->Path().c_str() : "?", ex.what());
  } catch (...) {
    std::fprintf(stderr, "%s on '%s' failed\n", what, owner ? owner->Path().c_str() : "?");
  }
}
}  // namespace

namespace detail {
double GameTimeNow() { return g_current ? g_current->time() : 0.0; }
uint64_t FrameNow() { return g_current ? g_current->frameCount() : 0; }
}  // namespace detail

// One running routine. `owner` may be used only while `life` has not expired, and a cancelled
// entry stays in routines_ until SweepRoutines, so that indices hold during a resume phase.
struct World::RoutineEntry {
  Object* owner;
  std::weak_ptr<const int> life;
  Routine top;
  bool cancelled = false;
};

World::World(WorldOptions options)
    : options_(options),
      audio_(std::make_unique<HeadlessAudio>()),
      input_(std::make_unique<ScriptedInput>()),
      renderer_(std::make_unique<NullRenderer>()),
      physics_(std::make_unique<Physics>(Vec2{0, -9.81f})) {
  g_current = this;
}

World::~World() {
  // Tearing the world down is silent: no OnDisable or OnDestroy, since what those would talk
  // to (services, test fixtures) may already be gone. Handles expire as their objects go.
  routines_.clear();
  // Physics and the behaviour list let go of the objects while these still exist; clearing roots_
  // then deletes them.
  for (auto& r : roots_) LeaveWorld(*r);
  roots_.clear();
  if (g_current == this) g_current = nullptr;
}

World* World::Current() { return g_current; }

// Null puts the headless default back, so audio_ is set after every call; the two setters below
// work the same way.
void World::SetAudio(std::unique_ptr<AudioBackend> a) { audio_ = a ? std::move(a) : std::make_unique<HeadlessAudio>(); }
void World::SetInput(std::unique_ptr<InputBackend> i) { input_ = i ? std::move(i) : std::make_unique<ScriptedInput>(); }
void World::SetRenderer(std::unique_ptr<Renderer> r) {
  renderer_ = r ? std::move(r) : std::make_unique<NullRenderer>();
}

Vec2 World::gravity() const { return physics_->Gravity(); }

// --- objects ---

Object& World::CreateObject(const std::string& name) { return Adopt(std::make_unique<Object>(name)); }

Object& World::Instantiate(const Template& t, Vec2 position, Object* parent) {
  auto root = SceneBuilder::BuildTemplate(t);
  // Stored relative to the parent: position (5, 1) under a parent at (2, 1) becomes (3, 0).
  root->local_ = parent ? position - parent->Position() : position;
  return Adopt(std::move(root), parent);
}

Object& World::Adopt(std::unique_ptr<Object> root, Object* parent) {
  Object* o = root.get();
  if (parent) {
    parent->AddChild(std::move(root));
  } else {
    root->parent_ = nullptr;
    roots_.push_back(std::move(root));
  }
  // Waking comes last, so that an Awake finds the whole tree with its world pointer set, its
  // behaviours registered and its physics built.
  EnterWorld(*o, parent);
  physics_->FinishTree(*o);
  if (o->ActiveInHierarchy()) AwakeTree(*o);
  return *o;
}

void World::EnterWorld(Object& root, Object*) {
  ForEachInTree(root, [&](Object& o) {
    o.world_ = this;
    for (auto& b : o.behaviours_) RegisterBehaviour(*b);
    physics_->Add(o);
  });
}

void World::AwakeTree(Object& root) {
  // Awake for every behaviour first, then OnEnable, object by object, parents first.
  std::vector<Object*> objs;
  // Listed before any callback runs, since an Awake may add children or switch objects off; the
  // state is therefore checked again below.
  ForEachActive(root, [&](Object& o) { objs.push_back(&o); });
  for (Object* o : objs) {
    for (size_t i = 0; i < o->behaviours_.size(); ++i) {
      Behaviour& b = *o->behaviours_[i];
      if (o->destroyed_) continue;
      // Each behaviour gets its OnEnable straight after its own Awake, before the next behaviour's
      // Awake. The flags are set ahead of the calls, so a callback that activates the object again
      // does not run them twice.
      if (!b.awoken_) {
        b.awoken_ = true;
        b.Awake();
      }
      if (b.enabled_ && !b.enabledCalled_ && !o->destroyed_ && o->ActiveInHierarchy()) {
        b.enabledCalled_ = true;
        b.OnEnable();
      }
    }
  }
}

void World::LeaveWorld(Object& o) {
  for (auto it = o.children_.rbegin(); it != o.children_.rend(); ++it) LeaveWorld(**it);
  physics_->Remove(o);
  for (auto& b : o.behaviours_) UnregisterBehaviour(*b);
  o.world_ = nullptr;
}

Object* World::Find(const std::string& path) const {
  // "A/B/C" splits into "A" and "B/C". Several roots may share a name, so the search goes on when
  // the rest is not found under the first.
  std::string first = path.substr(0, path.find('/'));
  std::string rest = path.find('/') == std::string::npos ? "" : path.substr(path.find('/') + 1);
  for (auto& r : roots_)
    if (r->name == first && !r->destroyed_)
      if (Object* o = r->Find(rest)) return o;
  return nullptr;
}

std::vector<Object*> World::FindWithTag(const std::string& tag) const {
  std::vector<Object*> out;
  for (auto& r : roots_)
    ForEachInTree(*r, [&](Object& o) {
      if (o.tag == tag && !o.destroyed_) out.push_back(&o);
    });
  return out;
}

size_t World::objectCount() const {
  size_t n = 0;
  for (auto& r : roots_) ForEachInTree(*r, [&](Object&) { ++n; });
  return n;
}

void World::KeepOnLoad(Object& o) {
  Object* root = &o;
  while (root->parent_) root = root->parent_;
  root->keepOnLoad = true;
}

bool World::Press(const std::string& path) {
  Object* o = Find(path);
  if (!o || !o->widget() || !o->ActiveInHierarchy() || !o->widget()->interactable) return false;
  o->widget()->Press();
  return true;
}

void World::RegisterBehaviour(Behaviour& b) {
  // SIZE_MAX means not registered, which makes registering or unregistering twice harmless.
  if (b.worldIndex_ != SIZE_MAX) return;
  b.worldIndex_ = behaviours_.size();
  behaviours_.push_back(&b);
}

void World::UnregisterBehaviour(Behaviour& b) {
  if (b.worldIndex_ == SIZE_MAX) return;
  // The last behaviour moves into the freed slot, which avoids shifting the list but changes its
  // order. When `b` is itself the last, its index is written once more here, so resetting it to
  // SIZE_MAX has to come at the end.
  size_t i = b.worldIndex_;
  behaviours_[i] = behaviours_.back();
  behaviours_[i]->worldIndex_ = i;
  behaviours_.pop_back();
  b.worldIndex_ = SIZE_MAX;
}

void World::OnActivated(Object& root) {
  ForEachActive(root, [&](Object& o) { physics_->SetObjectActive(o, true); });
  AwakeTree(root);
}

void World::OnDeactivated(Object& root) {
  ForEachInTree(root, [&](Object& o) {
    physics_->SetObjectActive(o, false);
    for (size_t i = 0; i < o.behaviours_.size(); ++i) {
      Behaviour& b = *o.behaviours_[i];
      // OnDisable answers only an OnEnable that was called; clearing the flag lets AwakeTree call
      // OnEnable again on the next activation.
      if (b.enabledCalled_) {
        b.enabledCalled_ = false;
        b.OnDisable();
      }
    }
  });
  StopRoutines(root);
}

void World::QueueDestroy(Object& o) {
  // Marked at once, so lookups and callbacks pass over the tree for the rest of the frame while
  // its memory stays valid until DestroyQueued.
  ForEachInTree(o, [](Object& d) { d.destroyed_ = true; });
  StopRoutines(o);
  for (Object* p = &o; p; p = p->parent_) physics_->SetObjectActive(*p, p == &o ? false : p->ActiveInHierarchy());
  ForEachInTree(o, [&](Object& d) {
    for (auto& c : d.colliders()) PhysicsAccess::RefreshFilter(*c);
  });
  // The two lists run in parallel: the life token at the same index tells whether the pointer may
  // still be used.
  destroyQueue_.push_back(&o);
  destroyLifes_.push_back(o.life());
}

void World::DestroyQueued() {
  // The size is read again on each round, so objects queued by an OnDestroy go in the same pass.
  for (size_t i = 0; i < destroyQueue_.size(); ++i) {
    if (destroyLifes_[i].expired()) continue;  // went with an ancestor
    Object* o = destroyQueue_[i];
    std::vector<Object*> objs;
    ForEachInTree(*o, [&](Object& d) { objs.push_back(&d); });
    for (Object* d : objs)
      for (size_t k = 0; k < d->behaviours_.size(); ++k) {
        Behaviour& b = *d->behaviours_[k];
        if (b.enabledCalled_) {
          b.enabledCalled_ = false;
          b.OnDisable();
        }
        // A behaviour that never awoke gets no OnDestroy.
        if (b.awoken_) b.OnDestroy();
      }
    LeaveWorld(*o);
    auto& siblings = o->parent_ ? o->parent_->children_ : roots_;
    auto it = std::find_if(siblings.begin(), siblings.end(), [o](auto& p) { return p.get() == o; });
    if (it != siblings.end()) siblings.erase(it);  // deletes the tree; handles expire
  }
  destroyQueue_.clear();
  destroyLifes_.clear();
}

// --- routines ---

void World::StartRoutine(Object& owner, Routine r) {
  if (!r.Valid()) return;
  if (owner.destroyed_ || !owner.ActiveInHierarchy()) {
    std::fprintf(stderr, "routine not started: '%s' is inactive or destroyed\n", owner.Path().c_str());
    return;
  }
  auto e = std::make_unique<RoutineEntry>(RoutineEntry{&owner, owner.life(), std::move(r)});
  // The entry lives on the heap, so this reference stays good when routines_ grows because the
  // routine starts another. It is listed before the first resume so that StopRoutines can already
  // reach it.
  RoutineEntry& ref = *e;
  routines_.push_back(std::move(e));
  // Runs at once up to its first wait.
  ref.top.handle().resume();
  AdvanceRoutine(ref);
}

// Called after a resume. Looks for the innermost child; if that one is still waiting there is
// nothing to do, and if it has finished, its parent is resumed and the search starts over. With A
// awaiting B awaiting C, the end of C resumes B, and if B ends too, A resumes in the same call.
void World::AdvanceRoutine(RoutineEntry& e) {
  // Unwinds finished children into their parents without recursion.
  Routine::Handle h = e.top.handle();
  while (!e.cancelled) {
    Routine::Handle leaf = h;
    while (leaf.promise().child) leaf = leaf.promise().child;
    if (!leaf.done()) return;
    Routine::Handle parent = leaf.promise().parent;
    if (!parent) {
      if (leaf.promise().error) Report(e.life.expired() ? nullptr : e.owner, "routine", leaf.promise().error);
      e.cancelled = true;  // finished; swept later
      return;
    }
    // Both links are cut before the parent runs; otherwise the next search would come down to the
    // finished leaf again.
    parent.promise().child = {};
    leaf.promise().parent = {};
    parent.resume();  // await_resume rethrows a child's failure into the parent
  }
}

void World::StopRoutines(Object& root) {
  std::vector<Object*> objs;
  ForEachInTree(root, [&](Object& o) { objs.push_back(&o); });
  // Only marks the entries: the caller may itself be a routine that ResumeRoutines is stepping
  // through.
  for (auto& e : routines_)
    if (!e->cancelled && std::find(objs.begin(), objs.end(), e->owner) != objs.end()) e->cancelled = true;
}

size_t World::routineCount() const {
  size_t n = 0;
  for (auto& e : routines_) n += e->cancelled ? 0 : 1;
  return n;
}

void World::ResumeRoutines(bool endOfFrame) {
  inRoutinePhase_ = true;
  size_t count = routines_.size();  // routines started during this phase wait for the next
  for (size_t i = 0; i < count; ++i) {
    RoutineEntry& e = *routines_[i];
    if (e.cancelled || e.life.expired()) {
      e.cancelled = true;
      continue;
    }
    Routine::Handle leaf = e.top.handle();
    while (leaf.promise().child) leaf = leaf.promise().child;
    if (leaf.done()) continue;
    Wait& w = leaf.promise().wait;
    bool ready = false;
    // The end-of-frame pass does not look at setInFrame, so such a wait can end in the frame that
    // set it. The other kinds need a later frame: a NextFrame wait set in frame 10 ends in frame
    // 11.
    if (endOfFrame) {
      ready = w.kind == Wait::Kind::EndOfFrame;
    } else if (w.setInFrame < frame_) {
      switch (w.kind) {
        // Measured in scaled game time, so the wait stands still while the time scale is 0.
        case Wait::Kind::Seconds: ready = time_ + kTimeEpsilon >= w.until; break;
        case Wait::Kind::NextFrame: ready = true; break;
        case Wait::Kind::Until: ready = !w.ready || w.ready(); break;
        case Wait::Kind::None: ready = true; break;
        case Wait::Kind::EndOfFrame: break;
      }
    }
    if (!ready) continue;
    // Cleared before resuming, because the resumed code may store its next wait in the same place.
    w = Wait{};
    leaf.resume();
    AdvanceRoutine(e);
  }
  inRoutinePhase_ = false;
}

void World::SweepRoutines() {
  std::erase_if(routines_, [](const std::unique_ptr<RoutineEntry>& e) { return e->cancelled; });
}

// --- frames ---

namespace {

std::mutex& PostedMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::function<void()>>& Posted() {
  static std::vector<std::function<void()>> work;
  return work;
}

// Takes the whole list under the lock and runs it without: work may post more work, which would
// deadlock on this mutex if it were still held. What is posted meanwhile waits for the next call.
void RunPosted() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(PostedMutex());
    work.swap(Posted());
  }
  for (auto& w : work) {
    try {
      w();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "work posted to the main thread failed: %s\n", e.what());
    }
  }
}

}  // namespace

void World::Frame() { Frame(options_.frameTime); }

void World::Frame(double seconds) {
  if (options_.waitForBackgroundWork) WaitForBackgroundWork();
  ++frame_;
  if (onFrameBegin) onFrameBegin(seconds);
  unscaledDelta_ = seconds;
  delta_ = seconds * timeScale_;
  // Game time advances by the scaled delta, while unscaledDelta_ keeps the real one. Both are set
  // before any phase reads them.
  time_ += delta_;

  ReadInput();
  RunPosted();
  StepPhysics();
  UpdateBehaviours();
  ResumeRoutines(false);
  SweepRoutines();
  renderer_->Render(*this);
  ResumeRoutines(true);
  SweepRoutines();
  for (auto& l : loads_) Progress(*l);
  DestroyQueued();
  SweepRoutines();
  // Comes after every phase that runs code of the old scene, since switching deletes its objects.
  SwitchScene();
}

void World::RunFrames(int n) {
  for (int i = 0; i < n; ++i) Frame();
}

namespace {
std::atomic<int>& BackgroundCount() {
  static std::atomic<int> count{0};
  return count;
}
bool AnythingPosted() {
  std::lock_guard lock(PostedMutex());
  return !Posted().empty();
}
}  // namespace

BackgroundWork::BackgroundWork() { BackgroundCount().fetch_add(1, std::memory_order_acq_rel); }
BackgroundWork::~BackgroundWork() {
  if (counted_) BackgroundCount().fetch_sub(1, std::memory_order_acq_rel);
}
BackgroundWork& BackgroundWork::operator=(BackgroundWork&& other) noexcept {
  if (this != &other) {
    // Gives up its own count and takes over the other's. With two counted objects the total falls
    // from 2 to 1, and `other` no longer subtracts when it is destroyed.
    if (counted_) BackgroundCount().fetch_sub(1, std::memory_order_acq_rel);
    counted_ = std::exchange(other.counted_, false);
  }
  return *this;
}
int BackgroundWork::UnderWay() { return BackgroundCount().load(std::memory_order_acquire); }

void World::WaitForBackgroundWork() {
  const auto limit = std::chrono::steady_clock::now() + kBackgroundWaitLimit;
  // Posted work ends the wait early, because RunPosted takes it later in the same frame; the limit
  // keeps stuck work from holding the frame forever.
  while (BackgroundWork::UnderWay() > 0 && !AnythingPosted() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void World::PostToMainThread(std::function<void()> work) {
  std::lock_guard lock(PostedMutex());
  Posted().push_back(std::move(work));
}

void World::SwallowTouches() {
  // Fingers now down are ignored until they lift. Called in frame 10, this also catches those that
  // come down up to and including frame 11.
  for (const Touch& t : touches_)
    if (t.phase != TouchPhase::Ended) swallowed_.insert(t.fingerId);
  swallowBeganUntil_ = frame_ + 1;
}

void World::ReadInput() {
  readingInput_ = true;
  try {
    input_->Poll(*this, touches_);
  } catch (...) {
    // The flag must come down when Poll throws as well, or it would stay set after the failed
    // read.
    readingInput_ = false;
    throw;
  }
  readingInput_ = false;
  if (!swallowed_.empty() || frame_ <= swallowBeganUntil_) {
    std::erase_if(touches_, [this](const Touch& t) {
      // The order matters: a new finger is added before the lookup, and a lifted one is removed
      // after it, so its Ended touch is still dropped.
      if (t.phase == TouchPhase::Began && frame_ <= swallowBeganUntil_) swallowed_.insert(t.fingerId);
      if (!swallowed_.count(t.fingerId)) return false;
      if (t.phase == TouchPhase::Ended) swallowed_.erase(t.fingerId);
      return true;
    });
  }
  // The touches the game sees (a finger swallowed before a scene came to life is not one of
  // them, so a replay that starts with the scene gets the same).
  if (onInputRead) onInputRead(touches_);
  input_->PollText(*this, textEvents_);
  // Deliver looks up the focus for each event, so text that follows a Tab in the same frame goes
  // to the next field.
  for (const TextEvent& e : textEvents_) Deliver(e);
  textEvents_.clear();
}

namespace {

bool IsShownInput(const Object& o) {
  return o.widget() && o.widget()->kind == WidgetKind::Input && !o.IsDestroyed() && o.ActiveInHierarchy() &&
         o.widget()->interactable;
}

void CollectInputs(Object& o, std::vector<Object*>& out) {
  if (!o.activeSelf() || o.IsDestroyed()) return;
  if (IsShownInput(o)) out.push_back(&o);
  // Depth first, parents before children; this is the order in which Tab visits the fields.
  for (auto& c : o.children()) CollectInputs(*c, out);
}

}  // namespace

void World::Focus(Object* o) {
  // Null or a field that cannot be used clears the focus instead of leaving the old one.
  if (!o || !IsShownInput(*o)) {
    focus_.reset();
    return;
  }
  focus_ = o->ref();
  o->widget()->caret = o->widget()->text.size();
  o->widget()->selectionAnchor.reset();
}

Object* World::focused() {
  Object* o = focus_.get();
  // The focus is dropped here, on the next lookup, rather than when the field is hidden, destroyed
  // or made not interactable.
  if (o && !IsShownInput(*o)) {
    focus_.reset();
    return nullptr;
  }
  return o;
}

void World::FocusNext() {
  std::vector<Object*> fields;
  for (auto& r : roots_) CollectInputs(*r, fields);
  if (fields.empty()) {
    focus_.reset();
    return;
  }
  Object* now = focused();
  auto it = std::find(fields.begin(), fields.end(), now);
  // With fields A, B and C, Tab goes from C back to A; with no focus, find returns the end and A
  // is taken as well.
  Focus(it == fields.end() || it + 1 == fields.end() ? fields.front() : *(it + 1));
}

void World::Deliver(const TextEvent& e) {
  Object* o = focused();
  if (!o) return;
  Widget& field = *o->widget();
  switch (e.kind) {
    case TextEvent::Kind::Text:
    case TextEvent::Kind::Paste: text_input::Insert(field, e.text); break;
    case TextEvent::Kind::Key:
      if (e.key == EditKey::Tab)
        FocusNext();
      else if (e.key == EditKey::Enter)
        field.Submit();
      else
        text_input::Apply(field, e.key);
      break;
  }
}

void World::StepPhysics() {
  physicsAccumulator_ += delta_;
  std::vector<Physics::ContactEvent> events;
  // Fixed steps, with the remainder carried over: for a step of 0.02 s and frames of 0.03 s, the
  // first frame runs one step and keeps 0.01 s, and the second runs two.
  while (physicsAccumulator_ + kTimeEpsilon >= options_.physicsStep) {
    physicsAccumulator_ -= options_.physicsStep;
    events.clear();
    physics_->Step(static_cast<float>(options_.physicsStep), events);
    // Delivered after the step: callbacks may create, move and destroy objects freely.
    for (auto& ev : events) {
      // Both sides are told, each being given the other's collider. The checks run again for the
      // second side, since the first one's callback may have destroyed or deactivated either
      // object.
      for (int side = 0; side < 2; ++side) {
        Collider* self = side == 0 ? ev.a : ev.b;
        Collider* other = side == 0 ? ev.b : ev.a;
        Object& so = self->object();
        if (so.destroyed_ || other->object().destroyed_) break;
        // An enter needs both objects active, while an exit is still delivered after one was
        // switched off.
        if (ev.begin && (!so.ActiveInHierarchy() || !other->object().ActiveInHierarchy())) break;
        for (size_t i = 0; i < so.behaviours_.size(); ++i) {
          Behaviour& b = *so.behaviours_[i];
          if (!b.awoken_ || !b.enabled_ || so.destroyed_) continue;
          try {
            if (ev.begin)
              b.OnTriggerEnter(*other);
            else
              b.OnTriggerExit(*other);
          } catch (...) {
            Report(&so, ev.begin ? "trigger enter" : "trigger exit", std::current_exception());
          }
        }
      }
    }
  }
}

void World::UpdateBehaviours() {
  // Callbacks may register or unregister behaviours and so reorder the list. Those added during
  // this phase get their Start in the next frame. The pointers hold as long as no object is
  // deleted before both loops end, which is why liveness is asked again before each call.
  std::vector<Behaviour*> snapshot = behaviours_;
  auto live = [](Behaviour* b) {
    return b->awoken_ && b->enabled_ && !b->object_->destroyed_ && b->object_->ActiveInHierarchy();
  };
  for (Behaviour* b : snapshot) {
    if (b->started_ || !live(b)) continue;
    // Set before the call, so a Start that throws is not repeated and Update still follows.
    b->started_ = true;
    try {
      b->Start();
    } catch (...) {
      Report(b->object_, "Start", std::current_exception());
    }
  }
  for (Behaviour* b : snapshot) {
    if (!b->started_ || !live(b)) continue;
    try {
      b->Update();
    } catch (...) {
      Report(b->object_, "Update", std::current_exception());
    }
  }
}

// --- scenes ---

void World::LoadScene(const std::string& name) {
  nlohmann::json doc = SceneBuilder::ReadSceneFile(name);
  // Built (and so checked) now: a broken scene throws here and the current one stays.
  SceneBuilder::BuildScene(doc, doc["_file"].get<std::string>());
  // Set only after the build has passed, so a failed call leaves an earlier request standing; a
  // later successful one replaces it.
  pendingScene_ = name;
  pendingDoc_ = std::move(doc);
}

void World::LoadSceneNow(const std::string& name) {
  nlohmann::json doc = SceneBuilder::ReadSceneFile(name);
  SceneBuilder::BuildScene(doc, doc["_file"].get<std::string>());
  // Switches during the call instead of at the end of the frame, so objects of the old scene that
  // are not kept are gone when this returns.
  ActivateScene(name, doc);
}

void World::LoadSceneDocument(const std::string& name, nlohmann::json doc) {
  // ActivateScene reads this key as well, so the document must carry it from here on.
  if (!doc.contains("_file")) doc["_file"] = name;
  SceneBuilder::BuildScene(doc, doc["_file"].get<std::string>());
  ActivateScene(name, doc);
}

std::shared_ptr<SceneLoad> World::LoadSceneAsync(const std::string& name) {
  auto load = std::make_shared<SceneLoad>();
  load->scene = name;
  loads_.push_back(load);
  return load;
}

void World::CancelLoad(const std::shared_ptr<SceneLoad>& load) {
  if (!load) return;
  load->cancelled = true;
  load->allowActivation = false;
  std::erase(loads_, load);
}

void World::Progress(SceneLoad& load) {
  if (load.isDone || load.cancelled || !load.error.empty()) return;
  if (!load.parsed) {
    // One frame to read and check the file; then the load waits at 0.9 for its go-ahead.
    try {
      load.doc = SceneBuilder::ReadSceneFile(load.scene);
      SceneBuilder::BuildScene(load.doc, load.doc["_file"].get<std::string>());
      load.parsed = true;
      load.progress = 0.9f;
    } catch (const std::exception& e) {
      load.error = e.what();
      std::fprintf(stderr, "loading scene \"%s\" failed: %s\n", load.scene.c_str(), e.what());
    }
    return;
  }
  // Takes its turn when another scene is already pending: of two loads ready in the same frame,
  // the first goes now and the second in a later frame.
  if (load.allowActivation && pendingScene_.empty()) {
    pendingScene_ = load.scene;
    pendingDoc_ = std::move(load.doc);
    load.progress = 1.f;
    load.isDone = true;
  }
}

void World::SwitchScene() {
  // Finished and failed loads leave the list, but the caller's shared pointer keeps progress and
  // error readable.
  std::erase_if(loads_, [](const std::shared_ptr<SceneLoad>& l) { return l->isDone || !l->error.empty(); });
  if (pendingScene_.empty()) return;
  std::string name = std::move(pendingScene_);
  // Emptied before the activation, so a LoadScene called from an Awake of the new scene is kept
  // for the next switch.
  pendingScene_.clear();
  nlohmann::json doc = std::move(pendingDoc_);
  // A finger that was down for the old scene, or came down while it went, is not the new
  // scene's.
  SwallowTouches();
  ActivateScene(name, doc);
}

void World::ActivateScene(const std::string& name, const nlohmann::json& doc) {
  // Built before anything is destroyed: if this throws, the old scene is still whole.
  auto built = SceneBuilder::BuildScene(doc, doc["_file"].get<std::string>());
  // The old scene goes (all but the objects kept across loads) ...
  for (auto& r : roots_)
    if (!r->keepOnLoad && !r->destroyed_) r->Destroy();
  DestroyQueued();
  SweepRoutines();
  // ... and the new one comes to life.
  activeScene_ = name;
  sceneSettings_ = nlohmann::json::object();
  for (auto& [k, v] : doc.items())
    if (k != "objects") sceneSettings_[k] = v;
  // Without a pair of numbers here the gravity stays as the scene before left it.
  if (doc.contains("gravity") && doc["gravity"].is_array() && doc["gravity"].size() == 2)
    physics_->SetGravity({doc["gravity"][0].get<float>(), doc["gravity"][1].get<float>()});
  // Time left over from the old scene must not cause a step in the new one.
  physicsAccumulator_ = 0;
  // All roots enter the world before the first one wakes, so an Awake can find objects under any
  // root. One Awake may also destroy a later root, hence the check in the second loop.
  std::vector<Object*> added;
  for (auto& r : built) {
    Object* o = r.get();
    r->parent_ = nullptr;
    roots_.push_back(std::move(r));
    EnterWorld(*o, nullptr);
    physics_->FinishTree(*o);
    added.push_back(o);
  }
  for (Object* o : added)
    if (o->ActiveInHierarchy() && !o->destroyed_) AwakeTree(*o);
  if (onSceneActivated) onSceneActivated(name);
}

}  // namespace engine
