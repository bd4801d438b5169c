// The tamper guard: catches the saved counters (best scores, hearts, leaves) being edited by
// hand in the record files, and the run's score being edited in memory.
//
// Saved counters. The cache carries a second copy of Highscore, WeeklyHighscore, Hearts and
// Leafs (CacheData::Guard) sealed with a keyed digest: SipHash-2-4 under a 128-bit key
// derived from the deployment setting "TamperGuardKey", over the player's PlayerId and the
// four values. Editing a counter in "myda" leaves it disagreeing with an intact seal, and
// CheckSavedCounters puts it back. Editing the copy in "mychac" breaks the seal unless the
// editor knows the key. A broken or missing seal (first start after an update, another
// player's cache, a new key) cannot say which side is right: the record is trusted and
// resealed. GamesPlayed is not guarded.
//
// Rule for callers: every change to one of the four counters goes together with a fresh seal
// (SealCounters, or CacheData::SetCache) before the next check, or the check undoes it.
//
// The run's score. ProtectedInt keeps its value beside a masked shadow copy; a memory editor
// that finds and changes the plain value leaves the two disagreeing, and the run controller
// marks such a run invalid.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/records.h"

namespace core {

// SipHash-2-4 of `data` under the 128-bit `key` (16 bytes, little-endian halves).
std::uint64_t SipHash24(const std::array<std::uint8_t, 16>& key, std::span<const std::uint8_t> data);

// A seal of the four counters for the player `playerId`, keyed by "TamperGuardKey".
// Throws when the setting is missing.
CounterGuard SealCounters(int highscore, int weeklyHighscore, int hearts, int leafs,
                          const std::string& playerId);
// Refreshes cache.Guard from the counters of `data`.
void SealCounters(CacheData& cache, const GeneralData& data);
// The seal's digest matches its own values for `playerId`.
bool IsSealIntact(const CounterGuard& guard, const std::string& playerId);

// One counter put back by CheckSavedCounters.
struct CounterRepair {
  std::string Counter;  // "Highscore", "WeeklyHighscore", "Hearts" or "Leafs"
  int Found = 0;        // the value that was in the record
  int Restored = 0;     // the sealed value it got back

  bool operator==(const CounterRepair&) const = default;
};

struct GuardCheck {
  // False when the seal was missing or broken; the record's counters were then resealed.
  bool SealIntact = false;
  std::vector<CounterRepair> Repaired;
};

// Compares the counters of `data` with the cache's seal: with an intact seal, every
// disagreeing counter is put back; without one, the cache is resealed from `data`.
// Changes the records in memory only; the caller saves.
GuardCheck CheckSavedCounters(GeneralData& data, CacheData& cache);

// An int kept with a masked shadow copy. The mask changes on every write.
class ProtectedInt {
 public:
  explicit ProtectedInt(int value = 0);

  // The stored value; trust it only while IsValid().
  int Get() const { return value_; }
  void Set(int value);
  // Adds `amount`, saturating at the int limits. A value that already fails the check
  // keeps failing it; only Set starts afresh.
  ProtectedInt& operator+=(int amount);
  // False when the value no longer matches its shadow copy.
  bool IsValid() const;

 private:
  int value_;
  std::uint32_t mask_;
  std::uint32_t shadow_;
};

}  // namespace core
