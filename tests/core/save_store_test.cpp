#include "core/save_store.h"

#include <gtest/gtest.h>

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

core::GeneralData SampleProgress() {
  core::GeneralData d;
  d.PlayerId = "0b7c7f1e-31a2-4d0e-8f5b-6c2a9e4d1f03";
  d.Username = "Ren\xC3\xA9\xE2\x9C\xBF";
  d.Version = "1.3.0";
  d.Registered = true;
  d.Language = core::Language::Chinese;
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
  d.UpdatedOnDate = engine::MakeUtc(1969, 7, 20, 20, 17, 40) + microseconds(999999);
  return d;
}

core::CacheData SampleCache() {
  core::CacheData c;
  c.DayOfYear = 12;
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
  c.Notifications->notifications.push_back(second);
  c.Notifications->notifications.push_back(core::NotificationDTO{});
  c.Guard = core::CounterGuard{1, 2, 3, 4, "00112233aabbccdd"};
  return c;
}

core::TournamentData SampleTournament() {
  core::TournamentData t;
  t.TournamentStarted = true;
  t.TournamentCompleted = true;
  t.StartTime = engine::MakeUtc(2026, 11, 30, 10) + microseconds(42);
  t.EndTime = t.StartTime + hours(1);
  t.LastChartUpdated = engine::MakeUtc(9999, 12, 31, 23, 59, 59);
  t.TournamentTimeLeft = 1234.5f;
  t.GamesPlayed = 2;
  t.Highscore = 808;
  return t;
}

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
  EXPECT_EQ(SaveSystem::Load<core::GeneralData>("myda"), SampleProgress());
  EXPECT_EQ(SaveSystem::Load<core::CacheData>("mychac"), SampleCache());
  EXPECT_EQ(SaveSystem::Load<core::TournamentData>("Tournament"), SampleTournament());
  EXPECT_EQ(SaveSystem::Load<core::PlayerData>("PlayerData"), SampleLegacy());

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
  EXPECT_EQ(names, (std::vector<std::string>{"TournamentStarted", "TournamentFinished", "TournamentCompleted",
                                             "StartTime", "EndTime", "LastChartUpdated", "TournamentTimeLeft",
                                             "GamesPlayed", "Highscore"}));
  EXPECT_EQ(tree["fields"]["StartTime"]["$utc_us"], SampleTournament().StartTime.time_since_epoch().count());
}

TEST_F(SaveStoreTest, MissingFileAndOtherRecordTypeLoadAsNothing) {
  EXPECT_EQ(SaveSystem::Load<core::GeneralData>("myda"), std::nullopt);
  SaveSystem::Save(SampleTournament(), "myda");
  EXPECT_EQ(SaveSystem::Load<core::GeneralData>("myda"), std::nullopt);

  // The load-or-create step overwrites it with a new progress record.
  core::GeneralData created = core::LoadOrCreateGeneralData();
  EXPECT_EQ(SaveSystem::Load<core::GeneralData>("myda"), created);
  EXPECT_EQ(created.Highscore, 0);
}

