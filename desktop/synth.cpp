/*
 * Builds sound clips by adding oscillator tones and noise bursts into a mono float buffer, then
 * turning it into 16-bit stereo. Each recipe makes a Track, layers Tone and NoiseBurst calls on it
 * at times given in seconds, and hands it to ToClip, which scales, fades and interleaves. Pitch,
 * waveform and loudness are passed to Tone as separate functions, so they combine freely. The
 * noise generator is one shared state that SynthesiseClips resets first, so the order of the noise
 * calls decides the exact samples of every burst.
 */
#include "desktop/synth.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace desktop {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = kSampleRate;

// A mono buffer that wraps around when `loop` is set, so tails of the last notes sound
// at the start and the loop has no seam.
struct Track {
  std::vector<float> s;
  bool loop = false;
  explicit Track(double seconds, bool wraps = false) : s(static_cast<size_t>(seconds * kRate), 0.f), loop(wraps) {}
  // Mixes by adding, so layers may go past 1.0 here; ToClip brings the peak down afterwards.
  // Without `loop`, whatever runs past the end is dropped.
  void Add(size_t i, float v) {
    if (i < s.size())
      s[i] += v;
    else if (loop && !s.empty())
      s[i % s.size()] += v;
  }
};

// Must never be zero: the shifts and xors below would keep it at zero and the noise would turn
// into a constant.
uint32_t g_noise = 0x12345678u;
// A 32-bit xorshift step; the low 16 bits become a value from -1 up to just under 1.
float Noise() {
  g_noise ^= g_noise << 13;
  g_noise ^= g_noise >> 17;
  g_noise ^= g_noise << 5;
  return static_cast<float>(g_noise & 0xFFFF) / 32768.f - 1.f;
}

// Equal temperament around A = 440 Hz at note 69; twelve notes up doubles the frequency, so 81
// gives 880 Hz. Fractions of a note work too.
double Midi(double note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// A tone whose frequency follows freq(t); wave(phase) in [-1, 1]; env(t) its loudness.
void Tone(Track& tr, double start, double length, const std::function<double(double)>& freq,
          const std::function<double(double)>& wave, const std::function<double(double)>& env, double gain) {
  double phase = 0;
  auto n = static_cast<size_t>(length * kRate);
  auto at = static_cast<size_t>(start * kRate);
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / kRate;
    // The phase is summed in cycles, sample by sample, instead of computed as freq(t) * t: with a
    // sweep or vibrato the latter would jump to wrong pitches. Only its fraction goes to the wave,
    // which therefore sees 0 up to 1.
    phase += freq(t) / kRate;
    tr.Add(at + i, static_cast<float>(wave(phase - std::floor(phase)) * env(t) * gain));
  }
}

double Sine(double p) { return std::sin(2 * kPi * p); }
// Starts at its peak of 1, passes 0 at a quarter cycle and reaches -1 at the half, so a note needs
// an attack to start without a step.
double Triangle(double p) { return 4 * std::abs(p - 0.5) - 1; }
// The tanh flattens the tops of a sine, which gives a square's buzz with rounded corners; the peak
// stays just under 0.8.
double SoftSquare(double p) { return std::tanh(3 * std::sin(2 * kPi * p)) * 0.8; }
// The second part runs at four times the frequency, two octaves up, for a metallic edge.
double Bell(double p) { return 0.8 * std::sin(2 * kPi * p) + 0.2 * std::sin(8 * kPi * p); }

// Attack, then an exponential decay.
std::function<double(double)> Pluck(double attack, double decay) {
  // One `decay` after the attack the level is about 0.37. It never reaches zero by itself; the
  // length given to Tone cuts it off.
  return [=](double t) { return t < attack ? t / attack : std::exp(-(t - attack) / decay); };
}
// Attack, hold, release over a note of `length` seconds.
std::function<double(double)> Held(double attack, double length, double release) {
  // `length` has to equal the length given to Tone, or the release ends too early or is cut off
  // before silence.
  return [=](double t) {
    if (t < attack) return t / attack;
    if (t < length - release) return 1.0;
    return std::max(0.0, (length - t) / release);
  };
}
std::function<double(double)> Fixed(double f) {
  return [=](double) { return f; };
}
// Moves by equal ratios, which the ear hears as an even glide, and stays at `to` after `length`.
// Sweep(380, 780, 0.14) is at about 544 Hz halfway, not 580. Neither end may be zero.
std::function<double(double)> Sweep(double from, double to, double length) {
  return [=](double t) { return from * std::pow(to / from, std::min(t / length, 1.0)); };
}

