// Fills in the presentation interface of core/ with the sound player and the texts of this
// folder: how every floor below reaches them.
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
  void PlaySound(const std::string& name) override {
    if (auto* audio = AudioManager::instance.get()) audio->Play(name);
  }
  void StopSound(const std::string& name) override {
    if (auto* audio = AudioManager::instance.get()) audio->Stop(name);
  }
  std::optional<std::string> Text(std::string_view name, core::Language language) override {
    TextInputs inputs;
    inputs.utcNow = engine::GetClock().UtcNow();
    return Texts::ByName(name, language, inputs);
  }
  std::string Text(TextKey key) override { return Texts::Get(key); }
  std::string TextAt(TextKey key, engine::DateTime utcNow) override {
    TextInputs inputs;
    inputs.utcNow = utcNow;
    return Texts::Get(key, Texts::CurrentLanguage(), inputs);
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
