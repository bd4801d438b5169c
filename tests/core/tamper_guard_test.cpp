/*
 * Checks the seal that guards four saved counters, the keyed hash SipHash24, and the in-memory
 * integer that notices a change made behind its back. The fixture builds a record and a cache
 * carrying the same seal, and the tests then change counters, seals, player or key and run
 * CheckSavedCounters on copies. That check repairs both arguments in place and reports what it
 * changed, so most tests look at the report and at the data afterwards. The key comes from the
 * global engine settings, which must be in place before anything is sealed.
 */
#include "core/tamper_guard.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>

#include "data_folder.h"

namespace {

using core::SaveSystem;
using core_tests::DataFolderTest;

// The key is bytes 0 to 15 and the message bytes count up from 0. The lengths cover an empty
// message, one whole 8-byte word, and a word with seven bytes left over.
TEST(SipHash24, MatchesTheReferenceVectors) {
  std::array<std::uint8_t, 16> key{};
  for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i);
  std::uint8_t msg[64];
  for (int i = 0; i < 64; ++i) msg[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(core::SipHash24(key, {msg, 0}), 0x726fdb47dd0e0e31ull);
  EXPECT_EQ(core::SipHash24(key, {msg, 8}), 0x93f5f5799a932462ull);
  EXPECT_EQ(core::SipHash24(key, {msg, 15}), 0xa129ca6149be45e5ull);
}

class TamperGuardTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    // Has to come before the counters are sealed: without this setting SealCounters throws.
    engine::OverrideSettings({{"TamperGuardKey", "test-guard-key"}});
    data_.Highscore = 500;
    data_.WeeklyHighscore = 120;
    data_.Hearts = 75;
    data_.Leafs = 9;
    cache_.SetCache(data_.Highscore, data_.WeeklyHighscore, data_.Hearts, data_.Leafs, 3, data_.PlayerId);
    // Record and cache start with the same seal, so a test can break either copy and leave the
    // other to vouch.
    data_.Guard = cache_.Guard;
  }

  core::GeneralData data_;
  core::CacheData cache_;
};

TEST_F(TamperGuardTest, CounterEditedInTheRecordFileIsPutBack) {
  SaveSystem::Save(data_, "myda");
  SaveSystem::Save(cache_, "mychac");

  // A player edits the file with a CBOR editor: more hearts and a better best score.
  core::RecordTree tree = core::ParseRecordTree(ReadBytes(File("myda")));
  // Only the counters change; the seal stored in the record still holds 75 hearts and a best of
  // 500.
  tree["fields"]["Hearts"] = 99999;
  tree["fields"]["Highscore"] = 1000000;
  WriteTree("myda", tree);

  core::GeneralData data = *SaveSystem::Load<core::GeneralData>("myda");
  core::CacheData cache = *SaveSystem::Load<core::CacheData>("mychac");
  // Loading alone repairs nothing; the edited value stays until CheckSavedCounters runs.
  ASSERT_EQ(data.Hearts, 99999);
  core::GuardCheck check = core::CheckSavedCounters(data, cache);
  EXPECT_TRUE(check.SealIntact);
  // Each repair gives the counter, the value found and the value put back. The two untouched
  // counters are not listed.
  EXPECT_EQ(check.Repaired, (std::vector<core::CounterRepair>{{"Highscore", 1000000, 500}, {"Hearts", 99999, 75}}));
  EXPECT_EQ(data, data_);

  // Once put back, the next check finds nothing.
  EXPECT_TRUE(core::CheckSavedCounters(data, cache).Repaired.empty());
}

TEST_F(TamperGuardTest, ChangesMadeWithAFreshSealAreKept) {
  data_.Hearts += 25;
  data_.WeeklyHighscore = 0;
  // Reseals the new values, 100 hearts and a weekly best of 0. Without this call the check would
  // put back 75 and 120.
  core::SealCounters(data_, cache_);
  core::GeneralData data = data_;
  core::GuardCheck check = core::CheckSavedCounters(data, cache_);
  EXPECT_TRUE(check.SealIntact);
  EXPECT_TRUE(check.Repaired.empty());
  EXPECT_EQ(data, data_);
}

