// When a reminder of the cache's list is due, in the device's local time.
#pragma once

#include <optional>
#include <string>

#include "core/records.h"
#include "engine/device.h"

namespace core {

// Reads a reminder's fixed time: a local date and time ("2026-12-24 18:30:00", seconds
// optional, "T" in place of the blank, a date alone meaning its midnight) or a time of day
// alone ("18:30", "18:30:15", "6:30 PM"), which means that time on the day of `now`. A time
// of day already past is not moved to the next day. Nothing for any other text.
std::optional<engine::LocalDateTime> ReadReminderTime(const std::string& text, engine::LocalDateTime now);

// The entry's delivery time for a list scheduled at `now`: its fixed time when fixedTime is
// set, else now + minutesToAdd minutes. Nothing when a fixed time cannot be read.
std::optional<engine::LocalDateTime> ReminderDeliveryTime(const NotificationDTO& entry, engine::LocalDateTime now);

}  // namespace core
