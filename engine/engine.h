// Static facades over the current world, for game code:
//   Time::deltaTime(), Input::touchCount(), SceneManager::LoadScene("Home"), Instantiate(t, p).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/world.h"

namespace engine {

inline World& CurrentWorld() {
  World* w = World::Current();
  if (!w) throw std::logic_error("no world is running");
  return *w;
}

namespace Time {
inline float deltaTime() { return CurrentWorld().deltaTime(); }
inline float unscaledDeltaTime() { return CurrentWorld().unscaledDeltaTime(); }
inline double time() { return CurrentWorld().time(); }
inline float timeScale() { return CurrentWorld().timeScale(); }
inline void SetTimeScale(float s) { CurrentWorld().SetTimeScale(s); }
inline uint64_t frameCount() { return CurrentWorld().frameCount(); }
}  // namespace Time

namespace Input {
inline int touchCount() { return static_cast<int>(CurrentWorld().touches().size()); }
// The touch at index i (0 is the first finger on the screen). Throws when out of range.
inline const Touch& GetTouch(int i) { return CurrentWorld().touches().at(static_cast<size_t>(i)); }
}  // namespace Input

namespace SceneManager {
inline void LoadScene(const std::string& name) { CurrentWorld().LoadScene(name); }
inline std::shared_ptr<SceneLoad> LoadSceneAsync(const std::string& name) {
  return CurrentWorld().LoadSceneAsync(name);
}
inline void ReloadActiveScene() { CurrentWorld().ReloadActiveScene(); }
inline void CancelLoad(const std::shared_ptr<SceneLoad>& load) { CurrentWorld().CancelLoad(load); }
inline const std::string& ActiveScene() { return CurrentWorld().activeScene(); }
inline void KeepOnLoad(Object& o) { CurrentWorld().KeepOnLoad(o); }
}  // namespace SceneManager

namespace Application {
inline void SetTargetFrameRate(int fps) { CurrentWorld().targetFrameRate = fps; }
inline int targetFrameRate() { return CurrentWorld().targetFrameRate; }
}  // namespace Application

inline Object& Instantiate(const Template& t, Vec2 position) { return CurrentWorld().Instantiate(t, position); }
inline std::vector<Object*> FindWithTag(const std::string& tag) { return CurrentWorld().FindWithTag(tag); }
// The last finished frame, as the window showed it.
inline Image CaptureScreen() { return CurrentWorld().renderer().Capture(); }

}  // namespace engine
