#include "server/tournament_rules.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/calendar.h"

namespace server {
namespace {

using std::chrono::seconds;

engine::DateTime Parse(const std::string& text, const char* what) {
  try {
    return engine::ParseDateTime(text);
  } catch (const std::exception&) {
    throw RequestError(400, std::string(what) + " is not a date and time \"yyyy-MM-dd HH:mm:ss\"");
  }
}

// The first behaviour of `type` in a scene's objects, searched through their children.
const nlohmann::json* FindBehaviour(const nlohmann::json& objects, const std::string& type) {
  if (!objects.is_array()) return nullptr;
  for (const auto& o : objects) {
    if (!o.is_object()) continue;
    if (auto bs = o.find("behaviours"); bs != o.end() && bs->is_array())
      for (const auto& b : *bs)
        if (b.is_object() && b.value("type", "") == type) return &b;
    if (auto children = o.find("children"); children != o.end())
      if (const auto* found = FindBehaviour(*children, type)) return found;
  }
  return nullptr;
}

}  // namespace

long long ScoreLimit::MaxScore(long long secondsLong) const {
  // A point lands on the frame after each interval, so a game of n seconds holds at most
  // n / interval of them; one more second covers the rounding of the two times to seconds.
  double points = std::floor(static_cast<double>(secondsLong + 1) / scoringInterval);
  return static_cast<long long>(points) * multiplier;
}

ScoreLimit ScoreLimit::FromGameScene() {
  auto path = engine::Paths::Assets() / "scenes" / "Game.json";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("the game's rules cannot be read from " + path.string());
  nlohmann::json scene = nlohmann::json::parse(in);
  const nlohmann::json& objects = scene.at("objects");
  const auto* player = FindBehaviour(objects, "Player");
  const auto* run = FindBehaviour(objects, "GameManager");
  if (!player || !run || !player->contains("deltaTime") || !run->contains("ScoreMultiplier"))
    throw std::runtime_error(path.string() + " lacks the Player's deltaTime or GameManager's ScoreMultiplier");
  ScoreLimit limit;
  limit.scoringInterval = player->at("deltaTime").get<double>();
  limit.multiplier = run->at("ScoreMultiplier").get<int>();
  if (!(limit.scoringInterval > 0) || limit.multiplier < 1)
    throw std::runtime_error(path.string() + ": the scoring interval and the multiplier must be positive");
  return limit;
}

const ScoreLimit& GameScoreLimit() {
  static const ScoreLimit limit = ScoreLimit::FromGameScene();
  return limit;
}

bool MonthlyTournament::CanStart(ServerContext& ctx, std::string_view username, const Account& account) {
  if (!IsUsername(username)) return false;
  const engine::DateTime now = engine::GetClock().UtcNow();
  if (core::DaysToEndOfMonth(core::UtcDate(now)) != 0) return false;
  bool started = false;
  ctx.store.Write([&](WriteTx& tx) {
    // Only the account that registered the name may open its entry.
    auto owner = tx.NameClaimedBy(username);
    if (!owner) return;  // not a registered user name
    if (LowerAscii(*owner) != LowerAscii(account.Email))
      throw RequestError(403, "this user name belongs to another account");
    auto holder = tx.PlayerHoldingName(username);
    if (!holder) holder = tx.PlayerLinkedTo(*owner);
    TournamentEntry entry;
    entry.Username = std::string(username);
    entry.Month = MonthOf(now);
    entry.PlayerId = holder.value_or("");
    entry.StartedAt = ctx.NowText();
    started = tx.OpenTournamentEntry(entry);  // once a month
  });
  return started;
}

namespace {

// The checks both CheckGame and AcceptGame make; gives the entry the game counts for.
TournamentEntry CheckAgainstEntry(WriteTx& tx, const TournamentGame& game, const ScoreLimit& limit) {
  const engine::DateTime start = Parse(game.StartTime, "StartTime");
  const engine::DateTime end = Parse(game.EndTime, "EndTime");
  if (end < start) throw RequestError(400, "EndTime is before StartTime");
  const long long length = std::chrono::duration_cast<seconds>(end - start).count();
  const engine::DateTime arrived = Parse(game.ReceivedOn, "the arrival time");
  const engine::DateTime began = arrived - seconds(length);

  // The entry the game belongs to: this month's, or last month's for a game that began on the
  // tournament day and arrived after midnight.
  std::optional<TournamentEntry> entry = tx.FindTournamentEntry(game.Username, MonthOf(began));
  if (!entry) throw RequestError(403, "this user name has not started this month's tournament");
  const engine::DateTime opened = Parse(entry->StartedAt, "the entry's start");
  using T = MonthlyTournament;
  if (began + T::kArrivalSlack < opened || began > opened + T::kEntryLength + T::kArrivalSlack)
    throw RequestError(409, "the game did not begin within the hour of the tournament");
  if (entry->Games >= T::kGamesPerEntry) throw RequestError(409, "the tournament's three games have been played");
  const long long most = limit.MaxScore(length);
  if (game.Score > most) {
    std::fprintf(stderr, "tumblefern-server: refused tournament game %s of %s: score %d above %lld for %lld s\n",
                 game.GameId.c_str(), game.Username.c_str(), game.Score, most, length);
    throw RequestError(422, "the score is higher than a game of this length can reach");
  }
  return *entry;
}

}  // namespace

void MonthlyTournament::CheckGame(ServerContext&, WriteTx& tx, const TournamentGame& game) {
  TournamentEntry entry = CheckAgainstEntry(tx, game, limit_);
  // Counted at upload: the entry's games that wait for their replay take their places too.
  // The game itself is stored already; games of the entry arrived after it opened.
  if (tx.LiveTournamentGamesSince(game.Username, entry.StartedAt) > MonthlyTournament::kGamesPerEntry)
    throw RequestError(409, "the tournament's three games have been played");
}

void MonthlyTournament::AcceptGame(ServerContext& ctx, WriteTx& tx, const TournamentGame& game) {
  std::optional<TournamentEntry> entry = CheckAgainstEntry(tx, game, limit_);
  entry->Games += 1;
  if (entry->Games == 1 || game.Score > entry->Best) {
    entry->Best = game.Score;
    entry->BestAt = ctx.NowStamp();
  }
  tx.UpdateTournamentEntry(*entry);
}

std::vector<online::PositionDTO> MonthlyTournament::Board(ServerContext& ctx) {
  std::vector<online::PositionDTO> board;
  for (const ChartRow& r : ctx.store.TournamentChart(ctx.CurrentMonth(), kBoardRows))
    board.push_back({r.Username, r.Score, 0});
  return board;
}

}  // namespace server
