/*
 * Seals the four saved counters with a keyed digest, checks them against those seals, and guards a
 * single int in memory with a masked copy. Sealing and checking both go through Digest, which lays
 * out the id and counters as bytes and hashes them with SipHash24 under GuardKey, so any change to
 * that layout breaks existing seals. CheckSavedCounters chooses a seal, rewrites the counters from
 * it and only then seals both records again. ProtectedInt uses none of this and depends only on
 * NextMask.
 */
#include "core/tamper_guard.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>

#include "engine/settings.h"

namespace core {
namespace {

constexpr const char* kKeySetting = "TamperGuardKey";
// Domain separation: the digest of the counters can never equal a digest made for
// anything else with the same key.
constexpr std::string_view kSealDomain = "tumblefern saved counters v1";

// b must lie between 1 and 63, since shifting a 64-bit value by 64 is undefined; the callers here
// pass 13 to 32.
std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Builds the value from the highest byte down, so p[0] ends in the low bits whatever the host's
// byte order. Eight bytes must be readable at p.
std::uint64_t ReadLe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void Round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = Rotl(v1, 13);
  v1 ^= v0;
  v0 = Rotl(v0, 32);
  v2 += v3;
  v3 = Rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = Rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = Rotl(v1, 17);
  v1 ^= v2;
  v2 = Rotl(v2, 32);
}

void AppendLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Only a view of the characters: the string behind it must outlive the span.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The 128-bit key, derived from the setting's text with two fixed keys.
std::array<std::uint8_t, 16> GuardKey() {
  static constexpr std::array<std::uint8_t, 16> kDeriveLow = {0x4b, 0x1e, 0x93, 0x0c, 0x7a, 0x2f, 0xd5, 0x61,
                                                              0x38, 0xe4, 0x0b, 0x9d, 0x56, 0xc2, 0x17, 0xa8};
  static constexpr std::array<std::uint8_t, 16> kDeriveHigh = {0xb3, 0x6d, 0x04, 0xf1, 0x29, 0x8e, 0x5a, 0xc7,
                                                               0x12, 0x7f, 0xe0, 0x3b, 0xa4, 0x59, 0xd6, 0x0e};
  std::string text = engine::SettingString(kKeySetting);
  std::uint64_t lo = SipHash24(kDeriveLow, Bytes(text));
  std::uint64_t hi = SipHash24(kDeriveHigh, Bytes(text));
  std::array<std::uint8_t, 16> key{};
  for (int i = 0; i < 8; ++i) {
    key[i] = static_cast<std::uint8_t>(lo >> (8 * i));
    key[8 + i] = static_cast<std::uint8_t>(hi >> (8 * i));
  }
  return key;
}

// Sealing and checking share this function, so the order and width of the appended fields are part
// of the saved format.
std::string Digest(int highscore, int weeklyHighscore, int hearts, int leafs, const std::string& playerId) {
  std::vector<std::uint8_t> msg(kSealDomain.begin(), kSealDomain.end());
  // Length-prefixed so that no choice of id can shift bytes into the counters.
  AppendLe32(msg, static_cast<std::uint32_t>(playerId.size()));
  msg.insert(msg.end(), playerId.begin(), playerId.end());
  // The cast keeps the bit pattern of a negative counter: -1 is appended as four 0xff bytes.
  for (int v : {highscore, weeklyHighscore, hearts, leafs}) AppendLe32(msg, static_cast<std::uint32_t>(v));
  // Sixteen digits and the terminating null. Zero padding keeps the width fixed, so digests can be
  // compared as plain strings.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(SipHash24(GuardKey(), msg)));
  return hex;
}

// Masks for ProtectedInt: cheap, different in every process, never zero.
std::uint32_t NextMask() {
  // Each thread seeds its own state once, on its first call, so drawing a mask needs no lock.
  thread_local std::uint64_t state =
      (static_cast<std::uint64_t>(std::random_device{}()) << 32) | std::random_device{}();
  std::uint32_t m;
  // Draws again on zero, because a zero mask would leave the shadow equal to the plain value.
  do {
    state += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    m = static_cast<std::uint32_t>(z ^ (z >> 31));
  } while (m == 0);
  return m;
}

}  // namespace

std::uint64_t SipHash24(const std::array<std::uint8_t, 16>& key, std::span<const std::uint8_t> data) {
  std::uint64_t k0 = ReadLe64(key.data()), k1 = ReadLe64(key.data() + 8);
  std::uint64_t v0 = 0x736f6d6570736575ull ^ k0;
  std::uint64_t v1 = 0x646f72616e646f6dull ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ull ^ k0;
  std::uint64_t v3 = 0x7465646279746573ull ^ k1;
  // Bytes covered by full 8-byte blocks: for 20 bytes of data this is 16, and the other 4 go into
  // the last block.
  std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = ReadLe64(data.data() + i);
    v3 ^= m;
    Round(v0, v1, v2, v3);
    Round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The top byte holds the length modulo 256. At most seven bytes are left over, so they fill the
  // lower bytes without touching it; 20 bytes of data give 0x14 on top and shifts of 0, 8, 16 and
  // 24 below.
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xff) << 56;
  for (std::size_t i = whole; i < data.size(); ++i) last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - whole));
  v3 ^= last;
  Round(v0, v1, v2, v3);
  Round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) Round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

