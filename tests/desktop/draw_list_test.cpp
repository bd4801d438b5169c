// The window draws only what changed: a frame that changed nothing draws nothing, and a
// frame drawn in parts comes out pixel for pixel as the whole frame would.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/draw_list.h"
#include "desktop/renderers.h"
#include "engine/components.h"
#include "engine/widgets.h"
#include "tests/desktop/desktop_support.h"
#include "tests/frontend/home_fixture.h"
#include "tests/support/test_world.h"

namespace {

// A scene with a sky, hills, a pulsing and a spinning object, and a label.
nlohmann::json StillScene(double drift) {
  return {{"camera", {{"unitsPerScreenHeight", 10}}},
          {"background",
           {{"sky", {"#6ec3f5", "#dff4ff"}},
            {"sun", {{"color", "#fff3b0"}, {"at", {0.7, 0.2}}, {"radius", 60}}},
            {"layers",
             {{{"kind", "clouds"}, {"count", 5}, {"drift", drift}, {"top", 0.05}, {"bottom", 0.3}},
              {{"kind", "hills"}, {"parallax", 0.2}, {"color", "#8bd07a"}, {"height", 0.4}}}}}},
          {"objects",
           {{{"name", "Ground"},
             {"position", {0, -3}},
             {"look", {{"shape", "rect"}, {"size", {20, 2}}, {"color", "#8a5a3b"}, {"grass", "#6ab04c"}}}},
            {{"name", "Coin"},
             {"position", {-2, 0}},
             {"look", {{"shape", "circle"}, {"size", {0.6, 0.6}}, {"color", "#ffd25e"}}}},
            {{"name", "Canvas"},
             {"widget", {{"kind", "panel"}, {"rect", {0, 0, 1280, 720}}}},
             {"children",
              {{{"name", "Label"},
                {"widget", {{"kind", "text"}, {"rect", {40, 40, 300, 60}}, {"text", "Still"}, {"fontSize", 36}}}}}}}}}};
}

// A second painter on the same world that draws every frame whole: the reference.
struct WholeFrames {
  desktop::OffscreenRenderer renderer;
  engine::Image Draw(engine::World& world) {
    renderer.painter().Invalidate();
    renderer.Render(world);
    EXPECT_TRUE(renderer.painter().lastFrame().whole);
    return renderer.Capture();
  }
};

TEST(DrawList, AStillFrameDrawsNothingAndAChangeDrawsOnlyItsPart) {
  desktop_test::UseDummyDrivers();
  test_support::TestWorld tw;
  auto& renderer = desktop::InstallOffscreenRenderer(tw.world());
  tw->LoadSceneDocument("Still", StillScene(0));
  tw.Step(3);
  const auto& frame = renderer.painter().lastFrame();
  EXPECT_GT(frame.commands, 10u);
  EXPECT_EQ(frame.replayed, 0u) << "nothing moved, so nothing is drawn again";
  EXPECT_EQ(frame.pixels, 0);
  engine::Image still = renderer.Capture();

  tw.Find("Canvas/Label")->widget()->text = "Moved";
  tw.Step();
  EXPECT_FALSE(frame.whole);
  EXPECT_GT(frame.pixels, 0);
  EXPECT_LT(frame.pixels, 1280 * 720 / 10) << "only the label's part is drawn again";
  WholeFrames whole;
  engine::Image now = renderer.Capture();
  EXPECT_NE(now.rgb, still.rgb);
  EXPECT_EQ(now.rgb, whole.Draw(tw.world()).rgb);

  // Still again: nothing more is drawn.
  tw.Step(2);
  EXPECT_EQ(frame.replayed, 0u);
}

// Each frame of a changing scene, drawn in parts, against the same frame drawn whole.
TEST(DrawList, FramesDrawnInPartsAreTheWholeFramesPixelForPixel) {
  desktop_test::UseDummyDrivers();
  struct Case {
    const char* name;
    std::function<void(test_support::TestWorld&)> each;  // what changes before each frame
  };
  const Case cases[] = {
      {"drifting clouds", [](test_support::TestWorld&) {}},
      {"a label", [](test_support::TestWorld& tw) { tw.Find("Canvas/Label")->widget()->text += "x"; }},
      {"an object moving",
       [](test_support::TestWorld& tw) {
         tw.Find("Coin")->SetPosition(tw.Find("Coin")->Position() + engine::Vec2{0.13f, 0.05f});
       }},
      {"an object turning",
       [](test_support::TestWorld& tw) {
         nlohmann::json look = tw.Find("Coin")->look;
         look["angle"] = look.value("angle", 0.0) + 7;
         look["shape"] = "star";
         tw.Find("Coin")->look = look;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TestWorld tw;
    auto& renderer = desktop::InstallOffscreenRenderer(tw.world());
    tw->LoadSceneDocument("Drift", StillScene(0.9));
    WholeFrames whole;
    tw.Step();
    long long parts = 0;
    for (int i = 0; i < 40; ++i) {
      c.each(tw);
      tw.Step();
      const auto& frame = renderer.painter().lastFrame();
      if (!frame.whole) parts += frame.replayed > 0;
      ASSERT_EQ(renderer.Capture().rgb, whole.Draw(tw.world()).rgb) << "frame " << i;
    }
    EXPECT_GT(parts, 10) << "most frames are drawn in parts";
  }
}

// The home screen itself: its clouds drift, and each frame drawn in parts is the whole one.
class HomeDrawnInParts : public home_tests::HomeFixture {};

TEST_F(HomeDrawnInParts, EveryFrameIsTheWholeFrame) {
  desktop_test::UseDummyDrivers();
  auto& renderer = desktop::InstallOffscreenRenderer(tw_.world());
  StartHome(ReturningPlayer());
  WholeFrames whole;
  long long drawn = 0;
  for (int i = 0; i < 60; ++i) {
    tw_.Step();
    drawn += renderer.painter().lastFrame().pixels;
    ASSERT_EQ(renderer.Capture().rgb, whole.Draw(tw_.world()).rgb) << "frame " << i;
  }
  EXPECT_LT(drawn, 60LL * 1280 * 720 / 4) << "a waiting home screen draws only its drifting clouds";
}

TEST(DrawList, ChangedPartsGrowToTakeInScaledCopies) {
  using Command = desktop::DrawList::Command;
  auto copy = [](SDL_Rect bounds, bool exact) {
    Command c;
    c.texture = reinterpret_cast<SDL_Texture*>(0x1000);
    c.dst = bounds;
    c.bounds = bounds;
    c.exact = exact;
    return c;
  };
  // A label changes under a scaled picture that reaches beyond it.
  std::vector<Command> before = {copy({0, 0, 100, 100}, true), copy({40, 40, 10, 10}, true),
                                 copy({30, 30, 60, 20}, false)};
  std::vector<Command> after = before;
  after[1].r = 10;
  auto parts = desktop::DrawList::Changed(before, after, {});
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].x, 30);
  EXPECT_EQ(parts[0].w, 60);
  EXPECT_EQ(parts[0].y, 30);
  EXPECT_EQ(parts[0].h, 20);
  // Nothing changed: no part; a forgotten texture: its commands' parts.
  EXPECT_TRUE(desktop::DrawList::Changed(before, before, {}).empty());
  EXPECT_FALSE(desktop::DrawList::Changed(before, before, {reinterpret_cast<SDL_Texture*>(0x1000)}).empty());
  // A command more or less: the commands between the common start and end.
  std::vector<Command> fewer = {before[0], before[2]};
  parts = desktop::DrawList::Changed(before, fewer, {});
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].x, 30);
  EXPECT_EQ(parts[0].w, 60);
}

}  // namespace
