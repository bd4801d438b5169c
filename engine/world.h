// The world: the live scene, its objects, the clock, physics, input, sound and drawing, and
// the frame loop that drives them. One world exists at a time (World::Current()); the static
// facades in engine/engine.h read it.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "engine/backends.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "engine/scene.h"

namespace engine {

class Physics;

struct WorldOptions {
  // Length of one frame in seconds when the loop is not paced by a clock (headless, tests).
  double frameTime = 1.0 / 60.0;
  // Length of one physics step in seconds.
  double physicsStep = 1.0 / 60.0;
};

// A scene being loaded in the background (LoadSceneAsync). Its progress stops at 0.9 until
// allowActivation is set; the scene then replaces the current one at the end of a frame.
struct SceneLoad {
  std::string scene;
  float progress = 0;
  bool isDone = false;
  bool allowActivation = false;
  std::string error;       // set when the file could not be read; the load then never finishes
  bool cancelled = false;  // set by CancelLoad; the world then forgets the load
  nlohmann::json doc;
  bool parsed = false;
};

class World {
 public:
  explicit World(WorldOptions options = {});
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  static World* Current();

  // Hands `work` from any thread to the main thread: it runs at the start of the next frame
  // of whichever world runs it (after input is read), in the order posted. Background work
  // whose outcome touches game state (an account service's answers) comes back this way.
  static void PostToMainThread(std::function<void()> work);

  // --- backends (headless ones are installed by default) ---
  void SetAudio(std::unique_ptr<AudioBackend> audio);
  void SetInput(std::unique_ptr<InputBackend> input);
  void SetRenderer(std::unique_ptr<Renderer> renderer);
  AudioBackend& audio() { return *audio_; }
  InputBackend& input() { return *input_; }
  Renderer& renderer() { return *renderer_; }
  // The scripted input or headless audio, when those are installed (else nullptr).
  ScriptedInput* scriptedInput() { return dynamic_cast<ScriptedInput*>(input_.get()); }
  HeadlessAudio* headlessAudio() { return dynamic_cast<HeadlessAudio*>(audio_.get()); }

  // --- time (seconds of game time; the time scale multiplies every frame's length) ---
  double time() const { return time_; }
  float deltaTime() const { return static_cast<float>(delta_); }
  float unscaledDeltaTime() const { return static_cast<float>(unscaledDelta_); }
  float timeScale() const { return timeScale_; }
  void SetTimeScale(float s) { timeScale_ = s < 0 ? 0 : s; }
  uint64_t frameCount() const { return frame_; }
  // The frame length used by Frame() without an argument.
  void SetFrameTime(double seconds) { options_.frameTime = seconds; }
  double frameTime() const { return options_.frameTime; }
  int targetFrameRate = -1;
  // The interface reads right to left (set by the game for its language). The window
  // mirrors the widget layout of the scenes whose settings ask for it ("mirrorForRightToLeft").
  bool rightToLeft = false;

  // --- input of the current frame ---
  const std::vector<Touch>& touches() const { return touches_; }
  // Input that arrives while the picture changes (a scene switch, a panel shown or hidden)
  // must not act on what comes next: each finger down now, and each that comes down before
  // the next frame has been read, is left out of touches() until it comes up. A scene switch
  // at the end of a frame calls it itself.
  void SwallowTouches();

  // --- keyboard focus (input fields) ---
  // Gives the input field on `o` the focus (caret at the end of its text); null, or an
  // object without an input field, takes the focus away.
  void Focus(Object* o);
  // The focused input field's object; nullptr when none has the focus, or when it has been
  // hidden or destroyed since (the focus is then dropped).
  Object* focused();
  // Moves the focus to the next shown input field in tree order, round to the first.
  void FocusNext();
  // Delivers one piece of keyboard input to the focused field (what ReadInput does with
  // the input backend's text events).
  void Deliver(const TextEvent& e);

  // --- objects ---
  Object& CreateObject(const std::string& name);
  // A copy of a template at a world position, unrotated (under `parent` if given).
  Object& Instantiate(const Template& t, Vec2 position, Object* parent = nullptr);
  // Takes ownership of a built tree and brings it to life (bodies, Awake, OnEnable).
  Object& Adopt(std::unique_ptr<Object> root, Object* parent = nullptr);
  // The object at a path from the root objects ("Canvas/GamePanel"), or nullptr.
  Object* Find(const std::string& path) const;
  std::vector<Object*> FindWithTag(const std::string& tag) const;
  const std::vector<std::unique_ptr<Object>>& roots() const { return roots_; }
  size_t objectCount() const;
  // Marks a root object to survive scene loads.
  void KeepOnLoad(Object& o);
  // Presses the button at `path`; false when there is no such active button.
  bool Press(const std::string& path);

