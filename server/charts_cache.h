// The charts answer kept in memory: the all-time and weekly boards and the tournament's, as
// one answer body shared by every reader until a write changes what it shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/store.h"

namespace server {

struct ServerContext;

// The charts answer, built once and kept until a write or the week changes it. Writes made
// by this process call Invalidate; changes made by operator commands in another process are
// noticed through the store's operator version, looked at no more than once a second.
class ChartsCache {
 public:
  static constexpr int kRows = 100;

  // The current answer body for the week `week`, building it if needed.
  std::shared_ptr<const std::string> Get(ServerContext& ctx, int week);
  // Drops the answer: the next read builds it again.
  void Invalidate();
  // A player's row changed from `before` (null: new player) to `after`; drops the answer
  // only if the change can show on a board: a player on a board, or a score that reaches it.
  void NoteChange(const PlayerRow* before, const PlayerRow& after);

 private:
  // What the built answer shows, to tell which changes can move it.
  struct Shown {
    std::vector<std::string> names;  // name keys on either board
    int allTimeFloor = 0;            // lowest all-time score shown when the board is full, else 0
    int weeklyFloor = 0;
    int week = 0;
  };
  bool OnBoard(const PlayerRow& row) const;

  std::mutex mutex_;
  Shown shown_;
  std::shared_ptr<const std::string> body_;
  std::uint64_t generation_ = 1;
  std::uint64_t builtGeneration_ = 0;
  int builtWeek_ = 0;
  std::string builtMonth_;  // the tournament board is the month's
  std::int64_t operatorVersion_ = -1;
  std::chrono::steady_clock::time_point lastOperatorCheck_{};
};

}  // namespace server