void NoiseBurst(Track& tr, double start, double length, double decay, double gain, double smooth) {
  auto n = static_cast<size_t>(length * kRate);
  auto at = static_cast<size_t>(start * kRate);
  float low = 0;
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / kRate;
    float x = Noise();
    // `low` is a running average that follows the slow part of the noise. Taking 60% of it away
    // below weakens the slow swings and leaves the fast ones nearly whole; a larger `smooth` makes
    // the average follow faster swings as well.
    low += static_cast<float>(smooth) * (x - low);  // a touch of low-pass: softer noise
    tr.Add(at + i, static_cast<float>((x - low * 0.6f) * std::exp(-t / decay) * gain));
  }
}

Clip ToClip(const Track& tr, float pan = 0) {
  Clip c;
  c.samples.resize(tr.s.size() * 2);
  float peak = 1e-6f;
  for (float v : tr.s) peak = std::max(peak, std::abs(v));
  // Only turns loud tracks down: a peak of 1.9 is halved to 0.95, while a peak of 0.5 stays, so
  // quiet effects keep their level relative to others.
  float norm = peak > 0.95f ? 0.95f / peak : 1.f;
  // Short fades at the ends of one-shot sounds keep them from clicking.
  size_t fade = tr.loop ? 0 : std::min<size_t>(tr.s.size() / 4, 200);
  for (size_t i = 0; i < tr.s.size(); ++i) {
    float v = tr.s[i] * norm;
    if (i < fade) v *= static_cast<float>(i) / static_cast<float>(fade);
    if (fade && i + fade >= tr.s.size()) v *= static_cast<float>(tr.s.size() - i) / static_cast<float>(fade);
    // A pan above 0 lowers the left side and raises the right, so the raised side can pass full
    // scale and needs the clamp.
    auto l = static_cast<int16_t>(std::clamp(v * (1 - pan) * 32767.f, -32767.f, 32767.f));
    auto r = static_cast<int16_t>(std::clamp(v * (1 + pan) * 32767.f, -32767.f, 32767.f));
    c.samples[i * 2] = l;
    c.samples[i * 2 + 1] = r;
  }
  return c;
}

