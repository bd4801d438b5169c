// Small helpers of the account service: address keys, random tokens, hashes, constant-time
// comparison. Internal to the server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

// The address as compared: ASCII letters lowered, everything else as it is.
std::string EmailKey(std::string_view email);
// `n` random bytes from libsodium.
std::string RandomBytes(size_t n);
// URL-safe Base64 without padding, and back (nothing on a malformed text).
std::string Base64Url(std::string_view bytes);
bool FromBase64Url(std::string_view text, std::string& out);
// SHA-256 of the bytes (32 raw bytes).
std::string Sha256(std::string_view bytes);
// Equal in time that depends only on the lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);
// Seconds since the epoch.
int64_t NowSeconds();

}  // namespace server