CounterGuard SealCounters(int highscore, int weeklyHighscore, int hearts, int leafs, const std::string& playerId) {
  return CounterGuard{highscore, weeklyHighscore, hearts, leafs,
                      Digest(highscore, weeklyHighscore, hearts, leafs, playerId)};
}

void SealCounters(CacheData& cache, const GeneralData& data) {
  cache.Guard = SealCounters(data.Highscore, data.WeeklyHighscore, data.Hearts, data.Leafs, data.PlayerId);
}

bool IsSealIntact(const CounterGuard& guard, const std::string& playerId) {
  return guard.Digest == Digest(guard.Highscore, guard.WeeklyHighscore, guard.Hearts, guard.Leafs, playerId);
}

void SealCounters(GeneralData& data, CacheData& cache) {
  // The cache is sealed first and its seal copied, so both records carry the same one and the
  // digest is computed once.
  SealCounters(cache, data);
  data.Guard = cache.Guard;
}

GuardCheck CheckSavedCounters(GeneralData& data, CacheData& cache) {
  auto intact = [&](const std::optional<CounterGuard>& g) { return g && IsSealIntact(*g, data.PlayerId); };
  auto agrees = [&](const CounterGuard& g) {
    return g.Highscore == data.Highscore && g.WeeklyHighscore == data.WeeklyHighscore && g.Hearts == data.Hearts &&
           g.Leafs == data.Leafs;
  };
  // Two passes, because a seal that agrees with the counters must win over one that is merely
  // intact. With Hearts at 5, an older cache seal saying 3 and a record seal saying 5, the first
  // pass skips the cache and takes the record's; the cache's order of preference counts only
  // within a pass.
  std::optional<CounterGuard> vouching;
  for (const auto* seal : {&cache.Guard, &data.Guard})
    if (!vouching && intact(*seal) && agrees(**seal)) vouching = *seal;
  for (const auto* seal : {&cache.Guard, &data.Guard})
    if (!vouching && intact(*seal)) vouching = *seal;

  GuardCheck result;
  result.SealIntact = vouching.has_value();
  CounterGuard sealed = vouching.value_or(CounterGuard{});  // nothing vouched: what a new record has
  // Notes a repair only where the value differs, and keeps the found value before overwriting it.
  auto restore = [&](const char* name, int& field, int value) {
    if (field == value) return;
    result.Repaired.push_back(CounterRepair{name, field, value});
    field = value;
  };
  restore("Highscore", data.Highscore, sealed.Highscore);
  restore("WeeklyHighscore", data.WeeklyHighscore, sealed.WeeklyHighscore);
  restore("Hearts", data.Hearts, sealed.Hearts);
  restore("Leafs", data.Leafs, sealed.Leafs);
  // Runs even when nothing was repaired, so that a missing, broken or outdated copy of the seal is
  // replaced as well. It must follow the restores, since it seals whatever the counters hold now.
  SealCounters(data, cache);
  return result;
}

std::string DescribeRepair(const CounterRepair& repair, bool sealIntact) {
  return "tamper guard: the saved " + repair.Counter + " " + std::to_string(repair.Found) +
         (sealIntact ? " did not match its seal and was put back to " : " had no intact seal and was put back to ") +
         std::to_string(repair.Restored);
}

ProtectedInt::ProtectedInt(int value) : value_(0), mask_(0), shadow_(0) { Set(value); }

void ProtectedInt::Set(int value) {
  value_ = value;
  mask_ = NextMask();
  shadow_ = static_cast<std::uint32_t>(value) ^ mask_;
}

ProtectedInt& ProtectedInt::operator+=(int amount) {
  // Added in 64 bits so that the sum cannot overflow before it is clamped: 2147483000 + 1000 ends
  // as 2147483647.
  long long sum = static_cast<long long>(value_) + amount;
  sum = std::clamp<long long>(sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  // A tampered value stays tampered: resealing it here would launder the edit.
  if (IsValid())
    Set(static_cast<int>(sum));
  else
    value_ = static_cast<int>(sum);
  return *this;
}

// With value 5 and mask 9 the shadow is 12; if the value alone becomes 6, 6 ^ 9 gives 15 and the
// check fails.
bool ProtectedInt::IsValid() const { return (static_cast<std::uint32_t>(value_) ^ mask_) == shadow_; }

}  // namespace core
