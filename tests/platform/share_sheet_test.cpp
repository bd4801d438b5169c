// The desktop share sheet in a headless world: its three controls, the answer it gives,
// and the pictures it saves; the scripted sheet's verdicts.
#include "platform/share_sheet.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/support/test_world.h"

namespace {

namespace fs = std::filesystem;
using platform::DesktopShareSheet;
using platform::ShareResult;

// Reads in binary, so the bytes compare exactly. A file that can't be opened gives an empty
// string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The call count tells "not answered yet" from an answer that happens to be Undetermined, and
// shows up a callback that runs twice.
struct Answer {
  int calls = 0;
  ShareResult result = ShareResult::Undetermined;
  std::string target;
};

// Gives each test a sheet of its own, a recording clipboard and a small picture file. The world is
// declared first and so destroyed last, after the sheet that lives in it.
class DesktopSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only named here, not created: tests that save without making the folder still expect Shared.
    pictures = tw.dataDir() / "Pictures";
    picture = tw.dataDir() / "shot.png";
    // The unnamed stream closes at the end of this statement, so the bytes are on disk before a
    // sheet reads them.
    std::ofstream(picture, std::ios::binary) << "PNG bytes of the shot";
    clipboard = std::make_shared<platform::RecordingClipboard>();
    platform::SetClipboard(clipboard);
    platform::DesktopShareSheetOptions o;
    o.picturesFolder = pictures;
    sheet = std::make_unique<DesktopShareSheet>(o);
  }
  void TearDown() override {
    // Clipboard and labels are set for the whole process, not for one sheet; left in place, they
    // would reach the next test.
    platform::SetClipboard(nullptr);
    platform::SetShareSheetLabels(nullptr);
  }
  // The callback writes into the given Answer by reference, so that Answer must still be alive
  // when a later step delivers the verdict.
  void Open(Answer& a) {
    platform::ShareCallback cb = [&a](ShareResult r, std::string t) {
      ++a.calls;
      a.result = r;
      a.target = std::move(t);
    };
    sheet->Share({picture, "Tumblefern", "I scored 42 https://tumblefern.test/get"}, cb);
  }

  test_support::TestWorld tw;
  fs::path pictures, picture;
  std::shared_ptr<platform::RecordingClipboard> clipboard;
  std::unique_ptr<DesktopShareSheet> sheet;
};

TEST_F(DesktopSheetTest, ShowsThePictureAndTheMessageWithTheGivenLabels) {
  platform::SetShareSheetLabels([] {
    return platform::ShareSheetLabels{"Bild speichern", "Nachricht kopieren", "Abbrechen"};
  });
  Answer a;
  Open(a);
  ASSERT_TRUE(tw.Find(DesktopShareSheet::kPanelName));
  EXPECT_EQ(tw.Find(DesktopShareSheet::kPicturePath)->widget()->picture, "file:" + picture.string());
  EXPECT_EQ(tw.Text(DesktopShareSheet::kMessagePath), "I scored 42 https://tumblefern.test/get");
  EXPECT_EQ(tw.Text(DesktopShareSheet::kSavePath), "Bild speichern");
  EXPECT_EQ(tw.Text(DesktopShareSheet::kCopyPath), "Nachricht kopieren");
  EXPECT_EQ(tw.Text(DesktopShareSheet::kCancelPath), "Abbrechen");
  tw.Step(3);
  EXPECT_EQ(a.calls, 0) << "the sheet waits for the player";
}

