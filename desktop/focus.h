// Keyboard reach for the interface, and the states a button is drawn in.
//
// One button (or input field) at a time has the focus. Tab and Shift+Tab walk the buttons a
// player can reach in reading order; a field reached takes the typing (and Tab then walks the
// fields, as fields do), and Down leaves it for the nearest control below; the arrow keys move to the nearest one in
// their direction; Enter presses the focused button, or, with none focused, the first shown of the scene's
// "defaultButtons" (the home screen's play control); Esc presses the first shown of the scene's "backButtons" (close
// the popup, back from a page, back home). A button is reachable when it is shown, takes presses and is the topmost
// widget at its centre, so a dialog keeps the focus from the controls beneath it.
//
// ButtonStates holds the focus and the pointer's hover and press for the painter. Main
// thread only; desktop only (the game knows nothing of it).
#pragma once

#include <string>
#include <vector>

#include "engine/ref.h"

namespace engine {
class Object;
class Widget;
class World;
}  // namespace engine

namespace desktop {

struct ButtonStates {
  engine::Ref<engine::Object> focused;  // shown with a ring
  engine::Ref<engine::Object> hovered;  // under the mouse pointer
  engine::Ref<engine::Object> pressed;  // held down under the pointer
};
// The one set of states of this process.
ButtonStates& CurrentButtonStates();

enum class FocusMove { Next, Previous, Left, Right, Up, Down };

// The buttons a player can reach now, in reading order (rows top to bottom, then left to
// right).
std::vector<engine::Widget*> ReachableButtons(engine::World& world);
// Whether `o` is one of them.
bool IsReachable(engine::World& world, const engine::Object* o);
// Moves the focus; with no reachable focus, focuses the scene's default button or the first
// reachable one. False when nothing can take the focus.
bool MoveFocus(engine::World& world, FocusMove move);
// The button Enter presses: the reachable focused one, else the first reachable default.
engine::Object* ButtonForEnter(engine::World& world);
// The button Esc presses: a reachable button that cancels (a sheet over the scene), else the
// first reachable of the scene's "backButtons".
engine::Object* ButtonForBack(engine::World& world);
// Drops a focus that can no longer be reached.
void ForgetUnreachableFocus(engine::World& world);

}  // namespace desktop
