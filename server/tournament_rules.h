// The monthly tournament on the server: who may start it, which games count, and its board.
//
// On the last day of a month (UTC) the account that owns a registered user name may start
// that name's entry once; the start time is recorded here. The entry then takes up to three
// games that began within the hour after the start (a game that began inside the hour may end
// after it). A game is refused when its score is more than the game's rules allow for its
// length. The entry's best accepted score is the player's result; the board lists the month's
// entries by it (ties: who got there first, then the player id), hidden players left out.
//
// A game is stored pending after these checks and counted only once its recording has been
// replayed to the reported end (server/replay_check.h); then the checks run again.
//
// The game sends its start and end in the phone's local time, whose offset the server does not
// know; so the length of a game comes from those two times, and when it began from the
// server's own clock: the arrival less the length.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "engine/device.h"
#include "server/app.h"

namespace server {

// The score limit of a game: one point per scoring interval, times the multiplier at most.
struct ScoreLimit {
  double scoringInterval = 0.095;  // seconds of game time per point
  int multiplier = 2;              // the Multiplier power-up's factor

  // The highest score a game of `seconds` (wall clock, so game time is no longer) can reach.
  long long MaxScore(long long seconds) const;
  // Read from the Game scene of the assets (the Player's deltaTime, GameManager's
  // ScoreMultiplier), so the server follows the game's tuning. Throws when they are missing.
  static ScoreLimit FromGameScene();
};

// The game's score limit as FromGameScene reads it, read once.
const ScoreLimit& GameScoreLimit();

class MonthlyTournament final : public TournamentRules {
 public:
  // How late a game may arrive and still count as begun inside the hour (network delay).
  static constexpr std::chrono::seconds kArrivalSlack{120};
  static constexpr int kGamesPerEntry = 3;
  static constexpr std::chrono::hours kEntryLength{1};
  static constexpr int kBoardRows = 100;

  explicit MonthlyTournament(ScoreLimit limit) : limit_(limit) {}

  bool CanStart(ServerContext& ctx, std::string_view username, const Account& account) override;
  void CheckGame(ServerContext& ctx, WriteTx& tx, const TournamentGame& game) override;
  void AcceptGame(ServerContext& ctx, WriteTx& tx, const TournamentGame& game) override;
  std::vector<online::PositionDTO> Board(ServerContext& ctx) override;

 private:
  ScoreLimit limit_;
};

}  // namespace server
