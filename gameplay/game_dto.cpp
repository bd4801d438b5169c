#include "gameplay/game_dto.h"

#include <nlohmann/json.hpp>

#include "core/records.h"

namespace gameplay {

std::string ToJson(const GameDto& game) {
  nlohmann::ordered_json j;
  j["GameId"] = game.GameId;
  j["Username"] = game.Username;
  j["Score"] = game.Score;
  j["Hearts"] = game.Hearts;
  j["Leafes"] = game.Leafes;
  j["StartTime"] = game.StartTime;
  j["EndTime"] = game.EndTime;
  return j.dump();
}

std::string NewGameId(char marker) {
  std::string id = core::NewPlayerId();
  id.back() = marker;
  return id;
}

namespace {
std::shared_ptr<TournamentScores>& Installed() {
  static std::shared_ptr<TournamentScores> uploads;
  return uploads;
}
}  // namespace

TournamentScores& TournamentScores::Uploads() {
  static OfflineTournamentScores offline;
  auto& installed = Installed();
  return installed ? *installed : offline;
}

void TournamentScores::Set(std::shared_ptr<TournamentScores> uploads) { Installed() = std::move(uploads); }

void OfflineTournamentScores::InsertTournamentScore(const GameDto&) {}

}  // namespace gameplay
