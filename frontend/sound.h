// Music and sound effects, addressed by name.
//
// AudioManager lives for the whole process (created in the start scene, kept across scene
// loads). It gives every configured Sound its own engine audio channel on its object when it
// is created. One on/off setting, IsAudioActive (following GeneralData::SoundActive), keeps
// new sounds from starting; stopping always works, so turning sound off can stop the music.
//
// SoundManager is the home screen's sound control: two buttons and two switch pictures, one
// pair for "on" and one for "off".
#pragma once

#include <string>
#include <vector>

#include "engine/object.h"
#include "engine/ref.h"

namespace engine {
class AudioChannel;
}

namespace frontend {

// One configured sound.
struct Sound {
  std::string Name;       // the name callers use; compared exactly
  std::string AudioClip;  // the clip the channel plays ("music/home", "sfx/jump")
  // The channel created for this sound by the sound player; owned by its object.
  engine::AudioChannel* AudioSource = nullptr;
  float Volume = 1;
  bool Loop = false;
};

class AudioManager : public engine::Behaviour {
 public:
  inline static engine::Ref<AudioManager> instance;

  // The configured sounds, in order; the first of several with one name is the one used.
  std::vector<Sound> Sounds;
  // Sounds may start. False until the startup sets it from the player's setting.
  bool IsAudioActive = false;

  // Starts the first sound called `name` from its beginning (restarting it if it plays),
  // if sound is on. An unknown name does nothing.
  void Play(const std::string& name);
  // Stops the first sound called `name`, whether sound is on or not.
  void Stop(const std::string& name);

  void Awake() override;

 private:
  Sound* FindSound(const std::string& name);
};

class SoundManager : public engine::Behaviour {
 public:
  // The controls for the "on" state and for the "off" state (scene data).
  engine::Ref<engine::Object> ActiveButton;
  engine::Ref<engine::Object> UnactiveButton;
  engine::Ref<engine::Object> ActiveToggle;
  engine::Ref<engine::Object> UnactiveToggle;

  // Shows the pair of controls matching the player's setting.
  void Init();
  // Switches the setting, redraws the controls, starts or stops the music and saves.
  void ToggleSound();

  // Runs Init.
  void Awake() override;
};

}  // namespace frontend
