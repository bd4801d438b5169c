// What the replay window shows around the recorded run: a line saying it is a replay and a
// skip control while it plays (Esc and a pad's B leave it too, desktop/input.h), and a
// closing card of its own once the run is over, in place of the panels the player saw then.
// The run's own pause control and the pause panel's controls do nothing for the viewer, so
// they are not shown; they stay in the run (moved out of sight), which the recording may
// press them in.
#pragma once

#include "engine/world.h"
#include "gameplay/replay.h"

namespace app {

class ReplayScreen {
 public:
  // How long the closing card stays before the window closes, seconds.
  static constexpr double kClosingSeconds = 3;

  // Adds the replay's line and skip control over the loaded run.
  void Show(engine::World& world);
  // One frame of the window: the next recorded frame while there is one, then the closing
  // card with the run frozen beneath it; false once the card has had its time.
  bool Step(engine::World& world, gameplay::Playback& playback);

 private:
  void ShowClosing(engine::World& world, const gameplay::PlaybackEnd& end);
  // Moves the controls that do not apply to a replay out of sight (each frame: the run's
  // scene may come after Show).
  static void HideRunControls(engine::World& world);
  static void HideEndPanels(engine::World& world);
  bool closing_ = false;
  double closingLeft_ = kClosingSeconds;
};

}  // namespace app
