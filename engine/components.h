// Smaller components: the animator, the visual effect and audio channels.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class Object;

// Integer, bool and trigger parameters plus a current state, for the window to draw from.
// Parameters must be declared (in scene data or with Declare*) before they are set.
class Animator {
 public:
  void DeclareInt(const std::string& name, int value = 0) { ints_[name] = value; }
  void DeclareBool(const std::string& name, bool value = false) { bools_[name] = value; }
  void DeclareTrigger(const std::string& name) { triggers_[name] = false; }
  void DeclareState(const std::string& name);

  void SetInteger(const std::string& name, int value);
  // Throws std::invalid_argument when the parameter is not declared.
  int GetInteger(const std::string& name) const;
  // The parameter's value, or nothing when it is not declared (a look that may read it).
  std::optional<int> TryGetInteger(const std::string& name) const;
  void SetBool(const std::string& name, bool value);
  bool GetBool(const std::string& name) const;
  void SetTrigger(const std::string& name);
  // True once per SetTrigger: reading consumes it.
  bool ConsumeTrigger(const std::string& name);

  // Plays a declared state from its start.
  void Play(const std::string& state);
  const std::string& state() const { return state_; }
  // Seconds of game time since the state (re)started.
  double stateTime() const;
  int playCount() const { return playCount_; }

 private:
  std::map<std::string, int> ints_;
  std::map<std::string, bool> bools_;
  std::map<std::string, bool> triggers_;
  std::vector<std::string> states_;
  std::string state_;
  double stateStart_ = 0;
  int playCount_ = 0;
};

// A visual effect that plays until stopped (the window draws it while playing).
class Effect {
 public:
  std::string kind;  // what the window draws, e.g. "sparkle"
  void Play() {
    playing_ = true;
    ++plays_;
  }
  void Stop() { playing_ = false; }
  bool playing() const { return playing_; }
  int plays() const { return plays_; }

 private:
  bool playing_ = false;
  int plays_ = 0;
};

// One playback channel: a clip, its looping and volume. Playing a channel that is already
// playing restarts it from the beginning.
class AudioChannel {
 public:
  explicit AudioChannel(int id) : id_(id) {}
  std::string clip;
  bool loop = false;
  float volume = 1;
  void Play();
  void Stop();
  bool IsPlaying() const;
  int id() const { return id_; }

 private:
  int id_;
};

}  // namespace engine
