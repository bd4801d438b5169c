/*
 * Turns the engine's calls to the machine into plain data: sounds become a log, scripted input
 * becomes per-frame touches and text events, and images pass to and from PNG through libpng. The
 * scripted calls only queue, so nothing reaches the world before its next Poll or PollText. Finger
 * state lasts from one poll to the next, which gives each finger a Began, then Stationary until it
 * is lifted, then one Ended. Writing a picture encodes it in memory first and touches the disk
 * afterwards.
 */
#include "engine/backends.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "engine/components.h"
#include "engine/world.h"

namespace engine {

// --- sound ---

void HeadlessAudio::Play(const AudioChannel& ch) {
  World* w = World::Current();
  if (record)
    events.push_back({w ? w->frameCount() : 0, ch.id(), ch.clip, AudioEvent::Action::Play, ch.loop, ch.volume});
  // Kept up to date even with recording off, so IsPlaying still answers during long runs.
  playing_.insert(ch.id());
}

void HeadlessAudio::Stop(const AudioChannel& ch) {
  World* w = World::Current();
  if (record)
    events.push_back({w ? w->frameCount() : 0, ch.id(), ch.clip, AudioEvent::Action::Stop, ch.loop, ch.volume});
  playing_.erase(ch.id());
}

// Counts from the log, so plays made while `record` was off are missing, and a looping clip counts
// once per Play call.
int HeadlessAudio::Plays(const std::string& clip) const {
  int n = 0;
  for (auto& e : events)
    if (e.clip == clip && e.action == AudioEvent::Action::Play) ++n;
  return n;
}

// --- touches ---

void ScriptedInput::Tap(Vec2 at) { taps_.push_back(at); }

void ScriptedInput::Down(int finger, Vec2 at) { fingers_.push_back({finger, at, TouchPhase::Began, true}); }

// Only a request, which waits until a poll finds a finger with this id whose Began has already
// been reported.
void ScriptedInput::Up(int finger) { lifting_.insert(finger); }

void ScriptedInput::Type(const std::string& utf8) { text_.push_back({TextEvent::Kind::Text, utf8, EditKey::Enter}); }
void ScriptedInput::Paste(const std::string& utf8) { text_.push_back({TextEvent::Kind::Paste, utf8, EditKey::Enter}); }
void ScriptedInput::Key(EditKey key) { text_.push_back({TextEvent::Kind::Key, "", key}); }

void ScriptedInput::PollText(World&, std::vector<TextEvent>& events) {
  events = std::move(text_);
  // A moved-from vector has no guaranteed content; clearing it ensures each event is delivered
  // once.
  text_.clear();
}

void ScriptedInput::Poll(World&, std::vector<Touch>& touches) {
  // Fingers reported as ended last frame are gone; new ones report Began once, lifted ones
  // Ended once, and the rest stay Stationary.
  std::erase_if(fingers_, [](const Finger& f) { return f.phase == TouchPhase::Ended; });
  for (auto& f : fingers_) {
    // Tested before the lift, so Down and Up made between two polls still give Began in the first
    // and Ended in the next.
    if (f.fresh) {
      f.phase = TouchPhase::Began;
      f.fresh = false;
    } else if (lifting_.erase(f.id)) {
      f.phase = TouchPhase::Ended;
    } else {
      f.phase = TouchPhase::Stationary;
    }
  }
  // A tap is a finger of its own that goes down now and comes up in the next frame.
  if (!taps_.empty()) {
    Vec2 at = taps_.front();
    taps_.pop_front();
    // One tap starts per poll, with an id above every finger still listed. Two queued taps give
    // 1000 Began, then 1000 Ended beside 1001 Began, then 1001 Ended.
    int id = 1000;
    for (auto& f : fingers_) id = std::max(id, f.id + 1);
    // Not fresh, because this poll already reports its Began; the lift queued below ends it in the
    // next one.
    fingers_.push_back({id, at, TouchPhase::Began, false});
    lifting_.insert(id);
  }
  touches.clear();
  for (auto& f : fingers_) touches.push_back({f.id, f.at, f.phase});
}

// --- pictures ---

namespace {
void PngWrite(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}
void PngFlush(png_structp) {}
// libpng does not let an error handler return, so this throws, and EncodePng's catch releases the
// structs.
void PngError(png_structp png, png_const_charp msg) { throw std::runtime_error(std::string("PNG: ") + msg); }
void PngWarning(png_structp, png_const_charp) {}
}  // namespace

std::vector<uint8_t> EncodePng(const Image& image) {
  // The row loop trusts this check for its bounds. The product is taken in size_t so that large
  // sizes do not overflow int; 1280 x 720 needs 2,764,800 bytes.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3)
    throw std::invalid_argument("EncodePng: the image's size does not match its pixels");
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) throw std::runtime_error("PNG: out of memory");
  png_infop info = png_create_info_struct(png);
  try {
    // Thrown inside the try, so the write struct is released here too.
    if (!info) throw std::runtime_error("PNG: out of memory");
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
      png_write_row(png, const_cast<png_bytep>(image.rgb.data() + static_cast<size_t>(y) * image.width * 3));
    png_write_end(png, nullptr);
  } catch (...) {
    png_destroy_write_struct(&png, &info);
    throw;
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

void WritePng(const Image& image, const std::filesystem::path& file) {
  auto bytes = EncodePng(image);
  auto tmp = file;
  // The temporary file sits beside the target, so the rename stays within one directory and a
  // failed write leaves the old picture intact.
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test because buffered bytes may fail only when flushed.
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(tmp, ignored);
      throw std::runtime_error(file.string() + ": could not write the picture");
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) {
    // Nothing half-done is left beside the target.
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    throw std::runtime_error(file.string() + ": could not write the picture: " + ec.message());
  }
}

Image ReadPng(const std::filesystem::path& file) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, file.c_str()))
    throw std::runtime_error(file.string() + ": not a readable PNG file");
  // Set before the size is computed, as PNG_IMAGE_SIZE depends on it; libpng converts other pixel
  // formats to 8-bit RGB.
  img.format = PNG_FORMAT_RGB;
  Image out;
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.rgb.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr)) {
    png_image_free(&img);
    throw std::runtime_error(file.string() + ": not a readable PNG file");
  }
  return out;
}

Image NullRenderer::Capture() const {
  Image img;
  img.width = 1280;
  img.height = 720;
  // All zeros is black, and the size matches what EncodePng demands.
  img.rgb.assign(static_cast<size_t>(img.width) * img.height * 3, 0);
  return img;
}

}  // namespace engine
