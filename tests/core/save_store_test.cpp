/*
 * Tests the store that keeps each record in a file of its own in the data folder, from plain save
 * and load up to the startup steps that load, repair or create a record. A save is written to a
 * temporary file first and then put in place, and the file it replaces becomes the previous
 * generation. Loading tells apart a missing file or a record of another type, which gives nothing,
 * and a damaged file, which raises and is left as it was. The tests bring about failures by
 * editing the files directly or by placing a folder where a temporary file would go. Expected
 * times and file names follow from the test clock, 08:15:02 UTC on 23 December 2026.
 */
#include "core/save_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <string>
#include <vector>

#include "core/calendar.h"
#include "data_folder.h"

namespace {

using namespace std::chrono;
using core::CollectionNames;
using core::RecordTree;
using core::SaveSystem;
using core_tests::DataFolderTest;
using core_tests::TestNow;

using SaveStoreTest = DataFolderTest;

// Gives almost every field a value that a new record does not have, so a field lost on the way to
// disk and back shows as a difference. Some values sit at an edge: the largest 32-bit number, a
// negative count and a name with multi-byte characters.
core::GeneralData SampleProgress() {
  core::GeneralData d;
  d.PlayerId = "0b7c7f1e-31a2-4d0e-8f5b-6c2a9e4d1f03";
  d.Username = "Ren\xC3\xA9\xE2\x9C\xBF";
  d.Version = "1.3.0";
  d.Registered = true;
  d.Language = core::Language::中文;
  d.Highscore = 2147483647;
  d.WeeklyHighscore = 1234;
  d.WeekNo = 53;
  d.Hearts = -5;
  d.Leafs = 77;
  d.GamesPlayed = 41;
  d.StarLevel = 2;
  d.ShieldLevel = 3;
  d.MultiplierLevel = 4;
  d.MagnetLevel = 5;
  d.SoundActive = false;
  d.Migrated = true;
  d.CreatedOn = "2020-02-29 12:00:00";
  d.UpdatedOn = "2026-12-23 08:15:02";
  d.CreatedOnDate = engine::MakeUtc(2020, 2, 29, 12) + microseconds(1);
  // A date before 1970 has a negative count since the epoch. With the fraction at 999999
  // microseconds, a store that rounded to seconds or lost the sign would give another instant.
  d.UpdatedOnDate = engine::MakeUtc(1969, 7, 20, 20, 17, 40) + microseconds(999999);
  return d;
}

core::CacheData SampleCache() {
  core::CacheData c;
  c.DayOfYear = 12;
  // The first challenge is optional while the other two are plain members, so only the first can
  // be absent from a saved cache.
  c.Challenge1 = core::ChallengeWrapper(core::ChallengeType::UseXPowerUpsInAGame, 3, 5, 40);
  c.Challenge1->CurrentProgress = 4;
  c.Challenge1->Completed = true;
  c.Challenge1->PowerUp = core::PowerUpName::Jetpack;
  c.Challenge2 = core::ChallengeWrapper(core::ChallengeType::CollectXLeafesInAGame, 8, 8, 15);
  c.Challenge2.Picked = true;
  c.Challenge3 = core::ChallengeWrapper(core::ChallengeType::PlayXGames, 0, 5, 10);
  c.IsTutorial = true;
  c.RefreshChart = true;
  c.SyncData = true;
  c.CurrentDay = 366;
  c.LastDataSync = TestNow() - microseconds(3);
  core::NotificationDTO second{90, "Come back", "The fern misses you", true, "2026-12-24 18:30:00"};
  // A new cache already has one reminder, so the list ends with three: the default, this one with
  // a fixed time, and an empty one. Their order must survive as well.
  c.Notifications->notifications.push_back(second);
  c.Notifications->notifications.push_back(core::NotificationDTO{});
  // Filled by hand instead of through SetCache, since the store has to carry these values without
  // judging them.
  c.Guard = core::CounterGuard{1, 2, 3, 4, "00112233aabbccdd"};
  return c;
}

core::TournamentData SampleTournament() {
  core::TournamentData t;
  t.TournamentStarted = true;
  t.TournamentCompleted = true;
  t.StartTime = engine::MakeUtc(2026, 11, 30, 10) + microseconds(42);
  t.EndTime = t.StartTime + hours(1);
  // The last whole second of year 9999 must still load. The damage table below has a date-time
  // beyond that year, which must not.
  t.LastChartUpdated = engine::MakeUtc(9999, 12, 31, 23, 59, 59);
  // A float holds 1234.5 exactly, so the loaded value can be compared with plain equality.
  t.TournamentTimeLeft = 1234.5f;
  t.GamesPlayed = 2;
  t.Highscore = 808;
  return t;
}

// The older progress record, which the migration test turns into a GeneralData. Its counters and
// levels differ from those of a new record, so each copied value can be recognized.
core::PlayerData SampleLegacy() {
  core::PlayerData p;
  p.Username = "oldtimer";
  p.Highscore = 5000;
  p.WeeklyHighscore = 600;
  p.Hearts = 321;
  p.Leafs = 12;
  p.GamesPlayed = 99;
  p.Created = engine::MakeUtc(2021, 5, 1);
  p.LastUpdated = engine::MakeUtc(2022, 6, 2);
  p.Language = core::Language::Deutsch;
  p.Registered = true;
  p.StarLevel = 4;
  p.ShieldLevel = 3;
  p.MultiplierLevel = 2;
  p.Version = "1.1.0";
  p.MagnetLevel = 6;
  p.CurrentWeek = 22;
  p.SoundActive = false;
  return p;
}

TEST_F(SaveStoreTest, EveryRecordLoadsBackExactly) {
  SaveSystem::Save(SampleProgress(), "myda");
  SaveSystem::Save(SampleCache(), "mychac");
  SaveSystem::Save(SampleTournament(), "Tournament");
  SaveSystem::Save(SampleLegacy(), "PlayerData");
  // Load returns an optional, and an empty one never equals a record, so this also checks that
  // something was loaded.
  EXPECT_EQ(SaveSystem::Load<core::GeneralData>("myda"), SampleProgress());
  EXPECT_EQ(SaveSystem::Load<core::CacheData>("mychac"), SampleCache());
  EXPECT_EQ(SaveSystem::Load<core::TournamentData>("Tournament"), SampleTournament());
  EXPECT_EQ(SaveSystem::Load<core::PlayerData>("PlayerData"), SampleLegacy());

  // Absent parts must come back absent. A new CacheData has a first challenge and a reminder list,
  // so a loader that merely skipped missing parts would bring back the defaults here.
  core::CacheData bare = SampleCache();
  bare.Challenge1.reset();
  bare.Notifications.reset();
  bare.Guard.reset();
  SaveSystem::Save(bare, "mychac");
  EXPECT_EQ(SaveSystem::Load<core::CacheData>("mychac"), bare);
}

TEST_F(SaveStoreTest, FileRecordsTypeAndNamedFieldsInOrder) {
  SaveSystem::Save(SampleTournament(), "Tournament");
  RecordTree tree = core::ParseRecordTree(ReadBytes(File("Tournament")));
  EXPECT_EQ(tree["type"], "TournamentData");
  std::vector<std::string> names;
  for (auto it = tree["fields"].begin(); it != tree["fields"].end(); ++it) names.push_back(it.key());
  // The order is part of the check: the tree keeps fields in the order they were written.
  EXPECT_EQ(names, (std::vector<std::string>{"TournamentStarted", "TournamentFinished", "TournamentCompleted",
                                             "StartTime", "EndTime", "LastChartUpdated", "TournamentTimeLeft",
                                             "GamesPlayed", "Highscore"}));
  // A date-time is stored as a small map whose single key marks it as such and holds the
  // microseconds since the epoch. That keeps the 42 microseconds of the sample.
  EXPECT_EQ(tree["fields"]["StartTime"]["$utc_us"], SampleTournament().StartTime.time_since_epoch().count());
}

TEST_F(SaveStoreTest, MissingFileAndOtherRecordTypeLoadAsNothing) {
  EXPECT_EQ(SaveSystem::Load<core::GeneralData>("myda"), std::nullopt);
  // A sound file under the wrong name: the type written inside decides, not the file name, and the
  // mismatch counts as nothing loaded, not as damage.
  SaveSystem::Save(SampleTournament(), "myda");
  EXPECT_EQ(SaveSystem::Load<core::GeneralData>("myda"), std::nullopt);

  // The load-or-create step overwrites it with a new progress record.
  core::GeneralData created = core::LoadOrCreateGeneralData();
  EXPECT_EQ(SaveSystem::Load<core::GeneralData>("myda"), created);
  EXPECT_EQ(created.Highscore, 0);
}

TEST_F(SaveStoreTest, MissingFieldsTakeTheNewRecordValues) {
  // Only Highscore is known and present. The other fields keep what the constructor gave them, and
  // the unknown one does not make the load fail.
  WriteTree("myda", {{"type", "GeneralData"}, {"fields", {{"Highscore", 5}, {"Unknown", "ignored"}}}});
  auto data = SaveSystem::Load<core::GeneralData>("myda");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->Highscore, 5);
  EXPECT_EQ(data->StarLevel, 1);
  EXPECT_TRUE(data->SoundActive);
  EXPECT_EQ(data->Version, "1.3.0");

