// Fills in the coordinator's presentation interface with the sound player and the texts of
// this folder.
#include "core/presentation.h"

#include "engine/device.h"
#include "frontend/sound.h"
#include "frontend/texts.h"

namespace frontend {

namespace {

class FrontendPresentation final : public core::Presentation {
 public:
  void SetSoundActive(bool active) override {
    if (auto* audio = AudioManager::instance.get()) audio->IsAudioActive = active;
  }
  void PlaySound(const std::string& clip) override {
    if (auto* audio = AudioManager::instance.get()) audio->Play(clip);
  }
  std::optional<std::string> Text(std::string_view name, core::Language language) override {
    TextInputs inputs;
    inputs.utcNow = engine::GetClock().UtcNow();
    return Texts::ByName(name, language, inputs);
  }
};

// Installed when the program starts, as behaviours register themselves.
const bool installed = [] {
  static FrontendPresentation presentation;
  core::SetPresentation(&presentation);
  return true;
}();

}  // namespace

}  // namespace frontend
