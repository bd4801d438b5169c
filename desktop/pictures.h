// The game's own pictures, painted from shapes: pickups and power-up icons, interface
// symbols, enemies, obstacles and scenery. Each is a list of look parts inside a unit box
// (centre origin, y up, sizes as fractions), scaled to wherever it is used.
//
// Names: heart, leaf, star, magnet, shield, multiplier, jetpack, tyre, enemy, crate, rock,
// bush, tree, flower, cloud, pause, play, replay, home, close, sound_on, sound_off, video,
// trophy, gear, cart, share, user, check, lock, back.
#pragma once

#include <string>
#include <vector>

#include "desktop/looks.h"

namespace desktop {

// The parts of a named picture, or null when the name is not one of ours.
const std::vector<PartSpec>* ProceduralPicture(const std::string& name);
std::vector<std::string> ProceduralPictureNames();
// Whether a picture is a symbol painted in plain white without outlines (pause, home, close...):
// such a picture may be drawn in any one colour by tinting it.
bool IsGlyph(const std::string& name);

}  // namespace desktop
