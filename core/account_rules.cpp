/*
 * Checks passwords and user names by counting code points, and reports the first rule that fails.
 * Passwords go through a strict UTF-8 decoder, which gives no count for malformed text. User names
 * get a lenient count that cannot fail, since the ASCII check after it turns away what the count
 * let through.
 */
#include "core/account_rules.h"

#include <cstdint>

namespace core {

std::optional<std::size_t> CleanLength(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    // Keeps the lead byte's payload bits: for C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 gives
    // 0xE9.
    std::uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return std::nullopt;
      cp = cp << 6 | (d & 0x3F);
    }
    // Smallest code point for each length, so overlong forms fail: C0 80 decodes to 0, below 0x80.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return std::nullopt;
    i += len;
    ++n;
  }
  return n;
}

PasswordFault CheckPassword(std::string_view password) {
  std::optional<std::size_t> n = CleanLength(password);
  if (!n || *n < kMinPasswordLength) return PasswordFault::TooShort;
  if (*n > kMaxPasswordLength) return PasswordFault::TooLong;
  return PasswordFault::None;
}

namespace {
// Code points as a text field counts them: every byte that does not continue a sequence.
std::size_t CodePoints(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
}  // namespace

bool UsernameCharactersAllowed(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

UsernameFault CheckUsername(std::string_view name) {
  // "né" is three bytes but two code points, so it fails on Length, not Characters.
  std::size_t length = CodePoints(name);
  if (length < kMinUsernameLength || length > kMaxUsernameLength) return UsernameFault::Length;
  return UsernameCharactersAllowed(name) ? UsernameFault::None : UsernameFault::Characters;
}

}  // namespace core