TEST_F(DesktopSheetTest, EachControlGivesItsVerdictOnceAndClosesTheSheet) {
  struct Case {
    const char* control;
    ShareResult result;
    const char* target;
  };
  const Case cases[] = {
      {DesktopShareSheet::kSavePath, ShareResult::Shared, "pictures"},
      {DesktopShareSheet::kCopyPath, ShareResult::Shared, "clipboard"},
      {DesktopShareSheet::kCancelPath, ShareResult::NotShared, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    Answer a;
    // All rounds use the same sheet, so each one also needs the round before it to have closed
    // properly; a sheet still open would answer NotShared.
    Open(a);
    ASSERT_TRUE(tw.Press(c.control));
    EXPECT_EQ(a.calls, 0) << "never from inside the press";
    tw.Press(c.control);  // a second press on the closing sheet counts for nothing
    tw.Step(2);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(a.target, c.target);
    EXPECT_FALSE(sheet->IsOpen());
    EXPECT_FALSE(tw.Find(DesktopShareSheet::kPanelName));
  }
  // One text after three rounds: saving and cancelling left the clipboard alone, and the second
  // press on the copy control did not copy again.
  EXPECT_EQ(clipboard->texts, std::vector<std::string>{"I scored 42 https://tumblefern.test/get"});
}

TEST_F(DesktopSheetTest, SavedPicturesNeverReplaceAFile) {
  fs::create_directories(pictures);
  std::vector<fs::path> saved;
  for (int i = 0; i < 3; ++i) {
    Answer a;
    Open(a);
    ASSERT_TRUE(tw.Press(DesktopShareSheet::kSavePath));
    tw.Step(2);
    ASSERT_EQ(a.result, ShareResult::Shared);
    // Noted in each round, because the next save moves lastSaved() on to its own file.
    saved.push_back(sheet->lastSaved());
  }
  // The clock stands still, so all three want the same name.
  EXPECT_EQ(saved[0].filename(), "Tumblefern 2026-06-10 12.00.00.png");
  // The numbering starts at 2, as the file without a number counts as the first.
  EXPECT_EQ(saved[1].filename(), "Tumblefern 2026-06-10 12.00.00 (2).png");
  EXPECT_EQ(saved[2].filename(), "Tumblefern 2026-06-10 12.00.00 (3).png");
  // Each file still holds the whole shot, so no later save wrote over or emptied an earlier one.
  for (const auto& p : saved) EXPECT_EQ(Slurp(p), "PNG bytes of the shot");
}

TEST_F(DesktopSheetTest, ASavedPictureSaysWhereItWentForAMoment) {
  platform::SetShareSheetLabels([] {
    platform::ShareSheetLabels l;
    // The sheet puts the full path of the saved file in place of {0}, not just its name; the other
    // labels keep their defaults.
    l.pictureSavedTo = "Bild gespeichert unter {0}";
    return l;
  });
  Answer a;
  Open(a);
  EXPECT_FALSE(tw.Find(DesktopShareSheet::kNoticeName)) << "nothing said before the save";
  ASSERT_TRUE(tw.Press(DesktopShareSheet::kSavePath));
  tw.Step(2);
  ASSERT_EQ(a.result, ShareResult::Shared);
  ASSERT_TRUE(tw.Find(DesktopShareSheet::kNoticeName));
  EXPECT_EQ(tw.Text(DesktopShareSheet::kNoticeTextPath), "Bild gespeichert unter " + sheet->lastSaved().string());
  // It stays over the game while the player reads it, then goes by itself.
  tw.StepSeconds(DesktopShareSheet::kNoticeSeconds - 0.5);
  EXPECT_TRUE(tw.Find(DesktopShareSheet::kNoticeName));
  // Brings the total to half a second past kNoticeSeconds.
  tw.StepSeconds(1);
  EXPECT_FALSE(tw.Find(DesktopShareSheet::kNoticeName));

  // A copied message says nothing about pictures.
  Answer b;
  Open(b);
  ASSERT_TRUE(tw.Press(DesktopShareSheet::kCopyPath));
  tw.Step(2);
  EXPECT_FALSE(tw.Find(DesktopShareSheet::kNoticeName));
}

TEST_F(DesktopSheetTest, AChoiceThatFailsLeavesTheSheetOpenForTheOthers) {
  clipboard->works = false;
  // A plain file stands where the folder should be, so no picture can be written below it and the
  // save has to fail.
  std::ofstream(tw.dataDir() / "not a folder") << "x";
  platform::DesktopShareSheetOptions o;
  o.picturesFolder = tw.dataDir() / "not a folder";
  // The folder is handed over at construction, so the fixture's sheet is replaced by a new one.
  sheet = std::make_unique<DesktopShareSheet>(o);
  Answer a;
  Open(a);
  ASSERT_TRUE(tw.Press(DesktopShareSheet::kSavePath));
  ASSERT_TRUE(tw.Press(DesktopShareSheet::kCopyPath));
  tw.Step(2);
  EXPECT_EQ(a.calls, 0);
  EXPECT_TRUE(sheet->IsOpen());
  // A failed choice is greyed out rather than answered; the player can still take another.
  EXPECT_FALSE(tw.Find(DesktopShareSheet::kSavePath)->widget()->interactable);
  ASSERT_TRUE(tw.Press(DesktopShareSheet::kCancelPath));
  tw.Step(2);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.result, ShareResult::NotShared);
}