// The home tune: twelve bars at 120 beats a minute (24 s), a bouncy bass, plucked chords,
// a whistled melody and light drums.
Clip HomeMusic() {
  const double beat = 0.5, bar = 4 * beat;
  const int bars = 12;
  // The buffer wraps: the last melody note starts at 23 s and lasts 1.08 s, so its final 0.08 s
  // sounds at the start of the tune.
  Track tr(bars * bar, true);
  // Chords as MIDI roots and qualities (0 major, 1 minor).
  const int roots[bars] = {60, 67, 69, 65, 60, 67, 65, 67, 69, 65, 60, 67};
  const int minor[bars] = {0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  for (int b = 0; b < bars; ++b) {
    double t0 = b * bar;
    int root = roots[b];
    // Semitones above the root: bar 0 gives 60, 64, 67 and the minor bar 2 gives 69, 72, 76.
    int third = root + (minor[b] ? 3 : 4), fifth = root + 7;
    // Bass on one and three, a passing note before the next bar.
    double bassRoot = Midi(root - 24);
    Tone(tr, t0, beat * 1.6, Fixed(bassRoot), Triangle, Held(0.01, beat * 1.6, 0.15), 0.32);
    Tone(tr, t0 + 2 * beat, beat * 1.2, Fixed(Midi(root - 24 + 7)), Triangle, Held(0.01, beat * 1.2, 0.12), 0.28);
    Tone(tr, t0 + 3.5 * beat, beat * 0.5, Fixed(Midi(root - 24 + 12)), Triangle, Held(0.01, beat * 0.5, 0.08), 0.22);
    // Plucked chord arpeggio in eighths.
    const int arp[8] = {root, third, fifth, third + 12, fifth, third, root + 12, fifth};
    for (int e = 0; e < 8; ++e) Tone(tr, t0 + e * beat / 2, 0.45, Fixed(Midi(arp[e])), Bell, Pluck(0.004, 0.16), 0.11);
    // Drums: a soft kick on one and three, a brush on two and four, closed hats in eighths.
    for (int k : {0, 2}) Tone(tr, t0 + k * beat, 0.22, Sweep(130, 45, 0.12), Sine, Pluck(0.002, 0.07), 0.42);
    for (int k : {1, 3}) NoiseBurst(tr, t0 + k * beat, 0.18, 0.05, 0.12, 0.3);
    for (int e = 0; e < 8; ++e) NoiseBurst(tr, t0 + e * beat / 2, 0.04, 0.012, e % 2 ? 0.035 : 0.05, 0.05);
  }
  // The melody: (bar, start in eighths, length in eighths, MIDI note).
  struct Note {
    int bar, start, len, note;
  };
  // clang-format off (a data table: one row a line)
  const Note melody[] = {
      {0, 0, 2, 76},  {0, 2, 2, 79},  {0, 4, 1, 81},  {0, 5, 1, 79},  {0, 6, 2, 76},  {1, 0, 2, 74},  {1, 2, 2, 79},
      {1, 4, 4, 71},  {2, 0, 1, 72},  {2, 1, 1, 76},  {2, 2, 2, 81},  {2, 4, 2, 79},  {2, 6, 2, 76},  {3, 0, 3, 77},
      {3, 3, 1, 76},  {3, 4, 4, 72},  {4, 0, 2, 76},  {4, 2, 2, 79},  {4, 4, 2, 84},  {4, 6, 1, 83},  {4, 7, 1, 81},
      {5, 0, 4, 79},  {5, 4, 2, 74},  {5, 6, 2, 79},  {6, 0, 2, 81},  {6, 2, 1, 79},  {6, 3, 1, 77},  {6, 4, 2, 76},
      {6, 6, 2, 72},  {7, 0, 6, 74},  {8, 0, 1, 76},  {8, 1, 1, 81},  {8, 2, 2, 84},  {8, 4, 2, 83},  {8, 6, 2, 81},
      {9, 0, 2, 81},  {9, 2, 2, 77},  {9, 4, 4, 72},  {10, 0, 2, 76}, {10, 2, 1, 74}, {10, 3, 1, 76}, {10, 4, 2, 79},
      {10, 6, 2, 76}, {11, 0, 2, 74}, {11, 2, 2, 71}, {11, 4, 4, 67},
  };
  // clang-format on
  for (const Note& n : melody) {
    // The row {3, 4, 4, 72} starts at 3 * 2 + 4 * 0.25 = 7 s and lasts 1 s. The extra 0.08 s below
    // lets a note's release overlap the start of a note that follows directly.
    double start = n.bar * bar + n.start * beat / 2, len = n.len * beat / 2;
    double f = Midi(n.note);
    // Vibrato of 0.6% at 5.5 Hz that grows in over the first third of a second, so short notes
    // stay nearly straight.
    auto vib = [f](double t) { return f * (1 + 0.006 * std::sin(2 * kPi * 5.5 * t) * std::min(1.0, t * 3)); };
    auto whistle = [](double p) { return 0.85 * std::sin(2 * kPi * p) + 0.15 * std::sin(4 * kPi * p); };
    Tone(tr, start, len + 0.08, vib, whistle, Held(0.03, len + 0.08, 0.1), 0.2);
  }
  return ToClip(tr);
}

}  // namespace

// The list is kept by hand and has to match the keys SynthesiseClips fills in; a new clip needs an
// entry in both.
bool IsClipName(const std::string& name) {
  static const char* const kNames[] = {"music/home", "sfx/jump",     "sfx/doublejump", "sfx/die",
                                       "sfx/heart",  "sfx/leaf",     "sfx/powerup",    "sfx/tyre",
                                       "sfx/timer",  "sfx/purchase", "sfx/upgrade"};
  for (const char* n : kNames)
    if (name == n) return true;
  return false;
}

