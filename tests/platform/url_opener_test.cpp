#include <gtest/gtest.h>

#include "platform/url_opener.h"

namespace {

TEST(UrlOpenerTest, HeadlessOpenerRecordsAndDesktopOpenerRefusesNonWebAddresses) {
  auto rec = std::make_shared<platform::RecordingUrlOpener>();
  platform::SetUrlOpener(rec);
  platform::GetUrlOpener().Open("https://example.org/page");
  EXPECT_EQ(rec->opened, std::vector<std::string>{"https://example.org/page"});
  platform::SetUrlOpener(nullptr);

  // Never handed to xdg-open: it would open a local file or run a handler.
  platform::DesktopUrlOpener desktop;
  testing::internal::CaptureStderr();
  desktop.Open("file:///etc/passwd");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not opening"), std::string::npos);
}

}  // namespace
