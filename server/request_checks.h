// The checks of values that come from requests, made once where they enter.
#pragma once

#include <string_view>

namespace server {

bool IsPlayerId(std::string_view s);        // 8-4-4-4-12 hexadecimal digits
bool IsUsername(std::string_view s);        // 1-64 ASCII letters and digits
bool IsPlausibleEmail(std::string_view s);  // 3-254 characters with an "@" that is not first or last
// E-mail addresses compare without regard to the case of ASCII letters.
bool SameEmail(std::string_view a, std::string_view b);

}  // namespace server
