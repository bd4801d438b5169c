// Deployment settings: values that differ between builds of the game (addresses, service
// identifiers, keys). They live in assets/settings.json, never in code, so a build for
// another backend changes a file, not the program.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace engine {

// The whole settings object, read once from assets/settings.json (an empty object if the
// file is missing). Throws with the file's name when it exists but is not valid JSON.
const nlohmann::json& Settings();
// One text setting; throws naming the key when it is missing or not a text.
std::string SettingString(const std::string& key);
bool SettingBool(const std::string& key);
// Replaces the settings (tests); null or an empty object restores reading the file.
void OverrideSettings(nlohmann::json settings);

}  // namespace engine
