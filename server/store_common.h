// Pieces both store implementations share. Internal to the server's stores.
#pragma once

#include <string>
#include <string_view>

#include "core/records.h"
#include "online/wire_records.h"
#include "server/basics.h"
#include "server/store.h"

namespace server::store_detail {

// The key under which a user name is unique: the name with ASCII letters lower-cased
// (user names are letters and digits; other characters are kept as they are).
inline std::string NameKey(std::string_view username) { return LowerAscii(username); }

// Reminder lists are kept as their wire text.
inline std::string RemindersText(const core::NotificationsDto& list) { return online::ToWireText(list); }
inline core::NotificationsDto RemindersFromText(const std::string& text) {
  core::NotificationsDto list;
  list.notifications.clear();
  online::ReadWireText(text, list);
  return list;
}

// Calls `add(value)` for each parameter of sql::kMergeIntoStoredPlayer, in the order of
// their numbers.
template <typename Add>
void ForEachMergeParameter(const StoredUpload& s, Add&& add) {
  const core::GeneralData& u = s.Upload;
  add(u.PlayerId), add(s.SecretHash), add(u.Username), add(u.Version), add(u.Registered);
  add(static_cast<int>(u.Language)), add(u.Highscore), add(s.CurrentWeek), add(s.Stamp), add(s.OfferedWeekly);
  add(u.Hearts), add(u.Leafs), add(u.GamesPlayed), add(u.StarLevel), add(u.ShieldLevel), add(u.MultiplierLevel);
  add(u.MagnetLevel), add(u.SoundActive), add(s.Now), add(s.ByAccount);
}

inline constexpr std::string_view kOperatorVersionKey = "operator_version";

}  // namespace server::store_detail