TEST_F(DesktopSheetTest, ASecondShareWhileOneIsOpenIsNotShared) {
  Answer first, second;
  Open(first);
  // The refusal goes to the second caller alone; the first sheet stays open and its caller keeps
  // waiting.
  Open(second);
  tw.Step(2);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.result, ShareResult::NotShared);
  EXPECT_EQ(first.calls, 0);
  EXPECT_TRUE(sheet->IsOpen());
}

TEST(PicturesFolder, FollowsTheUserDirsSetting) {
  fs::path dir = test_support::MakeTempDir("tf-userdirs");
  const char* oldHome = std::getenv("HOME");
  // Copied because the pointer from getenv may no longer be good after setenv. Later on oldHome
  // only tells whether HOME was set at all.
  std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", "/home/fern", 1);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  struct Case {
    const char* file;
    fs::path folder;
  };
  // In turn: $HOME is expanded; comments, other keys and leading blanks are passed over; a
  // relative path is turned down; an empty file names nothing. The last two fall back to Pictures
  // under HOME.
  const Case cases[] = {
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/fern/Bilder"},
      {"# comment\nXDG_MUSIC_DIR=\"$HOME/Music\"\n  XDG_PICTURES_DIR=\"/srv/photos\"\n", "/srv/photos"},
      {"XDG_PICTURES_DIR=\"relative/not/allowed\"\n", "/home/fern/Pictures"},
      {"", "/home/fern/Pictures"},
  };
  for (const Case& c : cases) {
    std::ofstream(dir / "user-dirs.dirs", std::ios::trunc) << c.file;
    EXPECT_EQ(platform::PicturesFolder(), c.folder) << c.file;
  }
  unsetenv("XDG_CONFIG_HOME");
  if (oldHome) setenv("HOME", savedHome.c_str(), 1);
  fs::remove_all(dir);
}

TEST(ScriptedShareSheet, AnswersInTheNextFrameWithItsVerdicts) {
  test_support::TestWorld tw;
  platform::ScriptedShareSheet sheet;
  // Verdicts are used up in order, then "otherwise" answers: the first request gets NotShared, the
  // second finds the list empty and gets Undetermined.
  sheet.results = {ShareResult::NotShared};
  sheet.otherwise = ShareResult::Undetermined;
  std::vector<ShareResult> got;
  platform::ShareCallback cb = [&got](ShareResult r, std::string) { got.push_back(r); };
  sheet.Share({"a.png", "s", "m"}, cb);
  sheet.Share({"b.png", "s", "m"}, cb);
  EXPECT_TRUE(got.empty());
  tw.Step(1);
  EXPECT_EQ(got, (std::vector<ShareResult>{ShareResult::NotShared, ShareResult::Undetermined}));
  EXPECT_EQ(sheet.requests.size(), 2u);
}

}  // namespace
