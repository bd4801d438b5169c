// The boards kept in memory, ranked: the all-time and weekly boards and the tournament's, and
// the one answer body every charts read is given.
//
// The store remains the record. The boards are built from it when the server starts, then kept
// current change by change: a change this process commits it applies itself, right after the
// commit (PlayerChanged, TournamentChanged); a change another process commits on the same
// store reaches it through the store's change notices (PostgreSQL's LISTEN/NOTIFY,
// Store::WatchChanges); an operator command run beside a SQLite store raises the operator
// version, looked at twice a second. Applying a change reads that one player's standing;
// the ranking itself is done here, so it never depends on how the database plans a query.
//
// A charts read takes the answer built last and never waits: every change, and a rebuild from
// the store, is made beside the answer readers hold and put in its place when done. A new week
// or month empties its board at once (what counted was last week's); the store is read again
// for it right after.
//
// Each board keeps its best kKept rows, not every player: a player leaving a board (a name
// taken away) while rows beyond the kept ones exist has the board read again from the store.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "online/wire_records.h"
#include "server/store.h"

namespace server {

struct ServerContext;

class ChartsCache {
 public:
  static constexpr int kRows = 100;        // rows a board shows
  static constexpr int kKept = 2 * kRows;  // rows a board keeps in memory

  explicit ChartsCache(ServerContext& ctx);
  ~ChartsCache();
  ChartsCache(const ChartsCache&) = delete;
  ChartsCache& operator=(const ChartsCache&) = delete;

  // For a serving process: builds the boards, starts watching the store's change notices and
  // the operator version, and rolls the weekly and monthly boards over on time. Without it (an
  // in-process server in a test) the first read builds the boards and a read looks at the
  // operator version at most once a second.
  void Start();
  // Stops what Start started.
  void Stop();

  // The current answer body for the week `week`.
  std::shared_ptr<const std::string> Get(int week);
  // Builds everything from the store again, now, on the caller's thread.
  void Invalidate();
  // What the boards show of a player may have changed (a committed write of this process).
  void PlayerChanged(const std::string& playerId);
  // The tournament board may have changed.
  void TournamentChanged();

 private:
  // One ranked board: best first (score, then who reached it first, then the PlayerId).
  class Ranking {
   public:
    struct Key {
      int score = 0;
      std::string at;
      std::string playerId;
      bool operator<(const Key& o) const;
    };
    // Puts a player's row in its place; false when the board was full and the row below it.
    void Put(const std::string& playerId, const std::string& username, int score, int week, const std::string& at);
    // Takes a player off; true when the board may now lack rows the store has.
    bool Remove(const std::string& playerId);
    void Reset(const std::vector<ChartRow>& rows);
    std::vector<online::PositionDTO> Rows(int limit) const;

   private:
    std::map<Key, online::PositionDTO> rows_;
    std::unordered_map<std::string, Key> keyOf_;
    bool complete_ = true;  // every row the store has is here
  };

  struct Published {
    int week = 0;
    std::string month;
    std::vector<online::PositionDTO> allTime, weekly, tournament;
    std::shared_ptr<const std::string> body;
  };

  std::shared_ptr<const Published> Current() const;
  void Publish(std::shared_ptr<const Published> p);
  static std::shared_ptr<const Published> Make(int week, std::string month, std::vector<online::PositionDTO> allTime,
                                               std::vector<online::PositionDTO> weekly,
                                               std::vector<online::PositionDTO> tournament);

  // With mutex_ held: the store's reads and the rankings' changes, then a new answer.
  void RebuildLocked();
  void ApplyPlayerLocked(const std::string& playerId);
  void ReadTournamentLocked();
  // A new week or month by the clock: its board is read from the store.
  void RollOverLocked();
  void PublishLocked();
  void CheckOperatorVersionLocked();
  void Apply(const BoardChange& change);
  void Tick();

  ServerContext& ctx_;
  std::mutex mutex_;  // changes, one at a time; readers never take it
  Ranking allTime_, weekly_;
  int weeklyWeek_ = 0;
  std::vector<online::PositionDTO> tournament_;
  std::string tournamentMonth_;
  bool built_ = false;
  std::int64_t operatorVersion_ = -1;
  std::chrono::steady_clock::time_point lastOperatorCheck_{};

  mutable std::mutex publishedMutex_;  // held only to copy or swap the pointer
  std::shared_ptr<const Published> published_;

  std::atomic<bool> started_{false};
  std::unique_ptr<ChangeWatch> watch_;
  std::thread ticker_;
  std::mutex tickMutex_;
  std::condition_variable tickWake_;
  bool stopping_ = false;
};

}  // namespace server
