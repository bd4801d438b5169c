// The home screen as the window draws it (offscreen): every panel in the nine languages, the
// layout mirrored for Arabic with clicks landing where the controls are drawn, and the
// focus, hover and press states of a button. With TUMBLEFERN_KEEP_SCREENSHOT_DIR set, each
// picture is kept there for a look.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "desktop/focus.h"
#include "desktop/renderers.h"
#include "engine/widgets.h"
#include "frontend/home.h"
#include "tests/desktop/desktop_support.h"
#include "tests/frontend/home_fixture.h"

namespace {

using desktop_test::Pixel;

// Draws the home screen offscreen and judges the pixels: how many colours there are, where the
// play control appears, and how a button looks in each state. Open() has to come first in a test,
// since it installs the renderer before home starts and fills in the player to show. Shot() then
// steps one frame, so that changes just made are drawn, and captures it. One test runs once for
// each language; the other sets the shared button states by hand and compares each picture with a
// plain one.
class HomeLooks : public home_tests::HomeFixture {
 protected:
  void Open(core::Language language) {
    desktop_test::UseDummyDrivers();
    renderer = &desktop::InstallOffscreenRenderer(tw_.world());
    core::GeneralData player = ReturningPlayer();
    player.Language = language;
    // Fixed numbers give each language the same scores and counts to draw.
    player.Highscore = 1520;
    player.WeeklyHighscore = 380;
    player.Hearts = 4210;
    player.Leafs = 75;
    StartHome(player);
    desktop::CurrentButtonStates() = {};
  }
  void TearDown() override {
    desktop::CurrentButtonStates() = {};
    HomeFixture::TearDown();
  }
  engine::Image Shot(const std::string& name) {
    tw_.Step();
    engine::Image img = tw_->renderer().Capture();
    // Without the variable nothing is written and the picture is used only in memory.
    if (const char* dir = std::getenv("TUMBLEFERN_KEEP_SCREENSHOT_DIR"))
      engine::WritePng(img, (std::filesystem::path(dir) / (name + ".png")).string());
    return img;
  }
  // The mean brightness of a window area.
  static double Brightness(const engine::Image& img, int x0, int y0, int x1, int y1) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint8_t* c = Pixel(img, x, y);
        sum += c[0] + c[1] + c[2];
        ++n;
      }
    // The sum covers three channels per pixel, so a single pixel of 30, 60, 90 gives 180 / 1 / 3 =
    // 60. The area must hold at least one pixel.
    return sum / n / 3;
  }
  desktop::OffscreenRenderer* renderer = nullptr;
};

struct LanguageCase {
  const char* name;
  core::Language language;
  bool mirrored;
};

// HomeLooks is already a test fixture, so only the parameter interface is added, not a second test
// base.
class HomeInEveryLanguage : public HomeLooks, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(HomeInEveryLanguage, EveryPanelIsDrawnAndArabicIsMirrored) {
  Open(GetParam().language);
  const std::string lang = GetParam().name;
  engine::Image home = Shot("home-" + lang);
  EXPECT_GT(desktop_test::DistinctColours(home), 300u);

  // The play control (green) is drawn at its place, or at its mirror image; a click there
  // presses it.
  engine::Rect play = tw_.Find("Canvas/Home/PlayButton")->widget()->ScreenRect();
  float cx = play.x + play.w / 2, cy = play.y + play.h / 2;
  // ScreenRect() gives the place before mirroring, so the drawn centre is reflected across the
  // 1280 wide window: 400 becomes 880.
  if (GetParam().mirrored) cx = 1280 - cx;
  // The sample is taken 60 pixels left of the centre and 20 below it, away from the middle of the
  // control.
  const uint8_t* c = Pixel(home, static_cast<int>(cx) - 60, static_cast<int>(cy) + 20);
  // Green must lead both other channels by more than 40: 60, 180, 70 passes, while 150, 180, 70
  // fails on red.
  EXPECT_TRUE(c[1] > c[0] + 40 && c[1] > c[2] + 40) << "green play control at " << cx;
  // The point passed in is the drawn one, so hit testing must mirror it back to find the same
  // button.
  EXPECT_EQ(desktop::Painter::ButtonAt(tw_.world(), {cx, cy}), tw_.Find("Canvas/Home/PlayButton")->widget());

