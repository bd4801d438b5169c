// What the coordinator asks of the layers above this folder: the sound player and the texts
// live in frontend/, which builds on core/ and fills this interface in when its library is
// linked. Without it every call does nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records.h"

namespace core {

class Presentation {
 public:
  virtual ~Presentation() = default;
  // Turns all sound on or off (GeneralData::SoundActive).
  virtual void SetSoundActive(bool active) {}
  // Plays a named clip, e.g. the menu music.
  virtual void PlaySound(const std::string& clip) {}
  // The text of a name (a text key or a computed text) in a language, at the clock's now;
  // nothing when there is no such text.
  virtual std::optional<std::string> Text(std::string_view name, Language language) { return std::nullopt; }
};

// The presentation in use: the one installed, or one that does nothing.
Presentation& GetPresentation();
// Installs a presentation that lives as long as the program (null: the one that does nothing).
void SetPresentation(Presentation* presentation);

}  // namespace core
