// Small helpers of the account service: address keys, random tokens, Base64. Internal to the
// server; hashes and comparison are server/basics.h's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/basics.h"

namespace server {

// The address as compared: ASCII letters lowered, everything else as it is.
inline std::string EmailKey(std::string_view email) { return LowerAscii(email); }
// `n` random bytes from libsodium.
std::string RandomBytes(size_t n);
// URL-safe Base64 without padding, and back (nothing on a malformed text).
std::string Base64Url(std::string_view bytes);
bool FromBase64Url(std::string_view text, std::string& out);
// Seconds since the epoch.
int64_t NowSeconds();

}  // namespace server
