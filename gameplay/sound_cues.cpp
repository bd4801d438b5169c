#include "gameplay/sound_cues.h"

#include "frontend/sound.h"

namespace gameplay {

void PlaySound(const std::string& name) {
  if (auto* audio = frontend::AudioManager::instance.get()) audio->Play(name);
}

void StopSound(const std::string& name) {
  if (auto* audio = frontend::AudioManager::instance.get()) audio->Stop(name);
}

}  // namespace gameplay
