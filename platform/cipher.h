// Base64 text and AES-128 in CBC mode, for the enciphered endpoint values of the deployment
// settings. The mode is fixed by the stored values' format: PKCS#7 padding and an
// initialisation vector of 16 zero bytes, so the same plain text always gives the same
// cipher text (these values hide paths from a casual look; they are not secrets).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A value that cannot be deciphered: wrong key, damaged padding, bad Base64.
class CipherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Standard alphabet, with padding.
std::string Base64Encode(std::string_view bytes);
// Strict: the standard alphabet, a length that is a multiple of 4, padding only at the end.
// Throws CipherError otherwise.
std::string Base64Decode(std::string_view text);

// `key` must hold exactly 16 bytes (else CipherError).
std::string Aes128CbcEncrypt(std::string_view key, std::string_view plain);
// Throws CipherError for a wrong key length, a length that is not whole blocks, or bad padding.
std::string Aes128CbcDecrypt(std::string_view key, std::string_view cipher);

}  // namespace platform
