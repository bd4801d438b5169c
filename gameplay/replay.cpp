/*
 * Records a run as its seed, frame lengths, touches and button presses, and plays it back by
 * feeding the same values to a fresh world. Between RunStarts and RunEnded the callbacks set by
 * RunRecorder::Attach fill one process-wide recorder; RunEnded closes the recording, keeps it if
 * it is the best and hands it on. While a Playback exists, g_playback turns those same run calls
 * towards the playback's result instead. Hashes of the run's state, taken once per second of frame
 * time, show where a playback departs from its recording. EncodeRecording and DecodeRecording
 * define the file form and must change together.
 */
#include "gameplay/replay.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "core/calendar.h"
#include "core/coordinator.h"
#include "engine/device.h"
#include "engine/engine.h"
#include "gameplay/character.h"
#include "gameplay/run_controller.h"

namespace gameplay {

namespace {

constexpr char kMagic[4] = {'T', 'F', 'R', 'P'};
// Version 1 had no content identity and no state hashes.
constexpr uint8_t kVersion = 2;
constexpr const char* kBestRunName = "BestRun.replay";
// A recording longer than this (about 4.6 hours at 60 frames a second) is not one of ours.
constexpr uint64_t kMaxFrames = 1u << 20;
// These limits are checked as soon as a count is read, so a damaged number cannot make the decoder
// build a huge list.
constexpr uint64_t kMaxTouches = 16;
constexpr uint64_t kMaxPath = 256;

// --- bytes ------------------------------------------------------------------------------

void PutVarint(std::string& out, uint64_t v) {
  // Seven bits go into each byte, lowest first, and the top bit says that another byte follows.
  // 300 becomes 0xAC 0x02: its low seven bits are 0x2C, marked with 0x80, and the remaining 2 ends
  // the number.
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
void PutSigned(std::string& out, int64_t v) {
  // Folds the sign into the lowest bit, so small numbers of either sign stay short: 0, -1, 1, -2
  // become 0, 1, 2, 3. Without this a -1 would take the full ten bytes.
  PutVarint(out, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}
template <class T>
void PutRaw(std::string& out, T v) {
  // Copies the value's bytes in the machine's own order, which keeps floating-point numbers exact
  // to the bit. Reader::Raw copies them back the same way, so writer and reader must share a byte
  // order.
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.append(b, sizeof v);
}

// A cursor over the recording's bytes. Each read either moves at_ past what it took or throws
// std::invalid_argument, and at_ stays at or below the size, which the subtractions in Raw and
// Text rely on. It refers to the string without copying it, so the string must outlive the reader.
class Reader {
 public:
  explicit Reader(const std::string& b) : b_(b) {}
  uint64_t Varint() {
    uint64_t v = 0;
    // Ten bytes at most, for shifts 0 to 63; if the tenth still announces another, the number is
    // refused. Of that tenth byte just the lowest bit fits into the result.
    for (int shift = 0; shift < 64; shift += 7) {
      uint8_t c = Byte();
      v |= static_cast<uint64_t>(c & 0x7f) << shift;
      if (!(c & 0x80)) return v;
    }
    Fail("a number runs on");
  }
  int64_t Signed() {
    uint64_t u = Varint();
    // Undoes PutSigned: 5 has its lowest bit set, so 5 >> 1 = 2 is combined with -1 and gives -3.
    return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
  }
  int32_t Int() {
    int64_t v = Signed();
    if (v < INT32_MIN || v > INT32_MAX) Fail("a number is out of range");
    return static_cast<int32_t>(v);
  }
  uint64_t Count(uint64_t max, const char* what) {
    uint64_t n = Varint();
    if (n > max) Fail(std::string("too many ") + what);
    return n;
  }
  uint8_t Byte() {
    if (at_ >= b_.size()) Fail("it ends too soon");
    return static_cast<uint8_t>(b_[at_++]);
  }
  template <class T>
  T Raw() {
    if (b_.size() - at_ < sizeof(T)) Fail("it ends too soon");
    T v;
    std::memcpy(&v, b_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  std::string Text(uint64_t max) {
    uint64_t n = Count(max, "characters in a name");
    // Compares with the bytes that remain instead of adding n to at_, so the test cannot overflow.
    if (b_.size() - at_ < n) Fail("it ends too soon");
    std::string s = b_.substr(at_, n);
    at_ += n;
    return s;
  }
  bool Done() const { return at_ == b_.size(); }
  [[noreturn]] static void Fail(const std::string& why) { throw std::invalid_argument("not a run recording: " + why); }

 private:
  const std::string& b_;
  size_t at_ = 0;
};

// A frame length that is a whole number of microseconds (the window's are made so) is kept
// as that number; any other (the headless 1/60 s) as its exact bits.
uint64_t FrameCode(double seconds) {
  // The number is stored one higher, which leaves 0 free to mean that raw bits follow. 0.016667 s
  // gives 16667 and code 16668, and the decoder's (16668 - 1) / 1e6 is the very division tested
  // here, so it returns the same double. 1/60 s also rounds to 16667 but fails the comparison, and
  // so gets 0.
  double micros = std::round(seconds * 1e6);
  if (micros >= 0 && micros < 1e12 && static_cast<double>(static_cast<uint64_t>(micros)) / 1e6 == seconds)
    return static_cast<uint64_t>(micros) + 1;
  return 0;
}

// --- the recorder's state ---------------------------------------------------------------

struct Recorder {
  // Set by Attach and cleared by Detach; the recorder does not own the world.
  engine::World* world = nullptr;
  bool recording = false;
  RunRecording rec;
  double elapsed = 0;  // the lengths of the frames recorded
  std::function<void(const RunRecording&)> onRecorded;
};
Recorder& TheRecorder() {
  static Recorder r;
  return r;
}

}  // namespace

// While a recording is played back: the seed its run takes, and what the run came to.
struct Playback::State {
  // RunStarts takes the seed and empties this, so it serves one run start.
  std::optional<uint64_t> seed;
  PlaybackEnd end;
  bool ended = false;
  // Counts a frame from the moment it begins, as the recorder's list of frame lengths does, so
  // that death and end frames from both can be compared.
  int32_t framesPlayed = 0;
};

namespace {

// Not owned. The Playback constructor sets it and its destructor clears it, and there is room for
// one playback at a time in the process.
Playback::State* g_playback = nullptr;

// A recorded run's id, drawn from the process's random source and the frame the run starts
// on, as a run's seed was drawn before runs were bound to their player: a headless run stays
// the same for the same seed. Later runs of a session draw from the state the run before left;
// the player's count of games played keeps the first runs of two sessions apart.
std::string NewRunId(uint64_t frame, uint64_t gamesPlayed) {
  engine::Random& random = engine::GetRandom();
  auto draw = [&] { return static_cast<uint64_t>(random.Range(0, INT_MAX)); };
  // Shifting the games count by 44 puts it into the id's first group of digits, which prints the
  // bits from 32 up.
  uint64_t a = (draw() << 33 ^ draw() << 2 ^ frame) + (gamesPlayed << 44);
  uint64_t b = draw() << 31 ^ draw() ^ frame << 40;
  char text[40];
  // Prints the usual 8-4-4-4-12 form of a random UUID. The fixed 4 opens the third group, and
  // 0x8000 over 14 bits makes the fourth begin with 8, 9, a or b. That is 36 characters and the
  // terminator, within the 40 of the buffer.
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>(a >> 16 & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | (b >> 48 & 0x3fff)),
                static_cast<unsigned long long>(b & 0xffffffffffffull));
  return text;
}

void KeepIfBest(const RunRecording& rec) {
  if (!rec.Valid) return;
  try {
    // An equal score leaves the earlier recording in place.
    if (std::filesystem::exists(BestRunFile()) && LoadRecording(BestRunFile()).Score >= rec.Score) return;
  } catch (const std::exception&) {
    // A damaged best-run file is replaced.
  }
  // A failure to save is reported and swallowed, so that it does not stop RunEnded from passing
  // the recording on.
  try {
    SaveRecording(rec, BestRunFile());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the best run could not be kept: %s\n", e.what());
  }
}

}  // namespace

// --- file form --------------------------------------------------------------------------

std::string EncodeRecording(const RunRecording& r) {
  // The fields carry no names or lengths of their own: DecodeRecording knows them by their order
  // alone. Adding, moving or retyping one therefore calls for a new kVersion, or older files would
  // be misread.
  std::string out(kMagic, sizeof kMagic);
  out.push_back(static_cast<char>(kVersion));
  out.append(reinterpret_cast<const char*>(r.content.data()), r.content.size());
  PutVarint(out, r.seed);
  PutRaw(out, r.startTime);
  PutVarint(out, r.startFrame);
  for (int v : {r.StarLevel, r.MagnetLevel, r.ShieldLevel, r.MultiplierLevel, r.Leafs}) PutSigned(out, v);
  // One bit per flag: a valid tournament run outside the tutorial is 2 + 4 = 6.
  out.push_back(static_cast<char>((r.IsTutorial ? 1 : 0) | (r.IsTournament ? 2 : 0) | (r.Valid ? 4 : 0)));
  for (int v : {r.Score, r.Hearts, r.Leafes, r.DeathFrame, r.EndFrame}) PutSigned(out, v);

  // Frame lengths as runs of equal ones.
  PutVarint(out, r.frameTimes.size());
  // Each group is a count, a code and, for code 0, the raw length. 600 frames of 0.016667 s take
  // five bytes: two for 600 and three for 16668. The comparison is exact, so lengths that differ
  // in a single bit start a new group.
  for (size_t i = 0; i < r.frameTimes.size();) {
    size_t j = i;
    while (j < r.frameTimes.size() && r.frameTimes[j] == r.frameTimes[i]) ++j;
    PutVarint(out, j - i);
    uint64_t code = FrameCode(r.frameTimes[i]);
    PutVarint(out, code);
    if (code == 0) PutRaw(out, r.frameTimes[i]);
    i = j;
  }
  PutVarint(out, r.touches.size());
  // Frames are stored as steps from the one before: touches in frames 10, 11 and 15 are written as
  // 10, 1 and 4. This needs the entries to come in ascending order, as the subtraction is
  // unsigned.
  uint32_t last = 0;
  for (auto& [frame, list] : r.touches) {
    PutVarint(out, frame - last);
    last = frame;
    PutVarint(out, list.size());
    for (const engine::Touch& t : list) {
      PutSigned(out, t.fingerId);
      out.push_back(static_cast<char>(t.phase));
      PutRaw(out, t.position.x);
      PutRaw(out, t.position.y);
    }
  }
  PutVarint(out, r.presses.size());
  // The steps start again from zero for the presses. Here a step of 0 is normal, since several
  // buttons can be pressed in one frame.
  last = 0;
  for (const RunRecording::Press& p : r.presses) {
    PutVarint(out, p.frame - last);
    last = p.frame;
    out.push_back(static_cast<char>(p.duringInput ? 1 : 0));
    PutVarint(out, p.path.size());
    out += p.path;
  }
  PutVarint(out, r.stateHashes.size());
  for (uint64_t h : r.stateHashes) PutRaw(out, h);
  return out;
}

RunRecording DecodeRecording(const std::string& bytes) {
  Reader in(bytes);
  for (char m : kMagic)
    if (static_cast<char>(in.Byte()) != m) Reader::Fail("wrong kind of file");
  // Checked before any other field is read, because the layout that follows depends on it.
  const uint8_t version = in.Byte();
  if (version == 1)
    Reader::Fail(
        "made by an earlier version of the game (format 1), before recordings carried the content identity of "
        "their assets, so it cannot be checked against these; play the run again to record it anew");
  if (version != kVersion) Reader::Fail("made by another version (format " + std::to_string(version) + ")");
  RunRecording r;
  for (uint8_t& b : r.content) b = in.Byte();
  r.seed = in.Varint();
  r.startTime = in.Raw<double>();
  if (!std::isfinite(r.startTime) || r.startTime < 0) Reader::Fail("a bad start time");
  r.startFrame = in.Varint();
  // The lifetime tables in Helper cover just these levels and throw for others, so a bad level is
  // refused here and not in the middle of a playback.
  for (int* v : {&r.StarLevel, &r.MagnetLevel, &r.ShieldLevel, &r.MultiplierLevel}) {
    *v = in.Int();
    if (*v < 1 || *v > 6) Reader::Fail("an upgrade level outside 1 to 6");
  }
  r.Leafs = in.Int();
  uint8_t flags = in.Byte();
  r.IsTutorial = flags & 1;
  r.IsTournament = flags & 2;
  r.Valid = flags & 4;
  for (int32_t* v : {&r.Score, &r.Hearts, &r.Leafes, &r.DeathFrame, &r.EndFrame}) *v = in.Int();

  uint64_t frames = in.Count(kMaxFrames, "frames");
  r.frameTimes.reserve(frames);
  while (r.frameTimes.size() < frames) {
    uint64_t run = in.Varint();
    // A run of 0 would add nothing and keep this loop going, and one larger than the remainder
    // would exceed the announced number of frames.
    if (run == 0 || run > frames - r.frameTimes.size()) Reader::Fail("frame runs that do not add up");
    uint64_t code = in.Varint();
    double seconds = code == 0 ? in.Raw<double>() : static_cast<double>(code - 1) / 1e6;
    // The finiteness test is needed because raw bits may hold a NaN, which would pass both
    // comparisons.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1) Reader::Fail("a frame length out of range");
    r.frameTimes.insert(r.frameTimes.end(), run, seconds);
  }
  uint64_t touchFrames = in.Count(frames, "frames with touches");
  uint64_t frame = 0;
  for (uint64_t i = 0; i < touchFrames; ++i) {
    // Added only once known to stay below `frames`: a step that wraps the sum around would
    // put the frames out of order.
    uint64_t step = in.Varint();
    // With 100 frames and the last touch in frame 90, a step of 9 reaches frame 99 and is
    // accepted, while 10 is refused. A step of 0 is allowed just for the first entry, which may
    // lie in frame 0; later it would name the same frame twice.
    if (step >= frames - frame || (i > 0 && step == 0)) Reader::Fail("a touch out of order");
    frame += step;
    auto& list = r.touches[static_cast<uint32_t>(frame)];
    uint64_t n = in.Count(kMaxTouches, "touches in a frame");
    for (uint64_t k = 0; k < n; ++k) {
      engine::Touch t;
      t.fingerId = in.Int();
      uint8_t phase = in.Byte();
      if (phase > static_cast<uint8_t>(engine::TouchPhase::Canceled)) Reader::Fail("an unknown touch phase");
      t.phase = static_cast<engine::TouchPhase>(phase);
      t.position.x = in.Raw<float>();
      t.position.y = in.Raw<float>();
      list.push_back(t);
    }
  }
  uint64_t presses = in.Count(frames + 1, "presses");
  frame = 0;
  for (uint64_t i = 0; i < presses; ++i) {
    uint64_t step = in.Varint();
    // Unlike a touch, a press may lie one past the last frame: with 100 frames, index 100 is
    // valid. It stands for a button pressed after the last frame, which Playback::Step gives a
    // turn of its own.
    if (step > frames - frame) Reader::Fail("a press after the last frame");
    frame += step;
    RunRecording::Press p;
    p.frame = static_cast<uint32_t>(frame);
    p.duringInput = in.Byte() != 0;
    p.path = in.Text(kMaxPath);
    r.presses.push_back(std::move(p));
  }
  // At most one hash a frame (a recording's frames are at most 1 s each; how many seconds
  // they really cover is for the playback and the server's frame checks).
  uint64_t hashes = in.Count(frames, "state hashes");
  r.stateHashes.reserve(hashes);
  for (uint64_t i = 0; i < hashes; ++i) r.stateHashes.push_back(in.Raw<uint64_t>());
  // Everything must be used up, so a file with something appended is refused as well.
  if (!in.Done()) Reader::Fail("bytes left over");
  return r;
}

void SaveRecording(const RunRecording& r, const std::filesystem::path& file) {
  // The bytes go to a neighbouring file with ".part" added, which then takes the target's name. An
  // existing recording is thus not touched while the new one is being written. The inner braces
  // close the stream, and so flush it, before the rename.
  std::filesystem::path tmp = file;
  tmp += ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    std::string bytes = EncodeRecording(r);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, file);
}

// Throws std::runtime_error when the file cannot be opened and std::invalid_argument when its
// content is refused; an empty file falls under the second, as the decoder finds no first byte.
// Callers that want both must catch std::exception, as KeepIfBest does.
RunRecording LoadRecording(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return DecodeRecording(s.str());
}

namespace {

uint64_t SeedOf(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr) != 1 || len < 8)
    throw std::runtime_error("SHA-256 failed");
  uint64_t seed = 0;
  // Takes the first eight bytes of the digest with the first as the highest, so a digest starting
  // 01 02 03 04 05 06 07 08 gives 0x0102030405060708 on any machine.
  for (int i = 0; i < 8; ++i) seed = seed << 8 | md[i];
  return seed;
}

}  // namespace

// The same name and game id give the same seed. The line break keeps the parts apart, so "ab" with
// "c" differs from "a" with "bc", and the first line keeps these seeds distinct from those of
// BoardSeed. Any change to this text changes the seeds.
uint64_t TournamentSeed(std::string_view username, std::string_view gameId) {
  std::string text = "tumblefern-tournament\n";
  text.append(username);
  text += '\n';
  text.append(gameId);
  return SeedOf(text);
}

uint64_t BoardSeed(std::string_view playerId, int week, std::string_view runId) {
  std::string text = "tumblefern-run\n";
  text.append(playerId);
  text += '\n';
  text += std::to_string(week);
  text += '\n';
  text.append(runId);
  return SeedOf(text);
}

// --- content identity and state hashes ---------------------------------------------------

namespace {

// The assets that shape a run: the run's scene (a playback loads only it) and the templates
// it builds its stretches from. Pictures, sounds, texts, the other scenes and the settings
// (keys, addresses) do not: changing them leaves recordings playable.
constexpr const char* kShapingScene = "scenes/Game.json";
constexpr const char* kShapingFolder = "templates";

}  // namespace

// Digests the shaping files in a fixed form: a heading, then name, size and bytes of each. Names
// are relative to the assets folder and use forward slashes, so the folder's own location does not
// matter. A missing scene or template folder is left out without an error, which yields a
// different identity.
ContentId ContentIdentity(const std::filesystem::path& assets) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  if (fs::is_regular_file(assets / kShapingScene, ec)) files.emplace_back(kShapingScene, assets / kShapingScene);
  if (fs::is_directory(assets / kShapingFolder, ec))
    for (fs::recursive_directory_iterator it(assets / kShapingFolder), end; it != end; ++it)
      if (it->is_regular_file()) files.emplace_back(fs::relative(it->path(), assets).generic_string(), it->path());
  // The directory iterator promises no order, so without sorting the same assets could give
  // different identities.
  std::sort(files.begin(), files.end());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  auto add = [&](const std::string& bytes) {
    if (EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256 failed");
  };
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 failed");
  add("tumblefern-content\n");
  for (const auto& [name, path] : files) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Tests the input stream and not the string stream: an empty file sets the failure flag on the
    // latter, but is valid and counts with its name and size 0.
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::string content = bytes.str();
    // The size marks where a file's bytes end, so moving content from one file to the next changes
    // the digest even if the joined bytes would be equal.
    add(name + "\n" + std::to_string(content.size()) + "\n");
    add(content);
  }
  ContentId id{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), id.data(), &len) != 1 || len != id.size())
    throw std::runtime_error("SHA-256 failed");
  return id;
}

