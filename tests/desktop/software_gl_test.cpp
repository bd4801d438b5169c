// The displays found to draw OpenGL in software are remembered for a week, each on its own.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/renderers.h"
#include "tests/support/test_world.h"

namespace {

// Writes display names with a time to a small file and asks for them again at chosen times. The
// time is passed in, so a week goes by without waiting. The steps build on one another through the
// same file, up to the point where it is overwritten with garbage.
TEST(SoftwareGl, ADisplayIsRememberedForAWeekAndOnlyItself) {
  auto dir = test_support::MakeTempDir("tumblefern-software-gl");
  auto file = dir / "cache" / "software-gl";
  const std::time_t now = 1'800'000'000;
  EXPECT_FALSE(desktop::software_gl::Remembered(file, "x11::0", now)) << "no file yet";
  // The cache folder does not exist yet, so this call has to create it.
  desktop::software_gl::Remember(file, "x11::0", now);
  desktop::software_gl::Remember(file, "wayland:wayland-0", now + 10);
  desktop::software_gl::Remember(file, "x11::0", now + 20);  // once, the newer time
  EXPECT_TRUE(desktop::software_gl::Remembered(file, "x11::0", now + 3600));
  EXPECT_TRUE(desktop::software_gl::Remembered(file, "wayland:wayland-0", now + 3600));
  EXPECT_FALSE(desktop::software_gl::Remembered(file, "x11::1", now + 3600));
  // The age is counted from the newer time, now + 20, and is exactly 604800 seconds here: a full
  // week already counts as expired.
  EXPECT_FALSE(desktop::software_gl::Remembered(file, "x11::0", now + 20 + 7 * 24 * 3600))
      << "tried again after a week";
  EXPECT_FALSE(desktop::software_gl::Remembered(file, "x11::0", now - 100)) << "a time from the future is not trusted";
  EXPECT_FALSE(desktop::software_gl::Remembered(file, "", now + 1));
  {
    // The inner block closes the stream, so the garbage is on disk before the file is read again.
    std::ofstream out(file, std::ios::trunc);
    out << "garbage\n\x01\x02 not-a-number\n";
  }
  EXPECT_FALSE(desktop::software_gl::Remembered(file, "x11::0", now + 30));
  // An unreadable file must not prevent a new entry from being stored and found.
  desktop::software_gl::Remember(file, "x11::0", now + 40);
  EXPECT_TRUE(desktop::software_gl::Remembered(file, "x11::0", now + 50));
  std::filesystem::remove_all(dir);
}

}  // namespace
