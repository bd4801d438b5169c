/*
 * Runs small physics scenes frame by frame and checks trigger events, blocking, velocities and
 * forces. Box builds most of the objects and hands them to the world complete, and TriggerLog
 * notes each enter and exit with the tag of the other side. A frame advances the physics by 1/60
 * of a second, which the distances and speeds below rely on.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "tests/support/test_world.h"

using namespace engine;

namespace {

struct TriggerLog : Behaviour {
  std::vector<std::string> events;
  // When set, the first contact destroys both objects from inside the callback, while events are
  // still being delivered.
  bool destroyBoth = false;
  void OnTriggerEnter(Collider& other) override {
    events.push_back("enter " + other.tag());
    if (destroyBoth) {
      other.object().Destroy();
      object().Destroy();
    }
  }
  void OnTriggerExit(Collider& other) override { events.push_back("exit " + other.tag()); }
};

// Builds a one-collider object and lets the world adopt it once body and collider have their
// values. An empty body makes it static. The name also serves as the tag, which is what TriggerLog
// writes down, so events read like "enter Player". The returned reference holds only until the
// object is destroyed.
Object& Box(World& w, const std::string& name, Vec2 at, Vec2 size, bool trigger, std::optional<BodyType> body,
            float gravityScale = 1) {
  auto o = std::make_unique<Object>(name);
  o->tag = name;
  o->SetLocalPosition(at);
  if (body) {
    Body& b = o->AddBody();
    b.type = *body;
    b.gravityScale = gravityScale;
  }
  Collider& c = o->AddCollider();
  c.size = size;
  c.isTrigger = trigger;
  return w.Adopt(std::move(o));
}

TEST(PhysicsTest, DynamicBodyEntersAndLeavesAStaticTrigger) {
  test_support::TestWorld tw;
  Object& area = Box(tw.world(), "Area", {0, 0}, {2, 1}, true, std::nullopt);
  auto& log = area.AddBehaviour(std::make_unique<TriggerLog>());
  Object& ball = Box(tw.world(), "Player", {0, 3}, {0.5f, 0.5f}, false, BodyType::Dynamic);
  auto& ballLog = ball.AddBehaviour(std::make_unique<TriggerLog>());
  tw.StepSeconds(3);
  EXPECT_EQ(log.events, (std::vector<std::string>{"enter Player", "exit Player"}));
  EXPECT_EQ(ballLog.events, (std::vector<std::string>{"enter Area", "exit Area"})) << "both sides hear the contact";
}

TEST(PhysicsTest, ABodyMovedOnlyByItsVelocityMeetsStaticMarkers) {
  // The level streamer's trigger: no gravity, only a velocity, only a trigger collider.
  test_support::TestWorld tw;
  // The streamer reaches from y = -2 to 2 and so overlaps the Ground from the start. Being a
  // trigger it is not held up by it, and at speed 8 it covers about 16 units in two seconds.
  Object& streamer = Box(tw.world(), "Streamer", {0, 0}, {0.5f, 4}, true, BodyType::Dynamic, 0);
  auto& log = streamer.AddBehaviour(std::make_unique<TriggerLog>());
  Box(tw.world(), "Marker", {10, 0}, {0.2f, 0.2f}, true, std::nullopt);
  Box(tw.world(), "Ground", {5, -1}, {40, 1}, false, std::nullopt);
  streamer.body()->SetVelocity({8, 0});
  tw.StepSeconds(2);
  // The log is searched rather than compared as a whole, because contacts with the Ground may be
  // in it too.
  EXPECT_NE(std::find(log.events.begin(), log.events.end(), "enter Marker"), log.events.end());
  EXPECT_FLOAT_EQ(streamer.body()->Velocity().y, 0) << "a trigger-only body never collides";
  EXPECT_GT(streamer.Position().x, 15);
}

TEST(PhysicsTest, ABodyBlockedByAWallReadsExactlyZero) {
  test_support::TestWorld tw;
  Box(tw.world(), "Ground", {0, -0.5f}, {100, 1}, false, std::nullopt);
  Box(tw.world(), "Wall", {6, 1}, {1, 2}, false, std::nullopt);
  // The lower edge starts at 0.26 - 0.25 = 0.01, just above the top of the ground at 0. The wall's
  // near side is at x = 5.5, so the runner is stopped with its centre at about 5.25.
  Object& runner = Box(tw.world(), "Player", {0, 0.26f}, {0.5f, 0.5f}, false, BodyType::Dynamic);
  const float speed = 8;
  int zeroFrames = 0, residues = 0;
  // At speed 8 the wall is reached after roughly 40 frames, which leaves most of the 600 frames
  // for pushing against it.
  for (int i = 0; i < 600; ++i) {
    // As the character does: any positive speed other than the run speed is set back.
    float vx = runner.body()->Velocity().x;
    if (vx > 0 && vx != speed) runner.body()->SetVelocity({speed, runner.body()->Velocity().y});
    // vx was read before any new speed is set, so it is what the last physics step left behind.
    // The comparison with 0 is exact on purpose: a tiny remainder lands in the next branch and
    // counts as a residue.
    if (vx == 0) {
      ++zeroFrames;
      runner.body()->SetVelocity({speed, runner.body()->Velocity().y});  // keeps pushing
    } else if (std::abs(vx) < 0.5f) {
      ++residues;
    }
    tw.Step(1);
  }
  EXPECT_GT(zeroFrames, 100);
  EXPECT_EQ(residues, 0) << "tiny speeds must read as exactly 0";
}

TEST(PhysicsTest, ADisabledColliderPassesThroughWhileItsBodyKeepsFalling) {
  test_support::TestWorld tw;
  Object& area = Box(tw.world(), "Area", {0, -2}, {4, 1}, true, std::nullopt);
  auto& log = area.AddBehaviour(std::make_unique<TriggerLog>());
  Box(tw.world(), "Ground", {0, 0}, {10, 1}, false, std::nullopt);
  Object& body = Box(tw.world(), "Player", {0, 2}, {0.5f, 0.5f}, false, BodyType::Dynamic);
  body.collider()->SetEnabled(false);
  tw.StepSeconds(1.5);
  EXPECT_LT(body.Position().y, -3) << "it fell through the ground";
  EXPECT_TRUE(log.events.empty()) << "and touched no trigger";
  body.collider()->SetEnabled(true);
  body.SetPosition({0, 2});
  // The speed gathered during the fall has to be cleared as well, since a new position alone would
  // let the body go on from 2 at full falling speed.
  body.body()->SetVelocity({0, 0});
  tw.StepSeconds(1.5);
  // The ground's top is at 0.5 and half the body's height is 0.25, so it comes to rest with its
  // centre at 0.75.
  EXPECT_NEAR(body.Position().y, 0.75f, 0.05f) << "enabled again, it lands";
}

TEST(PhysicsTest, AForceActsForExactlyTheNextStep) {
  test_support::TestWorld tw;
  // The return type is spelled out because a lambda without it would drop the reference and return
  // by value.
  Object& heavy = [&]() -> Object& {
    auto h = std::make_unique<Object>("Heavy");
    Body& b = h->AddBody();
    b.mass = 2;
    // Without gravity the force is the only thing that can change the speed.
    b.gravityScale = 0;
    h->AddCollider();
    return tw->Adopt(std::move(h));
  }();
  heavy.body()->AddForce({0, 600});
  tw.Step(1);
  // Δv = F·dt/m = 600 · (1/60) / 2
  EXPECT_NEAR(heavy.body()->Velocity().y, 5.0f, 1e-4);
  // A force that stayed on would add 5 in each of these five frames and end at 30.
  tw.Step(5);
  EXPECT_NEAR(heavy.body()->Velocity().y, 5.0f, 1e-4) << "the force does not linger";
}

TEST(PhysicsTest, CallbacksMayDestroyObjectsDuringDelivery) {
  test_support::TestWorld tw;
  Object& a = Box(tw.world(), "A", {0, 0}, {1, 1}, true, std::nullopt);
  auto& la = a.AddBehaviour(std::make_unique<TriggerLog>());
  la.destroyBoth = true;
  Object& b = Box(tw.world(), "B", {0, 0.2f}, {1, 1}, false, BodyType::Dynamic, 0);
  // With a listener on both objects, there is a second callback to deal with after the first has
  // already marked both for destruction.
  auto& lb = b.AddBehaviour(std::make_unique<TriggerLog>());
  // The plain references a and b dangle once the objects are removed, so the check goes through
  // Refs, which then read empty.
  Ref<Object> ra = a.ref(), rb = b.ref();
  tw.Step(1);
  EXPECT_FALSE(ra);
  EXPECT_FALSE(rb);
  (void)lb;
  // Two further frames show that nothing left over from the contact reaches for the removed
  // objects.
  tw.Step(2);
}

TEST(PhysicsTest, ChildTriggerRidesOnTheParentsBodyAndFollowsActivation) {
  test_support::TestWorld tw;
  auto p = std::make_unique<Object>("Player");
  p->tag = "Player";
  Body& body = p->AddBody();
  body.gravityScale = 0;
  p->AddCollider().size = {0.5f, 0.5f};
  auto det = std::make_unique<Object>("Detector");
  det->tag = "CoinDetector";
  // The child has no body of its own, so its collider moves with the parent's body.
  det->AddCollider().isTrigger = true;
  det->collider()->size = {3, 3};
  p->AddChild(std::move(det));
  Object& player = tw->Adopt(std::move(p));
  Object* detector = player.Find("Detector");
  detector->SetActive(false);
  // The coin covers x from 0.9 to 1.1. That lies within the detector's reach of 1.5 but outside
  // the player's own 0.25, so no event may come while the detector is inactive.
  Object& coin = Box(tw.world(), "Coin", {1, 0}, {0.2f, 0.2f}, true, std::nullopt);
  auto& log = coin.AddBehaviour(std::make_unique<TriggerLog>());
  tw.Step(3);
  EXPECT_TRUE(log.events.empty());
  detector->SetActive(true);
  tw.Step(2);
  EXPECT_EQ(log.events, (std::vector<std::string>{"enter CoinDetector"}));
  player.body()->SetVelocity({0, 20});
  // 30 frames at speed 20 lift the player by about 10 units, far beyond the detector's reach.
  tw.Step(30);
  EXPECT_NEAR(detector->Position().y, player.Position().y, 1e-5);
  EXPECT_EQ(log.events.back(), "exit CoinDetector");
}

TEST(PhysicsTest, GroundPiecesJoinedAtOneHeightDoNotCatchARunningBody) {
  // Segments of a level meet edge to edge; the corner of the next piece must not stop a body
  // sliding along the top, while a real wall still does (ABodyBlockedByAWallReadsExactlyZero).
  test_support::TestWorld tw;
  float x = -1;
  for (int i = 0; i < 200; ++i) {
    // Gives between 0 and 0.25 in a scattered but repeatable order: i = 0 gives 0, i = 1 gives
    // 0.11. After each piece x is where the next one begins, so the joints vary from touching
    // exactly to overlapping.
    float overlap = static_cast<float>((i * 37) % 26) / 100;
    Box(tw.world(), "Ground", {x + 1, -0.5f}, {2, 1}, false, std::nullopt);
    x += 2 - overlap;
  }
  Object& runner = Box(tw.world(), "Player", {0, 0.5f}, {0.8f, 1.0f}, false, BodyType::Dynamic);
  int stops = 0;
  // The frame limit makes a runner that got stuck fail the test instead of looping for ever. The
  // track is about 375 units long, which takes some 2800 frames at speed 8.
  while (runner.Position().x < x - 3 && tw->frameCount() < 6000) {
    Vec2 v = runner.body()->Velocity();
    // The runner starts at rest, so readings from before the first push takes effect are not
    // counted as stops.
    if (v.x == 0 && tw->frameCount() > 1) ++stops;
    runner.body()->SetVelocity({8, v.y});
    tw.Step(1);
  }
  EXPECT_EQ(stops, 0);
  EXPECT_GT(runner.Position().x, x - 3.5f);
}

}  // namespace
