/*
 * Passes a run's sound cues by name straight to the presentation layer.
 */
#include "gameplay/sound_cues.h"

#include "core/presentation.h"

namespace gameplay {

void PlaySound(const std::string& name) { core::PlaySound(name); }

void StopSound(const std::string& name) { core::StopSound(name); }

}  // namespace gameplay