  // An enumeration this build does not know loads as stored; readers fall back to English.
  WriteTree("myda", {{"type", "GeneralData"}, {"fields", {{"Language", 12}}}});
  EXPECT_EQ(SaveSystem::Load<core::GeneralData>("myda")->Language, static_cast<core::Language>(12));
}

// One way to spoil a file. The function gets the bytes of a good record, which some cases alter
// and others ignore in favour of bytes of their own.
struct DamageCase {
  const char* name;
  std::vector<std::uint8_t> (*make)(const std::vector<std::uint8_t>& good);
};

std::vector<std::uint8_t> Cbor(const RecordTree& tree) { return core::SerializeRecordTree(tree); }

// The first cases break the encoding itself. The later ones are well-formed CBOR with a wrong
// shape or value inside, so they get past the parser and must be caught when the fields are read.
const DamageCase kDamage[] = {
    {"truncated",
     [](const std::vector<std::uint8_t>& g) { return std::vector<std::uint8_t>(g.begin(), g.begin() + g.size() / 2); }},
    {"last byte cut",
     [](const std::vector<std::uint8_t>& g) { return std::vector<std::uint8_t>(g.begin(), g.end() - 1); }},
    {"empty", [](const std::vector<std::uint8_t>&) { return std::vector<std::uint8_t>{}; }},
    {"garbage",
     [](const std::vector<std::uint8_t>&) {
       return std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', 0xff, 0x00, 0x13};
     }},
    {"trailing bytes",
     [](const std::vector<std::uint8_t>& g) {
       auto b = g;
       // The added zero is a complete CBOR item by itself, so a reader that stops after the first
       // item would not notice it. The store must check that the file ends there.
       b.push_back(0);
       return b;
     }},
    {"flipped type byte",
     [](const std::vector<std::uint8_t>& g) {
       auto b = g;
       // The top three bits of a CBOR item's first byte give its kind. For a map they are 101, and
       // this flip makes them 111, so the file no longer starts with a map.
       b[0] ^= 0x40;
       return b;
     }},
    {"not a record",
     [](const std::vector<std::uint8_t>&) {
       return Cbor(RecordTree::array({1, 2, 3}));
     }},
    {"text where a number belongs",
     [](const std::vector<std::uint8_t>&) {
       return Cbor({{"type", "GeneralData"}, {"fields", {{"Hearts", "lots"}}}});
     }},
    {"number beyond 32 bits",
     [](const std::vector<std::uint8_t>&) {
       // This is 2 to the power of 32. Cut down to 32 bits it would become 0, a plausible number
       // of hearts, so the range has to be checked before the value is narrowed.
       return Cbor({{"type", "GeneralData"}, {"fields", {{"Hearts", 4294967296LL}}}});
     }},
    {"date-time beyond year 9999",
     [](const std::vector<std::uint8_t>&) {
       // The largest 64-bit count of microseconds is about 292,000 years after 1970, well outside
       // the range that can be formatted as a date.
       return Cbor({{"type", "GeneralData"}, {"fields", {{"CreatedOnDate", {{"$utc_us", INT64_MAX}}}}}});
     }},
    {"invalid UTF-8",
     [](const std::vector<std::uint8_t>&) {
       // The first byte announces a two-byte character, but the second is not a valid continuation
       // byte.
       return Cbor({{"type", "GeneralData"}, {"fields", {{"Username", std::string("\xC3\x28")}}}});
     }},
};

