// The shared picture is the frame that was shown: drawn offscreen by the window's painter,
// at the screen's size, with the results panel in it and the share sheet not yet over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "desktop/focus.h"
#include "desktop/renderers.h"
#include "frontend/share_button.h"
#include "platform/share_sheet.h"
#include "tests/desktop/desktop_support.h"
#include "tests/gameplay/gameplay_fixture.h"

namespace {

using gameplay_tests::Game;

// Plays a run to its results panel, presses the share button and compares captured frames with the
// picture that was written. The order of frames is what matters: the picture matches the frame of
// the press, and the sheet appears in the frames after it. The second test goes on to save the
// picture and looks for the notice that names the file. The settings and the share sheet are set
// through free functions rather than on the test world, so both tests put them back at the end.
TEST(SharePicture, IsTheFinishedFrameAtTheScreensSize) {
  desktop_test::UseDummyDrivers();
  engine::OverrideSettings({{"TamperGuardKey", "share-test-key"},
                            {"TournamentGameIdMarker", "t"},
                            {"ShareShortLink", "https://tumblefern.test/get"}});
  test_support::TestWorld tw{5};
  gameplay_tests::Records records;
  records->IsOnline = true;
  // A screen of another shape than the game's reference one.
  desktop::OffscreenRenderer& renderer = desktop::InstallOffscreenRenderer(tw.world(), 1000, 640);
  platform::DesktopShareSheetOptions options;
  // Saved pictures go under the test world's own data folder, not into the user's pictures.
  options.picturesFolder = tw.dataDir() / "Pictures";
  auto sheet = std::make_shared<platform::DesktopShareSheet>(options);
  platform::SetShareSheet(sheet);

  tw.Load("Game");
  tw.Step(1);
  Game().PlayerDied();
  // Turning down the revive is what leads on to the results panel, checked two frames later.
  ASSERT_TRUE(tw.Press("Canvas/RevivePanel/NoThanks"));
  tw.Step(2);
  ASSERT_TRUE(tw.Active("Canvas/GameOverPanel/SharePanel"));

  ASSERT_TRUE(tw.Press("Canvas/GameOverPanel/SharePanel/ShareButton"));
  // Exactly one step: this draws the frame the picture is taken from. A second step would draw the
  // sheet over it and the comparison below would fail.
  tw.Step(1);
  engine::Image shown = renderer.Capture();
  engine::Image picture = engine::ReadPng(frontend::ShareButton::SharedPicture());
  EXPECT_EQ(picture.width, 1000);
  EXPECT_EQ(picture.height, 640);
  EXPECT_TRUE(picture.rgb == shown.rgb) << "the picture is the frame drawn in the frame of the press";
  // Two blank images would also be equal, so the picture must have real content too.
  EXPECT_GT(desktop_test::DistinctColours(picture), 100u);
  EXPECT_TRUE(sheet->IsOpen());

  // The sheet is drawn over the following frames, never into the picture.
  tw.Step(1);
  engine::Image withSheet = renderer.Capture();
  if (const char* keep = std::getenv("TUMBLEFERN_KEEP_SCREENSHOT")) engine::WritePng(withSheet, keep);
  EXPECT_FALSE(withSheet.rgb == picture.rgb);
  // The sheet shows the picture itself, fitted into its box: the same colours on average.
  engine::Widget* box = tw.Find(platform::DesktopShareSheet::kPicturePath)->widget();
  SDL_Rect b = renderer.painter().viewport().ToOutput(box->ScreenRect());
  // The smaller of the two ratios keeps the whole picture inside the box. A box of 500 by 400
  // gives 0.5 and 0.625, so the picture is drawn 500 by 320 with 40 pixels free above and below.
  float fit = std::min(static_cast<float>(b.w) / 1000.f, static_cast<float>(b.h) / 640.f);
  int w = static_cast<int>(1000 * fit), h = static_cast<int>(640 * fit);
  int x0 = b.x + (b.w - w) / 2, y0 = b.y + (b.h - h) / 2;
  // Averages each colour channel over a rectangle, which must lie within the image and not be
  // empty, since the sum is divided by its area.
  auto mean = [](const engine::Image& img, int x, int y, int mw, int mh) {
    std::array<double, 3> sum{};
    for (int yy = y; yy < y + mh; ++yy)
      for (int xx = x; xx < x + mw; ++xx)
        for (int c = 0; c < 3; ++c) sum[c] += desktop_test::Pixel(img, xx, yy)[c];
    for (double& v : sum) v /= static_cast<double>(mw) * mh;
    return sum;
  };
  // Three pixels are left out on each side, so a fit that rounds differently by a pixel does not
  // mix the box's surroundings into the average.
  auto inSheet = mean(withSheet, x0 + 3, y0 + 3, w - 6, h - 6);
  auto whole = mean(picture, 0, 0, 1000, 640);
  // Scaling blends neighbouring pixels, so the averages may differ by up to 6 of 255 steps.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(inSheet[c], whole[c], 6.0) << "channel " << c;

  // Esc (and a pad's B) closes the sheet, not the results panel under it.
  EXPECT_EQ(desktop::ButtonForBack(tw.world()), tw.Find(platform::DesktopShareSheet::kCancelPath));
  ASSERT_TRUE(tw.Press(platform::DesktopShareSheet::kCancelPath));
  tw.Step(2);
  EXPECT_FALSE(sheet->IsOpen());
  // Drops the sheet and the overridden settings, so that a later test in the same process does not
  // start with them.
  platform::SetShareSheet(nullptr);
  engine::OverrideSettings({});
}

TEST(SharePicture, ASavedPictureSaysWhereItWentOverTheResults) {
  desktop_test::UseDummyDrivers();
  engine::OverrideSettings({{"TamperGuardKey", "share-test-key"},
                            {"TournamentGameIdMarker", "t"},
                            {"ShareShortLink", "https://tumblefern.test/get"}});
  test_support::TestWorld tw{5};
  gameplay_tests::Records records;
  records->IsOnline = true;
  desktop::OffscreenRenderer& renderer = desktop::InstallOffscreenRenderer(tw.world());
  platform::DesktopShareSheetOptions options;
  options.picturesFolder = tw.dataDir() / "Pictures";
  auto sheet = std::make_shared<platform::DesktopShareSheet>(options);
  platform::SetShareSheet(sheet);
  tw.Load("Game");
  tw.Step(1);
  Game().PlayerDied();
  ASSERT_TRUE(tw.Press("Canvas/RevivePanel/NoThanks"));
  tw.Step(2);
  ASSERT_TRUE(tw.Press("Canvas/GameOverPanel/SharePanel/ShareButton"));
  // One frame for the press and one more in which the sheet is up, ready for its save button.
  tw.Step(2);
  engine::Image before = renderer.Capture();
  ASSERT_TRUE(tw.Press(platform::DesktopShareSheet::kSavePath));
  tw.Step(3);
  engine::Image after = renderer.Capture();
  if (const char* keep = std::getenv("TUMBLEFERN_KEEP_NOTICE_SCREENSHOT")) engine::WritePng(after, keep);
  ASSERT_FALSE(sheet->IsOpen());
  // Must hold before the notice's widget is used further down.
  ASSERT_TRUE(tw.Find(platform::DesktopShareSheet::kNoticeName));
  // The notice has to contain the name the file was really saved under, so the name is asked of
  // the sheet and not written out here.
  EXPECT_NE(tw.Text(platform::DesktopShareSheet::kNoticeTextPath).find(sheet->lastSaved().filename().string()),
            std::string::npos);
  // The line is drawn over the results: its strip's pixels changed, with text in it.
  engine::Widget* strip = tw.Find(platform::DesktopShareSheet::kNoticeName)->widget();
  SDL_Rect r = renderer.painter().viewport().ToOutput(strip->ScreenRect());
  engine::Image part;
  part.width = r.w;
  part.height = r.h;
  // Copies the strip row by row out of the full frame: a row is r.w pixels of three bytes,
  // starting at the strip's left edge.
  for (int y = r.y; y < r.y + r.h; ++y)
    part.rgb.insert(part.rgb.end(), desktop_test::Pixel(after, r.x, y), desktop_test::Pixel(after, r.x, y) + r.w * 3);
  // A plain strip has few colours; the smoothed edges of letters add many shades between text and
  // background.
  EXPECT_GT(desktop_test::DistinctColours(part), 8u) << "a strip with a line of text";
  EXPECT_FALSE(after.rgb == before.rgb);
  platform::SetShareSheet(nullptr);
  engine::OverrideSettings({});
}

}  // namespace
