/*
 * Plays the engine's channels through SDL_mixer, using clips made on a worker thread. Until those
 * are ready, Play keeps the latest request of each channel in waiting_, and StartWaitingPlays
 * starts them afterwards. TakeClips moves the finished result into clips_ and chunks_ and has to
 * run before either is searched. Without an audio device the class only keeps time, so that
 * IsPlaying still gives sensible answers.
 */
#include "desktop/audio.h"

#include <algorithm>
#include <cstdio>
#include <future>

#include "engine/components.h"

namespace desktop {

// The clips take about a second to make: they are made on a worker thread so that neither
// the loading screen nor the startup's music waits for them.
MixerAudio::MixerAudio(std::function<std::map<std::string, Clip>()> makeClips)
    : pending_(std::async(std::launch::async, std::move(makeClips))) {
  if (!SDL_WasInit(SDL_INIT_AUDIO)) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      std::fprintf(stderr, "sound: no audio (%s); playing silent\n", SDL_GetError());
      return;
    }
    // Remembered so that the destructor shuts down the subsystem only if it was started here.
    ownsAudioSubsystem_ = true;
  }
  // The clips are made in exactly this format, so the device must take it as it is.
  if (Mix_OpenAudioDevice(kSampleRate, AUDIO_S16SYS, 2, 1024, nullptr, 0) != 0) {
    std::fprintf(stderr, "sound: no audio device (%s); playing silent\n", Mix_GetError());
    return;
  }
  open_ = true;
  Mix_AllocateChannels(16);
}

bool MixerAudio::ClipsReady() const {
  // The future turns invalid once TakeClips has fetched its result, so invalid also means ready.
  // The zero wait only polls.
  return !pending_.valid() || pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void MixerAudio::TakeClips() const {
  if (!pending_.valid()) return;
  // get() blocks until the worker is done and may be called once, hence the check above. Callers
  // that must not wait ask ClipsReady first.
  clips_ = pending_.get();
  if (!open_) return;
  for (auto& [name, clip] : clips_) {
    // The chunk points into the clip's own samples without copying them, so clips_ must stay
    // unchanged while chunks_ is in use.
    Mix_Chunk* c = Mix_QuickLoad_RAW(reinterpret_cast<Uint8*>(clip.samples.data()),
                                     static_cast<Uint32>(clip.samples.size() * sizeof(int16_t)));
    if (c) chunks_[name] = c;
  }
}

bool MixerAudio::HasClip(const std::string& name) const {
  TakeClips();
  return clips_.count(name) > 0;
}

MixerAudio::~MixerAudio() {
  if (pending_.valid()) pending_.wait();
  if (open_) {
    // Playback stops and the chunks are freed while the mixer is still open; the samples in clips_
    // outlive this body.
    Mix_HaltChannel(-1);
    for (auto& [name, c] : chunks_) Mix_FreeChunk(c);
    Mix_CloseAudio();
  }
  if (ownsAudioSubsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int MixerAudio::MixerChannel(int engineChannel) {
  auto it = channels_.find(engineChannel);
  if (it != channels_.end()) return it->second;
  // Indexes are handed out in order and never given back. The seventeenth channel gets index 16,
  // which raises the mixer's 16 channels to 24.
  int index = static_cast<int>(channels_.size());
  if (open_ && index >= Mix_AllocateChannels(-1)) Mix_AllocateChannels(index + 8);
  channels_[engineChannel] = index;
  return index;
}

void MixerAudio::Play(const engine::AudioChannel& ch) {
  if (!ClipsReady()) {
    if (IsClipName(ch.clip)) {
      waiting_[ch.id()] = {ch.clip, ch.volume, ch.loop, std::chrono::steady_clock::now()};
    } else if (reported_.insert(ch.clip).second) {
      std::fprintf(stderr, "sound: no clip called \"%s\"; it plays nothing\n", ch.clip.c_str());
    }
    return;
  }
  StartWaitingPlays();
  waiting_.erase(ch.id());
  PlayClip(ch.id(), ch.clip, ch.volume, ch.loop);
}

void MixerAudio::StartWaitingPlays() {
  if (waiting_.empty() || !ClipsReady()) return;
  TakeClips();
  // Emptied before anything starts, so that IsPlaying no longer counts these channels as waiting.
  std::map<int, WaitingPlay> waiting = std::move(waiting_);
  waiting_.clear();
  auto now = std::chrono::steady_clock::now();
  for (const auto& [channel, play] : waiting) {
    auto clip = clips_.find(play.clip);
    // An effect that would have ended by now is not heard late.
    if (!play.loop && clip != clips_.end() && play.asked + std::chrono::duration<double>(clip->second.seconds()) < now)
      continue;
    PlayClip(channel, play.clip, play.volume, play.loop);
  }
}

void MixerAudio::PlayClip(int channel, const std::string& name, float volume, bool loop) {
  TakeClips();
  auto clip = clips_.find(name);
  if (clip == clips_.end()) {
    if (reported_.insert(name).second)
      std::fprintf(stderr, "sound: no clip called \"%s\"; it plays nothing\n", name.c_str());
    return;
  }
  int mc = MixerChannel(channel);
  if (!open_) {
    // A silent loop counts as playing until Stop erases the entry, a single play until its clip's
    // length has passed.
    silentUntil_[channel] = loop ? std::chrono::steady_clock::time_point::max()
                                 : std::chrono::steady_clock::now() +
                                       std::chrono::milliseconds(static_cast<int>(clip->second.seconds() * 1000));
    return;
  }
  auto chunk = chunks_.find(name);
  if (chunk == chunks_.end()) return;
  // Playing a channel again restarts it from the beginning.
  Mix_HaltChannel(mc);
  Mix_Volume(mc, static_cast<int>(std::clamp(volume, 0.f, 1.f) * MIX_MAX_VOLUME));
  Mix_PlayChannel(mc, chunk->second, loop ? -1 : 0);
}

void MixerAudio::Stop(const engine::AudioChannel& ch) {
  // A waiting request must go too, or it would start once the clips are ready.
  waiting_.erase(ch.id());
  silentUntil_.erase(ch.id());
  auto it = channels_.find(ch.id());
  if (it != channels_.end() && open_) Mix_HaltChannel(it->second);
}

bool MixerAudio::IsPlaying(int channel) const {
  if (waiting_.count(channel)) return true;
  if (!open_) {
    auto it = silentUntil_.find(channel);
    return it != silentUntil_.end() && std::chrono::steady_clock::now() < it->second;
  }
  auto it = channels_.find(channel);
  return it != channels_.end() && Mix_Playing(it->second) != 0;
}

}  // namespace desktop
