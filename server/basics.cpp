/*
 * Byte-level text and hash helpers on top of libsodium, keeping no state but the library's
 * one-time setup.
 */
#include "server/basics.h"

#include <sodium.h>

namespace server {

// Tests the letter range itself instead of calling tolower, so the locale has no say and the bytes
// of UTF-8 sequences stay whole.
std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Sha256(std::string_view bytes) {
  static const int ready = sodium_init();  // once, before the first use; safe to repeat
  (void)ready;
  std::string out(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return out;
}

std::string Sha256Hex(std::string_view bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string raw = Sha256(bytes), out;
  out.reserve(2 * raw.size());
  // The bytes must be unsigned: a negative char would index before kHex. Byte 0xAF gives 'a' (10),
  // then 'f' (15).
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The sizes are compared first because sodium_memcmp reads a.size() bytes from both sides. Two
// empty views count as equal, which is why SameHash tests for empty itself.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace server
