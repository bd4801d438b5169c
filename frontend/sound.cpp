/*
 * Plays named sounds through engine audio channels and runs the switch that turns sound on and
 * off. Scene data is read and checked into Sounds, and AudioManager's Awake then gives each entry
 * a channel, which Play and Stop find by name. SoundManager draws its controls from the
 * coordinator's SoundActive setting. Its toggle changes that setting, redraws, starts or stops the
 * music and saves.
 */
#include "frontend/sound.h"

#include <set>
#include <stdexcept>

#include "core/coordinator.h"
#include "engine/components.h"
#include "engine/engine.h"
#include "engine/scene.h"

namespace frontend {

namespace {

// The music, started and stopped by the sound switch.
constexpr const char* kMusic = "Home";

// One entry of AudioManager.Sounds in scene data:
//   {"Name": "Jump", "AudioClip": "sfx/jump", "Volume": 0.8, "Loop": false}
Sound ReadSound(const nlohmann::json& j, engine::LoadContext& ctx) {
  if (!j.is_object()) ctx.Fail("each sound must be an object, got " + j.dump());
  static const std::set<std::string> known = {"Name", "AudioClip", "Volume", "Loop"};
  // A misspelt key such as "Volum" is reported instead of silently leaving the default, while a
  // key starting with an underscore, such as "_note", is let through.
  for (auto& [key, value] : j.items())
    if (!known.count(key) && key.rfind('_', 0) != 0) ctx.Fail("a sound has no field \"" + key + "\"");
  Sound s;
  // This check must precede the reads below: indexing a const JSON object with a missing key is
  // undefined in this library.
  if (!j.contains("Name") || !j.contains("AudioClip"))
    ctx.Fail("a sound needs a \"Name\" and an \"AudioClip\", got " + j.dump());
  engine::FieldReader<std::string>::Read(j["Name"], ctx, s.Name);
  engine::FieldReader<std::string>::Read(j["AudioClip"], ctx, s.AudioClip);
  // Absent optional fields keep the struct's defaults, full volume and no loop.
  if (j.contains("Volume")) engine::FieldReader<float>::Read(j["Volume"], ctx, s.Volume);
  if (j.contains("Loop")) engine::FieldReader<bool>::Read(j["Loop"], ctx, s.Loop);
  // Written as a negated range test so that a NaN, which fails every comparison, is rejected too;
  // 0 and 1 themselves are accepted.
  if (!(s.Volume >= 0 && s.Volume <= 1)) ctx.Fail("the volume of sound \"" + s.Name + "\" must lie within 0 and 1");
  return s;
}

const bool kRegistered = [] {
  engine::RegisterBehaviour<AudioManager>("AudioManager", [](auto& t) {
    t.Custom("Sounds", [](AudioManager& m, const nlohmann::json& j, engine::LoadContext& ctx) {
      if (!j.is_array()) ctx.Fail("expected a list of sounds, got " + j.dump());
      // Emptied first, so reading the field again replaces the list instead of appending to it.
      m.Sounds.clear();
      for (const auto& e : j) m.Sounds.push_back(ReadSound(e, ctx));
    });
  });
  engine::RegisterBehaviour<SoundManager>("SoundManager", [](auto& t) {
    t.Field("ActiveButton", &SoundManager::ActiveButton)
        .Field("UnactiveButton", &SoundManager::UnactiveButton)
        .Field("ActiveToggle", &SoundManager::ActiveToggle)
        .Field("UnactiveToggle", &SoundManager::UnactiveToggle)
        .Operation("ToggleSound", &SoundManager::ToggleSound);
  });
  return true;
}();

void Show(const engine::Ref<engine::Object>& o, bool visible) {
  if (o) o->SetActive(visible);
}

// Toggling cannot work without a record to change, so this throws, whereas Init merely leaves the
// controls alone.
core::GeneralManager& Coordinator() {
  auto* manager = core::GeneralManager::instance.get();
  if (!manager) throw std::logic_error("the sound switch needs the coordinator, which the start scene creates");
  return *manager;
}

}  // namespace

// --- AudioManager ---

void AudioManager::Awake() {
  // An instance that is not accepted as the singleton stops here, before it is kept across loads
  // or creates channels of its own.
  if (!engine::RegisterSingleton(this)) return;
  engine::SceneManager::KeepOnLoad(object());
  // Iterates by reference because the channel pointer has to be stored in the list's own entry; a
  // copy would leave AudioSource null and the sound silent.
  for (Sound& s : Sounds) {
    engine::AudioChannel& channel = object().AddAudioChannel();
    channel.clip = s.AudioClip;
    channel.loop = s.Loop;
    channel.volume = s.Volume;
    s.AudioSource = &channel;
  }
}

// The pointer refers into Sounds and holds only while that list is unchanged.
Sound* AudioManager::FindSound(const std::string& name) {
  for (Sound& s : Sounds)
    if (s.Name == name) return &s;
  return nullptr;
}

void AudioManager::Play(const std::string& name) {
  // Only starting is gated; a sound already playing is not stopped when the flag turns false.
  if (!IsAudioActive) return;
  Sound* s = FindSound(name);
  if (s && s->AudioSource) s->AudioSource->Play();
}

void AudioManager::Stop(const std::string& name) {
  Sound* s = FindSound(name);
  if (s && s->AudioSource) s->AudioSource->Stop();
}

// --- SoundManager ---

void SoundManager::Awake() { Init(); }

void SoundManager::Init() {
  auto* manager = core::GeneralManager::instance.get();
  if (!manager) return;  // no record to show: the controls stay as designed
  // One value drives all four controls in opposite pairs, so the on and off pictures cannot both
  // be shown by this method.
  bool on = manager->data.SoundActive;
  Show(ActiveButton, on);
  Show(ActiveToggle, on);
  Show(UnactiveButton, !on);
  Show(UnactiveToggle, !on);
}

void SoundManager::ToggleSound() {
  core::GeneralManager& manager = Coordinator();
  // This comes first because Init and the music branch below read the changed setting. Play also
  // ignores requests while IsAudioActive is false, and nothing in this method sets that flag, so
  // the music starts only if it is already true after this call.
  manager.ToggleSound();
  Init();
  if (auto* audio = AudioManager::instance.get()) {
    if (manager.data.SoundActive)
      audio->Play(kMusic);
    else
      audio->Stop(kMusic);
  }
  // Saved last, and also when there is no AudioManager, so the choice is kept even where no music
  // can play.
  manager.SaveAllData();
}

}  // namespace frontend
