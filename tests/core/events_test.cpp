/*
 * Checks event delivery by recording handler calls: order, the life of a subscription, separation
 * by type, and changes made from inside a handler. Subscriptions are locals, so none outlives its
 * test.
 */
#include "core/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Ping {
  int n = 0;
};

TEST(Events, HandlersRunInSubscriptionOrderUntilTheirSubscriptionEnds) {
  std::vector<std::string> calls;
  core::Subscription first = core::Subscribe<Ping>([&](const Ping& p) { calls.push_back("a" + std::to_string(p.n)); });
  {
    core::Subscription second =
        core::Subscribe<Ping>([&](const Ping& p) { calls.push_back("b" + std::to_string(p.n)); });
    core::Publish(Ping{1});
  }
  core::Publish(Ping{2});
  // The move hands over the live registration, so "a3" arrives once, and cancelling the new holder
  // stops the fourth publish.
  core::Subscription moved = std::move(first);
  core::Publish(Ping{3});
  moved.Cancel();
  core::Publish(Ping{4});
  EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "a2", "a3"}));
}

TEST(Events, AnEventTypeReachesOnlyItsOwnSubscribers) {
  struct Pong {};
  int pings = 0, pongs = 0;
  core::Subscription a = core::Subscribe<Ping>([&](const Ping&) { ++pings; });
  core::Subscription b = core::Subscribe<Pong>([&](const Pong&) { ++pongs; });
  core::Publish(Pong{});
  EXPECT_EQ(pings, 0);
  EXPECT_EQ(pongs, 1);
}

TEST(Events, AHandlerMayChangeTheSubscriptionsWhilePublishing) {
  std::vector<std::string> calls;
  core::Subscription late;
  core::Subscription self;
  self = core::Subscribe<Ping>([&](const Ping&) {
    calls.push_back("self");
    self.Cancel();  // ends itself mid-publish
    // Held outside the handler, since a local subscription would end on return. The publish under
    // way must not reach it: the first adds only "self", the second only "late".
    late = core::Subscribe<Ping>([&](const Ping&) { calls.push_back("late"); });
  });
  core::Publish(Ping{});
  core::Publish(Ping{});
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "late"}));
}

}  // namespace
