/*
 * Checks the engine's links to the platform: the language taken from the locale, home and storage
 * folders, settings errors, random numbers, clocks, touch input, PNG files and recorded sound.
 * Several tests change state shared by the whole process, such as environment variables, path
 * overrides and the chosen language, so they save it first and put it back at the end for the
 * tests that follow. The touch and sound tests work on a TestWorld, where a tap shows up only once
 * a frame has been stepped.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "engine/device.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "tests/support/test_world.h"

using namespace engine;

namespace {

TEST(DeviceTest, LocaleNamesMapToLanguages) {
  struct Case {
    const char* locale;
    SystemLanguage lang;
  };
  // The region decides the Chinese script when no script is written: SG gives Simplified, HK gives
  // Traditional, and a bare zh stays plain Chinese. An encoding such as .UTF-8 or a modifier such
  // as @euro must not disturb the match, and a hyphen separates as well as an underscore. ja_JP
  // names a language and gives Other, while C and POSIX name none and give Unknown.
  const Case cases[] = {
      {"zh_CN.UTF-8", SystemLanguage::ChineseSimplified},
      {"zh_SG", SystemLanguage::ChineseSimplified},
      {"zh_TW.UTF-8", SystemLanguage::ChineseTraditional},
      {"zh_HK", SystemLanguage::ChineseTraditional},
      {"zh", SystemLanguage::Chinese},
      {"pt_BR.UTF-8", SystemLanguage::Portuguese},
      {"de_AT@euro", SystemLanguage::German},
      {"ar_EG", SystemLanguage::Arabic},
      {"ru-RU", SystemLanguage::Russian},
      {"en_GB", SystemLanguage::English},
      {"ja_JP", SystemLanguage::Other},
      {"C", SystemLanguage::Unknown},
      {"POSIX", SystemLanguage::Unknown},
      // Script subtags, as phones and browsers write them; the script outranks the region.
      {"zh_Hans_CN", SystemLanguage::ChineseSimplified},
      {"zh-Hans-CN", SystemLanguage::ChineseSimplified},
      {"zh-Hans", SystemLanguage::ChineseSimplified},
      {"zh_Hant_TW.UTF-8", SystemLanguage::ChineseTraditional},
      {"zh-Hant-CN", SystemLanguage::ChineseTraditional},
      {"zh_Hans_HK", SystemLanguage::ChineseSimplified},
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageFromLocaleName(c.locale), c.lang) << c.locale;
}

TEST(DeviceTest, LocaleVariablesAreReadInPriorityOrder) {
  // A language set through SetDeviceLanguage outranks the variables, so one left by another test
  // would hide what is checked here.
  ClearDeviceLanguage();
  const char* vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  // Only variables that are set are stored, so one that was unset stays unset after the restore
  // instead of coming back empty. The text is copied because setenv and unsetenv may invalidate
  // the pointer from getenv.
  std::map<std::string, std::string> saved;
  for (auto v : vars)
    if (const char* s = std::getenv(v)) saved[v] = s;
  for (auto v : vars) unsetenv(v);
  // The variables are added from the weakest to the strongest and none is removed in between, so
  // each new result shows that the one just set outranks those already there.
  setenv("LANG", "fr_FR.UTF-8", 1);
  setenv("LC_MESSAGES", "C", 1);  // "C" says nothing about a language; LANG decides
  EXPECT_EQ(DeviceLanguage(), SystemLanguage::French);
  setenv("LC_ALL", "it_IT.UTF-8", 1);
  EXPECT_EQ(DeviceLanguage(), SystemLanguage::Italian);
  // LANGUAGE holds a list separated by colons. The first entry, es_ES, is taken before en.
  setenv("LANGUAGE", "es_ES:en", 1);
  EXPECT_EQ(DeviceLanguage(), SystemLanguage::Spanish);
  SetDeviceLanguage(SystemLanguage::Arabic);
  EXPECT_EQ(DeviceLanguage(), SystemLanguage::Arabic) << "a test's choice wins";
  ClearDeviceLanguage();
  for (auto v : vars) unsetenv(v);
  for (auto& [k, v] : saved) setenv(k.c_str(), v.c_str(), 1);
}

// LANGUAGE is heeded only when the locale itself is something other than C or POSIX. With de_DE in
// LANGUAGE and no locale variable at all the result is still Unknown, while en_US.UTF-8 in LANG
// lets the same de_DE through as German.
TEST(DeviceTest, LanguageCountsOnlyUnderALocaleThatIsNotCOrPosix) {
  ClearDeviceLanguage();
  const char* vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::map<std::string, std::string> saved;
  for (auto v : vars)
    if (const char* s = std::getenv(v)) saved[v] = s;
  struct Case {
    // A null pointer leaves the variable unset, which differs from setting it to an empty text.
    const char *lcAll, *lang, *language;
    SystemLanguage expected;
  };
  const Case cases[] = {
      {nullptr, "C", "de_DE", SystemLanguage::Unknown},
      {"POSIX", nullptr, "de_DE", SystemLanguage::Unknown},
      {nullptr, nullptr, "de_DE", SystemLanguage::Unknown},
      {nullptr, "C.UTF-8", "fr", SystemLanguage::Unknown},
      {nullptr, "en_US.UTF-8", "de_DE:fr", SystemLanguage::German},
      {nullptr, "en_US.UTF-8", ":fr", SystemLanguage::French},
      {nullptr, "it_IT.UTF-8", "", SystemLanguage::Italian},
  };
  for (const Case& c : cases) {
    // Each row starts with none of the four variables set, or LC_ALL from the POSIX row would
    // outrank the LANG of later rows.
    for (auto v : vars) unsetenv(v);
    if (c.lcAll) setenv("LC_ALL", c.lcAll, 1);
    if (c.lang) setenv("LANG", c.lang, 1);
    if (c.language) setenv("LANGUAGE", c.language, 1);
    EXPECT_EQ(DeviceLanguage(), c.expected)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lang ? c.lang : "-") << " " << c.language;
  }
  for (auto v : vars) unsetenv(v);
  for (auto& [k, v] : saved) setenv(k.c_str(), v.c_str(), 1);
}

// With HOME unset the folder must come from the account's entry in the user database, which
// getpwuid reads for the current user.
TEST(DeviceTest, WithoutHomeTheAccountsOwnFolderIsUsedNeverASharedOne) {
  const char* home = std::getenv("HOME");
  // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
  std::string keep = home ? home : "";
  unsetenv("HOME");
  std::filesystem::path found;
  // Catching an exception here lets the test run on to the line that restores HOME.
  EXPECT_NO_THROW(found = Paths::HomeFolder());
  // HOME is restored before the ASSERT below, because a failed ASSERT leaves the test at once and
  // would skip it.
  if (home) setenv("HOME", keep.c_str(), 1);
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(found, std::filesystem::path(pw->pw_dir));
  EXPECT_NE(found, std::filesystem::path("/tmp"));
}

TEST(DeviceTest, SettingsMessagesNameTheFileRead) {
  auto dir = test_support::MakeTempDir("settings");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before it is read. It lacks the key asked for below, which has to raise an error.
  std::ofstream(dir / "settings.json") << R"({"Other": true})";
  Paths::OverrideAssets(dir);
  OverrideSettings(nullptr);
  try {
    (void)SettingString("TamperGuardKey");
    // Reaching this line means that nothing was thrown; without it the test would pass silently.
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find((dir / "settings.json").string()), std::string::npos) << e.what();
  }
  // This is valid JSON, but a list at the top has no named values, so it must be refused with the
  // file's path as well.
  std::ofstream(dir / "settings.json", std::ios::trunc) << R"(["not", "named"])";
  OverrideSettings(nullptr);
  try {
    (void)SettingBool("Other");
    ADD_FAILURE() << "a list taken for settings";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find((dir / "settings.json").string()), std::string::npos) << e.what();
  }
  // The overrides are dropped before the folder is deleted, so that later tests are not pointed at
  // a folder that is gone.
  Paths::OverrideAssets({});
  OverrideSettings(nullptr);
  std::filesystem::remove_all(dir);
}

TEST(DeviceTest, RandomRangesIncludeBothEndsAndRepeatForASeed) {
  Random r(7);
  std::set<int> seen;
  // With even draws, the chance that one given value of the ten is missing after 2000 draws is 0.9
  // to the power 2000, which is practically zero. The fixed seed also makes the outcome the same
  // in each run.
  for (int i = 0; i < 2000; ++i) {
    int v = r.Range(0, 9);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 9);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 10u);
  // Two generators with the same seed have to give the same sequence, here over a range that
  // crosses zero.
  Random a(99), b(99);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(a.Range(-5, 5), b.Range(-5, 5));
  EXPECT_EQ(r.Range(3, 3), 3);
}

TEST(DeviceTest, ClockFormatsAndParsesExactly) {
  // 29 February exists because 2024 is a leap year. Formatting drops the fraction, so 58.123456
  // seconds print as 58, while parsing keeps all six digits and gives back the same time.
  DateTime t = MakeUtc(2024, 2, 29, 23, 59, 58) + std::chrono::microseconds(123456);
  EXPECT_EQ(FormatDateTime(t), "2024-02-29 23:59:58");
  EXPECT_EQ(ParseDateTime("2024-02-29 23:59:58.123456"), t);
  EXPECT_THROW(ParseDateTime("29/02/2024"), std::invalid_argument);
  // The offset of -60 minutes moves 00:30 on 1 January back to 23:30 on 31 December, so day, month
  // and year must all change with the hour.
  FixedClock c(MakeUtc(2026, 1, 1, 0, 30), std::chrono::minutes(-60));
  EXPECT_EQ(FormatDateTime(c.LocalNow()), "2025-12-31 23:30:00") << "local time is kept apart from UTC";
}

TEST(DeviceTest, StorageFoldersFollowOverridesThenTheEnvironment) {
  auto dir = test_support::MakeTempDir("paths");
  // An override outranks the environment variable, so one still in force would hide the value set
  // below.
  Paths::ClearOverride();
  const char* oldData = std::getenv("TUMBLEFERN_DATA_DIR");
  std::string keep = oldData ? oldData : "";
  setenv("TUMBLEFERN_DATA_DIR", (dir / "env").c_str(), 1);
  EXPECT_EQ(Paths::PersistentData(), dir / "env");
  Paths::Override(dir / "flag");
  EXPECT_EQ(Paths::PersistentData(), dir / "flag");
  EXPECT_EQ(Paths::TemporaryCache(), dir / "flag" / "cache");
  // The test does not create this folder itself, so asking Paths for the location must have made
  // it.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "flag" / "cache"));
  Paths::ClearOverride();
  if (oldData)
    setenv("TUMBLEFERN_DATA_DIR", keep.c_str(), 1);
  else
    unsetenv("TUMBLEFERN_DATA_DIR");
  std::filesystem::remove_all(dir);
}

TEST(InputTest, ATapBeginsInOneFrameAndOnlyTheFirstTouchIsFirst) {
  test_support::TestWorld tw;
  // Tap only schedules the touch. The next frame reports it as Began, the one after as Ended, and
  // in the third it is gone.
  tw.Tap();
  tw.Step(1);
  ASSERT_EQ(Input::touchCount(), 1);
  EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Began);
  tw.Step(1);
  ASSERT_EQ(Input::touchCount(), 1);
  EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Ended);
  tw.Step(1);
  EXPECT_EQ(Input::touchCount(), 0);

  // A finger held down stays first; a second finger's tap is touch 1.
  tw->scriptedInput()->Down(1);
  tw.Step(1);
  EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Began);
  tw.Tap();
  tw.Step(1);
  ASSERT_EQ(Input::touchCount(), 2);
  EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Stationary);
  EXPECT_EQ(Input::GetTouch(1).phase, TouchPhase::Began);
  tw->scriptedInput()->Up(1);
  // Two frames give the lifted finger and the tap time to end before the count is taken.
  tw.Step(2);
  EXPECT_EQ(Input::touchCount(), 0);
}

TEST(CaptureTest, PngRoundTripKeepsEveryPixel) {
  Image img;
  img.width = 7;
  img.height = 3;
  // The 7 x 3 image has 63 bytes. The cast wraps values above 255, so i = 24 gives 264 - 256 = 8,
  // and since 11 is odd no two of the 63 bytes are equal. Swapped channels, rows or pixels would
  // therefore show up in the comparison.
  for (int i = 0; i < img.width * img.height * 3; ++i) img.rgb.push_back(static_cast<uint8_t>(i * 11));
  auto dir = test_support::MakeTempDir("png");
  WritePng(img, dir / "a.png");
  Image back = ReadPng(dir / "a.png");
  EXPECT_EQ(back.width, 7);
  EXPECT_EQ(back.height, 3);
  EXPECT_EQ(back.rgb, img.rgb);
  Image bad = img;
  // One byte short: 62 instead of the 7 * 3 * 3 = 63 that the size calls for.
  bad.rgb.pop_back();
  EXPECT_THROW(EncodePng(bad), std::invalid_argument);
  // A target that cannot be replaced (a folder of that name) fails and leaves nothing beside it.
  std::filesystem::create_directories(dir / "taken.png" / "inside");
  EXPECT_THROW(WritePng(img, dir / "taken.png"), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir / "taken.png.tmp"));
  std::filesystem::remove_all(dir);
}

TEST(AudioTest, TheHeadlessBackendRecordsPlaysAndStops) {
  test_support::TestWorld tw;
  Object& o = tw->CreateObject("Speaker");
  AudioChannel& ch = o.AddAudioChannel();
  ch.clip = "sfx/jump";
  ch.Play();
  // A second Play on a channel that is already playing is recorded as its own event, and one Stop
  // ends playback. That makes three events: two plays and a stop.
  ch.Play();
  EXPECT_TRUE(ch.IsPlaying());
  ch.Stop();
  EXPECT_FALSE(ch.IsPlaying());
  ASSERT_EQ(tw.audio().events.size(), 3u);
  EXPECT_EQ(tw.audio().Plays("sfx/jump"), 2);
  EXPECT_EQ(tw.audio().events.back().action, AudioEvent::Action::Stop);
}

}  // namespace
