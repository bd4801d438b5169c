// How the account forms look in the window: light input fields, the focused one with an
// accent rim and a caret, the typed text dark on the field, a password as dots.
#include <gtest/gtest.h>

#include "desktop/renderers.h"
#include "engine/text_input.h"
#include "tests/desktop/desktop_support.h"
#include "tests/frontend/home_fixture.h"

namespace {

using desktop_test::Pixel;

class AccountFormsLook : public home_tests::HomeFixture {
 protected:
  void SetUp() override {
    desktop_test::UseDummyDrivers();
    HomeFixture::SetUp();
    desktop::InstallOffscreenRenderer(tw_.world());
    StartHome(ReturningPlayer());
    Ui().ShowSettings();
    Ui().ShowProfile();  // nobody signed in: the register form
    tw_.Step();
  }
  SDL_Rect Field(const std::string& name) {
    engine::Rect r = tw_.Find("Canvas/Settings/Profile/RegisterForm/" + name)->widget()->ScreenRect();
    return {static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.w), static_cast<int>(r.h)};
  }
  // Pixels of the field's inside (within its rim) darker than mid-grey.
  int DarkPixels(const engine::Image& img, SDL_Rect r) {
    int n = 0;
    for (int y = r.y + 8; y < r.y + r.h - 8; ++y)
      for (int x = r.x + 8; x < r.x + r.w - 8; ++x) {
        const uint8_t* p = Pixel(img, x, y);
        if (p[0] + p[1] + p[2] < 3 * 100) ++n;
      }
    return n;
  }
  bool BlueRim(const engine::Image& img, SDL_Rect r) {
    const uint8_t* p = Pixel(img, r.x + r.w / 2, r.y + 1);
    return p[2] > 180 && p[0] < 120;
  }
};

TEST_F(AccountFormsLook, TheFocusedFieldShowsItsRimCaretAndText) {
  ASSERT_TRUE(tw_.Active("Canvas/Settings/Profile/RegisterForm"));
  tw_.TypeInto("Canvas/Settings/Profile/RegisterForm/Password", "secret");
  tw_.Step();
  engine::Image img = tw_->renderer().Capture();
  if (const char* keep = std::getenv("TUMBLEFERN_KEEP_SCREENSHOT")) engine::WritePng(img, keep);
  SDL_Rect email = Field("Email"), password = Field("Password");
  EXPECT_TRUE(BlueRim(img, password));
  EXPECT_FALSE(BlueRim(img, email));
  const uint8_t* inside = Pixel(img, email.x + email.w - 20, email.y + email.h / 2);
  EXPECT_GT(inside[0] + inside[1] + inside[2], 3 * 220) << "a light field";
  EXPECT_GT(DarkPixels(img, password), 40) << "the dots and the caret";
  EXPECT_EQ(engine::text_input::Shown(*tw_.Find("Canvas/Settings/Profile/RegisterForm/Password")->widget()), "••••••");
}

}  // namespace
