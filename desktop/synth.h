// Every sound of the game, made here at start: a looping tune for the home screen and the
// short effects. Nothing is recorded or downloaded; each sound is a small recipe of
// oscillators, noise and envelopes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace desktop {

constexpr int kSampleRate = 44100;

// Signed 16-bit stereo, interleaved, at kSampleRate.
struct Clip {
  std::vector<int16_t> samples;
  double seconds() const { return static_cast<double>(samples.size()) / 2.0 / kSampleRate; }
};

// The clips by the names the sound player is configured with: "music/home", "sfx/jump",
// "sfx/doublejump", "sfx/die", "sfx/heart", "sfx/leaf", "sfx/powerup", "sfx/tyre",
// "sfx/timer" (a loop), "sfx/purchase", "sfx/upgrade".
std::map<std::string, Clip> SynthesiseClips();
// Their names, known before they are made.
bool IsClipName(const std::string& name);

}  // namespace desktop