TEST_F(SaveStoreTest, DamagedFileRaisesNamingItAndStaysUntouched) {
  core::GeneralData data = SampleProgress();
  SaveSystem::Save(data, "myda");
  // Each case starts from these same bytes, so the damage does not add up from one round to the
  // next.
  const auto good = ReadBytes(File("myda"));
  for (const auto& c : kDamage) {
    SCOPED_TRACE(c.name);
    const auto bad = c.make(good);
    WriteBytes(File("myda"), bad);
    // Caught by hand because both the message and File() are checked: the player or a log must be
    // able to tell which file is bad.
    try {
      SaveSystem::Load<core::GeneralData>("myda");
      ADD_FAILURE() << "loaded a damaged file";
    } catch (const core::RecordFileError& e) {
      EXPECT_NE(std::string(e.what()).find(File("myda").string()), std::string::npos) << e.what();
      EXPECT_EQ(e.File(), File("myda"));
    }
    // Only one save was made, so there is no previous generation to fall back on and the startup
    // step must raise too.
    EXPECT_THROW(core::LoadOrCreateGeneralData(), core::RecordFileError);
    // Neither attempt may overwrite the damaged file, as it may be all that is left of the
    // player's progress.
    EXPECT_EQ(ReadBytes(File("myda")), bad);
  }
}