  Ui().ShowSettings();
  Shot("settings-" + lang);
  // Every other panel is drawn too when the pictures are kept for a look.
  if (!std::getenv("TUMBLEFERN_KEEP_SCREENSHOT_DIR")) return;
  Ui().ShowAbout();
  Shot("about-" + lang);
  // The settings menu is shown again before each of its pages is opened.
  Ui().ShowSettings();
  Ui().ShowContactUs();
  Shot("contact-" + lang);
  Ui().ShowSettings();
  Ui().ShowLanguage();
  Shot("languages-" + lang);
  Ui().ShowSettings();
  Ui().ShowProfile();
  Shot("profile-" + lang);
  Ui().ShowShop();
  Shot("shop-" + lang);
  Ui().ShowCharts();
  Shot("charts-" + lang);
  Ui().ShowTournaments();
  Shot("tournaments-" + lang);
  Ui().ShowSimple();
  Shot("simple-" + lang);
}

// Test names may hold only letters, digits and underscores, so the names are spelled in plain
// letters even where the enumerators are not. They also name the kept pictures.
INSTANTIATE_TEST_SUITE_P(Languages, HomeInEveryLanguage,
                         ::testing::Values(LanguageCase{"English", core::Language::English, false},
                                           LanguageCase{"Espanol", core::Language::Español, false},
                                           LanguageCase{"Francais", core::Language::Français, false},
                                           LanguageCase{"Italiano", core::Language::Italiano, false},
                                           LanguageCase{"Deutsch", core::Language::Deutsch, false},
                                           LanguageCase{"Rossiya", core::Language::Россия, false},
                                           LanguageCase{"Portugues", core::Language::Português, false},
                                           LanguageCase{"Chinese", core::Language::中文, false},
                                           LanguageCase{"Arabic", core::Language::Arabic, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HomeLooks, AButtonShowsItsFocusHoverAndPress) {
  Open(core::Language::English);
  const std::string shop = "Canvas/Home/ShopButton";
  engine::Rect r = tw_.Find(shop)->widget()->ScreenRect();
  auto around = [&](const engine::Image& img) {  // orange pixels in the band just outside the button
    int n = 0;
    for (int y = static_cast<int>(r.y) - 8; y < static_cast<int>(r.y + r.h) + 8; ++y)
      for (int x = static_cast<int>(r.x) - 8; x < static_cast<int>(r.x + r.w) + 8; ++x) {
        bool outside = x < r.x || x >= r.x + r.w || y < r.y || y >= r.y + r.h;
        const uint8_t* c = Pixel(img, x, y);
        // Counts strong red with some green and little blue: 255, 150, 40 counts, 255, 60, 40 does
        // not.
        n += outside && c[0] > 200 && c[2] < 90 && c[1] > 90;
      }
    return n;
  };
  // Measures a patch of 16 by 16 pixels near the top left corner, the same one in each picture, so
  // that only the button's state should make a difference.
  auto inside = [&](const engine::Image& img) {
    return Brightness(img, static_cast<int>(r.x) + 8, static_cast<int>(r.y) + 8, static_cast<int>(r.x) + 24,
                      static_cast<int>(r.y) + 24);
  };
  engine::Image plain = Shot("button-plain");
  desktop::CurrentButtonStates().focused = tw_.Find(shop)->ref();
  engine::Image focused = Shot("button-focused");
  // The plain count is the baseline, because orange may already be present around the button.
  EXPECT_GT(around(focused), around(plain) + 300) << "a visible ring";
  // The states are emptied between pictures so that each shows one state alone.
  desktop::CurrentButtonStates() = {};
  desktop::CurrentButtonStates().hovered = tw_.Find(shop)->ref();
  engine::Image hovered = Shot("button-hovered");
  EXPECT_GT(inside(hovered), inside(plain) + 5);
  desktop::CurrentButtonStates() = {};
  desktop::CurrentButtonStates().pressed = tw_.Find(shop)->ref();
  engine::Image pressed = Shot("button-pressed");
  EXPECT_LT(inside(pressed), inside(plain) - 3);
}

}  // namespace
