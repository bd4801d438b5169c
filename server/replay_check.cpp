/*
 * Decides whether a stored recording proves the result reported with it, and settles the game or
 * best run accordingly. Worker threads take keys from a queue shared under one mutex, claim the
 * entry in the store, run the cheap checks on the decoded recording and only then replay it in a
 * child process, whose printed end is compared with the recorded one. An empty string means passed
 * and other text is the refusal. An exception means no verdict was reached: nothing is settled,
 * and the entry can be taken up again by a later scan of the store.
 */
#include "server/replay_check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/device.h"
#include "server/log.h"

extern char** environ;

namespace server {

namespace {

namespace fs = std::filesystem;

// Leaves out Valid, because CompareEnd has already returned for an end that is not valid before it
// calls this.
std::string Describe(const gameplay::PlaybackEnd& e) {
  std::ostringstream s;
  s << "score " << e.Score << ", hearts " << e.Hearts << ", leaves " << e.Leafes << ", death frame " << e.DeathFrame
    << ", end frame " << e.EndFrame;
  return s.str();
}

// A recording made for other assets than those the child plays on.
std::string CheckContent(const gameplay::RunRecording& rec, const ChildOptions& child) {
  // An empty assets folder means the default one here as in the child, where ReplayCheckMain
  // overrides the folder only when it is given one. The two must agree, or the identity checked
  // would not be that of the assets played on.
  gameplay::ContentId here =
      child.assets.empty() ? gameplay::ContentIdentity() : gameplay::ContentIdentity(child.assets);
  return here == rec.content ? "" : gameplay::ContentMismatch(rec.content, here);
}

// Closes a descriptor when it goes.
struct Fd {
  // The destructor skips -1. A copy of this struct would close the same descriptor twice, so keep
  // it as a local and do not pass it by value.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// For a game of 600 s this gives 32 s short and 2 s over, so CheckFrames accepts frame sums from
// 568 s to 602 s.
FrameTimeTolerance ToleranceFor(double lengthSeconds) {
  // Each of the two reported times is cut to the second (up to 1 s each way), and the frames
  // begin a frame or two before the start is read. Short of it: a stall longer than the
  // longest frame the window loop passes on (a window dragged, a machine that hangs), a few
  // in a run; 5% more covers those. A run played slower than that is refused.
  return {2.0 + 0.05 * lengthSeconds, 2.0};
}

namespace {

// The frame checks of both kinds of recording, against the run's length by the wall clock.
std::string CheckFrames(const gameplay::RunRecording& rec, const RecordingLimits& limits, double length,
                        double* gameSeconds) {
  if (!rec.Valid) return "the recording is of a run that was not valid";
  // EndFrame must equal the number of frame times. The test for a negative value comes first,
  // since the cast would turn it into a huge unsigned number.
  if (rec.EndFrame < 0 || static_cast<std::size_t>(rec.EndFrame) != rec.frameTimes.size())
    return "the recording does not end where its run ended";
  double sum = 0;
  for (double t : rec.frameTimes) {
    // Written as a negated range so that a NaN is refused too: both comparisons are false for it,
    // and it would otherwise poison the sum, after which neither limit below could refuse
    // anything.
    if (!(t >= kMinFrameSeconds && t <= kMaxFrameSeconds)) {
      std::ostringstream s;
      s << "a frame of " << t << " s is outside what the game's loop makes (" << kMinFrameSeconds << " to "
        << kMaxFrameSeconds << " s)";
      return s.str();
    }
    sum += t;
  }
  if (sum > limits.MaxGameSeconds)
    return "the recording covers " + std::to_string(static_cast<long long>(sum)) + " s of play, more than the " +
           std::to_string(static_cast<long long>(limits.MaxGameSeconds)) + " s the server replays";
  FrameTimeTolerance tol = ToleranceFor(length);
  // A negative length needs no case of its own when it is well below zero: -10 s puts the upper
  // bound at -8 s, which no sum of positive frames meets.
  if (sum < length - tol.shortBy || sum > length + tol.overBy) {
    std::ostringstream s;
    s.precision(1);
    s << std::fixed << "the frames add up to " << sum << " s, the game lasted " << length << " s";
    return s.str();
  }
  // Written only when all checks pass. The tournament check passes null because it has no use for
  // the sum.
  if (gameSeconds) *gameSeconds = sum;
  return "";
}

}  // namespace

std::string CheckRecording(const TournamentGame& game, const gameplay::RunRecording& rec,
                           const RecordingLimits& limits) {
  if (!rec.IsTournament) return "the recording is not of a tournament run";
  // The seed is computed again from the stored user name and game id, so the recording's own value
  // is only compared and never decides which game it belongs to.
  if (rec.seed != gameplay::TournamentSeed(game.Username, game.GameId))
    return "the recording's seed is not this game's (another game or another player's run)";
  double length = 0;
  try {
    length = std::chrono::duration<double>(engine::ParseDateTime(game.EndTime) - engine::ParseDateTime(game.StartTime))
                 .count();
  } catch (const std::exception&) {
    return "the game's start and end are not times";
  }
  if (std::string refusal = CheckFrames(rec, limits, length, nullptr); !refusal.empty()) return refusal;
  if (rec.Score != game.Score || rec.Hearts != game.Hearts || rec.Leafes != game.Leafes)
    return "the recording ends with score " + std::to_string(rec.Score) + ", hearts " + std::to_string(rec.Hearts) +
           ", leaves " + std::to_string(rec.Leafes) + ", not what the game reported";
  return "";
}

std::string CheckBoardRecording(const BoardRun& run, const gameplay::RunRecording& rec, const RecordingLimits& limits,
                                const ScoreLimit& scores) {
  if (rec.IsTournament) return "the recording is of a tournament run";
  if (rec.seed != gameplay::BoardSeed(run.PlayerId, run.Week, run.RunId))
    return "the recording's seed is not this run's (another run, another week or another player's)";
  double gameSeconds = 0;
  if (std::string refusal = CheckFrames(rec, limits, run.Seconds, &gameSeconds); !refusal.empty()) return refusal;
  // The limit is taken from the summed frames and not from the reported Seconds, and rounded up to
  // whole seconds: 61.2 s of play is judged as 62 s, so a started second counts in the player's
  // favour.
  const long long most = scores.MaxScore(static_cast<long long>(std::ceil(gameSeconds)));
  if (rec.Score > most)
    return "the score " + std::to_string(rec.Score) + " is higher than a run of " +
           std::to_string(static_cast<long long>(std::ceil(gameSeconds))) + " s can reach (" + std::to_string(most) +
           ")";
  if (rec.Score != run.Score || rec.Hearts != run.Hearts || rec.Leafes != run.Leafes)
    return "the recording does not end with the run's score, hearts and leaves";
  return "";
}

std::string VerifyBoardRecording(const BoardRun& run, const std::string& bytes, const RecordingLimits& limits,
                                 const ScoreLimit& scores, const ChildOptions& child) {
  // The size is checked before decoding, so an oversized upload costs no decoding work.
  if (bytes.size() > limits.MaxBytes)
    return "the recording is larger than " + std::to_string(limits.MaxBytes) + " bytes";
  gameplay::RunRecording rec;
  try {
    rec = gameplay::DecodeRecording(bytes);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  if (std::string refusal = CheckContent(rec, child); !refusal.empty()) return refusal;
  if (std::string refusal = CheckBoardRecording(run, rec, limits, scores); !refusal.empty()) return refusal;
  try {
    // Only ReplayFailed becomes a refusal here. It derives from std::runtime_error, so catching
    // the base class instead would also turn a failed pipe or spawn into a refusal of the player's
    // run.
    return CompareEnd(rec, ReplayInChild(bytes, child));
  } catch (const ReplayFailed& e) {
    return e.what();
  }
}

std::string CompareEnd(const gameplay::RunRecording& rec, const gameplay::PlaybackEnd& end) {
  // Divergence is tested first because it names the earliest point of difference; a wrong score or
  // end frame is usually just its consequence. A negative second means that no hash differed.
  if (end.DivergedSecond >= 0)
    return "the replay leaves the recording at second " + std::to_string(end.DivergedSecond) + " of game time (frame " +
           std::to_string(end.DivergedFrame) + "): its state hash differs";
  if (end.EndFrame < 0) return "the replay has not ended when the recording's frames are spent";
  if (!end.Valid) return "the replay ends as a run that is not valid";
  if (end.SameAs(rec)) return "";
  gameplay::PlaybackEnd want{rec.Score, rec.Hearts, rec.Leafes, rec.DeathFrame, rec.EndFrame, rec.Valid};
  return "the replay ends with " + Describe(end) + " instead of " + Describe(want);
}

gameplay::PlaybackEnd ReplayInChild(const std::string& bytes, const ChildOptions& options) {
  // The recording goes to the child in a private file of its own.
  std::string folder = (fs::temp_directory_path() / "tumblefern-verify-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so from here on folder holds the real name. The
  // folder is open to this user only.
  if (!::mkdtemp(folder.data())) throw std::runtime_error("cannot make a folder for a replay");
  // Declared right after the folder exists, so that each later throw or return removes it with the
  // recording inside. The error_code overload keeps the destructor from throwing while another
  // exception is under way.
  struct RemoveFolder {
    std::string path;
    ~RemoveFolder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } removeFolder{folder};
  const std::string file = folder + "/recording";
  {
    // The inner scope closes the stream, and so writes out its buffer, before the child is started
    // and opens the file.
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file);
  }

  int pipeFds[2];
  // Close-on-exec matters because several workers may start children at once. A write end
  // inherited by another worker's child would hold this pipe open, and the end of file would not
  // arrive until that child was gone too.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for a replay");
  Fd readEnd{pipeFds[0]}, writeEnd{pipeFds[1]};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate on descriptor 1 does not carry the close-on-exec flag, so the child keeps it as
  // standard output while the original pair closes.
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
  std::vector<std::string> args = {options.executable,
                                   "replay-check",
                                   "--assets",
                                   options.assets,
                                   "--cpu",
                                   std::to_string(options.cpuSeconds),
                                   file};
  // These pointers lead into the strings of args, which must stay unchanged until the spawn has
  // returned.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, options.executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so rc and not errno goes to strerror.
  if (rc != 0) throw std::runtime_error("cannot start " + options.executable + ": " + std::strerror(rc));
  ::close(writeEnd.fd);
  // The parent's write end has to be closed, or read would never see the end of file once the
  // child is gone. Setting -1 stops the destructor from closing the same number again, which
  // another thread may have been given by then.
  writeEnd.fd = -1;

  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + options.wallLimit;
  bool timedOut = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    if (options.stillRunning) options.stillRunning();
    pollfd p{readEnd.fd, POLLIN, 0};
    // Waits for a second at most, even when more time is left, so that stillRunning is called
    // regularly for a child that prints nothing. A timeout just goes round again to the deadline
    // check.
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buf[4096];
    ssize_t got = ::read(readEnd.fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Reading goes on past the cap without storing, so a child that prints a lot does not block on
    // a full pipe.
    if (out.size() < 64 * 1024) out.append(buf, static_cast<std::size_t>(got));
  }
  // The child has not been waited for yet, so its PID cannot have been reused. Without the kill,
  // waitpid would block for as long as the runaway replay lasts.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Comes before the signal test, which would otherwise report our own SIGKILL as a crash of the
  // replay.
  if (timedOut) throw ReplayFailed("the replay took longer than " + std::to_string(options.wallLimit.count()) + " s");
  if (WIFSIGNALED(status))
    throw ReplayFailed(WTERMSIG(status) == SIGXCPU
                           ? "the replay used more CPU time than it may"
                           : "the replay stopped on signal " + std::to_string(WTERMSIG(status)));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw ReplayFailed("the recording could not be played");

  // The last "end ..." line: the game may have written lines of its own before it.
  gameplay::PlaybackEnd end;
  // A plain runtime_error and not ReplayFailed: a child that exits with 0 but prints no end says
  // nothing about the recording, so the entry is not refused.
  if (!gameplay::ParseEndLine(out, end)) throw std::runtime_error("the replay's child gave no end");
  return end;
}

int ReplayCheckMain(const std::vector<std::string>& args) {
  std::string assets, file;
  int cpu = 100;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--assets" && i + 1 < args.size())
      assets = args[++i];
    else if (args[i] == "--cpu" && i + 1 < args.size())
      cpu = std::atoi(args[++i].c_str());
    else
      file = args[i];
  }
  if (file.empty()) {
    std::fprintf(stderr, "replay-check: no recording given\n");
    return 1;
  }
  // Never outlive the server that asked.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The soft limit raises SIGXCPU, which the parent recognises and reports as too much CPU time;
  // the hard limit one second later kills. With the default of 100 these are 100 s and 101 s. Zero
  // or less sets no limit.
  if (cpu > 0) {
    rlimit limit{static_cast<rlim_t>(cpu), static_cast<rlim_t>(cpu) + 1};
    ::setrlimit(RLIMIT_CPU, &limit);
  }
  // Has to come before the playback, which is to run on the assets whose identity the parent
  // compared.
  if (!assets.empty()) engine::Paths::OverrideAssets(assets);
  try {
    gameplay::PlaybackEnd end = gameplay::PlayHeadless(gameplay::LoadRecording(file));
    std::printf("%s\n", gameplay::EndLine(end).c_str());
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "replay-check: %s\n", e.what());
    return 1;
  }
}

std::string VerifyRecording(const TournamentGame& game, const std::string& bytes, const RecordingLimits& limits,
                            const ChildOptions& child) {
  if (bytes.size() > limits.MaxBytes)
    return "the recording is larger than " + std::to_string(limits.MaxBytes) + " bytes";
  gameplay::RunRecording rec;
  try {
    rec = gameplay::DecodeRecording(bytes);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  if (std::string refusal = CheckContent(rec, child); !refusal.empty()) return refusal;
  if (std::string refusal = CheckRecording(game, rec, limits); !refusal.empty()) return refusal;
  // As for a best run, a replay that fails refuses the game, while a failure to run it passes
  // through to VerifyGame and leaves the game pending.
  try {
    return CompareEnd(rec, ReplayInChild(bytes, child));
  } catch (const ReplayFailed& e) {
    return e.what();
  }
}

// --- the queue ------------------------------------------------------------------------------

namespace {

// Uses the system clock because claim times go into the store, where other servers work with them;
// a steady clock's count means nothing on another machine.
std::int64_t UnixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ReplayVerifier::ReplayVerifier(ServerContext& ctx, Options options) : ctx_(ctx), options_(std::move(options)) {
  if (options_.owner.empty()) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    options_.owner = std::string(host) + "/" + std::to_string(::getpid());
  }
  // The threads start last, once owner is set, because they read options_ without a lock. At least
  // one is started even if workers is zero or negative.
  for (int i = 0; i < std::max(1, options_.workers); ++i) workers_.emplace_back([this] { Work(); });
}

ReplayVerifier::~ReplayVerifier() {
  {
    // The flag is set under the mutex so that a worker between testing its wait condition and
    // going to sleep cannot miss the notification. Entries still queued are dropped from memory
    // only and stay pending in the store.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& w : workers_) w.join();
}

void ReplayVerifier::RecordingStored(ServerContext&, const std::string& gameId) { Enqueue("t" + gameId); }

void ReplayVerifier::BoardRunStored(ServerContext&, const std::string& playerId, const std::string& runId) {
  Enqueue("b" + playerId + "/" + runId);
}

void ReplayVerifier::Enqueue(std::string key) {
  {
    std::lock_guard lock(mutex_);
    // known_ also holds the keys being replayed, so a second notice for the same entry is ignored
    // until its replay is finished.
    if (known_.count(key)) return;
    if (queue_.size() >= options_.queueLength) {
      rescan_ = true;  // it waits in the store
      return;
    }
    known_.insert(key);
    queue_.push_back(std::move(key));
  }
  wake_.notify_one();
}

int ReplayVerifier::Verified() const {
  std::lock_guard lock(mutex_);
  return verified_;
}

// The mutex is held throughout except while the store is read and while a replay runs, so other
// workers and Enqueue can go on meanwhile.
void ReplayVerifier::Work() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (queue_.empty() && rescan_) {
      // Cleared before the mutex is released, so that a request made during the scan sets it again
      // and is not lost.
      rescan_ = false;
      lock.unlock();
      std::vector<std::string> pending;
      try {
        // What another server has taken up and keeps alive is left to it.
        const std::int64_t now = UnixMillis();
        for (std::string& id : ctx_.store.PendingRecordings(static_cast<int>(options_.queueLength), now))
          pending.push_back("t" + id);
        for (auto& [player, run] : ctx_.store.PendingBoardRuns(static_cast<int>(options_.queueLength), now))
          pending.push_back("b" + player + "/" + run);
      } catch (const std::exception& e) {
        LogLimited("pending recordings", std::string("pending recordings: ") + e.what());
      }
      lock.lock();
      for (const std::string& id : pending) {
        if (queue_.size() >= options_.queueLength) {
          rescan_ = true;
          break;
        }
        // Skips keys that Enqueue added during the scan or that another worker is replaying now.
        if (known_.insert(id).second) queue_.push_back(id);
      }
      continue;
    }
    if (queue_.empty()) {
      // False means idleScan passed with nothing to do, and the store is then read again. This
      // also spaces out the attempts after a failed read, since rescan_ was cleared before it.
      if (!wake_.wait_for(lock, options_.idleScan, [&] { return stopping_ || !queue_.empty() || rescan_; }))
        rescan_ = true;
      continue;
    }
    std::string id = queue_.front();
    queue_.pop_front();
    lock.unlock();
    Verify(id);
    lock.lock();
    known_.erase(id);
    ++verified_;
  }
}

void ReplayVerifier::Verify(const std::string& key) {
  if (key.empty()) return;
  if (key[0] == 't') return VerifyGame(key.substr(1));
  // Splits at the first slash: "bann/42" gives player "ann" and run "42". A player id must
  // therefore contain no slash, while a run id may.
  std::size_t slash = key.find('/');
  if (key[0] == 'b' && slash != std::string::npos) VerifyBoardRun(key.substr(1, slash - 1), key.substr(slash + 1));
}

ReplayClaim ReplayVerifier::NewClaim() const {
  std::int64_t now = UnixMillis();
  return {options_.owner, now, now + options_.lease.count()};
}

ChildOptions ReplayVerifier::KeepingClaim(const std::function<bool(const ReplayClaim&)>& renew) const {
  ChildOptions child = options_.child;
  // Held by shared pointer because copies of a std::function copy its captures, and all copies
  // have to share one time of the last renewal.
  auto last = std::make_shared<std::int64_t>(UnixMillis());
  // A third of the lease leaves room for a failed attempt: with 30 s, renewals fall due after
  // about 10 s and 20 s. The minimum of 1 ms covers a tiny lease.
  const std::int64_t every = std::max<std::int64_t>(1, options_.lease.count() / 3);
  child.stillRunning = [this, renew, last, every] {
    if (UnixMillis() - *last < every) return;
    *last = UnixMillis();
    try {
      renew(NewClaim());
    } catch (const std::exception& e) {
      LogLimited("replay claim", std::string("a replay's claim could not be kept alive: ") + e.what());
    }
  };
  return child;
}

void ReplayVerifier::VerifyBoardRun(const std::string& playerId, const std::string& runId) {
  try {
    std::optional<BoardRun> run;
    bool mine = false;
    // The status is read and the claim made in one write, so the decision rests on the row as it
    // is claimed. The claim is tried only for a pending run that has a recording.
    ctx_.store.Write([&](WriteTx& tx) {
      run = tx.FindBoardRun(playerId, runId);
      mine =
          run && run->Status == kGamePending && run->HasRecording && tx.ClaimBoardReplay(playerId, runId, NewClaim());
    });
    if (!mine) return;  // settled, or another server's
    std::optional<std::string> bytes = ctx_.store.BoardRecording(playerId, runId);
    if (!bytes) return;
    // Captures locals by reference, so the options built from it must not outlive this call.
    // ReplayInChild calls it on this same thread.
    auto renew = [&](const ReplayClaim& claim) {
      bool kept = false;
      ctx_.store.Write([&](WriteTx& tx) { kept = tx.ClaimBoardReplay(playerId, runId, claim); });
      return kept;
    };
    std::string refusal = VerifyBoardRecording(*run, *bytes, ctx_.recordings, GameScoreLimit(), KeepingClaim(renew));
    if (!refusal.empty())
      std::fprintf(stderr, "tumblefern-server: refused best run %s of %s: %s\n", runId.c_str(), playerId.c_str(),
                   refusal.c_str());
    // Reached only with a verdict, either way. An exception above skips it, so the run keeps its
    // pending status.
    SettleBoardRun(ctx_, playerId, runId, refusal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tumblefern-server: best run %s of %s not verified yet: %s\n", runId.c_str(), playerId.c_str(),
                 e.what());
  }
}

void ReplayVerifier::VerifyGame(const std::string& gameId) {
  try {
    std::optional<TournamentGame> game;
    bool mine = false;
    ctx_.store.Write([&](WriteTx& tx) {
      game = tx.FindTournamentGame(gameId);
      mine = game && game->Status == kGamePending && game->HasRecording && tx.ClaimTournamentReplay(gameId, NewClaim());
    });
    // Past this point game is known to hold a value, since mine can be true only if the row was
    // found.
    if (!mine) return;  // settled, or another server's
    std::optional<std::string> bytes = ctx_.store.TournamentRecording(gameId);
    if (!bytes) return;
    auto renew = [&](const ReplayClaim& claim) {
      bool kept = false;
      ctx_.store.Write([&](WriteTx& tx) { kept = tx.ClaimTournamentReplay(gameId, claim); });
      return kept;
    };
    std::string refusal = VerifyRecording(*game, *bytes, ctx_.recordings, KeepingClaim(renew));
    if (!refusal.empty())
      std::fprintf(stderr, "tumblefern-server: refused tournament game %s of %s: %s\n", gameId.c_str(),
                   game->Username.c_str(), refusal.c_str());
    SettleGame(ctx_, gameId, refusal);
  } catch (const std::exception& e) {
    // Not the recording's fault (no child process, the store away): it stays pending and is
    // tried again at the next scan of the store.
    LogLimited("not verified yet", "tournament game " + gameId + " not verified yet: " + e.what());
  }
}

}  // namespace server
