// What the world needs from the machine: sound out, touches in, pictures out. Each has a
// headless implementation here (sounds recorded, input scripted, nothing drawn); the
// desktop ones live beside the window code.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/text_input.h"

namespace engine {

class World;
class AudioChannel;

// --- sound ---

struct AudioEvent {
  enum class Action { Play, Stop };
  uint64_t frame;
  int channel;
  std::string clip;
  Action action;
  bool loop;
  float volume;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual void Play(const AudioChannel& ch) = 0;
  virtual void Stop(const AudioChannel& ch) = 0;
  virtual bool IsPlaying(int channel) const = 0;
};

// Records every play and stop, in order; a channel counts as playing until it is stopped.
class HeadlessAudio : public AudioBackend {
 public:
  void Play(const AudioChannel& ch) override;
  void Stop(const AudioChannel& ch) override;
  bool IsPlaying(int channel) const override { return playing_.count(channel) > 0; }
  std::vector<AudioEvent> events;
  // Off for long unattended runs (the bot), whose record would only grow.
  bool record = true;
  // Number of plays of a clip so far.
  int Plays(const std::string& clip) const;

 private:
  std::set<int> playing_;
};

// --- touches ---

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };

struct Touch {
  int fingerId = 0;
  Vec2 position;  // reference pixels, origin top-left
  TouchPhase phase = TouchPhase::Began;
};

class InputBackend {
 public:
  virtual ~InputBackend() = default;
  // Called once per frame, first thing: fills the touches of this frame.
  virtual void Poll(World& world, std::vector<Touch>& touches) = 0;
  // Called right after Poll: the keyboard input of this frame for the focused input field,
  // in the order it was typed. The default has none.
  virtual void PollText(World& world, std::vector<TextEvent>& events) { events.clear(); }
};

// Input written by a script or a test: Tap() puts a finger down in the next frame and lifts
// it in the one after; Down/Up hold fingers for as long as needed.
class ScriptedInput : public InputBackend {
 public:
  void Tap(Vec2 at = {640, 360});
  void Down(int finger, Vec2 at = {640, 360});
  void Up(int finger);
  // Keyboard input for the focused field, delivered in the next frame.
  void Type(const std::string& utf8);
  void Paste(const std::string& utf8);
  void Key(EditKey key);
  void Poll(World& world, std::vector<Touch>& touches) override;
  void PollText(World& world, std::vector<TextEvent>& events) override;

 private:
  struct Finger {
    int id;
    Vec2 at;
    TouchPhase phase;
    bool fresh;  // put down by Down() and not yet reported
  };
  std::vector<Finger> fingers_;
  std::deque<Vec2> taps_;
  std::set<int> lifting_;
  std::vector<TextEvent> text_;
};

// --- pictures ---

// An RGB picture, 3 bytes per pixel, rows top to bottom.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// PNG bytes of an image (libpng). Throws on failure.
std::vector<uint8_t> EncodePng(const Image& image);
// Writes an image as a PNG file, replacing it whole. Throws naming the file on failure.
void WritePng(const Image& image, const std::filesystem::path& file);
// Reads a PNG file back as RGB (tests, tools). Throws naming the file on failure.
Image ReadPng(const std::filesystem::path& file);

class Renderer {
 public:
  virtual ~Renderer() = default;
  // Draws one frame of the world.
  virtual void Render(World& world) = 0;
  // The last finished frame.
  virtual Image Capture() const = 0;
};

// Draws nothing. Its capture is a frame of the clear colour at the reference size.
class NullRenderer : public Renderer {
 public:
  void Render(World&) override { ++frames; }
  Image Capture() const override;
  int frames = 0;
};

}  // namespace engine