ContentId ContentIdentity() { return ContentIdentity(engine::Paths::Assets()); }

// Shortens an identity to its first eight bytes, 16 hex digits, for messages. The Playback
// constructor compares the whole identities.
std::string ContentName(const ContentId& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 8; ++i) {
    s += kHex[id[i] >> 4];
    s += kHex[id[i] & 15];
  }
  return s;
}

std::string ContentMismatch(const ContentId& recorded, const ContentId& here) {
  return "the recording was made for other assets (content " + ContentName(recorded) + "), these are content " +
         ContentName(here);
}

namespace {

// Works through the bytes of each value in the order added, so both the order and the type's width
// count. Floating-point values enter by their bits: the smallest difference changes the hash, and
// 0.0 and -0.0 differ too.
class StateHash {
 public:
  template <class T>
  void Add(T v) {
    unsigned char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    for (unsigned char c : b) h_ = (h_ ^ c) * 0x100000001b3ull;  // FNV-1a
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xcbf29ce484222325ull;
};

}  // namespace

// Sums up what the run has come to at one moment. The recorder and Playback::Step both call it
// between frames, before the next one begins, and a different moment would make equal runs look
// different. Adding a field here makes the hashes in existing recordings fail to match.
uint64_t RunStateHash() {
  GameManager* run = GameManager::instance.get();
  if (!run) return 0;
  StateHash h;
  h.Add(static_cast<int32_t>(run->Score.Get()));
  h.Add(static_cast<int32_t>(run->Hearts));
  h.Add(static_cast<int32_t>(run->Leafes));
  h.Add(static_cast<int32_t>(run->PuUsed));
  h.Add(static_cast<uint8_t>((run->GameOver ? 1 : 0) | (run->Revived ? 2 : 0) | (run->RevivalActive ? 4 : 0) |
                             (run->IsPause ? 8 : 0) | (run->InvalidGame ? 16 : 0)));
  // No active power-up counts as -1, to keep it apart from the values of the enumeration.
  h.Add(static_cast<int32_t>(run->CurrentPowerUp ? static_cast<int>(*run->CurrentPowerUp) : -1));
  if (Player* p = Player::instance.get()) {
    engine::Vec2 at = p->object().Position();
    h.Add(at.x);
    h.Add(at.y);
    if (engine::Body* body = p->rb2d.get()) {
      engine::Vec2 v = body->Velocity();
      h.Add(v.x);
      h.Add(v.y);
    }
    h.Add(static_cast<int32_t>(p->CurrentStatus));
  }
  // Peek reads the random source's state where a draw would advance it and so change the run being
  // observed.
  h.Add(engine::GetRandom().Peek());
  return h.value();
}

// Writes the result as one line for ParseEndLine, which expects these eight numbers in this order.
// Eight integers of at most 11 characters with their spaces and the leading word stay below 100
// characters, within the buffer.
std::string EndLine(const PlaybackEnd& end) {
  char line[160];
  std::snprintf(line, sizeof line, "end %d %d %d %d %d %d %d %d", end.Score, end.Hearts, end.Leafes, end.DeathFrame,
                end.EndFrame, end.Valid ? 1 : 0, end.DivergedSecond, end.DivergedFrame);
  return line;
}

bool ParseEndLine(const std::string& text, PlaybackEnd& end) {
  // Searches from the back, so other output may come before the line. All eight numbers must be
  // there; otherwise the caller's `end` is left as it was.
  std::size_t at = text.rfind("end ");
  if (at == std::string::npos) return false;
  PlaybackEnd e;
  int valid = 0;
  if (std::sscanf(text.c_str() + at, "end %d %d %d %d %d %d %d %d", &e.Score, &e.Hearts, &e.Leafes, &e.DeathFrame,
                  &e.EndFrame, &valid, &e.DivergedSecond, &e.DivergedFrame) != 8)
    return false;
  e.Valid = valid != 0;
  end = e;
  return true;
}

std::filesystem::path BestRunFile() { return engine::Paths::PersistentData() / kBestRunName; }

// --- recording --------------------------------------------------------------------------

void RunRecorder::Attach(engine::World& world) {
  Recorder& r = TheRecorder();
  r.world = &world;
  r.recording = false;
  world.onFrameBegin = [](double seconds) {
    Recorder& r = TheRecorder();
    // The hashes come before the new frame is added, so each shows the state after the frame that
    // completed its second. With one hash stored and 2.01 s elapsed, 2.01 >= 2 adds the second
    // one.
    if (!r.recording) return;
    while (r.elapsed >= static_cast<double>(r.rec.stateHashes.size() + 1)) r.rec.stateHashes.push_back(RunStateHash());
    // Added before the frame's input is read, so the current frame's index is the list's size less
    // one in the hooks below.
    r.rec.frameTimes.push_back(seconds);
    r.elapsed += seconds;
  };
  world.onInputRead = [](const std::vector<engine::Touch>& touches) {
    Recorder& r = TheRecorder();
    // Frames without touches are left out; Playback::Input hands over an empty list for them.
    if (r.recording && !touches.empty() && !r.rec.frameTimes.empty())
      r.rec.touches[static_cast<uint32_t>(r.rec.frameTimes.size() - 1)] = touches;
  };
  world.onPress = [](const std::string& path, bool duringInput) {
    Recorder& r = TheRecorder();
    if (!r.recording) return;
    size_t n = r.rec.frameTimes.size();
    // A press during the input of frame 7, when eight lengths are listed, gets index 7. One made
    // later, outside the input, gets 8 and is played back before frame 8. The indices therefore
    // never step backwards, as the encoder needs.
    r.rec.presses.push_back({static_cast<uint32_t>(duringInput && n > 0 ? n - 1 : n), duringInput, path});
  };
}

// The world must still exist here, as its hooks are cleared through the pointer. A recording in
// progress is dropped, while the function given to OnRecorded stays.
void RunRecorder::Detach() {
  Recorder& r = TheRecorder();
  if (r.world) {
    r.world->onFrameBegin = nullptr;
    r.world->onInputRead = nullptr;
    r.world->onPress = nullptr;
  }
  r.world = nullptr;
  r.recording = false;
}

void RunRecorder::OnRecorded(std::function<void(const RunRecording&)> f) { TheRecorder().onRecorded = std::move(f); }

// Settles the run's random seed and, if the current world is the attached one, begins its
// recording. A playback's seed goes first, then a tournament's, then one bound to the player's
// board, and last a drawn one. It has to run before the run draws its first random number, or the
// playback would not repeat that draw.
void RunRecorder::RunStarts(GameManager& run) {
  if (g_playback && g_playback->seed) {
    engine::SetRandomSeed(*g_playback->seed);
    g_playback->seed.reset();
    return;
  }
  std::optional<uint64_t> bound;
  // A tournament without a game id stays unbound; it is also kept out of the board branch below
  // and so gets a drawn seed.
  if (auto* c = core::GeneralManager::instance.get(); c && c->IsTournament && !run.TournamentGameId.empty())
    bound = TournamentSeed(c->data.Username, run.TournamentGameId);
  Recorder& r = TheRecorder();
  if (!r.world || engine::World::Current() != r.world) {
    // A tournament's seed applies even when nothing is recorded, so the course does not depend on
    // the recorder.
    if (bound) engine::SetRandomSeed(*bound);
    return;
  }
  r.rec = RunRecording{};
  r.elapsed = 0;
  r.rec.content = ContentIdentity();
  // Any other recorded run of a player is bound to the player, the week and the run, so its
  // recording can prove a best on the boards.
  if (auto* c = core::GeneralManager::instance.get(); !bound && c && !c->IsTournament) {
    // The id and week are also stored in the run, since the seed cannot be derived again without
    // them.
    run.BoardRunId = NewRunId(r.world->frameCount(), static_cast<uint64_t>(c->data.GamesPlayed));
    run.BoardWeek = core::GetCurrentWeek();
    bound = BoardSeed(c->data.PlayerId, run.BoardWeek, run.BoardRunId);
  }
  // A seed of the run's own, so that the run does not depend on what drew numbers before.
  r.rec.seed =
      bound ? *bound : static_cast<uint64_t>(engine::GetRandom().Range(0, INT_MAX)) << 20 ^ r.world->frameCount();
  engine::SetRandomSeed(r.rec.seed);
  // Time and frame number are kept because the playback sets its world's clock to them before
  // loading the scene.
  r.rec.startTime = r.world->time();
  r.rec.startFrame = r.world->frameCount();
  if (auto* c = core::GeneralManager::instance.get()) {
    r.rec.StarLevel = c->data.StarLevel;
    r.rec.MagnetLevel = c->data.MagnetLevel;
    r.rec.ShieldLevel = c->data.ShieldLevel;
    r.rec.MultiplierLevel = c->data.MultiplierLevel;
    r.rec.Leafs = c->data.Leafs;
    r.rec.IsTutorial = c->cache.IsTutorial;
    r.rec.IsTournament = c->IsTournament;
  }
  r.recording = true;
}

void RunRecorder::RunDied() {
  if (g_playback) {
    // The first death counts; one after a revival leaves the frame as it is.
    if (g_playback->end.DeathFrame < 0) g_playback->end.DeathFrame = g_playback->framesPlayed;
    return;
  }
  Recorder& r = TheRecorder();
  if (r.recording && r.rec.DeathFrame < 0) r.rec.DeathFrame = static_cast<int32_t>(r.rec.frameTimes.size());
}

std::optional<RunRecording> RunRecorder::RunEnded(GameManager& run) {
  // A played-back run reports its result and returns nothing, so it is neither stored as a best
  // run nor passed to onRecorded.
  if (g_playback) {
    g_playback->end.Score = run.Score.Get();
    g_playback->end.Hearts = run.Hearts;
    g_playback->end.Leafes = run.Leafes;
    g_playback->end.Valid = !run.InvalidGame;
    g_playback->end.EndFrame = g_playback->framesPlayed;
    g_playback->ended = true;
    return std::nullopt;
  }
  Recorder& r = TheRecorder();
  if (!r.recording) return std::nullopt;
  // Cleared at once, so a second call for the same run returns nothing and later frames are not
  // added.
  r.recording = false;
  r.rec.Score = run.Score.Get();
  r.rec.Hearts = run.Hearts;
  r.rec.Leafes = run.Leafes;
  r.rec.Valid = !run.InvalidGame;
  r.rec.EndFrame = static_cast<int32_t>(r.rec.frameTimes.size());
  KeepIfBest(r.rec);
  if (r.onRecorded) r.onRecorded(r.rec);
  return r.rec;
}

// --- playback ---------------------------------------------------------------------------

// Hands the run the recorded touches of each frame, and presses the buttons pressed while
// that frame read its input.
class Playback::Input : public engine::InputBackend {
 public:
  explicit Input(Playback& p) : p_(p) {}
  void Poll(engine::World& world, std::vector<engine::Touch>& touches) override {
    touches.clear();
    // next_ still names the current frame here, because Step raises it after World::Frame has
    // returned.
    if (auto it = p_.rec_.touches.find(p_.next_); it != p_.rec_.touches.end()) touches = it->second;
    for (const RunRecording::Press& press : p_.rec_.presses)
      if (press.frame == p_.next_ && press.duringInput) world.Press(press.path);
  }

