#include "server/charts_cache.h"

#include <algorithm>

#include "server/app.h"

namespace server {

std::shared_ptr<const std::string> ChartsCache::Get(ServerContext& ctx, int week) {
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  if (now - lastOperatorCheck_ >= std::chrono::seconds(1) || operatorVersion_ < 0) {
    lastOperatorCheck_ = now;
    std::int64_t v = ctx.store.OperatorVersion();
    if (v != operatorVersion_) {
      operatorVersion_ = v;
      ++generation_;
    }
  }
  std::string month = ctx.CurrentMonth();
  if (body_ && builtGeneration_ == generation_ && builtWeek_ == week && builtMonth_ == month) return body_;
  std::uint64_t building = generation_;
  online::ChartsWrapperDTO charts;
  Shown shown;
  shown.week = week;
  for (const auto& r : ctx.store.AllTimeChart(kRows)) charts.highscoreChart.push_back({r.Username, r.Score, r.Week});
  for (const auto& r : ctx.store.WeeklyChart(week, kRows)) charts.weeklyChart.push_back({r.Username, r.Score, r.Week});
  for (const auto* board : {&charts.highscoreChart, &charts.weeklyChart})
    for (const auto& p : *board) shown.names.push_back(LowerAscii(p.username));
  std::sort(shown.names.begin(), shown.names.end());
  if (charts.highscoreChart.size() >= static_cast<std::size_t>(kRows))
    shown.allTimeFloor = charts.highscoreChart.back().score;
  if (charts.weeklyChart.size() >= static_cast<std::size_t>(kRows)) shown.weeklyFloor = charts.weeklyChart.back().score;
  shown_ = std::move(shown);
  charts.tournamentChart = ctx.tournament->Board(ctx);
  body_ = std::make_shared<const std::string>(online::ToWireText(charts));
  builtGeneration_ = building;
  builtWeek_ = week;
  builtMonth_ = month;
  return body_;
}

void ChartsCache::Invalidate() {
  std::lock_guard lock(mutex_);
  ++generation_;
}

bool ChartsCache::OnBoard(const PlayerRow& row) const {
  return !row.Username.empty() &&
         std::binary_search(shown_.names.begin(), shown_.names.end(), LowerAscii(row.Username));
}

void ChartsCache::NoteChange(const PlayerRow* before, const PlayerRow& after) {
  std::lock_guard lock(mutex_);
  if (builtGeneration_ != generation_) return;  // nothing built to keep
  // The boards rank proven scores (SettleBoardRun invalidates when one moves), so a progress
  // upload changes them only through the name it shows: a new player has no proven score yet.
  if (!before || (before->Username == after.Username && before->Hidden == after.Hidden)) return;
  if (OnBoard(*before) || !after.Username.empty()) ++generation_;
}

}  // namespace server
