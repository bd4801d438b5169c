// Unicode text operations the game needs beyond bytes, by ICU.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// The text in upper case by Unicode's full case mapping ("Вперёд" gives "ВПЕРЁД", "ß" gives
// "SS"; scripts without case stay as they are). The general rules serve all our languages:
// only Turkish, Azeri and Lithuanian would need rules of their own.
std::string ToUpperCase(std::string_view utf8);

}  // namespace engine