TEST_F(SaveStoreTest, MissingFieldsTakeTheNewRecordValues) {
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

struct DamageCase {
  const char* name;
  std::vector<std::uint8_t> (*make)(const std::vector<std::uint8_t>& good);
};

std::vector<std::uint8_t> Cbor(const RecordTree& tree) { return core::SerializeRecordTree(tree); }

const DamageCase kDamage[] = {
    {"truncated", [](const std::vector<std::uint8_t>& g) { return std::vector<std::uint8_t>(g.begin(), g.begin() + g.size() / 2); }},
    {"last byte cut", [](const std::vector<std::uint8_t>& g) { return std::vector<std::uint8_t>(g.begin(), g.end() - 1); }},
    {"empty", [](const std::vector<std::uint8_t>&) { return std::vector<std::uint8_t>{}; }},
    {"garbage", [](const std::vector<std::uint8_t>&) { return std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', 0xff, 0x00, 0x13}; }},
    {"trailing bytes", [](const std::vector<std::uint8_t>& g) { auto b = g; b.push_back(0); return b; }},
    {"flipped type byte", [](const std::vector<std::uint8_t>& g) { auto b = g; b[0] ^= 0x40; return b; }},
    {"not a record", [](const std::vector<std::uint8_t>&) { return Cbor(RecordTree::array({1, 2, 3})); }},
    {"text where a number belongs", [](const std::vector<std::uint8_t>&) {
       return Cbor({{"type", "GeneralData"}, {"fields", {{"Hearts", "lots"}}}}); }},
    {"number beyond 32 bits", [](const std::vector<std::uint8_t>&) {
       return Cbor({{"type", "GeneralData"}, {"fields", {{"Hearts", 4294967296LL}}}}); }},
    {"date-time beyond year 9999", [](const std::vector<std::uint8_t>&) {
       return Cbor({{"type", "GeneralData"}, {"fields", {{"CreatedOnDate", {{"$utc_us", INT64_MAX}}}}}}); }},
    {"invalid UTF-8", [](const std::vector<std::uint8_t>&) {
       return Cbor({{"type", "GeneralData"}, {"fields", {{"Username", std::string("\xC3\x28")}}}}); }},
};

TEST_F(SaveStoreTest, DamagedFileRaisesNamingItAndStaysUntouched) {
  core::GeneralData data = SampleProgress();
  SaveSystem::Save(data, "myda");
  const auto good = ReadBytes(File("myda"));
  for (const auto& c : kDamage) {
    SCOPED_TRACE(c.name);
    const auto bad = c.make(good);
    WriteBytes(File("myda"), bad);
    try {
      SaveSystem::Load<core::GeneralData>("myda");
      ADD_FAILURE() << "loaded a damaged file";
    } catch (const core::RecordFileError& e) {
      EXPECT_NE(std::string(e.what()).find(File("myda").string()), std::string::npos) << e.what();
      EXPECT_EQ(e.File(), File("myda"));
    }
    EXPECT_THROW(core::LoadOrCreateGeneralData(), core::RecordFileError);
    EXPECT_EQ(ReadBytes(File("myda")), bad);
  }
}

TEST_F(SaveStoreTest, HostileFilesFailCleanly) {
  auto repeat = [](std::uint8_t byte, std::size_t n, std::vector<std::uint8_t> tail) {
    std::vector<std::uint8_t> b(n, byte);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const std::pair<const char*, std::vector<std::uint8_t>> hostile[] = {
      {"60 kB of nested arrays", repeat(0x81, 60000, {0x00})},
      {"60 kB of nested maps", [] {
         std::vector<std::uint8_t> b;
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
  EXPECT_EQ(ReadBytes(File("myda")), before);
}

TEST_F(SaveStoreTest, SaveAllWritesTheThreeRecordsOrNoneWhenOneCannotBeStaged) {
  SaveSystem::SaveAll(SampleProgress(), SampleCache(), SampleTournament());
  EXPECT_EQ(SaveSystem::Load<core::GeneralData>("myda"), SampleProgress());
  EXPECT_EQ(SaveSystem::Load<core::CacheData>("mychac"), SampleCache());
  EXPECT_EQ(SaveSystem::Load<core::TournamentData>("Tournament"), SampleTournament());

  const auto before = ReadBytes(File("myda"));
  core_tests::fs::create_directory(dir_ / "mychac.gsi.tmp");
  core::GeneralData changed = SampleProgress();
  changed.Hearts = 1;
  EXPECT_THROW(SaveSystem::SaveAll(changed, SampleCache(), SampleTournament()), core::RecordFileError);
  EXPECT_EQ(ReadBytes(File("myda")), before);
  EXPECT_FALSE(core_tests::fs::exists(dir_ / "myda.gsi.tmp"));
}

TEST_F(SaveStoreTest, FreshInstallCreatesAllRecordsInTheDeviceLanguage) {
  engine::SetDeviceLanguage(engine::SystemLanguage::German);
  core::CacheData cache = core::LoadOrCreateCache();
  core::GeneralData data = core::LoadOrCreateGeneralData();
  core::TournamentData tournament = core::LoadOrCreateTournamentData();
  EXPECT_EQ(data.Language, core::Language::Deutsch);
  EXPECT_FALSE(data.Migrated);
  EXPECT_EQ(SaveSystem::Load<core::CacheData>("mychac"), cache);
  EXPECT_EQ(SaveSystem::Load<core::GeneralData>("myda"), data);
  EXPECT_EQ(SaveSystem::Load<core::TournamentData>("Tournament"), tournament);
  EXPECT_EQ(cache, core::CacheData());
  EXPECT_EQ(tournament, core::TournamentData());
}

TEST_F(SaveStoreTest, LegacyProgressIsMigratedOnce) {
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
  EXPECT_EQ(first.WeekNo, core::GetCurrentWeek());
  EXPECT_EQ(first.PlayerId.size(), 36u);
  EXPECT_EQ(ReadBytes(File("PlayerData")), legacyBytes);

  // Second start: "myda" exists, so the legacy counters are not copied again.
  first.Hearts = 1;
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
  old.Version = "1.3.0";
  EXPECT_EQ(loaded, old);
}

TEST_F(SaveStoreTest, CacheWithoutFirstChallengeIsReplacedWhole) {
  core::CacheData broken = SampleCache();
  broken.Challenge1.reset();
  SaveSystem::Save(broken, "mychac");
  core::CacheData loaded = core::LoadOrCreateCache();
  EXPECT_EQ(loaded, core::CacheData());
  EXPECT_EQ(loaded.LastDataSync, TestNow() - hours(48));
  EXPECT_EQ(SaveSystem::Load<core::CacheData>("mychac"), loaded);
}

TEST_F(SaveStoreTest, CacheWithoutRemindersGainsTheDefaultAndKeepsTheRest) {
  core::CacheData old = SampleCache();
  old.Notifications.reset();
  SaveSystem::Save(old, "mychac");
  core::CacheData loaded = core::LoadOrCreateCache();
  core::CacheData expected = old;
  expected.Notifications = core::NotificationsDto();
  EXPECT_EQ(loaded, expected);
  EXPECT_EQ(SaveSystem::Load<core::CacheData>("mychac"), expected);
}

TEST_F(SaveStoreTest, TournamentRecordIsKeptOrCreated) {
  EXPECT_EQ(core::LoadOrCreateTournamentData(), core::TournamentData());
  SaveSystem::Save(SampleTournament(), "Tournament");
  EXPECT_EQ(core::LoadOrCreateTournamentData(), SampleTournament());
}

TEST_F(SaveStoreTest, LogAppendsLocalTimeLinesInOrder) {
  EXPECT_EQ(SaveSystem::LoadLogs(), "");
  SaveSystem::Log("first");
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

}  // namespace
