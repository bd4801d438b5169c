// What the window would show, drawn offscreen: a scene after some frames of a run.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "desktop/renderers.h"
#include "engine/components.h"
#include "engine/physics.h"
#include "tests/desktop/desktop_support.h"
#include "tests/support/test_world.h"

namespace {

using desktop_test::Pixel;

class Screenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_test::UseDummyDrivers();
    tw.UseAssets(desktop_test::FixtureAssets());
    renderer = &desktop::InstallOffscreenRenderer(tw.world());
    tw.Load("Run");
    tw.Find("Player")->body()->SetVelocity({6, 0});
  }
  // The output pixel of a world point in the last frame.
  std::pair<int, int> OnScreen(engine::Vec2 p) {
    engine::Vec2 at = renderer->painter().camera().ToScreen(p);
    return {static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y))};
  }
  test_support::TestWorld tw;
  desktop::OffscreenRenderer* renderer = nullptr;
};

TEST_F(Screenshot, RunningSceneIsDrawnWithTheCameraOnTheCharacter) {
  tw.Step(45);
  engine::Image img = tw->renderer().Capture();
  if (const char* keep = std::getenv("TUMBLEFERN_KEEP_SCREENSHOT")) engine::WritePng(img, keep);
  ASSERT_EQ(img.width, 1280);
  ASSERT_EQ(img.height, 720);
  EXPECT_GT(desktop_test::DistinctColours(img), 300u) << "a finished scene has sky, hills, ground, sprites and text";

  // The camera followed the character: it is drawn where the camera offset puts it, in its
  // green body colour.
  engine::Vec2 player = tw.Find("Player")->Position();
  EXPECT_GT(player.x, 5.f);
  auto [px, py] = OnScreen(player + engine::Vec2{-0.25f, 0.f});
  EXPECT_NEAR(px, 640 - 5 * 72 - 18, 4);
  int green = 0;
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx) {
      const uint8_t* c = Pixel(img, px + dx, py + dy);
      green += c[1] > c[0] + 30 && c[1] > c[2] + 30;
    }
  EXPECT_GT(green, 60) << "the character's body should be under its position";

  // The ground below it is drawn (not sky blue), and the score text has ink.
  auto [gx, gy] = OnScreen({player.x, -1.2f});
  const uint8_t* ground = Pixel(img, gx, gy);
  EXPECT_GT(ground[0], ground[2]) << "brown earth, not sky";
  int white = 0;
  for (int y = 20; y < 80; ++y)
    for (int x = 540; x < 740; ++x) {
      const uint8_t* c = Pixel(img, x, y);
      white += c[0] > 235 && c[1] > 235 && c[2] > 235;
    }
  EXPECT_GT(white, 300) << "the score \"000042\" should be written at the top";
}

TEST_F(Screenshot, StatusPicksTheCharactersLookAndThePlayingEffectIsDrawn) {
  tw.Find("Player")->body()->SetVelocity({0, 0});
  tw.Step(1);
  // (Plain copies: clang 14, which scripts/tidy runs, cannot capture structured bindings.)
  const auto [sx, sy] = OnScreen(tw.Find("Player")->Position());
  const int px = sx, py = sy;
  // The character's box and a ring around it, in the captured frame.
  auto box = [&](int r) {
    engine::Image img = tw->renderer().Capture();
    std::vector<uint8_t> out;
    for (int y = py - r; y <= py + r; ++y)
      for (int x = px - r; x <= px + r; ++x) out.insert(out.end(), Pixel(img, x, y), Pixel(img, x, y) + 3);
    return out;
  };
  auto running = box(40);
  tw.Find("Player")->animator()->SetInteger("Status", 3);  // Die: crossed eyes, tilted
  tw.Step(1);
  auto dead = box(40);
  EXPECT_NE(running, dead);
  tw.Find("Player")->animator()->SetInteger("Status", 0);
  tw.Step(1);
  auto calm = box(90);
  tw.Find("Player")->effect()->Play();
  tw.Step(1);
  auto sparkling = box(90);
  long brighter = 0;
  for (size_t i = 0; i < calm.size(); ++i) brighter += sparkling[i] > calm[i] + 20;
  EXPECT_GT(brighter, 1000) << "the Star sparkle glows around the character";
}

