/*
 * Builds the JSON body and the ids of tournament games, and keeps the one process-wide upload slot
 * that Set fills and Uploads reads.
 */
#include "gameplay/game_dto.h"

#include <nlohmann/json.hpp>

#include "core/record_fields.h"
#include "core/records.h"

namespace gameplay {

std::string ToJson(const GameDto& game) {
  // The wire's form (online/wire_records.h): the field list's names and order.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, where the plain json type would sort the names.
  core::RecordTraits<GameDto>::Fields(game, [&j](const char* name, const auto& value) { j[name] = value; });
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
  // Do not keep the reference: a later Set may destroy the object behind it.
  return installed ? *installed : offline;
}

void TournamentScores::Set(std::shared_ptr<TournamentScores> uploads) { Installed() = std::move(uploads); }

void OfflineTournamentScores::InsertTournamentScore(const GameDto&) {}

}  // namespace gameplay
