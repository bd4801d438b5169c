// The fixed tables of the power-ups and the tournament game record.
#include <gtest/gtest.h>

#include <stdexcept>

#include "gameplay/game_display.h"
#include "gameplay/game_dto.h"
#include "gameplay/pickups.h"

namespace {

using gameplay::Helper;

// Pins values and functions that need no world or scene: the power-up lifetimes and timer rates,
// the JSON form of a tournament game, new game ids and the score's digits. The lifetime tables
// start at upgrade level 1, so a level reads the entry one before its number as an index: star
// level 6 is at index 5, which holds 8. The expected values are written out here, so a change to a
// table must be made in both places.
TEST(HelperTest, LifetimesByUpgradeLevel) {
  EXPECT_EQ(Helper::GetStarLifetimes(), (std::vector<int>{2, 3, 5, 6, 7, 8}));
  EXPECT_EQ(Helper::GetMagnetLifetimes(), (std::vector<int>{3, 5, 8, 10, 12, 15}));
  EXPECT_EQ(Helper::GetShieldLifetimes(), (std::vector<int>{3, 5, 7, 10, 12, 15}));
  EXPECT_EQ(Helper::GetMultiplierLifetimes(), (std::vector<int>{3, 4, 6, 8, 10, 13}));
  auto levelOne = {Helper::GetStarLifetime(1), Helper::GetMagnetLifetime(1), Helper::GetShieldLifetime(1),
                   Helper::GetMultiplierLifetime(1)};
  auto levelSix = {Helper::GetStarLifetime(6), Helper::GetMagnetLifetime(6), Helper::GetShieldLifetime(6),
                   Helper::GetMultiplierLifetime(6)};
  // An initializer list has no ==, hence the vectors.
  EXPECT_EQ(std::vector<int>(levelOne), (std::vector<int>{2, 3, 3, 3}));
  EXPECT_EQ(std::vector<int>(levelSix), (std::vector<int>{8, 15, 15, 13}));
  Helper::GetStarLifetimes()[0] = 99;  // a copy: the table stays
  EXPECT_EQ(Helper::GetStarLifetime(1), 2);
}

TEST(HelperTest, ALevelOutsideOneToSixHasNoLifetime) {
  for (int level : {0, 7, -1}) {
    EXPECT_THROW(Helper::GetStarLifetime(level), std::out_of_range);
    EXPECT_THROW(Helper::GetMagnetLifetime(level), std::out_of_range);
    EXPECT_THROW(Helper::GetShieldLifetime(level), std::out_of_range);
    EXPECT_THROW(Helper::GetMultiplierLifetime(level), std::out_of_range);
  }
}

TEST(HelperTest, TimerRatesAreTheFixedTableAndOneOutsideIt) {
  // The rates from 2 to 15 are 1 / seconds rounded, several of them upwards: 9 gives 0.112, not
  // 0.1111. Computing the quotient instead would fail the float comparison.
  const std::pair<int, float> table[] = {{2, 0.5f},     {3, 0.334f},  {4, 0.25f},    {5, 0.2f},    {6, 0.167f},
                                         {7, 0.143f},   {8, 0.125f},  {9, 0.112f},   {10, 0.1f},   {11, 0.091f},
                                         {12, 0.0834f}, {13, 0.077f}, {14, 0.0715f}, {15, 0.067f}, {1, 1.0f},
                                         {16, 1.0f},    {0, 1.0f},    {-3, 1.0f}};
  for (auto [seconds, rate] : table) EXPECT_FLOAT_EQ(Helper::GetTimerRate(seconds), rate) << seconds << " s";
}

TEST(GameDtoTest, TravelsWithItsMembersInOrder) {
  gameplay::GameDto g{"id", "fern", 1200, 33, 4, "2026-06-30 18:00:00", "2026-06-30 18:04:10"};
  // The whole string is compared, so member order, numbers without quotes and the absence of
  // spaces all count.
  EXPECT_EQ(gameplay::ToJson(g), R"({"GameId":"id","Username":"fern","Score":1200,"Hearts":33,"Leafes":4,)"
                                 R"("StartTime":"2026-06-30 18:00:00","EndTime":"2026-06-30 18:04:10"})");
}

TEST(GameDtoTest, EveryGameIdIsNewAndEndsInTheMarker) {
  std::string a = gameplay::NewGameId('t'), b = gameplay::NewGameId('t');
  // The marker is the last of the 36 characters, not a 37th.
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(a.back(), 't');
  EXPECT_NE(a, b);
}

TEST(ScoreTextTest, SixDigitsAtLeast) {
  // Zeros only pad: 42 gets four of them, while 1234567 keeps all its seven digits.
  const std::pair<int, const char*> table[] = {{0, "000000"},      {7, "000007"},       {42, "000042"},
                                               {999, "000999"},    {1000, "001000"},    {99999, "099999"},
                                               {100000, "100000"}, {1234567, "1234567"}};
  for (auto [score, text] : table) EXPECT_EQ(gameplay::GameUIManager::ScoreDigits(score), text);
}

}  // namespace