TEST_F(TamperGuardTest, EitherIntactSealVouchesAndNoSealMakesAnEditGenuine) {
  using Change = void (*)(core::CacheData&, core::GeneralData&);
  // Ways of breaking one seal: its copy edited, removed.
  auto editCache = [](core::CacheData& c, core::GeneralData&) { c.Guard->Hearts = 5000; };
  auto dropCache = [](core::CacheData& c, core::GeneralData&) { c.Guard.reset(); };
  auto editRecord = [](core::CacheData&, core::GeneralData& d) { d.Guard->Hearts = 5000; };
  auto dropRecord = [](core::CacheData&, core::GeneralData& d) { d.Guard.reset(); };
  // Ways of breaking both: another player's seals, a new key, both removed.
  auto otherPlayer = [](core::CacheData&, core::GeneralData& d) { d.PlayerId = core::NewPlayerId(); };
  auto newKey = [](core::CacheData&, core::GeneralData&) { engine::OverrideSettings({{"TamperGuardKey", "rotated"}}); };
  auto dropBoth = [](core::CacheData& c, core::GeneralData& d) {
    c.Guard.reset();
    d.Guard.reset();
  };
  // The breaks run in order on fresh copies; vouched says whether an intact seal is left
  // afterwards.
  struct Case {
    const char* name;
    std::vector<Change> breaks;
    bool vouched;
  };
  for (const Case& c : std::vector<Case>{{"cache seal edited", {editCache}, true},
                                         {"cache seal removed", {dropCache}, true},
                                         {"record seal edited", {editRecord}, true},
                                         {"record seal removed", {dropRecord}, true},
                                         {"both edited", {editCache, editRecord}, false},
                                         {"another player", {otherPlayer}, false},
                                         {"new key", {newKey}, false},
                                         {"both removed", {dropBoth}, false}}) {
    SCOPED_TRACE(c.name);
    // The new key case changes the global setting, so each round must restore the key the fixture
    // sealed with.
    engine::OverrideSettings({{"TamperGuardKey", "test-guard-key"}});
    core::GeneralData data = data_;
    core::CacheData cache = cache_;
    for (Change change : c.breaks) change(cache, data);
    data.Leafs = 10;  // an edit; only an intact seal can say so
    core::GuardCheck check = core::CheckSavedCounters(data, cache);
    EXPECT_EQ(check.SealIntact, c.vouched);
    if (c.vouched) {
      EXPECT_EQ(check.Repaired, (std::vector<core::CounterRepair>{{"Leafs", 10, 9}}));
      // The broken copy's 5000 hearts must not be taken over from a seal that fails.
      EXPECT_EQ(data.Hearts, 75);
    } else {
      // Nothing vouches: every counter goes back to what a new record has.
      EXPECT_EQ(check.Repaired.size(), 4u);
      // The counters held 500, 120, 75 and the edited 10, all different from 0, which is why four
      // repairs are expected.
      EXPECT_EQ((std::array{data.Highscore, data.WeeklyHighscore, data.Hearts, data.Leafs}), (std::array{0, 0, 0, 0}));
    }
    // The check leaves one fresh seal in both places, even where both were removed, and it is
    // valid for the record's current player.
    ASSERT_TRUE(cache.Guard && data.Guard);
    EXPECT_EQ(*cache.Guard, *data.Guard);
    EXPECT_TRUE(core::IsSealIntact(*cache.Guard, data.PlayerId));
    EXPECT_TRUE(core::CheckSavedCounters(data, cache).Repaired.empty());
  }
}

TEST_F(TamperGuardTest, TheSealThatAgreesWinsAfterAKillBetweenTheRenames) {
  // The save wrote the record (new counters, new seal) and was killed before the cache.
  core::GeneralData data = data_;
  data.Hearts = 95;
  // This overload returns a seal and leaves the cache alone, which gives the half-finished save:
  // 95 in the record, 75 in the cache.
  data.Guard = core::SealCounters(data.Highscore, data.WeeklyHighscore, data.Hearts, data.Leafs, data.PlayerId);
  core::CacheData cache = cache_;  // still the old seal, intact
  core::GuardCheck check = core::CheckSavedCounters(data, cache);
  // Both seals are intact but disagree. The one matching the counters is followed, so the 95
  // hearts stay and the cache is brought up to date.
  EXPECT_TRUE(check.SealIntact);
  EXPECT_TRUE(check.Repaired.empty());
  EXPECT_EQ(data.Hearts, 95);
  EXPECT_EQ(cache.Guard->Hearts, 95);
}

TEST_F(TamperGuardTest, MissingKeySettingRaises) {
  engine::OverrideSettings({{"SomethingElse", "x"}});
  EXPECT_THROW(core::SealCounters(1, 2, 3, 4, "p"), std::runtime_error);
}

TEST(ProtectedInt, CountsAndSaturates) {
  core::ProtectedInt score;
  EXPECT_EQ(score.Get(), 0);
  score += 1;
  score += 4;
  EXPECT_EQ(score.Get(), 5);
  EXPECT_TRUE(score.IsValid());
  score.Set(std::numeric_limits<int>::max() - 1);
  // The true sum would be 9 past the largest int, so the value stops at the maximum and still
  // passes its check.
  score += 10;
  EXPECT_EQ(score.Get(), std::numeric_limits<int>::max());
  EXPECT_TRUE(score.IsValid());
}

TEST(ProtectedInt, ValueChangedInMemoryFailsTheCheckUntilSetAgain) {
  core::ProtectedInt score(1234);
  // A memory editor searches for the shown value and overwrites it.
  unsigned char bytes[sizeof score];
  std::memcpy(bytes, &score, sizeof score);
  int shown = 1234, wanted = 999999;
  // The object's size stands for not found, since no match can start there.
  std::size_t at = sizeof score;
  for (std::size_t i = 0; i + sizeof shown <= sizeof score; ++i)
    if (std::memcmp(bytes + i, &shown, sizeof shown) == 0) {
      at = i;
      break;
    }
  ASSERT_LT(at, sizeof score) << "the plain value should be findable";
  // Only the first match is overwritten. The object's other bytes stay as they were, so they no
  // longer agree with the value.
  std::memcpy(bytes + at, &wanted, sizeof wanted);
  std::memcpy(static_cast<void*>(&score), bytes, sizeof score);

  // Get hands out the changed value as it is; only IsValid tells that it was changed.
  EXPECT_EQ(score.Get(), 999999);
  EXPECT_FALSE(score.IsValid());
  score += 1;  // scoring on must not launder the edit
  EXPECT_FALSE(score.IsValid());
  score.Set(0);  // a new run starts clean
  EXPECT_TRUE(score.IsValid());
}

}  // namespace
