// The built-in reminder in each of the game's nine languages, seeded into a new store.
#pragma once

#include "core/records.h"

namespace server {

inline constexpr int kLanguageCount = 9;

// The built-in reminder list of a language (0-8): one reminder five minutes out.
core::NotificationsDto BuiltInReminders(int language);

}  // namespace server
