// One headless frame of a busy world: 300 objects, 30 of them with bodies, 200 trigger areas.
#include <benchmark/benchmark.h>

#include "engine/engine.h"
#include "tests/support/test_world.h"

namespace {

using namespace engine;

struct Spinner : Behaviour {
  float t = 0;
  void Update() override { t += Time::deltaTime(); }
};

// Runs along the trigger areas and wraps round, so every frame has contacts to deliver.
struct Runner : Behaviour {
  void Update() override {
    Vec2 p = object().Position();
    if (p.x > 290) object().SetPosition({0, p.y});
    object().body()->SetVelocity({6, object().body()->Velocity().y});
  }
};

struct Counter : Behaviour {
  int hits = 0;
  void OnTriggerEnter(Collider&) override { ++hits; }
};

void BM_EngineFrame(benchmark::State& state) {
  test_support::TestWorld tw;
  World& w = tw.world();
  auto ground = std::make_unique<Object>("Ground");
  ground->AddCollider().size = {400, 1};
  w.Adopt(std::move(ground));
  // 30 bodies running right over the ground, through the trigger areas.
  for (int i = 0; i < 30; ++i) {
    auto o = std::make_unique<Object>("Runner");
    o->tag = "Player";
    o->SetLocalPosition({static_cast<float>(i) * 0.7f, 1.f + static_cast<float>(i % 3)});
    o->AddBody();
    o->AddCollider().size = {0.5f, 0.5f};
    o->AddBehaviour(std::make_unique<Runner>());
    Object& added = w.Adopt(std::move(o));
    added.body()->SetVelocity({6, 0});
  }
  // 200 trigger areas along the way.
  for (int i = 0; i < 200; ++i) {
    auto o = std::make_unique<Object>("Heart");
    o->SetLocalPosition({static_cast<float>(i) * 1.5f, 1.f});
    Collider& c = o->AddCollider();
    c.isTrigger = true;
    c.size = {0.5f, 0.5f};
    o->AddBehaviour(std::make_unique<Counter>());
    w.Adopt(std::move(o));
  }
  // The rest: plain objects with a behaviour each.
  for (int i = 0; i < 69; ++i) {
    Object& o = w.CreateObject("Prop");
    o.AddBehaviour(std::make_unique<Spinner>());
  }
  w.RunFrames(5);
  for (auto _ : state) w.Frame();
  state.counters["objects"] = static_cast<double>(w.objectCount());
}
BENCHMARK(BM_EngineFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
