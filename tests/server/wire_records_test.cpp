// The JSON form of the backend's records: members in declaration order without white space,
// "" for empty texts, and reading that fills what is present, ignores what is unknown and
// refuses what has the wrong type.
#include "online/wire_records.h"

#include <gtest/gtest.h>

#include "engine/device.h"

namespace {

// Members not set here show the constructor's values: Version 1.3.0, the four levels at 1 and
// SoundActive true. Language goes out as its number, so Arabic is 8.
TEST(WireRecords, ProgressUploadIsWrittenInDeclarationOrder) {
  core::GeneralData d;
  d.PlayerId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  d.Language = core::Language::Arabic;
  d.WeekNo = 52;
  d.CreatedOn = d.UpdatedOn = "2026-12-24 10:00:00";
  EXPECT_EQ(online::ToWireText(d),
            "{\"PlayerId\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"Username\":\"\",\"Version\":\"1.3.0\","
            "\"Registered\":false,\"Language\":8,\"Highscore\":0,\"WeeklyHighscore\":0,\"WeekNo\":52,\"Hearts\":0,"
            "\"Leafs\":0,\"GamesPlayed\":0,\"StarLevel\":1,\"ShieldLevel\":1,\"MultiplierLevel\":1,\"MagnetLevel\":1,"
            "\"SoundActive\":true,\"Migrated\":false,\"CreatedOn\":\"2026-12-24 10:00:00\",\"UpdatedOn\":\"2026-12-24 "
            "10:00:00\"}");
  EXPECT_EQ(online::ToWireText(online::InsertUsernameDTO("Fern", "a@b.com")),
            R"({"Username":"Fern","Email":"a@b.com"})");
  // The three numbers differ, as do the texts, so two members written in each other's place would
  // change the result.
  online::GameDto g{"id", "Fern", 1, 2, 3, "s", "e"};
  EXPECT_EQ(online::ToWireText(g),
            R"({"GameId":"id","Username":"Fern","Score":1,"Hearts":2,"Leafes":3,"StartTime":"s","EndTime":"e"})");
}

// Every record as it went out when each had its members written by hand: the field lists
// drive the same bytes, and what stays home (the progress record's dates and guard) stays.
TEST(WireRecords, EveryRecordGoesOutAsItAlwaysHas) {
  core::GeneralData g;
  g.PlayerId = "11111111-2222-3333-4444-555555555555";
  g.Username = "Fern \"Ö\"";
  g.Registered = true;
  g.Language = static_cast<core::Language>(3);
  g.Highscore = 1200;
  g.WeeklyHighscore = -5;
  g.WeekNo = 52;
  g.Hearts = 7;
  g.Leafs = 8;
  g.GamesPlayed = 9;
  g.StarLevel = 2;
  g.ShieldLevel = 3;
  g.MultiplierLevel = 4;
  g.MagnetLevel = 5;
  g.SoundActive = false;
  g.Migrated = true;
  g.CreatedOn = "2026-01-02 03:04:05";
  g.UpdatedOn = "2026-02-03 04:05:06";
  // This member and Guard get values so that the expected text, which names neither, would no
  // longer match if one of them were written.
  g.CreatedOnDate = engine::ParseDateTime("2026-01-02 03:04:05");
  g.Guard = core::CounterGuard{};
  EXPECT_EQ(online::ToWireText(g),
            R"({"PlayerId":"11111111-2222-3333-4444-555555555555","Username":"Fern \"Ö\"","Version":"1.3.0",)"
            R"("Registered":true,"Language":3,"Highscore":1200,"WeeklyHighscore":-5,"WeekNo":52,"Hearts":7,"Leafs":8,)"
            R"("GamesPlayed":9,"StarLevel":2,"ShieldLevel":3,"MultiplierLevel":4,"MagnetLevel":5,"SoundActive":false,)"
            R"("Migrated":true,"CreatedOn":"2026-01-02 03:04:05","UpdatedOn":"2026-02-03 04:05:06"})");

  core::GeneralDataDTO d;
  d.playerId = "p";
  d.username = "u";
  d.version = "v";
  d.registered = true;
  d.language = "German";
  d.highscore = 1;
  d.weeklyHighscore = 2;
  d.weekNo = 3;
  d.hearts = 4;
  d.leafs = 5;
  d.gamesPlayed = 6;
  d.starLevel = 7;
  d.shieldLevel = 8;
  d.multiplierLevel = 9;
  d.magnetLevel = 10;
  d.soundActive = true;
  // Unlike GeneralData, this record holds its dates as date-times, written with a space between
  // date and time. updatedOn is left unset and so comes out as 1970-01-01 00:00:00 instead of
  // being dropped.
  d.createdOn = engine::ParseDateTime("2026-01-02 03:04:05");
  EXPECT_EQ(online::ToWireText(d),
            R"({"playerId":"p","username":"u","version":"v","registered":true,"language":"German","highscore":1,)"
            R"("weeklyHighscore":2,"weekNo":3,"hearts":4,"leafs":5,"gamesPlayed":6,"starLevel":7,"shieldLevel":8,)"
            R"("multiplierLevel":9,"magnetLevel":10,"soundActive":true,"createdOn":"2026-01-02 03:04:05",)"
            R"("updatedOn":"1970-01-01 00:00:00"})");

