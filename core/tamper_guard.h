// The tamper guard: catches the saved counters (best scores, hearts, leaves) being edited by
// hand in the record files, and the run's score being edited in memory.
//
// Saved counters. A seal is a copy of Highscore, WeeklyHighscore, Hearts and Leafs with a
// keyed digest: SipHash-2-4 under a 128-bit key derived from the deployment setting
// "TamperGuardKey", over the player's PlayerId and the four values. The seal is kept twice,
// in the cache (CacheData::Guard) and beside the counters in the progress record
// (GeneralData::Guard), so that losing either file loses no seal.
//
// CheckSavedCounters runs at every start before anything seals afresh:
// - an intact seal that agrees with the counters vouches for them (after a kill between the
//   renames of a save the record's own seal is the newer one, and it agrees);
// - otherwise the counters go back to an intact seal, the cache's first;
// - with no intact seal at all nothing vouches for the counters: a record this build
//   created is sealed as it is made, so such counters were edited (or both seals deleted),
//   and any that a new record would not have go back to 0.
// So a counter edited by hand is never sealed as genuine, while a lost or replaced cache
// costs nothing (the record's seal covers it). Changing "TamperGuardKey" breaks every seal:
// it must stay the same for as long as installed games keep their files.
//
// Rule for callers: every change to one of the four counters goes together with a fresh seal
// (SealCounters, or CacheData::SetCache) before the next check, or the check undoes it.
// GamesPlayed is not guarded.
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
CounterGuard SealCounters(int highscore, int weeklyHighscore, int hearts, int leafs, const std::string& playerId);
// Refreshes cache.Guard from the counters of `data`.
void SealCounters(CacheData& cache, const GeneralData& data);
// Refreshes both seals, data.Guard and cache.Guard, from the counters of `data`.
void SealCounters(GeneralData& data, CacheData& cache);
// The seal's digest matches its own values for `playerId`.
bool IsSealIntact(const CounterGuard& guard, const std::string& playerId);

// One counter put back by CheckSavedCounters.
struct CounterRepair {
  std::string Counter;  // "Highscore", "WeeklyHighscore", "Hearts" or "Leafs"
  int Found = 0;        // the value that was in the record
  int Restored = 0;     // the sealed value it got back (0 when no seal vouched)

  bool operator==(const CounterRepair&) const = default;
};

struct GuardCheck {
  // False when neither seal was intact; counters a new record would not have were then
  // put back to 0.
  bool SealIntact = false;
  std::vector<CounterRepair> Repaired;
};

// Checks the counters of `data` against the two seals (see above), puts back what they do
// not vouch for, and leaves both seals matching the counters. Changes the records in memory
// only; the caller saves.
GuardCheck CheckSavedCounters(GeneralData& data, CacheData& cache);
// One line for the log about a repair.
std::string DescribeRepair(const CounterRepair& repair, bool sealIntact);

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