TEST_F(SaveStoreTest, HostileFilesFailCleanly) {
  // Builds a file from one byte repeated n times, followed by a short ending.
  auto repeat = [](std::uint8_t byte, std::size_t n, std::vector<std::uint8_t> tail) {
    std::vector<std::uint8_t> b(n, byte);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  // Two dangers are covered. Deep nesting can exhaust the stack of a recursive parser, and a
  // claimed length far beyond the file's real size can exhaust memory if space is reserved for it
  // before the bytes are seen. The last entry is one byte more than 1 MiB.
  const std::pair<const char*, std::vector<std::uint8_t>> hostile[] = {
      {"60 kB of nested arrays", repeat(0x81, 60000, {0x00})},
      {"60 kB of nested maps",
       [] {
         std::vector<std::uint8_t> b;
         // Each round adds a map with one pair, its key "k" and no value yet, so the next map
         // becomes that value. At three bytes a level, 20000 levels make the 60 kB.
         for (int i = 0; i < 20000; ++i) b.insert(b.end(), {0xa1, 0x61, 'k'});
         b.push_back(0x00);
         return b;
       }()},
      {"nested indefinite texts", repeat(0x7f, 60000, {0x60, 0xff})},
      {"a chain of tags", repeat(0xc1, 60000, {0x00})},
      {"a map claiming 2^64 entries", {0xbb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x61, 'a'}},
      {"a text claiming 4 GB", {0x7a, 0xff, 0xff, 0xff, 0xff, 'x'}},
      {"more than 1 MiB", repeat(0x00, (1 << 20) + 1, {})},
  };
  for (const auto& [name, bytes] : hostile) {
    SCOPED_TRACE(name);
    WriteBytes(File("mychac"), bytes);
    EXPECT_THROW(SaveSystem::Load<core::CacheData>("mychac"), core::RecordFileError);
    EXPECT_EQ(ReadBytes(File("mychac")), bytes);
  }
}

TEST_F(SaveStoreTest, SaveReplacesTheWholeFileAndLeavesNoTemporary) {
  core::CacheData big = SampleCache();
  // The large cache has 53 reminders and the small one has a single reminder. Writing the small
  // one over the start of the old file would leave old bytes behind it, which the loader refuses.
  for (int i = 0; i < 50; ++i) big.Notifications->notifications.push_back({i, "t", "b", false, ""});
  SaveSystem::Save(big, "mychac");
  core::CacheData small = SampleCache();
  small.Notifications->notifications.resize(1);
  SaveSystem::Save(small, "mychac");
  EXPECT_EQ(SaveSystem::Load<core::CacheData>("mychac"), small);
  EXPECT_FALSE(core_tests::fs::exists(dir_ / "mychac.gsi.tmp"));
}

TEST_F(SaveStoreTest, FailedSaveRaisesAndKeepsTheOldRecord) {
  SaveSystem::Save(SampleProgress(), "myda");
  const auto before = ReadBytes(File("myda"));
  // A folder in the temporary file's place makes the write fail.
  core_tests::fs::create_directory(dir_ / "myda.gsi.tmp");
  core::GeneralData changed = SampleProgress();
  changed.Hearts = 1;
  try {
    SaveSystem::Save(changed, "myda");
    ADD_FAILURE() << "the save reported success";
  } catch (const core::RecordFileError& e) {
    EXPECT_NE(std::string(e.what()).find("myda.gsi"), std::string::npos) << e.what();
  }
  // The record is only replaced once its new content is complete, so a failed write leaves the old
  // bytes exactly as they were.
  EXPECT_EQ(ReadBytes(File("myda")), before);
}

TEST_F(SaveStoreTest, SaveAllWritesTheThreeRecordsOrNoneWhenOneCannotBeStaged) {
  SaveSystem::SaveAll(SampleProgress(), SampleCache(), SampleTournament());
  EXPECT_EQ(SaveSystem::Load<core::GeneralData>("myda"), SampleProgress());
  EXPECT_EQ(SaveSystem::Load<core::CacheData>("mychac"), SampleCache());
  EXPECT_EQ(SaveSystem::Load<core::TournamentData>("Tournament"), SampleTournament());

  const auto before = ReadBytes(File("myda"));
  // Blocks only the cache. The progress record could be staged, yet it must not be put in place
  // alone, because the three files would then come from different saves.
  core_tests::fs::create_directory(dir_ / "mychac.gsi.tmp");
  core::GeneralData changed = SampleProgress();
  changed.Hearts = 1;
  core::CacheData changedCache = SampleCache();
  changedCache.CurrentDay += 1;
  EXPECT_THROW(SaveSystem::SaveAll(changed, changedCache, SampleTournament()), core::RecordFileError);
  EXPECT_EQ(ReadBytes(File("myda")), before);
  // The temporary file of the record that did get staged is cleaned up as well.
  EXPECT_FALSE(core_tests::fs::exists(dir_ / "myda.gsi.tmp"));
}

// The file's identity: a rewrite renames a new file over it, so its inode changes.
ino_t InodeOf(const core_tests::fs::path& p) {
  struct stat st {};
  // Zero stands for a file that is not there, which is why the test first asserts that no inode is
  // zero before it compares them.
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(SaveStoreTest, SaveAllWritesOnlyTheRecordsThatChanged) {
  const char* names[] = {"myda", "mychac", "Tournament"};
  // The result follows the order of names, so index 0 is progress, 1 the cache and 2 the
  // tournament in the checks below.
  auto inodes = [&] {
    std::vector<ino_t> out;
    for (const char* n : names) out.push_back(InodeOf(File(n)));
    return out;
  };
  SaveSystem::SaveAll(SampleProgress(), SampleCache(), SampleTournament());
  const auto first = inodes();
  for (ino_t i : first) ASSERT_NE(i, 0u);

  // Nothing changed: no file is replaced and no previous generation is made.
  SaveSystem::SaveAll(SampleProgress(), SampleCache(), SampleTournament());
  EXPECT_EQ(inodes(), first);
  // The second save replaced nothing, and the first had no older file to keep, so no previous
  // generation may exist yet.
  for (const char* n : names) EXPECT_FALSE(core_tests::fs::exists(SaveSystem::PreviousPath(File(n)))) << n;

  // One record changed: only its file is replaced.
  core::CacheData cache = SampleCache();
  cache.CurrentDay += 1;
  SaveSystem::SaveAll(SampleProgress(), cache, SampleTournament());
  auto now = inodes();
  EXPECT_EQ(now[0], first[0]);
  EXPECT_NE(now[1], first[1]);
  EXPECT_EQ(now[2], first[2]);
  EXPECT_EQ(SaveSystem::Load<core::CacheData>("mychac"), cache);

  // A file removed or changed behind the store's back is written again, though the record
  // is the same as last time.
  core_tests::fs::remove(File("Tournament"));
  // Comparing with the last saved record alone would skip both files here, so the store must also
  // notice that what is on disk is no longer what it wrote.
  WriteBytes(File("myda"), {'x'});
  SaveSystem::SaveAll(SampleProgress(), cache, SampleTournament());
  EXPECT_EQ(SaveSystem::Load<core::TournamentData>("Tournament"), SampleTournament());
  EXPECT_EQ(SaveSystem::Load<core::GeneralData>("myda"), SampleProgress());

  // A save that failed counts as not written: the next one writes the record in full.
  core_tests::fs::create_directory(dir_ / "mychac.gsi.tmp");
  core::CacheData later = cache;
  later.CurrentDay += 1;
  // The failed save must not be remembered as the last one written, or the retry below with the
  // same record would be taken for unchanged and skipped.
  EXPECT_THROW(SaveSystem::SaveAll(SampleProgress(), later, SampleTournament()), core::RecordFileError);
  core_tests::fs::remove(dir_ / "mychac.gsi.tmp");
  SaveSystem::SaveAll(SampleProgress(), later, SampleTournament());
  EXPECT_EQ(SaveSystem::Load<core::CacheData>("mychac"), later);
}

// The browser build copies the folder to its storage from this hook: once per save that put
// files in place, with all of them there; never for a save that wrote nothing or failed.
TEST_F(SaveStoreTest, TheSavedHookRunsAfterEachSaveThatWroteWithEveryRecordInPlace) {
  int calls = 0;
  bool allThere = true;
  // The hook captures local variables by reference, so it has to be removed before the test ends.
  // The last line does that.
  core::SetSavedHook([&] {
    ++calls;
    // The result is gathered in a flag that stays false once any call has found a record missing.
    for (const char* n : {"myda", "mychac", "Tournament"}) allThere = allThere && core_tests::fs::exists(File(n));
    allThere = allThere && !core_tests::fs::exists(dir_ / "mychac.gsi.tmp");
  });
  SaveSystem::SaveAll(SampleProgress(), SampleCache(), SampleTournament());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(allThere);
  SaveSystem::SaveAll(SampleProgress(), SampleCache(), SampleTournament());  // nothing changed
  EXPECT_EQ(calls, 1);
  core::GeneralData changed = SampleProgress();
  // The progress record has changed too and could be staged, but the blocked cache makes the whole
  // save fail, so the hook must stay silent.
  changed.Hearts = 7;
  core_tests::fs::create_directory(dir_ / "mychac.gsi.tmp");
  core::CacheData cache = SampleCache();
  cache.CurrentDay += 1;
  EXPECT_THROW(SaveSystem::SaveAll(changed, cache, SampleTournament()), core::RecordFileError);
  EXPECT_EQ(calls, 1);
  core_tests::fs::remove(dir_ / "mychac.gsi.tmp");
  SaveSystem::SaveAll(changed, cache, SampleTournament());
  // Two records changed, yet the hook ran once more, not twice: it belongs to the save, not to the
  // file.
  EXPECT_EQ(calls, 2);
  core::SetSavedHook(nullptr);
}

TEST_F(SaveStoreTest, FreshInstallCreatesAllRecordsInTheDeviceLanguage) {
  // Must be set before the progress record is created, since that is when the language is taken
  // from the device.
  engine::SetDeviceLanguage(engine::SystemLanguage::German);
  core::CacheData cache = core::LoadOrCreateCache();
  core::GeneralData data = core::LoadOrCreateGeneralData();
  core::TournamentData tournament = core::LoadOrCreateTournamentData();
  EXPECT_EQ(data.Language, core::Language::Deutsch);
  EXPECT_FALSE(data.Migrated);
  EXPECT_EQ(SaveSystem::Load<core::CacheData>("mychac"), cache);
  EXPECT_EQ(SaveSystem::Load<core::GeneralData>("myda"), data);
  EXPECT_EQ(SaveSystem::Load<core::TournamentData>("Tournament"), tournament);
  // The cache and the tournament can be compared with new records, but progress cannot, because
  // each new one gets its own player id.
  EXPECT_EQ(cache, core::CacheData());
  EXPECT_EQ(tournament, core::TournamentData());
}

TEST_F(SaveStoreTest, LegacyProgressIsMigratedOnce) {
  // Differs from the German of the old record, so the language expected below can only come from
  // the migration and not from the device.
  engine::SetDeviceLanguage(engine::SystemLanguage::French);
  SaveSystem::Save(SampleLegacy(), CollectionNames::PlayerData);
  const auto legacyBytes = ReadBytes(File("PlayerData"));

  core::GeneralData first = core::LoadOrCreateGeneralData();
  const core::PlayerData legacy = SampleLegacy();
  EXPECT_EQ(first.Username, legacy.Username);
  EXPECT_EQ((std::array{first.Highscore, first.WeeklyHighscore, first.Hearts, first.Leafs, first.GamesPlayed}),
            (std::array{legacy.Highscore, legacy.WeeklyHighscore, legacy.Hearts, legacy.Leafs, legacy.GamesPlayed}));
  EXPECT_EQ((std::array{first.StarLevel, first.ShieldLevel, first.MultiplierLevel, first.MagnetLevel}),
            (std::array{legacy.StarLevel, legacy.ShieldLevel, legacy.MultiplierLevel, legacy.MagnetLevel}));
  EXPECT_EQ(first.Language, core::Language::Deutsch);
  EXPECT_TRUE(first.Registered);
  EXPECT_FALSE(first.SoundActive);
  EXPECT_TRUE(first.Migrated);
  // The week is the current one, not the 22 stored in the old record.
  EXPECT_EQ(first.WeekNo, core::GetCurrentWeek());
  // The old record has no id to carry over, so a new one is made: 32 hexadecimal digits and 4
  // hyphens.
  EXPECT_EQ(first.PlayerId.size(), 36u);
  // Migration only reads the old file and leaves it in place, so it is the presence of "myda" that
  // prevents a second migration.
  EXPECT_EQ(ReadBytes(File("PlayerData")), legacyBytes);

  // Second start: "myda" exists, so the legacy counters are not copied again.
  first.Hearts = 1;
  // Both values now differ from what a migration would produce, which is 321 hearts and a set
  // flag. If either comes back on the second start, the old record was copied again.
  first.Migrated = false;
  SaveSystem::Save(first, CollectionNames::GeneralData);
  core::GeneralData second = core::LoadOrCreateGeneralData();
  EXPECT_EQ(second.Hearts, 1);
  EXPECT_FALSE(second.Migrated);
  EXPECT_EQ(second.PlayerId, first.PlayerId);
}

TEST_F(SaveStoreTest, ProgressFromAnotherVersionIsRewrittenAsOurs) {
  core::GeneralData old = SampleProgress();
  old.Version = "1.2.7";
  SaveSystem::Save(old, "myda");
  core::GeneralData loaded = core::LoadOrCreateGeneralData();
  EXPECT_EQ(loaded.Version, "1.3.0");
  EXPECT_EQ(SaveSystem::Load<core::GeneralData>("myda")->Version, "1.3.0");
  // With the version adjusted the two must be equal in full: the rewrite changes no other field,
  // not even the update time.
  old.Version = "1.3.0";
  EXPECT_EQ(loaded, old);
}

TEST_F(SaveStoreTest, CacheWithoutFirstChallengeIsReplacedWhole) {
  core::CacheData broken = SampleCache();
  // An absent first challenge marks the cache as unusable, so the whole record is replaced and not
  // only the gap. The sample's other values, such as its guard, are given up.
  broken.Challenge1.reset();
  SaveSystem::Save(broken, "mychac");
  core::CacheData loaded = core::LoadOrCreateCache();
  EXPECT_EQ(loaded, core::CacheData());
  EXPECT_EQ(loaded.LastDataSync, TestNow() - hours(48));
  EXPECT_EQ(SaveSystem::Load<core::CacheData>("mychac"), loaded);
}

TEST_F(SaveStoreTest, CacheWithoutRemindersGainsTheDefaultAndKeepsTheRest) {
  core::CacheData old = SampleCache();
  // Here the gap is filled in place, unlike a missing first challenge, and the result is saved so
  // that the next start finds it complete.
  old.Notifications.reset();
  SaveSystem::Save(old, "mychac");
  core::CacheData loaded = core::LoadOrCreateCache();
  core::CacheData expected = old;
  expected.Notifications = core::NotificationsDto();
  EXPECT_EQ(loaded, expected);
  EXPECT_EQ(SaveSystem::Load<core::CacheData>("mychac"), expected);
}

TEST_F(SaveStoreTest, TournamentRecordIsKeptOrCreated) {
  // The first call creates and stores a default record. The second must return the saved one and
  // not overwrite it.
  EXPECT_EQ(core::LoadOrCreateTournamentData(), core::TournamentData());
  SaveSystem::Save(SampleTournament(), "Tournament");
  EXPECT_EQ(core::LoadOrCreateTournamentData(), SampleTournament());
}

TEST_F(SaveStoreTest, LogAppendsLocalTimeLinesInOrder) {
  EXPECT_EQ(SaveSystem::LoadLogs(), "");
  SaveSystem::Log("first");
  // Moves the clock from 09:15:02 to 09:16:03 local time, so each line must take its time when it
  // is written.
  clock_->Advance(seconds(61));
  SaveSystem::Log("ERROR: second");
  // Local time is one hour ahead of the test clock's 08:15:02 UTC.
  EXPECT_EQ(SaveSystem::LoadLogs(), "2026-12-23 09:15:02 - first\n2026-12-23 09:16:03 - ERROR: second\n");
  EXPECT_TRUE(core_tests::fs::exists(dir_ / "Logs.txt"));
}

TEST_F(SaveStoreTest, LogThatCannotBeWrittenRaises) {
  core_tests::fs::create_directory(dir_ / "Logs.txt");
  EXPECT_THROW(SaveSystem::Log("lost"), std::runtime_error);
}

// --- files that are not what they should be -------------------------------------------------

struct RecordKind {
  const char* name;
  void (*saveWithHearts)(int value);  // saves the record under its own name, marked by value
  int (*loadOrCreate)();              // the startup step; returns the mark of what it got
};

const RecordKind kRecords[] = {
    {"myda",
     [](int v) {
       core::GeneralData d;
       d.Hearts = v;
       SaveSystem::Save(d, "myda");
     },
     [] { return core::LoadOrCreateGeneralData().Hearts; }},
    {"mychac",
     [](int v) {
       core::CacheData c;
       c.CurrentDay = v;
       SaveSystem::Save(c, "mychac");
     },
     [] { return core::LoadOrCreateCache().CurrentDay; }},
    {"Tournament",
     [](int v) {
       core::TournamentData t;
       t.Highscore = v;
       SaveSystem::Save(t, "Tournament");
     },
     [] { return core::LoadOrCreateTournamentData().Highscore; }},
};

TEST_F(SaveStoreTest, ADamagedRecordFallsBackToItsPreviousGenerationAndIsKeptAside) {
  for (const RecordKind& r : kRecords) {
    SCOPED_TRACE(r.name);
    r.saveWithHearts(11);
    r.saveWithHearts(22);  // the save keeps 11 as the previous generation
    const std::vector<std::uint8_t> damaged = {'n', 'o', 't', 0xff};
    // Written past the store, so only the current file is damaged and the previous generation with
    // 11 stays good.
    WriteBytes(File(r.name), damaged);

    // The newer 22 is lost with the damaged file, and the player goes back one save instead of
    // starting over.
    EXPECT_EQ(r.loadOrCreate(), 11);
    // The stamp is the test clock in UTC, while the lines in the log use local time, one hour
    // later.
    const auto aside = dir_ / (std::string(r.name) + ".damaged-20261223T081502Z.gsi");
    EXPECT_EQ(ReadBytes(aside), damaged);
    EXPECT_NE(SaveSystem::LoadLogs().find(std::string(r.name) + ".gsi is damaged"), std::string::npos);
    EXPECT_NE(SaveSystem::LoadLogs().find(aside.filename().string()), std::string::npos);
    EXPECT_NE(SaveSystem::LoadLogs().find("previous generation"), std::string::npos);
    // The record is whole again and the next start finds nothing wrong.
    EXPECT_EQ(r.loadOrCreate(), 11);
  }
}

TEST_F(SaveStoreTest, ADamagedRecordWithoutAGoodPreviousGenerationStaysAndRaises) {
  SaveSystem::Save(core::GeneralData(), "myda");
  WriteBytes(File("myda"), {'x'});
  // With the older copy damaged as well there is nothing to restore. The startup step must then
  // raise and leave the choice to its caller instead of quietly starting a new record.
  WriteBytes(SaveSystem::PreviousPath(File("myda")), {'y'});
  EXPECT_THROW(core::LoadOrCreateGeneralData(), core::DamagedRecordError);
  EXPECT_EQ(ReadBytes(File("myda")), std::vector<std::uint8_t>{'x'});

  // Starting afresh keeps the damaged file aside; the next load creates a new record.
  core::SetAsideDamaged(File("myda"));
  EXPECT_EQ(ReadBytes(dir_ / "myda.damaged-20261223T081502Z.gsi"), std::vector<std::uint8_t>{'x'});
  EXPECT_EQ(core::LoadOrCreateGeneralData().Hearts, 0);
  // A second file set aside in the same second gets a name of its own.
  WriteBytes(File("myda"), {'z'});
  core::SetAsideDamaged(File("myda"));
  EXPECT_EQ(ReadBytes(dir_ / "myda.damaged-20261223T081502Z-2.gsi"), std::vector<std::uint8_t>{'z'});
}

TEST_F(SaveStoreTest, ARecordOfAnotherTypeIsMovedAsideBeforeANewOneTakesItsName) {
  // One record file copied over another, and a one-byte change in a type name.
  for (const RecordKind& r : kRecords) {
    SCOPED_TRACE(r.name);
    // Picks a source of another type: the tournament file for progress, and progress for the other
    // two.
    const char* other = std::string(r.name) == "myda" ? "Tournament" : "myda";
    // Both possible sources are saved again in each round, because an earlier round has replaced
    // one of them. The marked save comes last so that it is the one being overwritten.
    SaveSystem::Save(core::TournamentData(), "Tournament");
    SaveSystem::Save(core::GeneralData(), "myda");
    r.saveWithHearts(33);
    core_tests::fs::copy_file(File(other), File(r.name), core_tests::fs::copy_options::overwrite_existing);
    const auto copied = ReadBytes(File(r.name));

    // A record of another type is not treated as damage, so the previous generation is not
    // consulted and a new record is created.
    EXPECT_NE(r.loadOrCreate(), 33);  // a new record, not the previous generation
    const auto aside = dir_ / (std::string(r.name) + ".other-record-20261223T081502Z.gsi");
    EXPECT_EQ(ReadBytes(aside), copied);
    EXPECT_NE(SaveSystem::LoadLogs().find(aside.filename().string()), std::string::npos);
    // Names are built from the second, and the test clock stands still. If this file stayed, the
    // last part of the test would get a numbered name instead of the plain one it looks for.
    core_tests::fs::remove(aside);
  }
  SaveSystem::Save(core::TournamentData(), "Tournament");
  RecordTree tree = core::ParseRecordTree(ReadBytes(File("Tournament")));
  // Changes only the last letter, so the file still parses but names a type that does not match.
  tree["type"] = "TournamentDatb";
  WriteTree("Tournament", tree);
  const auto renamed = ReadBytes(File("Tournament"));
  core::LoadOrCreateTournamentData();
  EXPECT_EQ(ReadBytes(dir_ / "Tournament.other-record-20261223T081502Z.gsi"), renamed);
}

TEST_F(SaveStoreTest, ADamagedLegacyFileCountsAsAbsent) {
  // Damage in the old record is logged but does not raise, unlike damage in the current one. The
  // player gets a new record, and the file is left where it is.
  WriteBytes(File("PlayerData"), {0x01, 0x02});
  core::GeneralData data = core::LoadOrCreateGeneralData();
  EXPECT_FALSE(data.Migrated);
  EXPECT_EQ(data.Hearts, 0);
  EXPECT_NE(SaveSystem::LoadLogs().find("PlayerData.gsi"), std::string::npos);
  EXPECT_EQ(ReadBytes(File("PlayerData")), (std::vector<std::uint8_t>{0x01, 0x02}));
}

TEST_F(SaveStoreTest, ANamedPipeInARecordsPlaceIsRefusedWithoutWaiting) {
  // Opening a pipe for reading normally blocks until someone opens it for writing, which would
  // freeze the game at startup.
  ASSERT_EQ(::mkfifo(File("myda").c_str(), 0644), 0);
  // Should the read wait for a writer, this one lets it go after a while, and says so.
  std::atomic<bool> done{false}, hadToRelease{false};
  std::thread releaser([&] {
    // Waits at most about two seconds, 200 rounds of 10 milliseconds, and leaves early once the
    // load has returned.
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done) return;
    hadToRelease = true;
    // Opening and closing the writing end lets a blocked reader continue and see the end of the
    // file. Without O_NONBLOCK this open would itself wait if nobody was reading.
    int fd = ::open(File("myda").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  EXPECT_THROW(SaveSystem::Load<core::GeneralData>("myda"), core::RecordFileError);
  // Must be set before the join, or the helper would run its full wait and report a release that
  // was not needed.
  done = true;
  releaser.join();
  EXPECT_FALSE(hadToRelease) << "the read waited for a writer";
}

TEST_F(SaveStoreTest, FieldsOfANewerVersionAreKeptOnResave) {
  core::GeneralData data = SampleProgress();
  SaveSystem::Save(data, "myda");
  RecordTree tree = core::ParseRecordTree(ReadBytes(File("myda")));
  // Includes a nested map that looks like a stored date-time. Since the field is unknown it has to
  // be carried as it stands, without being read as one.
  tree["fields"]["Trophies"] = RecordTree::array({3, "gold", {{"$utc_us", 5}}});
  tree["fields"]["Nickname"] = "fern";
  WriteTree("myda", tree);
  core::CacheData cache = SampleCache();
  SaveSystem::Save(cache, "mychac");
  RecordTree cacheTree = core::ParseRecordTree(ReadBytes(File("mychac")));
  // A challenge is itself stored as a record with its own fields, so unknown fields must be kept
  // at that level too and not just at the top.
  cacheTree["fields"]["Challenge2"]["fields"]["Bonus"] = 7;
  cacheTree["fields"]["Streak"] = {{"days", 4}};
  WriteTree("mychac", cacheTree);

  // An older build loads, changes and saves them.
  core::GeneralData loaded = core::LoadOrCreateGeneralData();
  // Both records are changed so that SaveAll really writes them; an unchanged file would be
  // skipped and would prove nothing.
  loaded.Hearts += 1;
  core::CacheData loadedCache = core::LoadOrCreateCache();
  loadedCache.CurrentDay = 5;
  SaveSystem::SaveAll(loaded, loadedCache, core::TournamentData());

  RecordTree again = core::ParseRecordTree(ReadBytes(File("myda")));
  EXPECT_EQ(again["fields"]["Trophies"], tree["fields"]["Trophies"]);
  EXPECT_EQ(again["fields"]["Nickname"], "fern");
  // The known field has its new value next to the unknown ones, so the file was written anew and
  // not simply left alone.
  EXPECT_EQ(again["fields"]["Hearts"], data.Hearts + 1);
  RecordTree cacheAgain = core::ParseRecordTree(ReadBytes(File("mychac")));
  EXPECT_EQ(cacheAgain["fields"]["Challenge2"]["fields"]["Bonus"], 7);
  EXPECT_EQ(cacheAgain["fields"]["Streak"], cacheTree["fields"]["Streak"]);
  EXPECT_EQ(cacheAgain["fields"]["CurrentDay"], 5);
}

TEST_F(SaveStoreTest, OneGameAtATimeHoldsTheDataFolder) {
  // Held in an optional so that it can be released in the middle of the test, and built in place
  // instead of from a temporary lock.
  std::optional<core::DataFolderLock> first(std::in_place, dir_);
  try {
    // The lock must refuse a second holder even within the same process, since both are taken
    // here.
    core::DataFolderLock second(dir_);
    ADD_FAILURE() << "two locks on one folder";
  } catch (const core::DataFolderInUse& e) {
    EXPECT_NE(std::string(e.what()).find("already running"), std::string::npos);
  }
  // Destroying the lock frees the folder, so a game started after the first has ended can take it.
  first.reset();
  EXPECT_NO_THROW(core::DataFolderLock again(dir_));
}

}  // namespace
