// Deployment settings: values that differ between builds of the game (addresses, service
// identifiers, keys). They live in assets/settings.json, never in code, so a build for
// another backend changes a file, not the program.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace engine {

// The whole settings object, read once from assets/settings.json (an empty object if the
// file is missing). Throws with the file's name when it exists but is not a JSON object.
const nlohmann::json& Settings();
// Where the settings in use come from: the file read (or looked for), or the settings a test
// set. Messages about settings name it.
std::string SettingsSource();
// Checks the text of a settings file: a JSON object. Throws std::runtime_error naming `file`.
nlohmann::json ParseSettings(std::string_view text, const std::string& file);
// One text setting; throws naming the key when it is missing or not a text.
std::string SettingString(const std::string& key);
bool SettingBool(const std::string& key);
// Replaces the settings (tests); null or an empty object restores reading the file.
void OverrideSettings(nlohmann::json settings);

}  // namespace engine
