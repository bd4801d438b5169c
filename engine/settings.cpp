/*
 * Keeps one settings object in a process-wide slot, paired with the name of its source for error
 * messages. Lookups go through Settings(), which loads the file only when the slot is empty.
 * OverrideSettings fills or empties that same slot, so it decides whether the next lookup reads
 * the disk.
 */
#include "engine/settings.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "engine/device.h"

namespace engine {
namespace {
struct Loaded {
  nlohmann::json settings;
  std::string source;
};
std::optional<Loaded>& Slot() {
  static std::optional<Loaded> s;
  return s;
}
}  // namespace

nlohmann::json ParseSettings(std::string_view text, const std::string& file) {
  nlohmann::json settings;
  try {
    settings = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    throw std::runtime_error(file + ": not valid JSON: " + e.what());
  }
  if (!settings.is_object()) throw std::runtime_error(file + ": the settings must be one JSON object of named values");
  return settings;
}

// The returned reference points into the slot, so it must not be kept across a call to
// OverrideSettings.
const nlohmann::json& Settings() {
  auto& s = Slot();
  if (!s) {
    auto path = Paths::Assets() / "settings.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      // A missing file is cached too: one created later goes unseen until the slot is emptied.
      s = Loaded{nlohmann::json::object(), path.string()};
    } else {
      std::ostringstream text;
      text << in.rdbuf();
      // If parsing throws, the slot stays empty and the next call tries the file again.
      s = Loaded{ParseSettings(text.str(), path.string()), path.string()};
    }
  }
  return s->settings;
}

std::string SettingsSource() {
  // Fills the slot first, since dereferencing an empty optional is undefined.
  Settings();
  return Slot()->source;
}

std::string SettingString(const std::string& key) {
  const auto& s = Settings();
  auto it = s.find(key);
  if (it == s.end() || !it->is_string())
    throw std::runtime_error("setting \"" + key + "\" is missing from " + SettingsSource() + " or is not a text");
  return it->get<std::string>();
}

bool SettingBool(const std::string& key) {
  const auto& s = Settings();
  auto it = s.find(key);
  if (it == s.end() || !it->is_boolean())
    throw std::runtime_error("setting \"" + key + "\" is missing from " + SettingsSource() + " or is not true/false");
  return it->get<bool>();
}

void OverrideSettings(nlohmann::json settings) {
  if (settings.is_null() || (settings.is_object() && settings.empty()))
    Slot().reset();
  else
    Slot() = Loaded{std::move(settings), "the settings set in code"};
}

}  // namespace engine
