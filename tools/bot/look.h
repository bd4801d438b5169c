// What a player sees of the game: the world ahead of the character as the planner's items,
// and the character's tuning and state. The bot and the model players read the game only
// through these two.
#pragma once

#include <vector>

#include "tools/bot/planner.h"

namespace engine {
class World;
class Object;
}  // namespace engine
namespace gameplay {
class Player;
}

namespace bot {

// The colliders from a little behind the character to a screen ahead of it, at `px`.
std::vector<Item> LookAhead(engine::World& world, engine::Object& player, float px);
// The character as the planner models it (a tap read next frame, its force a step later).
Character Read(engine::World& world, gameplay::Player& p);

}  // namespace bot
