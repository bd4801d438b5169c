// Reading the proven boards' rows (server/sql_statements.h) from either store: `text(col)` gives
// a column as text. Internal to the server's stores.
#pragma once

#include <string>

#include "server/store.h"

namespace server::board_rows {

// A row of TF_RUN_SELECT; `text(col)` gives a column as text.
template <class Text>
BoardRun ReadRun(Text text) {
  BoardRun r;
  r.PlayerId = text(0);
  r.RunId = text(1);
  r.Week = std::stoi(text(2));
  r.Seconds = std::stoi(text(3));
  r.Score = std::stoi(text(4));
  r.Hearts = std::stoi(text(5));
  r.Leafes = std::stoi(text(6));
  r.ReceivedOn = text(7);
  r.Status = text(8);
  r.Reason = text(9);
  r.HasRecording = text(10) == "1";
  r.Replays = std::stoi(text(11));
  return r;
}

template <class Text>
ProvenScores ReadProven(Text text) {
  return {std::stoi(text(0)), std::stoi(text(1)), text(2), text(3),
          std::stoi(text(4)), std::stoi(text(5)), text(6), text(7)};
}

template <class Text>
BoardStanding ReadStanding(Text text) {
  BoardStanding b;
  b.Username = text(0);
  b.Hidden = text(1) != "0";
  b.Scores = ReadProven([&](int c) { return text(c + 2); });
  return b;
}

template <class Text>
ClaimRow ReadClaim(Text text) {
  return {text(0), text(1), std::stoi(text(2)), std::stoi(text(3)), std::stoi(text(4)), text(5) != "0"};
}

}  // namespace server::board_rows
