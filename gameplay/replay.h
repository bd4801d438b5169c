// Replays: every run of the Game scene is recorded (its seed, the length of each frame, the
// touches and the buttons pressed, and what it read from the records at its start) and can
// be played back, headless or in the window, to the same score, hearts, leaves and death
// frame. A run is a function of those alone; the rules that keep it so are in
// docs/determinism.md.
//
// The best valid run is kept as BestRun.replay in the data folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backends.h"
#include "engine/world.h"

namespace gameplay {

class GameManager;

// The content identity of an assets folder: SHA-256 over the files that shape a run
// (scenes/Game.json and every file under templates/, by path; not the other scenes, the
// settings, pictures, sounds or texts). A recording carries the identity of the assets it was played on, and is only
// played back on assets of the same identity. docs/formats.md has the exact byte form.
using ContentId = std::array<uint8_t, 32>;
ContentId ContentIdentity(const std::filesystem::path& assets);
ContentId ContentIdentity();  // of engine::Paths::Assets()
// The first 8 bytes in hex: the identity's name in messages.
std::string ContentName(const ContentId& id);
// The message for a recording of `recorded` played on assets of identity `here`.
std::string ContentMismatch(const ContentId& recorded, const ContentId& here);

struct RunRecording {
  // The content identity of the assets the run was played on.
  ContentId content{};
  uint64_t seed = 0;
  // The world's clock when the run's scene came to life (waits are sums on it).
  double startTime = 0;
  uint64_t startFrame = 0;
  // What the run read from the records.
  int StarLevel = 1, MagnetLevel = 1, ShieldLevel = 1, MultiplierLevel = 1;
  int Leafs = 0;
  bool IsTutorial = false, IsTournament = false;

  struct Press {
    uint32_t frame = 0;        // pressed before this frame (index in frameTimes) ...
    bool duringInput = false;  // ... or while that frame read its input
    std::string path;
  };
  std::vector<double> frameTimes;                          // seconds, one per frame
  std::map<uint32_t, std::vector<engine::Touch>> touches;  // frames with a finger on the screen
  std::vector<Press> presses;
  // The run's state hash (RunStateHash) at each whole second of game time: [k] is taken
  // before the first frame that starts k + 1 seconds or more after the run's first frame (the
  // sum of the frame lengths before it), after the presses before that frame.
  std::vector<uint64_t> stateHashes;

  // The end the run reached.
  int Score = 0, Hearts = 0, Leafes = 0;
  int32_t DeathFrame = -1;  // frame of the first death, -1: none
  int32_t EndFrame = -1;    // frames played when the run ended, -1: not ended
  bool Valid = false;
};

// The compact file form, and back; Decode throws std::invalid_argument on a damaged file.
std::string EncodeRecording(const RunRecording& r);
RunRecording DecodeRecording(const std::string& bytes);
void SaveRecording(const RunRecording& r, const std::filesystem::path& file);
RunRecording LoadRecording(const std::filesystem::path& file);

// The seed of a tournament run: the first 8 bytes of SHA-256 of
// "tumblefern-tournament\n" + user name + "\n" + game id, read big-endian. A recording of
// another game or of another player's run carries another seed, and one re-seeded to pass
// plays another level.
uint64_t TournamentSeed(std::string_view username, std::string_view gameId);

// The seed of any other run, made the same way from "tumblefern-run\n" + PlayerId + "\n" +
// week number + "\n" + run id. A recording sent to prove a best on the all-time or weekly
// board is bound by it to its player, to the week it was played in and to its run id.
uint64_t BoardSeed(std::string_view playerId, int week, std::string_view runId);

// The file the best run is kept in, in the data folder.
std::filesystem::path BestRunFile();

// Records the runs played in one world. While attached, every run reseeds the random
// source with a seed of its own when its scene comes to life.
class RunRecorder {
 public:
  static void Attach(engine::World& world);
  static void Detach();
  // Called with every run that ended (tests, the best-run file).
  static void OnRecorded(std::function<void(const RunRecording&)> f);

  // From the run controller. A tournament run is seeded with its TournamentSeed whether a
  // recorder is attached or not. RunEnded gives the run's recording when one was made.
  static void RunStarts(GameManager& run);
  static void RunDied();
  static std::optional<RunRecording> RunEnded(GameManager& run);
};

// A hash of the state of the run being played (its counters, the character's position,
// velocity and status, the random source), 0 when no run is under way.
uint64_t RunStateHash();

// What a played-back run came to.
struct PlaybackEnd {
  int Score = 0, Hearts = 0, Leafes = 0;
  int32_t DeathFrame = -1, EndFrame = -1;
  bool Valid = false;
  // The first second of game time whose state hash differs from the recording's, and the
  // frame it was taken before; -1: none differs.
  int32_t DivergedSecond = -1, DivergedFrame = -1;
  bool SameAs(const RunRecording& r) const {
    return DivergedSecond < 0 && Score == r.Score && Hearts == r.Hearts && Leafes == r.Leafes &&
           DeathFrame == r.DeathFrame && EndFrame == r.EndFrame;
  }
};

// The one-line form the replay checks print ("end SCORE HEARTS LEAVES DEATH_FRAME END_FRAME
// VALID DIVERGED_SECOND DIVERGED_FRAME"), and back (false when `text` holds no such line; the
// last one counts).
std::string EndLine(const PlaybackEnd& end);
bool ParseEndLine(const std::string& text, PlaybackEnd& end);

// Plays a recording back in `world` (which must be empty): the records it read, its seed,
// its frames, touches and presses. Throws std::invalid_argument (ContentMismatch) when the
// recording was made for assets of another content identity. Each second's state hash is
// compared with the recording's; the first that differs is kept in the end. A revival saves the records: point the data
// folder elsewhere first (PlayHeadless and the app do). The window and the headless player both drive it a frame at a
// time.
class Playback {
 public:
  Playback(engine::World& world, RunRecording recording);
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;
  // Plays the next recorded frame with the presses before it (and at the end the presses after
  // the last frame); false once the run has ended or the recording is spent.
  bool Step();
  PlaybackEnd End() const;
  const RunRecording& recording() const { return rec_; }

  struct State;

 private:
  class Input;
  std::unique_ptr<State> state_;
  engine::World& world_;
  RunRecording rec_;
  std::unique_ptr<engine::Object> records_;
  Input* input_ = nullptr;
  uint32_t next_ = 0;
  double elapsed_ = 0;  // the lengths of the frames played
  size_t hashesChecked_ = 0;
};

// Plays a recording back headless, in a world and a fresh temporary data folder of its own.
// Playbacks share the process's game state (the current world, the coordinator, the random
// source), so calls from several threads take turns.
PlaybackEnd PlayHeadless(const RunRecording& recording);

}  // namespace gameplay
