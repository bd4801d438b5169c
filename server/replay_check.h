// Tournament games verified by replay: a stored game counts only once its recording, played
// back headless with the game's own code, reaches the score, hearts and leaves the game
// reported.
//
// The checks, in order (the first that fails is the refusal kept with the game):
//   - the recording decodes, is a tournament run, valid and ended, and was seeded with the
//     seed of this user name and game id (gameplay::TournamentSeed): a recording of another
//     game or of another player's run cannot stand for this one;
//   - every frame is a length the window's loop can produce (kMinFrameSeconds to
//     kMaxFrameSeconds), the frames cover at most RecordingLimits::MaxGameSeconds, and they
//     add up to the game's EndTime - StartTime (see FrameTimeTolerance), so a run played in
//     slow motion does not pass;
//   - the recording was made for assets of the content identity the child plays on
//     (gameplay::ContentIdentity);
//   - the end the recording states is the end the game reported;
//   - the playback's state hash matches the recording's at every second of game time (the
//     refusal names the first second and frame that differ), and it reaches that same end,
//     death frame and end frame included.
//
// The playback runs in a child process (this program, "replay-check FILE"): the game's state
// is process-wide (current world, coordinator, random source), a crash or a runaway replay of
// a crafted recording then costs the child only, and several replays can run at once. The
// child has a CPU-time limit and is killed by its PID past a wall-clock limit.
//
// ReplayVerifier is the server's GameVerifier: a bounded queue of recordings to replay (the
// tournament's games and the boards' best runs, oldest first) and a few worker threads. When the queue is full the game
// stays pending in the store, which the workers read again once their queue runs dry; so at a start the pending games
// of the last run are picked up too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gameplay/replay.h"
#include "server/app.h"
#include "server/tournament_rules.h"

namespace server {

inline constexpr double kMinFrameSeconds = 0.001;
inline constexpr double kMaxFrameSeconds = 0.1;

// How far the sum of the frames may fall short of the game's length (seconds), and exceed it.
struct FrameTimeTolerance {
  double shortBy = 0;
  double overBy = 0;
};
FrameTimeTolerance ToleranceFor(double lengthSeconds);

// The refusal of a recording for `game` before it is played, or "" when it may be played.
std::string CheckRecording(const TournamentGame& game, const gameplay::RunRecording& rec,
                           const RecordingLimits& limits);
// The refusal of a best-run recording (server/api_boards.cpp) before it is played, or "":
// not a tournament run, seeded with gameplay::BoardSeed of its player, week and run id,
// valid and ended, frames as for a tournament game against the run's reported length, and a
// score that a run of its game time can reach (`scores`).
std::string CheckBoardRecording(const BoardRun& run, const gameplay::RunRecording& rec, const RecordingLimits& limits,
                                const ScoreLimit& scores);

// The refusal after playback, or "" when the playback reached the recorded end.
std::string CompareEnd(const gameplay::RunRecording& rec, const gameplay::PlaybackEnd& end);

// Plays `bytes` in a child process of `executable` and gives its end. A child that fails
// (crash, time limit, a damaged recording) gives a ReplayFailed; a failure to run the child at
// all a std::runtime_error.
class ReplayFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
struct ChildOptions {
  std::string executable;  // a program that understands "replay-check"
  std::string assets;      // the game's assets folder, given to the child
  std::chrono::seconds wallLimit{120};
  int cpuSeconds = 100;
  // Called about once a second while the child runs (to keep a claim on the replay alive).
  std::function<void()> stillRunning;
};
gameplay::PlaybackEnd ReplayInChild(const std::string& bytes, const ChildOptions& options);

// The child's side: `args` are what follows "replay-check" (--assets DIR FILE [--cpu N]).
// Prints its end (gameplay::EndLine) and returns 0, or returns 1
// with the reason on standard error.
int ReplayCheckMain(const std::vector<std::string>& args);

// The whole check of one stored game's recording: the refusal, or "" when it passes. Throws
// std::runtime_error when the replay could not be run (the game then stays pending).
std::string VerifyRecording(const TournamentGame& game, const std::string& bytes, const RecordingLimits& limits,
                            const ChildOptions& child);

// The whole check of a stored best run, as VerifyRecording for a tournament game.
std::string VerifyBoardRecording(const BoardRun& run, const std::string& bytes, const RecordingLimits& limits,
                                 const ScoreLimit& scores, const ChildOptions& child);

class ReplayVerifier final : public GameVerifier {
 public:
  struct Options {
    ChildOptions child;
    std::size_t queueLength = 64;
    int workers = 1;
    // How often the workers look for pending games in the store when they have nothing.
    std::chrono::milliseconds idleScan{30000};
    // Several servers on one store share the replays: each takes a recording up with a claim
    // (Store's ReplayClaim) under its name, kept alive while the replay runs; a claim not kept
    // alive for this long (its server died) lets another server take the recording up.
    std::string owner;  // default: host name and process id
    std::chrono::milliseconds lease{30000};
  };
  // Starts the workers; they begin with the pending games already in the store.
  ReplayVerifier(ServerContext& ctx, Options options);
  // Stops the workers after the replays under way.
  ~ReplayVerifier() override;

  void RecordingStored(ServerContext& ctx, const std::string& gameId) override;
  void BoardRunStored(ServerContext& ctx, const std::string& playerId, const std::string& runId) override;

  // Replays finished since the start, and replays that could not be run.
  int Verified() const;

 private:
  // Queue entries: "t" + GameId for a tournament game, "b" + PlayerId + "/" + RunId for a
  // best run.
  void Enqueue(std::string key);
  void Work();
  void Verify(const std::string& key);
  void VerifyGame(const std::string& gameId);
  void VerifyBoardRun(const std::string& playerId, const std::string& runId);
  // A claim from now on, and a child whose replay keeps it alive through `renew`.
  ReplayClaim NewClaim() const;
  ChildOptions KeepingClaim(const std::function<bool(const ReplayClaim&)>& renew) const;

  ServerContext& ctx_;
  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  std::set<std::string> known_;  // queued or being replayed
  bool rescan_ = true;           // the store may hold pending games the queue does not
  bool stopping_ = false;
  int verified_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace server
