/*
 * Expands numbered placeholders in one left-to-right pass over the pattern, copying everything
 * else through.
 */
#include "core/text_keys.h"

namespace core {

std::string FormatList(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out;
  out.reserve(pattern.size() + 16);
  std::size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] == '{') {
      std::size_t j = i + 1;
      std::size_t index = 0;
      // Reads at most four digits, so index cannot overflow; "{12345}" stops short of its closing
      // brace and is copied literally.
      while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && j - i <= 4) {
        index = index * 10 + static_cast<std::size_t>(pattern[j] - '0');
        ++j;
      }
      if (j > i + 1 && j < pattern.size() && pattern[j] == '}' && index < values.size()) {
        out += values[index];
        i = j + 1;
        continue;
      }
    }
    out += pattern[i];
    ++i;
  }
  return out;
}

}  // namespace core
