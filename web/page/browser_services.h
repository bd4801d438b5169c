// The phone's services in a browser page:
//   - share: the Web Share API with the picture as a file where the browser has it; else the
//     picture is downloaded and the message copied to the clipboard (both count as a share);
//   - clipboard: the browser's;
//   - reminders: the Notifications API while the page is open, once the player has allowed
//     it (asked at the first reminder scheduled during a tap, never at start);
//   - the rewarded video: the stand-in's sheet, as in the window (nothing to install).
// Answers from the browser come back between frames (DeliverBrowserAnswers), never inside a
// call made by the game.
#pragma once

namespace web {

void InstallBrowserServices();
// Calls the callbacks whose answers came since the last frame.
void DeliverBrowserAnswers();

}  // namespace web
