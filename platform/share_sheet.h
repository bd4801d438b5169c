// The share sheet: hands a picture and a message to whatever the player chooses, and says
// afterwards whether a share happened.
//
// The game talks to ShareSheet only. Two implementations:
//   - DesktopShareSheet: a sheet drawn over the game with the picture and the message, and
//     three controls: "Save picture" (a new file in the user's pictures folder, never one
//     that is already there, and a line saying where it went), "Copy message" (the
//     clipboard) and cancel. Saving or copying is a share; cancel is not.
//   - ScriptedShareSheet: answers with a set verdict, for tests and headless runs.
//
// Main thread only. Share() returns at once; the callback is called exactly once, later,
// between frames, never from inside a call made by the game.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ref.h"

namespace engine {
class Object;
}

namespace platform {

enum class ShareResult { Shared, NotShared, Undetermined };

// Reads "shared", "not-shared" or "undetermined"; nothing for anything else.
std::optional<ShareResult> ParseShareResult(const std::string& text);

struct ShareRequest {
  std::filesystem::path file;  // the one attachment
  std::string subject;
  std::string message;
};

// The verdict, and the name of what the player shared to (empty when nothing was).
using ShareCallback = std::function<void(ShareResult result, std::string target)>;

class ShareSheet {
 public:
  virtual ~ShareSheet() = default;
  // Opens the sheet. A sheet asked while another one is open answers NotShared.
  virtual void Share(ShareRequest request, ShareCallback callback) = 0;
};

// The texts on the desktop sheet's controls, in the player's language.
struct ShareSheetLabels {
  std::string savePicture = "Save picture";
  std::string copyMessage = "Copy message";
  std::string cancel = "Cancel";
  // Shown for a moment after "Save picture"; "{0}" is where the picture went.
  std::string pictureSavedTo = "Picture saved to {0}";
};
// The game fills the labels when a sheet opens; English until it installs a source.
void SetShareSheetLabels(std::function<ShareSheetLabels()> source);

// The clipboard of the desktop. Until the window installs its own, a recording one.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // False when the text could not be placed.
  virtual bool SetText(const std::string& text) = 0;
};
class RecordingClipboard : public Clipboard {
 public:
  bool SetText(const std::string& text) override {
    texts.push_back(text);
    return works;
  }
  std::vector<std::string> texts;
  bool works = true;
};
Clipboard& GetClipboard();
void SetClipboard(std::shared_ptr<Clipboard> clipboard);

// The user's pictures folder: XDG_PICTURES_DIR of the user-dirs setting
// ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs), else ~/Pictures.
std::filesystem::path PicturesFolder();
// Copies `picture` into `folder` under a new name ("Tumblefern 2026-06-10 14.00.00.png",
// then "... (2).png", ...); an existing file is never replaced. Returns the new file;
// throws std::runtime_error when it cannot be written.
std::filesystem::path SaveNewPicture(const std::filesystem::path& picture, const std::filesystem::path& folder);

struct DesktopShareSheetOptions {
  // Where "Save picture" puts the file; PicturesFolder() when empty.
  std::filesystem::path picturesFolder;
};

class DesktopShareSheet : public ShareSheet {
 public:
  explicit DesktopShareSheet(DesktopShareSheetOptions options = {});
  ~DesktopShareSheet() override;
  void Share(ShareRequest request, ShareCallback callback) override;

  bool IsOpen() const;
  // The file the last "Save picture" wrote.
  const std::filesystem::path& lastSaved() const;

  // Names of the sheet's objects, so tests and tools can find them in the world.
  static constexpr const char* kPanelName = "ShareSheet";
  static constexpr const char* kPicturePath = "ShareSheet/Card/Picture";
  static constexpr const char* kMessagePath = "ShareSheet/Card/Message";
  static constexpr const char* kSavePath = "ShareSheet/Card/SavePicture";
  static constexpr const char* kCopyPath = "ShareSheet/Card/CopyMessage";
  static constexpr const char* kCancelPath = "ShareSheet/Card/Cancel";
  // The line that says where a saved picture went, shown for kNoticeSeconds after the save.
  static constexpr const char* kNoticeName = "ShareSheetNotice";
  static constexpr const char* kNoticeTextPath = "ShareSheetNotice/Text";
  static constexpr double kNoticeSeconds = 4;
  // The picture widget names its file with this prefix (the window draws files so named).
  static constexpr const char* kFilePicturePrefix = "file:";

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Answers every share with the next verdict of `results`, or with `otherwise` once they
// are used up; nothing set holds the share open until Finish().
class ScriptedShareSheet : public ShareSheet {
 public:
  ScriptedShareSheet();
  ~ScriptedShareSheet() override;
  void Share(ShareRequest request, ShareCallback callback) override;

  std::deque<ShareResult> results;
  std::optional<ShareResult> otherwise;
  std::vector<ShareRequest> requests;
  // Whether a share waits for Finish().
  bool IsOpen() const;
  // Ends the open share with `result` (its callback comes in the next frame).
  void Finish(ShareResult result);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The sheet the game uses; until the app installs another, a ScriptedShareSheet answering
// Shared, or the verdict named by TUMBLEFERN_SHARE_SHEET.
ShareSheet& GetShareSheet();
void SetShareSheet(std::shared_ptr<ShareSheet> sheet);

}  // namespace platform