  core::NotificationsDto n;
  // Zero, false and "" must still be written in full for each entry.
  n.notifications = {{30, "t", "b", false, ""}, {0, "T2", "B2", true, "18:00"}};
  EXPECT_EQ(online::ToWireText(n),
            R"({"notifications":[{"minutesToAdd":30,"title":"t","body":"b","fixedTime":false,"time":""},)"
            R"({"minutesToAdd":0,"title":"T2","body":"B2","fixedTime":true,"time":"18:00"}]})");
  // An emptied list must go out as [], because reading tells the two apart: a missing list keeps
  // the built-in reminder, while [] removes it.
  n.notifications.clear();
  EXPECT_EQ(online::ToWireText(n), R"({"notifications":[]})");

  online::ChartsWrapperDTO c;
  c.highscoreChart = {{"a", 3, 1}};
  c.tournamentChart = {{"b", 2, 0}, {"c", 1, 9}};
  EXPECT_EQ(online::ToWireText(c), R"({"highscoreChart":[{"username":"a","score":3,"week":1}],"weeklyChart":[],)"
                                   R"("tournamentChart":[{"username":"b","score":2,"week":0},)"
                                   R"({"username":"c","score":1,"week":9}]})");
}

TEST(WireRecords, ReadingFillsPresentMembersAndKeepsTheRest) {
  // One text covers several cases. createdOn has the T and Z form and updatedOn the form with a
  // space, both read as UTC. somethingNew is unknown and skipped with the object and array inside
  // it. A null username is accepted and reads as empty.
  auto dto = online::FromWireText<core::GeneralDataDTO>(
      R"({"playerId":"p","weeklyHighscore":7,"createdOn":"2026-01-02T03:04:05Z","updatedOn":"2026-01-02 03:04:06",)"
      R"("somethingNew":{"a":[1]},"username":null})");
  EXPECT_EQ(dto.playerId, "p");
  EXPECT_EQ(dto.weeklyHighscore, 7);
  EXPECT_EQ(dto.hearts, 0) << "absent: the constructor's value";
  EXPECT_EQ(dto.username, "");
  EXPECT_EQ(dto.createdOn, engine::MakeUtc(2026, 1, 2, 3, 4, 5));
  EXPECT_EQ(dto.updatedOn, engine::MakeUtc(2026, 1, 2, 3, 4, 6));

  auto none = online::FromWireText<core::NotificationsDto>("{}");
  EXPECT_EQ(none, core::NotificationsDto()) << "no list: the built-in reminder stays";
  auto empty = online::FromWireText<core::NotificationsDto>(R"({"notifications":[]})");
  EXPECT_TRUE(empty.notifications.empty());

  auto charts = online::FromWireText<online::ChartsWrapperDTO>(
      R"({"weeklyChart":[{"username":"a","score":3,"week":5},{"score":2}],"x":1})");
  // ASSERT ends the test on a wrong size, since the next line would otherwise index past the end.
  ASSERT_EQ(charts.weeklyChart.size(), 2u);
  // The entry held only a score, so the other two members keep their defaults. The outer
  // parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(charts.weeklyChart[1], (online::PositionDTO{"", 2, 0}));
  EXPECT_TRUE(charts.highscoreChart.empty());
}

TEST(WireRecords, WrongShapesAreRefused) {
  // 2147483648 is one more than the largest signed 32-bit value, 2147483647. In the last text, C3
  // opens a two-byte UTF-8 sequence, but 28 is no continuation byte, which must lie between 80 and
  // BF.
  const char* bad[] = {
      "",                               // not JSON
      "<html><body>502</body></html>",  // an error page
      "[1]",                            // not an object
      R"({"highscore":"12"})",          // a number as text
      R"({"highscore":1.5})",           // not an integer
      R"({"highscore":2147483648})",    // beyond 32 bits
      R"({"registered":1})",            // not a boolean
      R"({"createdOn":"yesterday"})",   // not a date-time
      "{\"username\":\"\xC3\x28\"}",    // invalid UTF-8
  };
  for (const char* text : bad)
    EXPECT_THROW(online::FromWireText<core::GeneralDataDTO>(text), online::WireFormatError) << text;
  // A list member needs this record: GeneralDataDTO has no weeklyChart and would ignore it as
  // unknown.
  EXPECT_THROW(online::FromWireText<online::ChartsWrapperDTO>(R"({"weeklyChart":{}})"), online::WireFormatError);
  core::GeneralData d;
  // The byte FF occurs nowhere in UTF-8, so writing must throw as reading does.
  d.Username = "\xFF";
  EXPECT_THROW(online::ToWireText(d), online::WireFormatError);
}

}  // namespace
