// The tournament game record and the upload that carries it to the backend.
//
// The backend client is not part of the game yet; until it is, TournamentScores::Uploads()
// is the offline implementation, which drops the record as an upload sent without network
// would be lost. Install the real one with TournamentScores::Set.
#pragma once

#include <memory>
#include <string>

#include "core/records.h"

namespace gameplay {

// Body of the tournament game upload (one definition for the run, the backend client and
// the server).
using core::GameDto;

// The record as the JSON body: {"GameId": ..., "Username": ..., "Score": ..., "Hearts": ...,
// "Leafes": ..., "StartTime": ..., "EndTime": ...}, members in that order.
std::string ToJson(const GameDto& game);

// A game id: a fresh random GUID in its 36-character hyphenated lower-case form whose last
// character is `marker`.
std::string NewGameId(char marker);

// The fire-and-forget upload of a tournament game: nothing waits for it or looks at its
// outcome; it must not throw.
class TournamentScores {
 public:
  virtual ~TournamentScores() = default;
  virtual void InsertTournamentScore(const GameDto& game) = 0;
  // The run's recording (compact bytes) for the game just inserted, sent after it.
  virtual void InsertTournamentReplay(const std::string& gameId, const std::string& recording) {}

  // The installed upload, or the offline one.
  static TournamentScores& Uploads();
  // Installs `uploads`; null puts the offline one back.
  static void Set(std::shared_ptr<TournamentScores> uploads);
};

// Drops every record.
class OfflineTournamentScores : public TournamentScores {
 public:
  void InsertTournamentScore(const GameDto& game) override;
};

}  // namespace gameplay