TEST_F(Screenshot, InactiveObjectsAreNotDrawnAndCaptureWritesAPng) {
  tw.Step(2);
  engine::Image with = tw->renderer().Capture();
  tw.Find("Canvas/GamePanel")->SetActive(false);
  tw.Find("Player")->SetActive(false);
  tw.Step(1);
  engine::Image without = tw->renderer().Capture();
  // The pause button's corner turns back into sky.
  const uint8_t* was = Pixel(with, 1218, 40);
  const uint8_t* now = Pixel(without, 1218, 40);
  EXPECT_GT(was[0], 200);  // orange button
  EXPECT_LT(now[0], 200);  // sky
  auto dir = test_support::MakeTempDir("tumblefern-shot");
  engine::WritePng(without, dir / "shot.png");
  engine::Image back = engine::ReadPng(dir / "shot.png");
  EXPECT_EQ(back.width, 1280);
  EXPECT_EQ(back.rgb, without.rgb);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// A pit opens wherever no other piece of ground continues one: its inside is dark from the
// grass line down, the ends beside it are shaded as its walls, and two pieces that touch
// show no pit between them. A narrow gap is the case that read as a seam.
TEST(PitScreenshot, ANarrowGapReadsAsAHoleAndTouchingPiecesShowNone) {
  desktop_test::UseDummyDrivers();
  test_support::TestWorld tw;
  auto& renderer = desktop::InstallOffscreenRenderer(tw.world());
  auto ground = [](const char* name, float x, float width) {
    return nlohmann::json{{"name", name},
                          {"position", {x, -0.5}},
                          {"look",
                           {{"layer", 1},
                            {"shape", "rect"},
                            {"size", {width, 5}},
                            {"offset", {0, -2}},
                            {"color", "#8a5a3b"},
                            {"color2", "#5e3b24"},
                            {"grass", "#6ab04c"},
                            {"grassHeight", 0.35},
                            {"outline", false},
                            {"pit", true}}}};
  };
  nlohmann::json scene = {
      {"camera", {{"unitsPerScreenHeight", 10}}},
      {"background",
       {{"sky", {"#6ec3f5", "#dff4ff"}},
        {"layers",
         {{{"kind", "hills"}, {"parallax", 0.2}, {"color", "#8bd07a"}, {"color2", "#6fbd62"}, {"height", 0.6}}}}}},
      // A ends at -1, a metre short of B; B and C touch at 3.
      {"objects", {ground("A", -5, 8), ground("B", 1.5, 3), ground("C", 6, 6)}}};
  tw->LoadSceneDocument("Pits", scene);
  tw.Step(2);
  engine::Image img = tw->renderer().Capture();
  if (const char* keep = std::getenv("TUMBLEFERN_KEEP_PIT_SCREENSHOT")) engine::WritePng(img, keep);
  desktop::Painter& pa = renderer.painter();
  auto at = [&](float x, float y) {
    engine::Vec2 at = pa.camera().ToScreen({x, y});
    const uint8_t* c = Pixel(img, static_cast<int>(at.x), static_cast<int>(at.y));
    return std::array<int, 3>{c[0], c[1], c[2]};
  };
  auto brightness = [](std::array<int, 3> c) { return c[0] + c[1] + c[2]; };
  auto brown = [](std::array<int, 3> c) { return c[0] > 80 && c[0] > c[2] + 30; };

  for (float y : {-0.5f, -1.5f, -3.5f})
    EXPECT_LT(brightness(at(-0.5f, y)), 150) << "the gap at depth " << y << " is not dark";
  EXPECT_GT(brightness(at(-0.5f, 0.4f)), 300) << "the pit must not rise above the ground";
  for (float y : {-1.f, -3.f}) {
    EXPECT_TRUE(brown(at(3.f, y))) << "touching pieces show a pit at depth " << y;
    EXPECT_TRUE(brown(at(3.02f, y)));
    EXPECT_TRUE(brown(at(2.98f, y)));
    // The walls: each end beside the gap is darker than the middle of its piece.
    EXPECT_LT(brightness(at(-1.03f, y)), brightness(at(-5.f, y)) * 8 / 10) << "A's end at depth " << y;
    EXPECT_LT(brightness(at(0.03f, y)), brightness(at(1.5f, y)) * 8 / 10) << "B's end at depth " << y;
  }
}

// The game itself, as a new player sees it: the start scene hands over to the Game scene
// (the tutorial run), which is drawn after some frames of running.
TEST(GameScreenshot, GameSceneAfterSomeFramesIsAFullPicture) {
  desktop_test::UseDummyDrivers();
  test_support::TestWorld tw;
  auto& renderer = desktop::InstallOffscreenRenderer(tw.world());
  tw.Load("Start");
  ASSERT_TRUE(tw.StepUntil([&] { return tw->activeScene() == "Game"; }, 900));
  tw.Step(120);
  engine::Image img = tw->renderer().Capture();
  if (const char* keep = std::getenv("TUMBLEFERN_KEEP_GAME_SCREENSHOT")) engine::WritePng(img, keep);
  ASSERT_EQ(img.width, 1280);
  ASSERT_EQ(img.height, 720);
  EXPECT_GT(desktop_test::DistinctColours(img), 200u);
  // Not one colour anywhere: each quarter of the picture has something in it.
  for (int q = 0; q < 4; ++q) {
    int x0 = (q % 2) * 640, y0 = (q / 2) * 360;
    engine::Image part;
    part.width = 640;
    part.height = 360;
    for (int y = y0; y < y0 + 360; ++y) part.rgb.insert(part.rgb.end(), Pixel(img, x0, y), Pixel(img, x0, y) + 640 * 3);
    EXPECT_GT(desktop_test::DistinctColours(part), 20u) << "quarter " << q;
  }
  EXPECT_EQ(renderer.frames(), static_cast<int>(tw->frameCount()));
}

}  // namespace