 private:
  Playback& p_;
};

Playback::Playback(engine::World& world, RunRecording recording) : world_(world), rec_(std::move(recording)) {
  // Checked before anything is changed, so a refused recording leaves the world and the current
  // GeneralManager untouched.
  if (ContentId here = ContentIdentity(); here != rec_.content)
    throw std::invalid_argument(ContentMismatch(rec_.content, here));
  state_ = std::make_unique<State>();
  state_->seed = rec_.seed;
  // Set before the scene is loaded, so that a run starting during the load already finds its seed.
  g_playback = state_.get();
  // The playback brings its own GeneralManager with the recorded levels and flags, so the run does
  // not depend on the local player's progress. It takes the place of the registered instance, and
  // the destructor clears that place without putting an earlier one back.
  records_ = std::make_unique<engine::Object>("GeneralManager");
  auto& gm = records_->AddBehaviour(std::make_unique<core::GeneralManager>(), "GeneralManager");
  gm.data.StarLevel = rec_.StarLevel;
  gm.data.MagnetLevel = rec_.MagnetLevel;
  gm.data.ShieldLevel = rec_.ShieldLevel;
  gm.data.MultiplierLevel = rec_.MultiplierLevel;
  gm.data.Leafs = rec_.Leafs;
  gm.cache.IsTutorial = rec_.IsTutorial;
  gm.IsTournament = rec_.IsTournament;
  core::GeneralManager::instance = gm.RefTo(&gm);
  // The input refers back to this playback, so the world must not read input after the playback is
  // destroyed.
  auto input = std::make_unique<Input>(*this);
  world_.SetInput(std::move(input));
  world_.SetClock(rec_.startTime, rec_.startFrame);
  world_.LoadSceneNow("Game");
}

Playback::~Playback() {
  // Both globals are cleared just if they still belong to this playback, so that a later owner is
  // left alone.
  if (g_playback == state_.get()) g_playback = nullptr;
  if (core::GeneralManager::instance.get() == records_->GetBehaviour<core::GeneralManager>())
    core::GeneralManager::instance.reset();
}

// Plays one frame per call and returns false once the run has ended or the recording is used up.
// With two frames, calls with next_ at 0 and 1 play them, the call at 2 delivers the late presses,
// and next_ = 3 stops any further call.
bool Playback::Step() {
  if (state_->ended || next_ > rec_.frameTimes.size()) return false;
  // For presses between frames the count is next_, the number of frames completed, as it was in
  // the recorder. It rises by one just before the frame itself, where the recorder has already
  // listed that frame's length.
  state_->framesPlayed = static_cast<int32_t>(next_);
  for (const RunRecording::Press& press : rec_.presses)
    if (press.frame == next_ && !press.duringInput) world_.Press(press.path);
  // One of the presses may have ended the run, and then no further frame is played.
  if (state_->ended) return false;
  // A press after the last frame (the control that ends the run) has had its turn.
  if (next_ == rec_.frameTimes.size()) {
    ++next_;
    return false;
  }
  // This second's state against the recording's.
  while (hashesChecked_ < rec_.stateHashes.size() && elapsed_ >= static_cast<double>(hashesChecked_ + 1)) {
    // Just the first difference is noted, as later seconds usually differ because of it. elapsed_
    // adds the same lengths in the same order as the recorder did, so each check falls on the same
    // frame as the recorded hash.
    if (state_->end.DivergedSecond < 0 && RunStateHash() != rec_.stateHashes[hashesChecked_]) {
      state_->end.DivergedSecond = static_cast<int32_t>(hashesChecked_ + 1);
      state_->end.DivergedFrame = static_cast<int32_t>(next_);
    }
    ++hashesChecked_;
  }
  state_->framesPlayed = static_cast<int32_t>(next_ + 1);
  world_.Frame(rec_.frameTimes[next_]);
  elapsed_ += rec_.frameTimes[next_];
  ++next_;
  return !state_->ended;
}

PlaybackEnd Playback::End() const { return state_->end; }

PlaybackEnd PlayHeadless(const RunRecording& recording) {
  // The data path override, g_playback and the GeneralManager instance belong to the whole
  // process, so calls from several threads take turns.
  static std::mutex oneAtATime;
  std::lock_guard turn(oneAtATime);
  std::filesystem::path before = engine::Paths::OverriddenData();
  std::string pattern = (std::filesystem::temp_directory_path() / "tumblefern-replay-XXXXXX").string();
  // mkdtemp replaces the six X in the string itself, so afterwards `pattern` holds the real folder
  // name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the playback in " + pattern);
  std::filesystem::path dir = pattern;
  engine::Paths::Override(dir);
  PlaybackEnd end;
  try {
    // The playback is declared after the world and so is destroyed before it. Both are gone at the
    // end of this block, or before the handler runs, and thus before the path is restored and the
    // folder removed.
    engine::World world;
    Playback playback(world, recording);
    while (playback.Step()) {
    }
    end = playback.End();
  } catch (...) {
    // Cleans up as on the normal way out, then passes the error on; otherwise later code would
    // keep using a data folder that was meant for this playback.
    engine::Paths::Override(before);
    std::filesystem::remove_all(dir);
    throw;
  }
  engine::Paths::Override(before);
  std::filesystem::remove_all(dir);
  return end;
}

}  // namespace gameplay
