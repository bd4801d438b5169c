/*
 * Keeps the boards in memory and hands out their finished JSON, so that a read needs no store
 * query once the cache is started. Changes reach the rankings under mutex_, and PublishLocked then
 * swaps in a new immutable snapshot, which readers pick up under the separate publishedMutex_
 * without waiting for store reads. A ticker thread rebuilds what was marked unbuilt, notices
 * operator changes and rolls the week and month over. Methods ending in Locked expect the caller
 * to hold mutex_.
 */
#include "server/charts_cache.h"

#include <cstdio>
#include <tuple>

#include "server/app.h"
#include "server/log.h"

namespace server {

// Score is taken from the opposite sides, so higher scores sort first; equal scores go to the
// earlier stamp, then to the smaller id. With 500 at 10:00, 500 at 09:00 and 700, the order is
// 700, 500 at 09:00, 500 at 10:00.
bool ChartsCache::Ranking::Key::operator<(const Key& o) const {
  return std::tie(o.score, at, playerId) < std::tie(score, o.at, o.playerId);
}

// The old row goes first, since the key contains the score and a changed score would otherwise
// leave the player in twice. At most kKept rows stay; once one is pushed out or not let in,
// complete_ is false, meaning that the store holds rows unknown here.
void ChartsCache::Ranking::Put(const std::string& playerId, const std::string& username, int score, int week,
                               const std::string& at) {
  Remove(playerId);
  Key key{score, at, playerId};
  if (rows_.size() >= static_cast<std::size_t>(kKept) && !(key < std::prev(rows_.end())->first)) {
    complete_ = false;  // below every kept row
    return;
  }
  rows_.emplace(key, online::PositionDTO{username, score, week});
  keyOf_.emplace(playerId, key);
  if (rows_.size() > static_cast<std::size_t>(kKept)) {
    auto last = std::prev(rows_.end());
    // The id is read from the row, so this must happen before the row is erased.
    keyOf_.erase(last->first.playerId);
    rows_.erase(last);
    complete_ = false;
  }
}

// Returns true when the caller must read the board again: fewer than kRows are left to show, and
// the store may hold others that belong there. A complete ranking may shrink freely, as nothing
// lies beyond it.
bool ChartsCache::Ranking::Remove(const std::string& playerId) {
  auto it = keyOf_.find(playerId);
  if (it == keyOf_.end()) return false;
  rows_.erase(it->second);
  keyOf_.erase(it);
  return !complete_ && rows_.size() < static_cast<std::size_t>(kRows);
}

void ChartsCache::Ranking::Reset(const std::vector<ChartRow>& rows) {
  rows_.clear();
  keyOf_.clear();
  for (const ChartRow& r : rows) {
    Key key{r.Score, r.At, r.PlayerId};
    rows_.emplace(key, online::PositionDTO{r.Username, r.Score, r.Week});
    keyOf_.emplace(r.PlayerId, key);
  }
  // Fewer rows than the kKept asked for means that the store had no more. Exactly kKept may have
  // been cut off, so it counts as incomplete.
  complete_ = rows.size() < static_cast<std::size_t>(kKept);
}

std::vector<online::PositionDTO> ChartsCache::Ranking::Rows(int limit) const {
  std::vector<online::PositionDTO> out;
  for (const auto& [key, row] : rows_) {
    if (static_cast<int>(out.size()) >= limit) break;
    out.push_back(row);
  }
  return out;
}

ChartsCache::ChartsCache(ServerContext& ctx) : ctx_(ctx) {}

ChartsCache::~ChartsCache() { Stop(); }

std::shared_ptr<const ChartsCache::Published> ChartsCache::Current() const {
  std::lock_guard lock(publishedMutex_);
  return published_;
}

void ChartsCache::Publish(std::shared_ptr<const Published> p) {
  std::lock_guard lock(publishedMutex_);
  published_ = std::move(p);
}

// The JSON is made once here, and readers then share that one text instead of serialising the
// boards for each request.
std::shared_ptr<const ChartsCache::Published> ChartsCache::Make(int week, std::string month,
                                                                std::vector<online::PositionDTO> allTime,
                                                                std::vector<online::PositionDTO> weekly,
                                                                std::vector<online::PositionDTO> tournament) {
  auto p = std::make_shared<Published>();
  p->week = week;
  p->month = std::move(month);
  p->allTime = std::move(allTime);
  p->weekly = std::move(weekly);
  p->tournament = std::move(tournament);
  online::ChartsWrapperDTO charts;
  charts.highscoreChart = p->allTime;
  charts.weeklyChart = p->weekly;
  charts.tournamentChart = p->tournament;
  p->body = std::make_shared<const std::string>(online::ToWireText(charts));
  return p;
}

void ChartsCache::Start() {
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
  }
  // Watching starts before the boards are read, so no change committed in between is missed.
  watch_ = ctx_.store.WatchChanges([this](const BoardChange& change) { Apply(change); });
  {
    std::lock_guard lock(mutex_);
    RebuildLocked();
  }
  ticker_ = std::thread([this] { Tick(); });
}

