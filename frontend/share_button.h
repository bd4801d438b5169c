// The behaviour behind the share controls: the results panel's share offer (ShareClick, a
// successful share pays ShareHearts hearts) and the tournament panel's invitation
// (ShareTournamentClick). Each takes a picture of the finished frame, writes it as a PNG
// into the cache folder and opens the share sheet with it and a message in the player's
// language. SaveScreenShot only writes the picture, into the data folder.
//
// The behaviour's object must stay active through a share (its routine stops with it): the
// tournament share hides the tournament panel while it takes the picture, so its control
// calls a ShareButton outside that panel.
//
// A share in progress ignores further presses until the sheet has answered. A picture that
// cannot be taken or written ends the action before the sheet opens; the player sees
// nothing of it.
#pragma once

#include <filesystem>
#include <string>

#include "engine/object.h"
#include "engine/routine.h"
#include "platform/share_sheet.h"

namespace frontend {

class ShareButton : public engine::Behaviour {
 public:
  // Hearts for a successful score share (scene data).
  int ShareHearts = 0;

  // The results panel's share control: the score message, then the reward.
  void ShareClick();
  // The tournament panel's share control: the invitation, taken from the home panel; the
  // tournament panel is back whatever the verdict.
  void ShareTournamentClick();
  // Writes the last finished frame into "sharedimg.png" in the data folder.
  void SaveScreenShot();
  // The sheet's answer to a score share: Shared hides the offer and pays ShareHearts.
  void CompleteSharing(platform::ShareResult result, std::string target);

  // Whether a share waits for the sheet's answer.
  bool Sharing() const { return sharing_; }

  // The files, by name and folder.
  static constexpr const char* kSharedFileName = "shared img.png";
  static constexpr const char* kSavedFileName = "sharedimg.png";
  // The subject of every share, in every language.
  static constexpr const char* kSubject = "Tumblefern";
  static std::filesystem::path SharedPicture();
  static std::filesystem::path SavedPicture();

  // Writes the last finished frame (24-bit RGB, the screen's size) as a PNG, replacing the
  // file. Throws when there is no frame or the file cannot be written.
  static void TakeScreenShot(const std::filesystem::path& file);

 private:
  engine::Routine ShareScore(std::string message);
  engine::Routine ShareTournament(std::string message);
  void CompleteTournamentSharing();
  bool sharing_ = false;
};

}  // namespace frontend
