// How an accepted progress upload changes the stored copy. Pure: the caller has already
// checked who sent it and that its values are well-formed.
//
// The client's WeekNo is never trusted: the weekly score counts for the week in which the
// server receives it, and only when the client says it belongs to that same week (a score
// the client files under another week is not moved into this one). The best of all time
// never goes down, and the weekly best never exceeds it.
#pragma once

#include <optional>
#include <string>

#include "core/records.h"
#include "server/store.h"

namespace server {

struct UploadClock {
  int CurrentWeek = 0;  // by the server's clock
  std::string Now;      // "yyyy-MM-dd HH:mm:ss" UTC, server's clock
  std::string Stamp;    // the same instant to the microsecond: when a score was reached
};

// The row to store for `upload`, given the stored row (nothing for a first upload).
// Identity, secret, account link and visibility are carried over from `stored` unchanged;
// a new row starts with none of them set.
PlayerRow MergeUpload(const std::optional<PlayerRow>& stored, const core::GeneralData& upload,
                      const UploadClock& clock);

// The same merge for a stored row the store merges in one statement (Store::MergeIntoStoredPlayer),
// which applies it only when the row has this secret's hash and the upload's user name.
StoredUpload ToStoredUpload(const core::GeneralData& upload, std::string secretHash, bool byAccount,
                            const UploadClock& clock);

// The server's copy as the progress read sends it.
core::GeneralDataDTO ToDto(const PlayerRow& row);

}  // namespace server
