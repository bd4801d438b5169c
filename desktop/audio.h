// Sound through SDL2_mixer: the engine's playback channels play our synthesised clips by
// name. Without an audio device the game runs silent and says so once; a clip name we do
// not make plays nothing and is reported once.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>

#include "desktop/synth.h"
#include "engine/backends.h"

namespace desktop {

class MixerAudio : public engine::AudioBackend {
 public:
  // Opens the default device (or none, see silent()) and starts making the clips on a worker
  // thread with `makeClips`.
  explicit MixerAudio(std::function<std::map<std::string, Clip>()> makeClips = SynthesiseClips);
  ~MixerAudio() override;
  MixerAudio(const MixerAudio&) = delete;
  MixerAudio& operator=(const MixerAudio&) = delete;

  void Play(const engine::AudioChannel& ch) override;
  void Stop(const engine::AudioChannel& ch) override;
  bool IsPlaying(int channel) const override;

  // True when no device could be opened: nothing is heard, but channels still report
  // playing for as long as their clips last.
  bool silent() const { return !open_; }
  // Waits for the clips if they are still being made.
  bool HasClip(const std::string& name) const;
  // Starts the plays asked for while the clips were still being made, once they are ready.
  // Called once a frame; a play never waits for the clips.
  void StartWaitingPlays();

 private:
  int MixerChannel(int engineChannel);
  bool ClipsReady() const;
  void PlayClip(int channel, const std::string& clip, float volume, bool loop);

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
  // Plays asked for before the clips were made, by engine channel. Such a channel counts as
  // playing.
  struct WaitingPlay {
    std::string clip;
    float volume;
    bool loop;
    std::chrono::steady_clock::time_point asked;
  };
  std::map<int, WaitingPlay> waiting_;
};

}  // namespace desktop
