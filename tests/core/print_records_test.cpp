/*
 * Checks the JSON dump of a data folder against records written by the save system and files
 * written by hand. Print runs the dump on the fixture's temporary folder and parses each output
 * line by itself, so a line that is not valid JSON throws and fails the test. Parsing into ordered
 * JSON keeps the printed key order, which the tests check too. Files captures names and bytes, so
 * a before and after comparison shows any write.
 */
#include "core/print_records.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "data_folder.h"

namespace {

using namespace std::chrono;
using core::SaveSystem;
using core_tests::DataFolderTest;
using core_tests::fs::directory_iterator;

class PrintRecordsFixture : public DataFolderTest {
 protected:
  std::vector<nlohmann::ordered_json> Print() {
    std::ostringstream out;
    core::PrintRecords(dir_, out);
    std::vector<nlohmann::ordered_json> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::ordered_json::parse(line));
    return lines;
  }
  auto Files() {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& e : directory_iterator(dir_)) files[e.path().filename().string()] = ReadBytes(e.path());
    return files;
  }
};

TEST_F(PrintRecordsFixture, PrintsEachRecordFileAsOneJsonLineAndOnlyReads) {
  core::GeneralData data;
  data.Language = core::Language::Россия;
  // Gives this time a fraction of a second, so it must print six decimals, while CreatedOnDate on
  // a whole second prints none.
  data.UpdatedOnDate += microseconds(250);
  SaveSystem::Save(data, "myda");
  core::CacheData cache;
  cache.Challenge1->PowerUp = core::PowerUpName::Magnet;
  SaveSystem::Save(cache, "mychac");
  SaveSystem::Save(core::TournamentData(), "Tournament");
  WriteBytes(dir_ / "broken.gsi", {0xa2, 0x64, 't'});
  WriteBytes(dir_ / "notes.txt", {'h', 'i'});
  const auto before = Files();

  auto lines = Print();
  // The four .gsi files give one line each, even the unreadable one, and notes.txt gives none.
  // Capital T sorts before the lower-case names.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["file"], "Tournament");
  EXPECT_EQ(lines[1]["file"], "broken");
  EXPECT_EQ(lines[2]["file"], "mychac");
  EXPECT_EQ(lines[3]["file"], "myda");

  EXPECT_EQ(lines[0]["type"], "TournamentData");
  EXPECT_EQ(lines[0]["fields"]["StartTime"], "0001-01-01 00:00:00");
  EXPECT_EQ(lines[0]["fields"]["TournamentTimeLeft"], 3600.0);

  EXPECT_FALSE(lines[1].contains("fields"));
  EXPECT_NE(lines[1]["error"].get<std::string>().find("broken.gsi"), std::string::npos) << lines[1];

  EXPECT_EQ(lines[2]["type"], "CacheData");
  EXPECT_EQ(lines[2]["fields"]["Challenge1"]["Type"], 0);
  EXPECT_EQ(lines[2]["fields"]["Challenge1"]["PowerUp"], 2);
  EXPECT_EQ(lines[2]["fields"]["Notifications"]["notifications"][0]["minutesToAdd"], 5);
  // Two days before the fixture's stopped clock.
  EXPECT_EQ(lines[2]["fields"]["LastDataSync"], "2026-12-21 08:15:02");

  EXPECT_EQ(lines[3]["type"], "GeneralData");
  EXPECT_EQ(lines[3]["fields"]["Language"], 5);
  EXPECT_EQ(lines[3]["fields"]["PlayerId"], data.PlayerId);
  EXPECT_EQ(lines[3]["fields"]["CreatedOnDate"], "2026-12-23 08:15:02");
  EXPECT_EQ(lines[3]["fields"]["UpdatedOnDate"], "2026-12-23 08:15:02.000250");
  EXPECT_EQ(lines[3].begin().key(), "file");
  EXPECT_EQ(lines[3]["fields"].begin().key(), "PlayerId") << "fields not in file order";

  EXPECT_EQ(Files(), before);
}

TEST_F(PrintRecordsFixture, RecordTheGameWouldRefuseShowsAsAnError) {
  // The tree itself is well formed, but Hearts holds text where the record keeps a number, so the
  // error must name that field.
  WriteTree("myda", {{"type", "GeneralData"}, {"fields", {{"Hearts", "many"}}}});
  auto lines = Print();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0]["error"].get<std::string>().find("Hearts"), std::string::npos) << lines[0];
}

TEST(PrintRecords, MissingFolderRaises) {
  std::ostringstream out;
  EXPECT_THROW(core::PrintRecords("/nonexistent/tumblefern-data", out), std::runtime_error);
}

}  // namespace
