/*
 * Plays synthesised clips through the page's Web Audio context, one source per channel. Play and
 * Stop keep a record of what each channel should be playing, whether or not sound is allowed yet.
 * Unlock makes the clips, hands them to the page and starts what the record says is still going;
 * from then on Play and Stop reach the page directly.
 */
#include "web/page/web_audio.h"

#include <emscripten.h>

#include <algorithm>
#include <limits>

#include "desktop/synth.h"
#include "engine/components.h"

// clang-format off
// The audio context, made (or resumed) inside the first tap's event handler by the page; the
// clips become AudioBuffers here.
EM_JS(void, tf_audio_add_clip, (const char* name, const int16_t* samples, int frames, int rate), {
  const ctx = Module.tfAudioContext;
  if (!ctx) return;
  const buf = ctx.createBuffer(2, Math.max(1, frames), rate);
  const l = buf.getChannelData(0), r = buf.getChannelData(1);
  const base = samples >> 1;
  for (let i = 0; i < frames; ++i) {
    // Samples alternate left and right; dividing maps 16-bit values to -1 up to just under 1, so
    // 16384 becomes 0.5.
    l[i] = HEAP16[base + 2 * i] / 32768;
    r[i] = HEAP16[base + 2 * i + 1] / 32768;
  }
  Module.tfClips = Module.tfClips || {};
  Module.tfClips[UTF8ToString(name)] = buf;
});

// A source node can be started only once, so every play makes a new one, after stopping the
// channel's old one. An unknown clip returns earlier and leaves the old one playing.
EM_JS(void, tf_audio_play, (int channel, const char* name, float volume, int loop), {
  const ctx = Module.tfAudioContext;
  const buf = Module.tfClips && Module.tfClips[UTF8ToString(name)];
  if (!ctx || !buf) return;
  Module.tfChannels = Module.tfChannels || {};
  const old = Module.tfChannels[channel];
  if (old) { try { old.stop(); } catch (e) {} }
  const src = ctx.createBufferSource();
  src.buffer = buf;
  src.loop = !!loop;
  const gain = ctx.createGain();
  gain.gain.value = Math.max(0, Math.min(1, volume));
  src.connect(gain).connect(ctx.destination);
  src.start();
  Module.tfChannels[channel] = src;
});

EM_JS(void, tf_audio_stop, (int channel), {
  const src = Module.tfChannels && Module.tfChannels[channel];
  if (src) { try { src.stop(); } catch (e) {} delete Module.tfChannels[channel]; }
});
// clang-format on

namespace web {

// The page must have made its audio context before this call: clips are added just once, and
// without a context they are dropped.
void WebAudio::Unlock() {
  if (unlocked_) return;
  unlocked_ = true;
  for (auto& [name, clip] : desktop::SynthesiseClips()) {
    // Two samples, left and right, make one frame.
    int frames = static_cast<int>(clip.samples.size() / 2);
    tf_audio_add_clip(name.c_str(), clip.samples.data(), frames, desktop::kSampleRate);
    seconds_[name] = clip.seconds();
  }
  // What is still playing by now starts: the music, a loop; effects that ended stay unheard.
  double now = emscripten_get_now();
  // These start from their beginning, not from where they would have got to.
  for (auto& [channel, p] : playing_)
    if (p.loop || p.until > now) Start(channel, p);
}

double WebAudio::SecondsOf(const std::string& clip) const {
  auto it = seconds_.find(clip);
  return it != seconds_.end() ? it->second : 0.5;  // before the clips are made: a short effect
}

void WebAudio::Start(int channel, const Playing& p) { tf_audio_play(channel, p.clip.c_str(), p.volume, p.loop); }

void WebAudio::Play(const engine::AudioChannel& ch) {
  if (!desktop::IsClipName(ch.clip)) return;
  // The end time is in milliseconds: a 0.5 second effect played at 2000 ends at 2500. A loop never
  // ends by itself, so only Stop or another Play on its channel replaces infinity.
  Playing p{ch.clip, ch.volume, ch.loop,
            ch.loop ? std::numeric_limits<double>::infinity() : emscripten_get_now() + SecondsOf(ch.clip) * 1000};
  playing_[ch.id()] = p;
  if (unlocked_) Start(ch.id(), p);
}

void WebAudio::Stop(const engine::AudioChannel& ch) {
  playing_.erase(ch.id());
  if (unlocked_) tf_audio_stop(ch.id());
}

// Judged by the clock, not by the page, so it also holds before Unlock; ended effects stay in the
// map but count as not playing.
bool WebAudio::IsPlaying(int channel) const {
  auto it = playing_.find(channel);
  return it != playing_.end() && it->second.until > emscripten_get_now();
}

}  // namespace web
