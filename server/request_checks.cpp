/*
 * Tests strings byte by byte, or compares two of them, and reports the result as a bool; the
 * functions keep no state.
 */
#include "server/request_checks.h"

#include <algorithm>
#include <cctype>

#include "server/basics.h"

namespace server {

bool IsPlayerId(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = s[i];
    // The cast is needed: isxdigit is undefined for negative values, and a byte above 127 is
    // negative where char is signed.
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool IsUsername(std::string_view s) {
  return !s.empty() && s.size() <= 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool SameEmail(std::string_view a, std::string_view b) { return LowerAscii(a) == LowerAscii(b); }

bool IsPlausibleEmail(std::string_view s) {
  auto at = s.find('@');
  return s.size() >= 3 && s.size() <= 254 && at != std::string_view::npos && at != 0 && at != s.size() - 1;
}

}  // namespace server
