// Input from the window. A left click, a touch, Space or the Up arrow is a tap: a finger
// that goes down (phase Began in the frame after it happened) and comes up again. A click
// on a button presses that button instead, and is not also a tap. Esc, and losing the
// window's focus, press the pause control when it is shown; the pause control is named by
// the scene setting "pauseButton" (an object path, e.g. "Canvas/GamePanel/PauseBtn").
// The keyboard reaches every button (focus.h): Tab and the arrows move the focus, Enter and
// Space press it, Esc presses the scene's back control first; Up and Space stay taps while
// a run shows its pause control and no button has the focus.
//
// A click on an input field gives it the keyboard focus; a click anywhere else takes it
// away. While a field has the focus, the window's text input (SDL_TEXTINPUT, so input
// methods and dead keys compose as the system does it) types into it, and Backspace,
// Delete, the arrows, Home, End, Tab, Enter, Ctrl+V (paste) and Ctrl+A (select all) edit
// it; Space and Up then type or move the caret instead of tapping.
//
// A game controller (SDL's game controller mapping, so any pad reads the same): A is a tap,
// or presses the focused button when one has the focus; B presses the back control; Start
// presses the pause control; the d-pad moves the focus.
//
// The focus follows what a press does: a switch pressed with the focus keeps it (the control
// in its other state, drawn in the same place), and a control that opened a panel over or
// in place of itself gets the focus back when that panel closes. A click hands the focus to
// the pointer and forgets those openers.
//
// Events are taken as they come (HandleEvent); their effects reach the game in Poll, at the
// start of the next frame, so buttons are pressed inside a frame like any other game code.
#pragma once

#include <SDL.h>

#include <functional>
#include <string>
#include <vector>

#include "desktop/painter.h"
#include "engine/backends.h"
#include "engine/ref.h"

namespace desktop {

class DesktopInput : public engine::InputBackend {
 public:
  // `view` tells where the reference screen is in the window now.
  explicit DesktopInput(std::function<Viewport()> view);

  // Takes one window event. F11 and closing the window are passed on through the hooks.
  void HandleEvent(engine::World& world, const SDL_Event& e);
  void Poll(engine::World& world, std::vector<engine::Touch>& touches) override;
  void PollText(engine::World& world, std::vector<engine::TextEvent>& events) override;

  std::function<void()> onToggleFullscreen;
  std::function<void()> onQuit;
  // Set while the window shows a replay, which the player only watches: Esc, a pad's B or
  // Start, and a click or tap let go over the button named kLeaveReplayControl call it,
  // and nothing else reaches the game (the replay brings its own input).
  std::function<void()> onLeave;
  static constexpr const char* kLeaveReplayControl = "ReplaySkip";

 private:
  struct Finger {
    int64_t id;
    engine::Vec2 at;
    bool fresh = true;    // down, not reported yet
    bool lifted = false;  // up, to be reported as Ended
    bool moved = false;
    engine::TouchPhase last = engine::TouchPhase::Began;
  };
  void Down(int64_t id, engine::Vec2 at);
  void Move(int64_t id, engine::Vec2 at);
  void Up(int64_t id);
  // A press at a reference point: on a button it arms that button, else it is a tap.
  void Press(engine::World& world, int64_t id, engine::Vec2 at);
  void Release(engine::World& world, int64_t id, engine::Vec2 at);
  void RequestPause(engine::World& world);
  // The button under the mouse pointer, for the painter.
  void Hover(engine::World& world, engine::Vec2 at);
  // Tab, the arrows, Enter, Space and Esc on the interface (focus.h); false when the key is
  // left to the game (a tap, the pause control).
  bool HandleMenuKey(engine::World& world, const SDL_Keysym& key);
  void HandlePadButton(engine::World& world, Uint8 button, bool down);
  // An event while a replay is shown: whether it leaves the replay.
  bool LeavesReplay(engine::World& world, const SDL_Event& e, const Viewport& v) const;
  // After this frame's presses: where the focus goes when the focused control is gone.
  void FollowFocus(engine::World& world, const engine::Ref<engine::Object>& before, engine::Rect beforeRect,
                   bool pressedBefore);

  std::function<Viewport()> view_;
  std::vector<Finger> fingers_;
  // Buttons under a press that has not come up yet, by finger.
  std::vector<std::pair<int64_t, engine::Ref<engine::Object>>> armed_;
  std::vector<engine::Ref<engine::Object>> toPress_;
  // Controls pressed with the focus that opened something over them, latest last.
  std::vector<engine::Ref<engine::Object>> openers_;
  bool pauseRequested_ = false;
  std::vector<engine::TextEvent> text_;
  bool textInputOn_ = true;  // SDL starts with text input on
};

// The pointer ids used for the fingers that are not touches.
constexpr int64_t kMouseFinger = 0;
constexpr int64_t kKeyFinger = 1;
constexpr int64_t kPadFinger = 2;

}  // namespace desktop
