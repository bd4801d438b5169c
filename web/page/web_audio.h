// Sound in the browser: the window's synthesised clips played through WebAudio. A page may
// make no sound before the player's first tap; until then plays are kept track of (a
// channel counts as playing for its clip's length, a loop until stopped) and the loops still
// playing start once the first tap has unlocked the sound. The clips are made at that tap.
#pragma once

#include <map>
#include <string>

#include "engine/backends.h"

namespace web {

class WebAudio : public engine::AudioBackend {
 public:
  void Play(const engine::AudioChannel& ch) override;
  void Stop(const engine::AudioChannel& ch) override;
  bool IsPlaying(int channel) const override;

  // The first tap: the browser's audio context runs from now on.
  void Unlock();
  bool unlocked() const { return unlocked_; }

 private:
  struct Playing {
    std::string clip;
    float volume = 1;
    bool loop = false;
    double until = 0;  // page time in ms; loops: never
  };
  void Start(int channel, const Playing& p);
  double SecondsOf(const std::string& clip) const;

  bool unlocked_ = false;
  std::map<std::string, double> seconds_;  // each clip's length, once made
  std::map<int, Playing> playing_;
};

}  // namespace web
