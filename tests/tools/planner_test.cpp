/*
 * Checks the bot's motion model and its planner on small courses made of boxes, without an engine
 * world. Simulate runs a fixed tap plan from the start, while PlayModel asks the planner anew each
 * frame and steps the model with its answer.
 */
#include <gtest/gtest.h>

#include "tools/bot/planner.h"

namespace {

using bot::Box;
using bot::Item;
using bot::Thing;

// The height 0.75 is the ground's top at 0.5 plus half the runner's height, so it starts standing
// on the ground.
bot::Character Runner(float x = 0) {
  bot::Character c;
  c.position = {x, 0.75f};
  c.size = {0.5f, 0.5f};
  c.runningSpeed = 8;
  c.gravity = -30;
  c.jumpDv = 11;
  return c;
}

Item Ground(float from, float to) { return {Thing::Solid, Box{from, -0.5f, to, 0.5f}, true}; }

// Plays the planner against its own model until x passes `until`; returns whether it lived.
bool PlayModel(const std::vector<Item>& items, float until) {
  bot::Character c = Runner();
  bot::ModelState s = bot::ModelState::From(c, items.size());
  bot::Planner planner;
  int pickups = 0;
  for (int f = 0; f < 900 && s.x < until; ++f) {
    // The planner sees only the Character, so the model's state is copied back before each
    // decision; otherwise it would plan from the start every frame.
    c.position = {s.x, s.y};
    c.velocity = {c.runningSpeed, s.vy};
    c.jumpsUsed = s.jumps;
    if (!bot::StepModel(c, items, s, planner.Decide(c, items), pickups)) return false;
  }
  return s.x >= until;
}

TEST(PlannerTest, ModelDiesInAGapWithoutATapAndClearsItWithOne) {
  std::vector<Item> gap = {Ground(-5, 4), Ground(7, 30)};
  EXPECT_TRUE(bot::Simulate(Runner(), gap, {}, 96).dies);
  bool some = false;
  for (int t = 0; t < 40; ++t) some = some || !bot::Simulate(Runner(), gap, {t, -1}, 96).dies;
  EXPECT_TRUE(some);
}

TEST(PlannerTest, ModelStopsDeadAgainstAWallAndDiesOnAHazard) {
  std::vector<Item> wall = {Ground(-5, 30), {Thing::Solid, Box{3, 0.5f, 4, 3.5f}, false}};
  auto o = bot::Simulate(Runner(), wall, {}, 96);
  EXPECT_TRUE(o.dies);
  EXPECT_LT(o.survivedFrames, 30);
  std::vector<Item> enemy = {Ground(-5, 30), {Thing::Hazard, Box{3, 0.5f, 3.6f, 1.1f}, false}};
  EXPECT_TRUE(bot::Simulate(Runner(), enemy, {}, 96).dies);
}

TEST(PlannerTest, PlaysThroughGapsEnemiesAndAHighStep) {
  // The step's top at 2.5 is 2 m above the ground, close to the peak of one jump: 11 * 11 / (2 *
  // 30) is about 2.02 m.
  std::vector<Item> course = {Ground(-5, 6),
                              Ground(9, 20),
                              {Thing::Hazard, Box{14, 0.5f, 14.6f, 1.1f}, false},
                              Ground(20, 24),
                              {Thing::Solid, Box{24, -0.5f, 34, 2.5f}, false},
                              Ground(34, 60)};
  EXPECT_TRUE(PlayModel(course, 40));
}

}  // namespace
