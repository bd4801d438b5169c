// Small helpers every part of the server shares: ASCII lower case, SHA-256, and comparison
// of secrets in constant time.
#pragma once

#include <string>
#include <string_view>

namespace server {

// ASCII letters lowered, every other byte as it is (e-mail keys, user-name keys).
std::string LowerAscii(std::string_view s);

// SHA-256 of the bytes: 32 raw bytes, or as 64 lowercase hex digits.
std::string Sha256(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);
// The stored form of a secret (an installation's): its SHA-256 in hex.
inline std::string HashSecret(std::string_view secret) { return Sha256Hex(secret); }

// Equal in time that depends only on the lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);
// Two stored hashes are the same one (an empty hash matches nothing).
inline bool SameHash(std::string_view a, std::string_view b) { return !a.empty() && ConstantTimeEqual(a, b); }

}  // namespace server