void ChartsCache::Stop() {
  watch_.reset();
  {
    // Tick holds this mutex from testing the flag until it waits, so the wake below cannot fall
    // between the two and be lost.
    std::lock_guard lock(tickMutex_);
    stopping_ = true;
  }
  tickWake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

// Without the ticker, a read does the upkeep itself and may query the store under mutex_. With it,
// a read takes the snapshot and at most blanks a board whose week or month has passed.
std::shared_ptr<const std::string> ChartsCache::Get(int week) {
  auto p = Current();
  if (!started_) {
    // No thread of ours looks after the boards: this read does what it would.
    std::lock_guard lock(mutex_);
    if (!built_) RebuildLocked();
    CheckOperatorVersionLocked();
    if (weeklyWeek_ != week || tournamentMonth_ != ctx_.CurrentMonth()) RollOverLocked();
    return Current()->body;
  }
  std::string month = ctx_.CurrentMonth();
  if (p->week == week && p->month == month) return p->body;
  // A new week or month before the ticker has read its board: what showed is last week's or
  // last month's, and none of it counts for the new one.
  auto next = Make(week, month, p->allTime, p->week == week ? p->weekly : std::vector<online::PositionDTO>{},
                   p->month == month ? p->tournament : std::vector<online::PositionDTO>{});
  // The blanked snapshot is not published; the wake has the ticker read the new period's boards.
  tickWake_.notify_all();
  return next->body;
}

void ChartsCache::Invalidate() {
  std::lock_guard lock(mutex_);
  RebuildLocked();
}

void ChartsCache::PlayerChanged(const std::string& playerId) {
  std::lock_guard lock(mutex_);
  if (!built_) return;  // the first read builds everything
  try {
    ApplyPlayerLocked(playerId);
  } catch (const StoreError& e) {
    LogLimited("boards", std::string("boards: a change could not be read, reading them all again: ") + e.what());
    // The published snapshot stays in use until the ticker, or the next read if there is none, has
    // rebuilt the boards.
    built_ = false;
    tickWake_.notify_all();
  }
}

void ChartsCache::TournamentChanged() {
  std::lock_guard lock(mutex_);
  if (!built_) return;
  try {
    ReadTournamentLocked();
    PublishLocked();
  } catch (const StoreError& e) {
    LogLimited("boards", std::string("boards: the tournament board could not be read: ") + e.what());
    built_ = false;
    tickWake_.notify_all();
  }
}

void ChartsCache::Apply(const BoardChange& change) {
  switch (change.kind) {
    case BoardChange::Player: return PlayerChanged(change.PlayerId);
    case BoardChange::Tournament: return TournamentChanged();
    case BoardChange::Everything: {
      std::lock_guard lock(mutex_);
      built_ = false;  // the ticker reads them, with retries on a fault
    }
      tickWake_.notify_all();
      return;
  }
}

void ChartsCache::RebuildLocked() {
  const int week = ctx_.CurrentWeek();
  // Read before the boards: if the operator changes something in between, the older number kept
  // here differs at the next check and the boards are read again.
  operatorVersion_ = ctx_.store.OperatorVersion();
  lastOperatorCheck_ = std::chrono::steady_clock::now();
  allTime_.Reset(ctx_.store.AllTimeChart(kKept));
  weekly_.Reset(ctx_.store.WeeklyChart(week, kKept));
  weeklyWeek_ = week;
  ReadTournamentLocked();
  built_ = true;
  PublishLocked();
}

void ChartsCache::ApplyPlayerLocked(const std::string& playerId) {
  const int week = ctx_.CurrentWeek();
  // The rollover comes first, so that the standing below is compared with the current week and not
  // put into last week's ranking.
  if (weeklyWeek_ != week || tournamentMonth_ != ctx_.CurrentMonth()) RollOverLocked();
  std::optional<BoardStanding> standing = ctx_.store.BoardStandingOf(playerId);
  bool shows = standing && !standing->Username.empty() && !standing->Hidden;
  bool short_ = false;
  if (shows && standing->Scores.Best > 0)
    allTime_.Put(playerId, standing->Username, standing->Scores.Best, standing->Scores.BestWeek,
                 standing->Scores.BestAt);
  else
    short_ = allTime_.Remove(playerId) || short_;
  // A weekly score from another week counts as none, so the player is taken off the weekly
  // ranking.
  if (shows && standing->Scores.Week == weeklyWeek_ && standing->Scores.Weekly > 0)
    weekly_.Put(playerId, standing->Username, standing->Scores.Weekly, standing->Scores.Week,
                standing->Scores.WeeklyAt);
  else
    short_ = weekly_.Remove(playerId) || short_;
  // One ranking has run short, so both are read afresh; RebuildLocked publishes by itself.
  if (short_) return RebuildLocked();
  PublishLocked();
}

void ChartsCache::ReadTournamentLocked() {
  tournamentMonth_ = ctx_.CurrentMonth();
  tournament_ = ctx_.tournament->Board(ctx_);
}

// Reads again only the board whose period has ended: a new week leaves the tournament board alone,
// and a new month within the same week leaves the weekly one.
void ChartsCache::RollOverLocked() {
  const int week = ctx_.CurrentWeek();
  if (weeklyWeek_ != week) {
    weekly_.Reset(ctx_.store.WeeklyChart(week, kKept));
    weeklyWeek_ = week;
  }
  if (tournamentMonth_ != ctx_.CurrentMonth()) ReadTournamentLocked();
  PublishLocked();
}

void ChartsCache::PublishLocked() {
  Publish(Make(weeklyWeek_, tournamentMonth_, allTime_.Rows(kRows), weekly_.Rows(kRows), tournament_));
}

void ChartsCache::CheckOperatorVersionLocked() {
  auto now = std::chrono::steady_clock::now();
  // Reads may come in quick succession, so the store is asked at most once a second. A negative
  // version skips that wait.
  if (operatorVersion_ >= 0 && now - lastOperatorCheck_ < std::chrono::seconds(1)) return;
  lastOperatorCheck_ = now;
  if (ctx_.store.OperatorVersion() != operatorVersion_) RebuildLocked();
}

void ChartsCache::Tick() {
  std::unique_lock wait(tickMutex_);
  while (!stopping_) {
    // There is no predicate: an early wake just runs a round sooner, and a wake sent while a round
    // is running is made up for by the timeout.
    tickWake_.wait_for(wait, std::chrono::milliseconds(500));
    if (stopping_) break;
    // Released during the store reads, so that Stop can set its flag without waiting for them, and
    // so that tickMutex_ is not held while mutex_ is taken.
    wait.unlock();
    try {
      std::lock_guard lock(mutex_);
      if (!built_) {
        RebuildLocked();
      } else {
        auto now = std::chrono::steady_clock::now();
        // Wakes from reads and changes can come faster than the timeout, so the operator check
        // keeps its own interval.
        if (now - lastOperatorCheck_ >= std::chrono::milliseconds(500)) {
          lastOperatorCheck_ = now;
          if (ctx_.store.OperatorVersion() != operatorVersion_) RebuildLocked();
        }
        if (weeklyWeek_ != ctx_.CurrentWeek() || tournamentMonth_ != ctx_.CurrentMonth()) RollOverLocked();
      }
    } catch (const std::exception& e) {
      // An exception leaving the thread would end the process. The round is given up instead, and
      // readers keep the last published boards.
      LogLimited("boards", std::string("boards: cannot read them from the store: ") + e.what());
    }
    wait.lock();
  }
}

}  // namespace server
