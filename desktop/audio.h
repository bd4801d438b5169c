// Sound through SDL2_mixer: the engine's playback channels play our synthesised clips by
// name. Without an audio device the game runs silent and says so once; a clip name we do
// not make plays nothing and is reported once.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>

#include "desktop/synth.h"
#include "engine/backends.h"

namespace desktop {

class MixerAudio : public engine::AudioBackend {
 public:
  // Opens the default device (or none, see silent()).
  MixerAudio();
  ~MixerAudio() override;
  MixerAudio(const MixerAudio&) = delete;
  MixerAudio& operator=(const MixerAudio&) = delete;

  void Play(const engine::AudioChannel& ch) override;
  void Stop(const engine::AudioChannel& ch) override;
  bool IsPlaying(int channel) const override;

  // True when no device could be opened: nothing is heard, but channels still report
  // playing for as long as their clips last.
  bool silent() const { return !open_; }
  bool HasClip(const std::string& name) const;

 private:
  int MixerChannel(int engineChannel);

  bool open_ = false;
  bool ownsAudioSubsystem_ = false;
  // The clips, made on a worker thread; taken over (waiting if need be) when first needed.
  void TakeClips() const;
  mutable std::future<std::map<std::string, Clip>> pending_;
  mutable std::map<std::string, Clip> clips_;
  mutable std::map<std::string, Mix_Chunk*> chunks_;
  std::map<int, int> channels_;  // engine channel -> mixer channel
  // Silent mode: when each channel's clip ends (looping ones never do).
  std::map<int, std::chrono::steady_clock::time_point> silentUntil_;
  std::set<std::string> reported_;
};

}  // namespace desktop