std::map<std::string, Clip> SynthesiseClips() {
  g_noise = 0x12345678u;  // the same sounds every start
  std::map<std::string, Clip> c;
  c["music/home"] = HomeMusic();
  {
    Track t(0.2);
    Tone(t, 0, 0.18, Sweep(380, 780, 0.14), SoftSquare, Pluck(0.005, 0.07), 0.45);
    // The same glide an octave higher and quieter, for brightness.
    Tone(t, 0, 0.18, Sweep(760, 1560, 0.14), Sine, Pluck(0.005, 0.05), 0.15);
    c["sfx/jump"] = ToClip(t);
  }
  {
    Track t(0.26);
    Tone(t, 0, 0.1, Sweep(520, 1040, 0.08), SoftSquare, Pluck(0.004, 0.04), 0.4);
    Tone(t, 0.07, 0.18, Sweep(700, 1500, 0.1), SoftSquare, Pluck(0.004, 0.06), 0.4);
    Tone(t, 0.07, 0.18, Sweep(1400, 3000, 0.1), Sine, Pluck(0.004, 0.04), 0.12);
    c["sfx/doublejump"] = ToClip(t);
  }
  {
    Track t(0.75);
    // Falls to a fifth of its pitch in 0.6 s, from 620 to 124 Hz, with a 9 Hz wobble of 6% on top.
    auto wah = [](double tt) { return 620 * std::pow(0.2, tt / 0.6) * (1 + 0.06 * std::sin(2 * kPi * 9 * tt)); };
    Tone(t, 0, 0.7, wah, SoftSquare, Held(0.01, 0.7, 0.2), 0.4);
    NoiseBurst(t, 0, 0.2, 0.05, 0.25, 0.2);
    c["sfx/die"] = ToClip(t);
  }
  {
    Track t(0.45);
    Tone(t, 0, 0.35, Fixed(1318.5), Bell, Pluck(0.003, 0.12), 0.35);
    Tone(t, 0.07, 0.38, Fixed(1975.5), Bell, Pluck(0.003, 0.14), 0.3);
    c["sfx/heart"] = ToClip(t);
  }
  {
    Track t(0.25);
    NoiseBurst(t, 0, 0.2, 0.05, 0.22, 0.08);
    Tone(t, 0.01, 0.2, Sweep(660, 990, 0.1), Sine, Pluck(0.004, 0.06), 0.3);
    c["sfx/leaf"] = ToClip(t);
  }
  {
    Track t(0.6);
    const double notes[] = {72, 76, 79, 84, 88};
    for (int i = 0; i < 5; ++i) Tone(t, i * 0.06, 0.3, Fixed(Midi(notes[i])), SoftSquare, Pluck(0.004, 0.09), 0.22);
    Tone(t, 0.3, 0.3, Fixed(Midi(96)), Bell, Pluck(0.004, 0.1), 0.15);
    c["sfx/powerup"] = ToClip(t);
  }
  {
    Track t(0.5);
    // The pitch climbs 260 Hz a second while a 14 Hz wobble of up to 90 Hz dies away, like a
    // spring coming to rest.
    auto boing = [](double tt) { return 170 + 260 * tt + 90 * std::exp(-5 * tt) * std::sin(2 * kPi * 14 * tt); };
    Tone(t, 0, 0.48, boing, Sine, Pluck(0.004, 0.16), 0.6);
    Tone(
        t, 0, 0.48, [boing](double tt) { return 2 * boing(tt); }, Triangle, Pluck(0.004, 0.08), 0.15);
    c["sfx/tyre"] = ToClip(t);
  }
  {
    // One second that loops: tick, then a lower tock.
    Track t(1.0, true);
    // Nothing here reaches past the end of the second; marking the track as a loop matters because
    // it makes ToClip leave out the fades.
    Tone(t, 0, 0.05, Fixed(2100), Sine, Pluck(0.001, 0.012), 0.5);
    NoiseBurst(t, 0, 0.02, 0.004, 0.15, 0.5);
    Tone(t, 0.5, 0.05, Fixed(1500), Sine, Pluck(0.001, 0.012), 0.45);
    NoiseBurst(t, 0.5, 0.02, 0.004, 0.12, 0.5);
    c["sfx/timer"] = ToClip(t);
  }
  {
    Track t(0.7);
    NoiseBurst(t, 0, 0.08, 0.02, 0.3, 0.5);
    Tone(t, 0.04, 0.5, Fixed(Midi(83)), SoftSquare, Pluck(0.003, 0.1), 0.25);
    Tone(t, 0.12, 0.55, Fixed(Midi(88)), SoftSquare, Pluck(0.003, 0.16), 0.25);
    Tone(t, 0.12, 0.55, Fixed(Midi(100)), Bell, Pluck(0.003, 0.12), 0.12);
    c["sfx/purchase"] = ToClip(t);
  }
  {
    Track t(0.8);
    // The rise spans two octaves and ends just as the chord below comes in at 0.3 s.
    Tone(t, 0, 0.32, Sweep(300, 1200, 0.3), SoftSquare, Held(0.01, 0.32, 0.05), 0.22);
    for (double n : {72.0, 76.0, 79.0, 84.0}) Tone(t, 0.3, 0.48, Fixed(Midi(n)), Bell, Pluck(0.004, 0.18), 0.16);
    c["sfx/upgrade"] = ToClip(t);
  }
  return c;
}

}  // namespace desktop
