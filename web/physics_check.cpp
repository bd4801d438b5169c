// physics_check [--turning]: steps a Box2D scene the way the engine sets one up (boxes whose
// rotation is fixed, grounds laid edge to edge, trigger areas, a runner pushed by jump
// forces) for 1200 steps of 1/60 s and prints a hash of every body's position and velocity
// and the trigger contacts. scripts/web --check runs it natively (Debian's Box2D) and in
// WebAssembly (Box2D built from Debian's source) and compares the two lines. With --turning
// the boxes may rotate; then Box2D's sinf and cosf see real angles and the platforms differ.
#include <box2d/box2d.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Hash {
  uint64_t h = 1469598103934665603ull;
  void Add(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    for (int i = 0; i < 4; ++i) h = (h ^ ((u >> (8 * i)) & 0xff)) * 1099511628211ull;
  }
};

struct Triggers : b2ContactListener {
  long begins = 0, ends = 0;
  void BeginContact(b2Contact* c) override {
    if (c->GetFixtureA()->IsSensor() || c->GetFixtureB()->IsSensor()) ++begins;
  }
  void EndContact(b2Contact* c) override {
    if (c->GetFixtureA()->IsSensor() || c->GetFixtureB()->IsSensor()) ++ends;
  }
};

b2Body* Box(b2World& w, b2BodyType type, float x, float y, float hw, float hh, bool turning, bool sensor = false) {
  b2BodyDef d;
  d.type = type;
  d.position.Set(x, y);
  d.fixedRotation = !turning;
  d.allowSleep = false;
  b2Body* b = w.CreateBody(&d);
  b2PolygonShape s;
  s.SetAsBox(hw, hh, b2Vec2(0, 0), 0.f);
  b2FixtureDef fd;
  fd.shape = &s;
  fd.density = sensor ? 0.f : 1.f;
  fd.friction = 0.3f;
  fd.isSensor = sensor;
  b->CreateFixture(&fd);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  bool turning = argc > 1 && std::strcmp(argv[1], "--turning") == 0;
  b2World world(b2Vec2(0, -40));
  world.SetAllowSleeping(false);
  Triggers triggers;
  world.SetContactListener(&triggers);
  // Grounds edge to edge with gaps and steps, crates, and pickups as trigger areas.
  for (int i = 0; i < 40; ++i) {
    float x = i * 10.f + (i % 5 == 4 ? 1.5f : 0.f);
    Box(world, b2_staticBody, x, -0.5f + 0.2f * (i % 2), 5.f, 0.5f, turning);
    Box(world, b2_staticBody, x + 1.f, 1.5f, 0.25f, 0.25f, turning, true);
  }
  std::vector<b2Body*> movers;
  b2Body* runner = Box(world, b2_dynamicBody, 0, 0.6f, 0.4f, 0.5f, turning);
  movers.push_back(runner);
  for (int i = 0; i < 12; ++i)
    movers.push_back(Box(world, b2_dynamicBody, 6.f + 7.f * i, 3.f + i % 3, 0.45f, 0.45f, turning));
  Hash h;
  for (int step = 0; step < 1200; ++step) {
    b2Vec2 v = runner->GetLinearVelocity();
    runner->SetLinearVelocity(b2Vec2(8.f, v.y));
    if (step % 45 == 0) runner->ApplyForceToCenter(b2Vec2(0, 900.f), true);
    for (size_t i = 1; i < movers.size(); ++i)
      if ((step + static_cast<int>(i) * 7) % 90 == 0) movers[i]->ApplyForceToCenter(b2Vec2(150.f, 500.f), true);
    world.Step(1.f / 60.f, 8, 3);
    for (b2Body* b : movers) {
      h.Add(b->GetPosition().x);
      h.Add(b->GetPosition().y);
      h.Add(b->GetAngle());
      h.Add(b->GetLinearVelocity().x);
      h.Add(b->GetLinearVelocity().y);
    }
  }
  b2Vec2 p = runner->GetPosition();
  std::printf("%s: hash %016" PRIx64 ", runner at (%.9g, %.9g), trigger contacts %ld begun %ld ended\n",
              turning ? "turning bodies" : "fixed rotation", h.h, p.x, p.y, triggers.begins, triggers.ends);
  return 0;
}
