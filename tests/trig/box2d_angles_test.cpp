// Box2D calls the C library's sinf, cosf (or sincosf) and atan2f, whose last bits differ
// between platforms. This executable puts its own in front of the C library's (the dynamic
// linker binds Box2D's calls to the executable's definitions first) and watches every call
// while the bot plays the Game scene: each angle must be exactly zero, where every library
// agrees, and nothing may ask for an arc tangent.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "core/coordinator.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "tests/support/test_world.h"
#include "tools/bot/bot.h"

namespace {

struct Watch {
  bool on = false;
  long calls = 0;   // sine or cosine of any angle
  long turned = 0;  // of an angle other than +-0
  float firstTurned = 0;
  long arcTangents = 0;
  void Angle(float a) {
    if (!on) return;
    ++calls;
    if (a != 0.f && !turned++) firstTurned = a;
  }
} watch;

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {
float sinf(float a) {
  static auto real = Next<float (*)(float)>("sinf");
  watch.Angle(a);
  return real(a);
}
float cosf(float a) {
  static auto real = Next<float (*)(float)>("cosf");
  watch.Angle(a);
  return real(a);
}
void sincosf(float a, float* s, float* c) {
  static auto real = Next<void (*)(float, float*, float*)>("sincosf");
  watch.Angle(a);
  real(a, s, c);
}
float atan2f(float y, float x) {
  static auto real = Next<float (*)(float, float)>("atan2f");
  if (watch.on) ++watch.arcTangents;
  return real(y, x);
}
}

namespace {

TEST(Box2dAngles, EveryAngleBox2dTakesWhileTheGamePlaysIsZero) {
  auto dir = test_support::MakeTempDir("box2d-angles");
  engine::OverrideSettings({{"TamperGuardKey", "angles-test-key"}});
  engine::Paths::Override(dir);
  auto holder = std::make_unique<engine::Object>("GeneralManager");
  auto& gm = holder->AddBehaviour(std::make_unique<core::GeneralManager>(), "GeneralManager");
  gm.data.Leafs = 1000;
  core::GeneralManager::instance = gm.RefTo(&gm);
  bot::Summary summary;
  {
    engine::World world;
    bot::Options o;
    o.minutes = 2;
    o.seed = 11;
    o.startScene = "Game";
    o.lookAwayAfter = 25;  // runs end and revivals come, so deaths and restarts are watched too
    std::ostringstream lines;
    watch.on = true;
    summary = bot::Play(world, o, lines);
    watch.on = false;
  }
  core::GeneralManager::instance.reset();
  engine::Paths::ClearOverride();
  engine::OverrideSettings({});
  std::filesystem::remove_all(dir);

  EXPECT_GE(summary.runs, 2);
  // The stand-ins above must really have been reached, or this test shows nothing.
  EXPECT_GT(watch.calls, 1000) << "Box2D's sine and cosine calls were not seen";
  EXPECT_EQ(watch.turned, 0) << "a body turned; first angle " << watch.firstTurned;
  EXPECT_EQ(watch.arcTangents, 0);
}

}  // namespace
