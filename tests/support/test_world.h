// The headless test world: a world with scripted input and recorded sound, a private data
// folder, a fixed clock, English as the device language and a seeded random source. Load a
// scene, step frames, tap, press buttons by path and read widgets back.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/device.h"
#include "engine/engine.h"

namespace test_support {

class TestWorld {
 public:
  // Fixed clock at 2026-06-10 12:00:00 UTC with local time = UTC unless changed.
  explicit TestWorld(uint64_t seed = 1);
  ~TestWorld();
  TestWorld(const TestWorld&) = delete;
  TestWorld& operator=(const TestWorld&) = delete;

  engine::World& world() { return *world_; }
  engine::World* operator->() { return world_.get(); }

  // Loads a scene at once (from assets/, or from the folder given to UseAssets).
  void Load(const std::string& scene) { world_->LoadSceneNow(scene); }
  void Step(int frames = 1) { world_->RunFrames(frames); }
  // Runs frames until `seconds` of game time have passed (at least one frame).
  void StepSeconds(double seconds);
  // Steps until pred() holds, at most maxFrames; returns whether it held.
  template <class P>
  bool StepUntil(P pred, int maxFrames = 6000) {
    for (int i = 0; i < maxFrames; ++i) {
      if (pred()) return true;
      Step();
    }
    return pred();
  }

  void SetClock(engine::DateTime utc, std::chrono::minutes localOffset = std::chrono::minutes(0));
  engine::FixedClock& clock() { return *clock_; }
  void SetLanguage(engine::SystemLanguage lang) { engine::SetDeviceLanguage(lang); }
  void Seed(uint64_t seed) { engine::SetRandomSeed(seed); }
  // Reads scenes and templates from another folder (holding scenes/ and templates/).
  void UseAssets(const std::filesystem::path& dir);

  void Tap() { world_->scriptedInput()->Tap(); }
  // Keyboard input for the focused input field, delivered in the next frame.
  void Type(const std::string& utf8) { world_->scriptedInput()->Type(utf8); }
  void Paste(const std::string& utf8) { world_->scriptedInput()->Paste(utf8); }
  void Key(engine::EditKey key) { world_->scriptedInput()->Key(key); }
  // Presses the input field at path (which focuses it), types `utf8` and steps a frame so
  // the text arrives. Throws when there is no shown input field at path.
  void TypeInto(const std::string& path, const std::string& utf8);
  bool Press(const std::string& path) { return world_->Press(path); }
  engine::Object* Find(const std::string& path) const { return world_->Find(path); }
  // The text of the widget at path; throws when there is none.
  std::string Text(const std::string& path) const;
  bool Active(const std::string& path) const;
  engine::HeadlessAudio& audio() { return *world_->headlessAudio(); }

  const std::filesystem::path& dataDir() const { return dataDir_; }

 private:
  std::filesystem::path dataDir_;
  std::shared_ptr<engine::FixedClock> clock_;
  std::unique_ptr<engine::World> world_;
};

// A fresh empty folder under the system's temporary folder, removed by the caller.
std::filesystem::path MakeTempDir(const std::string& prefix);

}  // namespace test_support
