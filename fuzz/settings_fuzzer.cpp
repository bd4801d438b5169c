// Feeds arbitrary bytes to the settings reader, then asks for the settings the game reads.
// A settings file may be refused only with std::runtime_error naming the file.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json settings;
  try {
    settings = engine::ParseSettings(text, "fuzz/settings.json");
  } catch (const std::runtime_error& e) {
    if (std::string_view(e.what()).find("fuzz/settings.json") == std::string_view::npos) std::abort();
    return 0;
  }
  if (!settings.is_object()) std::abort();
  engine::OverrideSettings(settings);
  for (const char* key : {"TamperGuardKey", "ShareShortLink", "ConnectivityProbeUrl", "AdvertisingGameId",
                          "TournamentGameIdMarker", "RewardedVideoPlacement"}) {
    try {
      (void)engine::SettingString(key);
    } catch (const std::runtime_error&) {
    }
  }
  try {
    (void)engine::SettingBool("AdvertisingTestMode");
  } catch (const std::runtime_error&) {
  }
  engine::OverrideSettings(nullptr);
  return 0;
}
