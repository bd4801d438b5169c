// Symbols on buttons (pause, retry, home, close...) stand out from the button's body by at
// least 3:1, the least the accessibility guidelines ask of a control's picture: by the colours
// the look picks for every button of the game's scenes, and by the pixels drawn.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "desktop/looks.h"
#include "desktop/pictures.h"
#include "desktop/raster.h"
#include "desktop/renderers.h"
#include "engine/widgets.h"
#include "tests/desktop/desktop_support.h"
#include "tests/gameplay/gameplay_fixture.h"

namespace {

using desktop::ContrastRatio;
using desktop::Rgba;

constexpr float kLeast = 3.0f;

Rgba Hex(unsigned v) { return {((v >> 16) & 255) / 255.f, ((v >> 8) & 255) / 255.f, (v & 255) / 255.f, 1}; }

TEST(ContrastRatio, FollowsTheGuidelinesFormula) {
  struct Case {
    unsigned a, b;
    float ratio;
  };
  const Case cases[] = {
      {0x000000, 0xffffff, 21.f},  {0xffffff, 0x000000, 21.f},   // either order
      {0x777777, 0x777777, 1.f},   {0x767676, 0xffffff, 4.54f},  // the usual grey on white
      {0xffffff, 0xf4e9c8, 1.22f},                               // white on the cream buttons: far too faint
      {0x1d4526, 0xf4e9c8, 8.97f},
  };
  for (const Case& c : cases) EXPECT_NEAR(ContrastRatio(Hex(c.a), Hex(c.b)), c.ratio, 0.02f) << std::hex << c.a;
}

void CollectSymbolButtons(const engine::Object& o, std::vector<const engine::Widget*>& out) {
  if (const engine::Widget* w = o.widget())
    if (w->kind == engine::WidgetKind::Button && w->color.a > 0 && desktop::IsGlyph(w->picture)) out.push_back(w);
  for (const auto& child : o.children()) CollectSymbolButtons(*child, out);
}

class SymbolContrast : public ::testing::Test {
 protected:
  void SetUp() override { desktop_test::UseDummyDrivers(); }
  test_support::TestWorld tw{5};
  gameplay_tests::Records records;
};

TEST_F(SymbolContrast, EverySymbolStandsOutFromItsButtonInEveryState) {
  std::set<std::string> checked;
  for (const char* scene : {"Game", "Home"}) {
    tw.Load(scene);
    std::vector<const engine::Widget*> buttons;
    for (const auto& root : tw->roots()) CollectSymbolButtons(*root, buttons);
    for (const engine::Widget* w : buttons) {
      const std::string path = w->object().Path();
      SCOPED_TRACE(std::string(scene) + ": " + path + " (" + w->picture + ")");
      checked.insert(std::string(scene) + ":" + path);
      const Rgba ink = desktop::DefaultButtonLook(*w).glyph;
      const Rgba base = desktop::ToRgba(w->color);
      // As drawn: plain, under the pointer, held down, against the body from the symbol's top
      // to its foot; the symbol's own shading darkens it a little.
      for (Rgba body : {base, desktop::Lighter(base, 0.12f), desktop::Darker(base, 0.1f)}) {
        const desktop::ButtonBody shades = desktop::ButtonBodyOf(body);
        for (Rgba drawn : {ink, desktop::Darker(ink, 0.08f)}) {
          EXPECT_GE(ContrastRatio(drawn, shades.At(desktop::kButtonPictureTop)), kLeast);
          EXPECT_GE(ContrastRatio(drawn, shades.At(desktop::kButtonPictureBottom)), kLeast);
        }
      }
    }
  }
  for (const char* named : {"Game:Canvas/GamePanel/PauseBtnPanel/PauseButton", "Game:Canvas/GameOverPanel/PlayAgainBtn",
                            "Game:Canvas/GameOverPanel/HomeButton", "Game:Canvas/PausePanel/ReplayButton",
                            "Game:Canvas/PausePanel/QuitButton"})
    EXPECT_TRUE(checked.count(named)) << named << " was not among the buttons looked at; these were: " << [&] {
      std::string all;
      for (const auto& c : checked) all += c + " ";
      return all;
    }();
}

// The pause symbol as the window paints it, against the body beside it.
TEST_F(SymbolContrast, ThePaintedPauseSymbolStandsOutFromItsButton) {
  auto& renderer = desktop::InstallOffscreenRenderer(tw.world());
  tw.Load("Game");
  tw.Step(2);
  const engine::Object* pause = tw.Find("Canvas/GamePanel/PauseBtnPanel/PauseButton");
  ASSERT_TRUE(pause && pause->ActiveInHierarchy());
  const engine::Image img = renderer.Capture();
  const SDL_Rect r = renderer.painter().viewport().ToOutput(pause->widget()->ScreenRect());
  // The left bar stands at a sixth of the symbol's width left of the middle; the body is
  // plain between the symbol's foot and the button's lip.
  const int side = static_cast<int>(static_cast<float>(std::min(r.w, r.h)) * desktop::kButtonPictureShare);
  const int cx = r.x + r.w / 2, cy = r.y + r.h / 2;
  auto at = [&](int x, int y) {
    const uint8_t* p = desktop_test::Pixel(img, x, y);
    return Rgba{p[0] / 255.f, p[1] / 255.f, p[2] / 255.f, 1};
  };
  const Rgba bar = at(cx - side / 6, cy);
  const Rgba body = at(cx, cy + side / 2 + (r.h / 2 - side / 2) / 2 - 2);
  EXPECT_GE(ContrastRatio(bar, body), kLeast)
      << "bar " << bar.r << "," << bar.g << "," << bar.b << " body " << body.r << "," << body.g << "," << body.b;
}

}  // namespace
