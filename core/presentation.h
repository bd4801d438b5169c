// What the floors below the screens ask of the top floor: texts and sound.
//
// The text table and the sound player live in frontend/, which builds on every folder below
// it and fills this interface in when its library is linked. core/, gameplay/, online/ and
// meta/ name a text by its key and a sound by its name through it and never include
// frontend/:
//
//   widget->text = core::Text(core::TextKey::Free);
//   core::PlaySound("Purchase");
//
// Without a presentation installed every call does nothing and every text is empty.
// Main thread only, as the rest of the game.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records.h"
#include "core/text_keys.h"
#include "engine/device.h"

namespace core {

class Presentation {
 public:
  virtual ~Presentation() = default;
  // Turns all sound on or off (GeneralData::SoundActive).
  virtual void SetSoundActive(bool active) {}
  // Starts the sound configured under `name` (e.g. the menu music), if sound is on; an
  // unknown name does nothing.
  virtual void PlaySound(const std::string& name) {}
  // Stops the sound configured under `name`, whether sound is on or not.
  virtual void StopSound(const std::string& name) {}
  // The text of a name (a text key or a computed text) in a language, at the clock's now;
  // nothing when there is no such text.
  virtual std::optional<std::string> Text(std::string_view name, Language language) { return std::nullopt; }
  // The key's text in the player's current language, now.
  virtual std::string Text(TextKey key) { return {}; }
  // The key's text in the player's current language at the moment `utcNow`.
  virtual std::string TextAt(TextKey key, engine::DateTime utcNow) { return {}; }
};

// The presentation in use: the one installed, or one that does nothing.
Presentation& GetPresentation();
// Installs a presentation that lives as long as the program (null: the one that does nothing).
void SetPresentation(Presentation* presentation);

// Short forms of the calls above.
inline std::string Text(TextKey key) { return GetPresentation().Text(key); }
inline void PlaySound(const std::string& name) { GetPresentation().PlaySound(name); }
inline void StopSound(const std::string& name) { GetPresentation().StopSound(name); }

}  // namespace core
