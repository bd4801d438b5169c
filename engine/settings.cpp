#include "engine/settings.h"

#include <fstream>
#include <optional>
#include <stdexcept>

#include "engine/device.h"

namespace engine {
namespace {
std::optional<nlohmann::json>& Slot() {
  static std::optional<nlohmann::json> s;
  return s;
}
}  // namespace

const nlohmann::json& Settings() {
  auto& s = Slot();
  if (!s) {
    auto path = Paths::Assets() / "settings.json";
    std::ifstream in(path);
    if (!in) {
      s = nlohmann::json::object();
    } else {
      try {
        s = nlohmann::json::parse(in);
      } catch (const std::exception& e) {
        throw std::runtime_error(path.string() + ": not valid JSON: " + e.what());
      }
    }
  }
  return *s;
}

std::string SettingString(const std::string& key) {
  const auto& s = Settings();
  auto it = s.find(key);
  if (it == s.end() || !it->is_string())
    throw std::runtime_error("setting \"" + key + "\" is missing from assets/settings.json or is not a text");
  return it->get<std::string>();
}

bool SettingBool(const std::string& key) {
  const auto& s = Settings();
  auto it = s.find(key);
  if (it == s.end() || !it->is_boolean())
    throw std::runtime_error("setting \"" + key + "\" is missing from assets/settings.json or is not true/false");
  return it->get<bool>();
}

void OverrideSettings(nlohmann::json settings) {
  if (settings.is_null() || (settings.is_object() && settings.empty()))
    Slot().reset();
  else
    Slot() = std::move(settings);
}

}  // namespace engine
