// The recordings that prove a player's bests on the all-time and weekly boards, kept until
// the server has them.
//
// The server ranks a player on those boards only by scores whose recording it has replayed.
// So when a run sets a new weekly best (and perhaps a new all-time best), its recording waits
// in BoardRuns.json of the data folder with what the server checks it against: the PlayerId,
// week and run id its seed was made from (gameplay::BoardSeed) and the run's length. The
// week's best run is also kept as WeekBestRun.replay (the all-time best is BestRun.replay).
//
// The backend client sends the waiting recordings after each progress upload, on the same
// lane, so each leaves after the record it proves (online/backend_client.h). A recording the
// server has answered for (taken, or refused for good) waits no more; one that did not reach
// it waits for the next upload. Only the latest best of each kind waits: a new weekly best
// replaces the waiting weekly one, a new all-time best the waiting all-time one.
//
// Safe from any thread: the server's answers arrive on the upload threads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace core {

struct WaitingRun {
  std::string PlayerId;
  std::string RunId;
  int Week = 0;     // the week the run began in, UTC
  int Seconds = 0;  // its length by the wall clock, whole seconds
  int Score = 0;
  bool AllTime = false;   // waiting as the all-time best
  bool Weekly = false;    // waiting as the weekly best
  std::string Recording;  // the compact form (gameplay::EncodeRecording)
};

// Keeps the recording of a run that set a new weekly best waiting (`allTime`: a new all-time
// best as well), and keeps it as the week's best run. A failure to write is logged: the run's
// results count on the phone all the same.
// `recording` is the run's compact form (gameplay::EncodeRecording).
void KeepBoardRun(std::string recording, int score, const std::string& playerId, int week, const std::string& runId,
                  int seconds, bool allTime);
// The recordings waiting to be sent, oldest first, each run once.
std::vector<WaitingRun> WaitingBoardRuns();
// The server has answered for the run `runId`: it waits no more.
void BoardRunDelivered(const std::string& runId);

// The week's best run, in the data folder.
std::filesystem::path WeekBestRunFile();

}  // namespace core
