// Sound cues of a run, played through the presentation (core/presentation.h) by the
// process-wide sound player when there is one (a scene loaded on its own, in a test or a
// tool, has none and stays silent).
#pragma once

#include <string>

namespace gameplay {

void PlaySound(const std::string& name);
void StopSound(const std::string& name);

}  // namespace gameplay