  // --- scenes ---
  // Replaces the scene at the end of this frame. The file is read and checked now, so a
  // missing or broken scene throws here and the current scene stays.
  void LoadScene(const std::string& name);
  // Replaces the scene at once (start-up, tools, tests).
  void LoadSceneNow(const std::string& name);
  // Replaces the scene at once with a document read by SceneBuilder::ReadSceneFile and then
  // trimmed or changed (tools that play a part of a scene).
  void LoadSceneDocument(const std::string& name, nlohmann::json doc);
  // Loads in the background; see SceneLoad.
  std::shared_ptr<SceneLoad> LoadSceneAsync(const std::string& name);
  // Drops a background load that will never be let through (a start that is tried again).
  void CancelLoad(const std::shared_ptr<SceneLoad>& load);
  // Background loads still held by the world.
  size_t backgroundLoadCount() const { return loads_.size(); }
  void ReloadActiveScene() { LoadScene(activeScene_); }
  const std::string& activeScene() const { return activeScene_; }
  // Scene-wide settings of the active scene file (everything but "objects").
  const nlohmann::json& sceneSettings() const { return sceneSettings_; }
  // Called after a scene has replaced the previous one (the window resets its camera).
  std::function<void(const std::string&)> onSceneActivated;

  // --- what reaches the game from outside (recorded for replays) ---
  // Called at the start of every frame with its length (before the time scale).
  std::function<void(double seconds)> onFrameBegin;
  // Called once per frame right after the input was read, with the frame's touches.
  std::function<void(const std::vector<Touch>& touches)> onInputRead;
  // Called when a button is pressed: its object path, and whether the press came while a
  // frame read its input (the window's clicks) or between frames (a script).
  std::function<void(const std::string& path, bool duringInput)> onPress;
  bool readingInput() const { return readingInput_; }
  // Sets the clock and the frame count (a replay starts where its recording did).
  void SetClock(double time, uint64_t frame) {
    time_ = time;
    frame_ = frame;
  }

  // --- frames ---
  // Runs one frame: input, physics steps and their contacts, Start and Update, routines,
  // drawing, end-of-frame routines, destruction, scene switch.
  void Frame();
  void Frame(double seconds);
  void RunFrames(int n);

  // --- routines ---
  void StartRoutine(Object& owner, Routine r);
  // Stops the routines owned by `o` and its descendants.
  void StopRoutines(Object& o);
  size_t routineCount() const;

  Physics& physics() { return *physics_; }
  Vec2 gravity() const;

  // Internal (objects and behaviours call these).
  void RegisterBehaviour(Behaviour& b);
  void UnregisterBehaviour(Behaviour& b);
  void QueueDestroy(Object& o);
  void OnActivated(Object& o);    // o became active in the hierarchy
  void OnDeactivated(Object& o);  // o stopped being active in the hierarchy

 private:
  struct RoutineEntry;
  void ReadInput();
  void StepPhysics();
  void UpdateBehaviours();
  void ResumeRoutines(bool endOfFrame);
  void AdvanceRoutine(RoutineEntry& e);
  void SweepRoutines();
  void DestroyQueued();
  void SwitchScene();
  void ActivateScene(const std::string& name, const nlohmann::json& doc);
  void EnterWorld(Object& root, Object* parent);
  void LeaveWorld(Object& o);
  void AwakeTree(Object& o);
  void Progress(SceneLoad& load);

  WorldOptions options_;
  std::unique_ptr<AudioBackend> audio_;
  std::unique_ptr<InputBackend> input_;
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<Physics> physics_;

  double time_ = 0, delta_ = 0, unscaledDelta_ = 0, physicsAccumulator_ = 0;
  float timeScale_ = 1;
  uint64_t frame_ = 0;
  std::vector<Touch> touches_;
  std::set<int> swallowed_;         // fingers left out until they come up
  uint64_t swallowBeganUntil_ = 0;  // fingers beginning up to this frame are left out too
  std::vector<TextEvent> textEvents_;
  Ref<Object> focus_;

  std::vector<std::unique_ptr<Object>> roots_;
  std::vector<Behaviour*> behaviours_;
  std::vector<std::weak_ptr<const int>> destroyLifes_;
  std::vector<Object*> destroyQueue_;
  std::vector<std::unique_ptr<RoutineEntry>> routines_;
  bool inRoutinePhase_ = false;
  bool readingInput_ = false;

  std::string activeScene_;
  nlohmann::json sceneSettings_ = nlohmann::json::object();
  std::string pendingScene_;
  nlohmann::json pendingDoc_;
  std::vector<std::shared_ptr<SceneLoad>> loads_;
};

namespace world_detail {
template <class T>
T* FindInTree(const Object& o) {
  for (const auto& b : o.behaviours())
    if (auto* found = dynamic_cast<T*>(b.get())) return found;
  for (const auto& child : o.children())
    if (T* found = FindInTree<T>(*child)) return found;
  return nullptr;
}
}  // namespace world_detail

// The first behaviour of type T in the current world, depth first from the root objects,
// whether its object is active or not (a panel's behaviour hidden with its panel counts);
// null when there is no world or no such behaviour.
template <class T>
T* FindInWorld() {
  World* world = World::Current();
  if (!world) return nullptr;
  for (const auto& root : world->roots())
    if (T* found = world_detail::FindInTree<T>(*root)) return found;
  return nullptr;
}

}  // namespace engine
