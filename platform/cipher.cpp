/*
 * Turns bytes into Base64 text and back, and enciphers or deciphers a value with AES-128 in CBC
 * mode through OpenSSL's EVP calls. Both cipher directions run through one routine steered by a
 * flag, and each call makes its own context, so nothing is kept between calls. Bad input and
 * failed OpenSSL calls come out as CipherError.
 */
#include "platform/cipher.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>

namespace platform {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kKeyBytes = 16;
constexpr std::size_t kBlockBytes = 16;

// Gives -1 for a character outside the alphabet, '=' included, so the decoder also refuses padding
// in a wrong place.
int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

std::string Run(bool encrypt, std::string_view key, std::string_view input) {
  // OpenSSL gets a bare pointer to the key and reads 16 bytes from it, so the length has to be
  // settled first.
  if (key.size() != kKeyBytes)
    throw CipherError("the key has " + std::to_string(key.size()) + " bytes; AES-128 needs 16");
  if (!encrypt && (input.empty() || input.size() % kBlockBytes != 0))
    throw CipherError("the cipher text is not whole 16-byte blocks");
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw CipherError("cannot make a cipher context");
  const std::array<unsigned char, kBlockBytes> iv{};
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, iv.data(), encrypt ? 1 : 0) != 1)
    throw CipherError("cannot start AES-128-CBC");
  // Padding adds 1 to 16 bytes, so one extra block is enough room: 5 bytes grow to 16, and 16
  // bytes grow to 32.
  std::string out(input.size() + kBlockBytes, '\0');
  int n = 0;
  int total = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1)
    throw CipherError("AES-128-CBC failed");
  total = n;
  // This step writes the padded last block when enciphering, and checks and strips the padding
  // when deciphering.
  if (EVP_CipherFinal_ex(ctx.get(), o + total, &n) != 1)
    throw CipherError("the value cannot be deciphered: wrong key or damaged padding");
  total += n;
  out.resize(static_cast<std::size_t>(total));
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Going through uint8_t keeps a byte above 127 from being sign-extended into the other bits.
    // The single byte 'M' (77) gives the sextets 19 and 16, hence "TQ==".
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) throw CipherError("Base64 text must come in groups of four characters");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      int v = 0;
      // Only the last two places of the final group may hold padding. v stays 0 there, so the
      // shift below keeps its step: "TQ==" gives the one byte 77.
      if (c == '=' && last && j >= 2) {
        ++pad;
      } else {
        if (pad > 0) throw CipherError("Base64 padding in the middle of the text");
        v = SextetOf(c);
        if (v < 0) throw CipherError("a character outside the Base64 alphabet");
      }
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    out += static_cast<char>((n >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

std::string Aes128CbcEncrypt(std::string_view key, std::string_view plain) { return Run(true, key, plain); }
std::string Aes128CbcDecrypt(std::string_view key, std::string_view cipher) { return Run(false, key, cipher); }

}  // namespace platform
