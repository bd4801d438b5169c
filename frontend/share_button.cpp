/*
 * Takes a picture of the screen and passes it with a message to the platform's share sheet, for a
 * run's score or for a tournament. A click handler checks what it needs, builds the message, sets
 * sharing_ and starts a routine that waits for the end of the frame before capturing. The sheet
 * answers through a callback, which clears sharing_ and finishes the share; a failed capture
 * clears it in the routine instead. Both kinds of share use the same flag and the same picture
 * file, so one blocks the other while it runs.
 */
#include "frontend/share_button.h"

#include <stdexcept>

#include "core/coordinator.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "frontend/home.h"
#include "frontend/texts.h"
#include "gameplay/game_display.h"
#include "gameplay/run_controller.h"

namespace frontend {

namespace {

// The desktop sheet's controls speak the player's language.
platform::ShareSheetLabels SheetLabels() {
  // Built anew on each call, so labels follow a language change made since the last one.
  platform::ShareSheetLabels labels;
  labels.savePicture = Texts::SavePicture();
  labels.copyMessage = Texts::CopyMessage();
  labels.cancel = Texts::Cancel();
  labels.pictureSavedTo = Texts::PictureSavedTo();
  return labels;
}

const bool kRegistered = [] {
  engine::RegisterBehaviour<ShareButton>("ShareButton", [](auto& t) {
    t.Field("ShareHearts", &ShareButton::ShareHearts)
        .Operation("ShareClick", &ShareButton::ShareClick)
        .Operation("ShareTournamentClick", &ShareButton::ShareTournamentClick)
        .Operation("SaveScreenShot", &ShareButton::SaveScreenShot);
  });
  // The function itself is handed over rather than finished labels, which leaves the text lookup
  // to the moment it is called.
  platform::SetShareSheetLabels(SheetLabels);
  return true;
}();

}  // namespace

std::filesystem::path ShareButton::SharedPicture() { return engine::Paths::TemporaryCache() / kSharedFileName; }
std::filesystem::path ShareButton::SavedPicture() { return engine::Paths::PersistentData() / kSavedFileName; }

void ShareButton::TakeScreenShot(const std::filesystem::path& file) {
  // A usable frame has positive sides and exactly three bytes per pixel: 4 by 2 pixels need 24
  // bytes. The sides are widened to size_t before multiplying so that a large frame cannot
  // overflow int. Checking before WritePng keeps an earlier picture from being replaced by a
  // broken one.
  engine::Image frame = engine::CaptureScreen();
  if (frame.width <= 0 || frame.height <= 0 ||
      frame.rgb.size() != static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 3)
    throw std::runtime_error("there is no finished frame to take a picture of");
  engine::WritePng(frame, file);
}

void ShareButton::SaveScreenShot() { TakeScreenShot(SavedPicture()); }

void ShareButton::ShareClick() {
  if (sharing_) return;
  gameplay::GameManager* run = gameplay::GameManager::instance.get();
  if (!run) throw std::logic_error("a score share needs the run controller");
  // The score is read at the press, so the message keeps that value even if the run changes before
  // the sheet opens. The flag is set only after the message is built; a throw up to here leaves
  // sharing possible.
  std::string message = Format(Texts::ShareMessage(), run->Score.Get());
  sharing_ = true;
  StartRoutine(ShareScore(std::move(message)));
}

engine::Routine ShareButton::ShareScore(std::string message) {
  // After this frame has been drawn, so the results panel is in the picture.
  co_await engine::EndOfFrame();
  // The failure is carried out of the handler as text, so the flag can be cleared before the error
  // is raised again with its context.
  std::string failure;
  try {
    TakeScreenShot(SharedPicture());
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    sharing_ = false;
    throw std::runtime_error("the score cannot be shared: " + failure);
  }
  platform::ShareRequest request{SharedPicture(), kSubject, std::move(message)};
  // The answer may come after this object is gone, for example after a scene change. The callback
  // therefore holds a reference it tests first, not a bare pointer.
  platform::ShareCallback done = [self = RefTo(this)](platform::ShareResult result, std::string target) {
    if (ShareButton* button = self.get()) button->CompleteSharing(result, std::move(target));
  };
  platform::GetShareSheet().Share(std::move(request), std::move(done));
}

void ShareButton::ShareTournamentClick() {
  if (sharing_) return;
  // Required at the press because the routine switches panels through it; the routine looks it up
  // again on each use, since it may disappear during the wait.
  if (!HomeUIManager::instance) throw std::logic_error("a tournament share needs the home screen");
  std::string message = Texts::ShareTournamentMessage();
  sharing_ = true;
  StartRoutine(ShareTournament(std::move(message)));
}

engine::Routine ShareButton::ShareTournament(std::string message) {
  // The picture shows the home panel rather than the tournament panel.
  if (auto* ui = HomeUIManager::instance.get()) ui->ShowHome();
  // The switch to the home panel must come before this wait, so that the frame being captured is
  // drawn with it.
  co_await engine::EndOfFrame();
  std::string failure;
  try {
    TakeScreenShot(SharedPicture());
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Runs on success and failure alike, and before the throw below, so a failed capture does not
  // leave the player on the home panel.
  if (auto* ui = HomeUIManager::instance.get()) ui->ShowTournaments();
  if (!failure.empty()) {
    sharing_ = false;
    throw std::runtime_error("the tournament cannot be shared: " + failure);
  }
  platform::ShareRequest request{SharedPicture(), kSubject, std::move(message)};
  platform::ShareCallback done = [self = RefTo(this)](platform::ShareResult, std::string) {
    if (ShareButton* button = self.get()) button->CompleteTournamentSharing();
  };
  platform::GetShareSheet().Share(std::move(request), std::move(done));
}

// The verdict is not passed in, as this share pays no reward that would depend on it.
void ShareButton::CompleteTournamentSharing() {
  sharing_ = false;
  if (auto* ui = HomeUIManager::instance.get()) ui->ShowTournaments();
}

void ShareButton::CompleteSharing(platform::ShareResult result, std::string target) {
  // Cleared before the result is examined, so a cancelled or failed share can be tried again.
  sharing_ = false;
  if (result != platform::ShareResult::Shared) return;  // the offer stays for another try
  if (auto* display = gameplay::GameUIManager::instance.get()) display->HideShare();
  if (auto* manager = core::GeneralManager::instance.get()) manager->AddHearts(ShareHearts);
}

}  // namespace frontend
