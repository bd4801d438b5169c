/*
 * Turns SDL window events into the touches, button presses, pause requests and text edits that the
 * game collects frame by frame. HandleEvent sorts events as they arrive and mostly just queues
 * them; Poll then reports the fingers, runs the queued presses and last a pending pause, while
 * PollText hands over the text and switches the system's text input. A pointer press over a button
 * is armed until its release, and elsewhere it becomes a finger. A key goes first to the field
 * being edited, then to the menu keys, then to taps, pause and fullscreen. Focus, hover and press
 * are kept in CurrentButtonStates, which the focus functions change too.
 */
#include "desktop/input.h"

#include <algorithm>
#include <cmath>

#include "desktop/focus.h"
#include "engine/widgets.h"
#include "engine/world.h"

namespace desktop {

namespace {

// The keys an input field takes while it has the focus.
bool EditingKey(const SDL_Keysym& k) {
  switch (k.sym) {
    case SDLK_BACKSPACE:
    case SDLK_DELETE:
    case SDLK_LEFT:
    case SDLK_RIGHT:
    case SDLK_HOME:
    case SDLK_END:
    case SDLK_TAB:
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return true;
    // Without Ctrl these two are ordinary letters and reach the field as SDL_TEXTINPUT instead.
    case SDLK_v:
    case SDLK_a: return (k.mod & KMOD_CTRL) != 0;
    default: return false;
  }
}

}  // namespace

using engine::TouchPhase;
using engine::Vec2;

DesktopInput::DesktopInput(std::function<Viewport()> view) : view_(std::move(view)) {}

// A finger that is lifted but not yet dropped by Poll does not block a new one, so two quick taps
// with one id between frames make two entries.
void DesktopInput::Down(int64_t id, Vec2 at) {
  for (auto& f : fingers_)
    if (f.id == id && !f.lifted) return;  // already down (key repeat)
  fingers_.push_back({id, at});
}

void DesktopInput::Move(int64_t id, Vec2 at) {
  for (auto& f : fingers_)
    if (f.id == id && !f.lifted) {
      f.at = at;
      f.moved = true;
    }
}

// Only marks the finger. The entry has to outlive the release, because Poll may not have reported
// its Began yet. An id with no finger is ignored, so callers need not know whether the press
// became a tap.
void DesktopInput::Up(int64_t id) {
  for (auto& f : fingers_)
    if (f.id == id) f.lifted = true;
}

void DesktopInput::Press(engine::World& world, int64_t id, Vec2 at) {
  engine::Widget* button = Painter::ButtonAt(world, at);
  // Pressing a button or empty space ends the typing; pressing a field leaves the typing where it
  // is until the queued press runs in Poll.
  if (!button || button->kind != engine::WidgetKind::Input) world.Focus(nullptr);
  if (button) {
    // No Finger is made for an armed press, so moves of this id change nothing and the release is
    // settled in Release through armed_.
    armed_.push_back({id, button->object().ref()});
    if (id == kMouseFinger) CurrentButtonStates().pressed = button->object().ref();
    return;
  }
  Down(id, at);
}

void DesktopInput::Release(engine::World& world, int64_t id, Vec2 at) {
  auto it = std::find_if(armed_.begin(), armed_.end(), [id](auto& a) { return a.first == id; });
  if (it != armed_.end()) {
    // A button is pressed when the press comes up over that same button.
    engine::Widget* now = Painter::ButtonAt(world, at);
    if (now && it->second.get() == &now->object()) {
      // Queued rather than pressed here, so that the button's code runs inside Poll.
      toPress_.push_back(it->second);
      openers_.clear();
    }
    // Disarmed wherever the release lands: dragging off a button and letting go cancels the press.
    armed_.erase(it);
    if (id == kMouseFinger) CurrentButtonStates().pressed.reset();
    return;
  }
  Up(id);
}

// Raises a flag for the next Poll, so several requests within one frame (Esc and a lost window
// focus, say) press the pause control once.
void DesktopInput::RequestPause(engine::World& world) {
  const auto& s = world.sceneSettings();
  if (s.contains("pauseButton") && s["pauseButton"].is_string()) pauseRequested_ = true;
}

void DesktopInput::Hover(engine::World& world, Vec2 at) {
  engine::Widget* button = Painter::ButtonAt(world, at);
  ButtonStates& states = CurrentButtonStates();
  if (button)
    states.hovered = button->object().ref();
  else
    states.hovered.reset();
}

// Returns true when the key is used up, and HandleEvent then stops. The stale focus is dropped
// first, so that `focused` below means a control that can really be pressed now.
bool DesktopInput::HandleMenuKey(engine::World& world, const SDL_Keysym& key) {
  ForgetUnreachableFocus(world);
  bool focused = static_cast<bool>(CurrentButtonStates().focused);
  // During a run Space and Up are taps; on menus, and once a button has the focus, the keys
  // move and press the focus.
  bool running = world.sceneSettings().contains("pauseButton") &&
                 IsReachable(world, world.Find(world.sceneSettings()["pauseButton"].get<std::string>()));
  auto press = [this](engine::Object* o) {
    if (o) toPress_.push_back(o->ref());
    return o != nullptr;
  };
  switch (key.sym) {
    // The result of MoveFocus is ignored here and for the arrows: the key counts as used even when
    // nothing can take the focus.
    case SDLK_TAB: MoveFocus(world, (key.mod & KMOD_SHIFT) ? FocusMove::Previous : FocusMove::Next); return true;
    case SDLK_LEFT: MoveFocus(world, FocusMove::Left); return true;
    case SDLK_RIGHT: MoveFocus(world, FocusMove::Right); return true;
    case SDLK_DOWN: MoveFocus(world, FocusMove::Down); return true;
    case SDLK_UP:
      // Left to HandleEvent, which turns it into a tap.
      if (!focused && running) return false;
      MoveFocus(world, FocusMove::Up);
      return true;
    case SDLK_RETURN:
    // Used up even when there is no button to press, unlike Space and Esc below.
    case SDLK_KP_ENTER: press(ButtonForEnter(world)); return true;
    case SDLK_SPACE: return focused && press(CurrentButtonStates().focused.get());
    // With no back control to press this is false, and HandleEvent goes on to request the pause.
    case SDLK_ESCAPE: return press(ButtonForBack(world));
    default: return false;
  }
}

void DesktopInput::HandlePadButton(engine::World& world, Uint8 button, bool down) {
  auto press = [this](engine::Object* o) {
    if (o) toPress_.push_back(o->ref());
  };
  if (!down) {
    // Sent without asking what the press did: if it went to a focused button there is no pad
    // finger, and Up finds nothing to lift.
    if (button == SDL_CONTROLLER_BUTTON_A) Up(kPadFinger);
    return;
  }
  ForgetUnreachableFocus(world);
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A:
      // The focused button, else a tap (a jump in a run).
      if (engine::Object* focused = CurrentButtonStates().focused.get())
        press(focused);
      else
        Down(kPadFinger, {kReferenceWidth / 2.f, kReferenceHeight / 2.f});
      break;
    // Unlike Esc, B does not fall back to the pause when there is no back control; Start is the
    // button for that.
    case SDL_CONTROLLER_BUTTON_B: press(ButtonForBack(world)); break;
    case SDL_CONTROLLER_BUTTON_START: RequestPause(world); break;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: MoveFocus(world, FocusMove::Left); break;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: MoveFocus(world, FocusMove::Right); break;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: MoveFocus(world, FocusMove::Up); break;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: MoveFocus(world, FocusMove::Down); break;
    default: break;
  }
}

// Pointer events count on release and by position alone, since presses are not armed during a
// replay.
bool DesktopInput::LeavesReplay(engine::World& world, const SDL_Event& e, const Viewport& v) const {
  auto overLeave = [&](Vec2 at) {
    engine::Widget* button = Painter::ButtonAt(world, at);
    return button && button->object().name == kLeaveReplayControl;
  };
  switch (e.type) {
    case SDL_KEYDOWN: return !e.key.repeat && e.key.keysym.sym == SDLK_ESCAPE;
    case SDL_CONTROLLERBUTTONDOWN:
      return e.cbutton.button == SDL_CONTROLLER_BUTTON_B || e.cbutton.button == SDL_CONTROLLER_BUTTON_START;
    case SDL_MOUSEBUTTONUP:
      // SDL can also report a touch as a mouse event under SDL_TOUCH_MOUSEID; that copy is skipped
      // because SDL_FINGERUP covers the touch.
      return e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT &&
             overLeave(v.ToReference(static_cast<float>(e.button.x), static_cast<float>(e.button.y)));
    case SDL_FINGERUP:
      return overLeave(
          v.ToReference(e.tfinger.x * static_cast<float>(v.outputW), e.tfinger.y * static_cast<float>(v.outputH)));
    default: return false;
  }
}

void DesktopInput::HandleEvent(engine::World& world, const SDL_Event& e) {
  // Asked afresh for each event, as the window may have changed size since the last one.
  Viewport v = view_();
  if (onLeave) {
    if (LeavesReplay(world, e, v)) {
      onLeave();
      return;
    }
    // Only what serves the window itself.
    if (e.type == SDL_QUIT && onQuit) onQuit();
    if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_F11 && onToggleFullscreen) onToggleFullscreen();
    if (e.type == SDL_CONTROLLERDEVICEADDED && SDL_IsGameController(e.cdevice.which))
      SDL_GameControllerOpen(e.cdevice.which);
    // Hover is kept up to date so the painter can still show the pointer over a button during a
    // replay.
    if (e.type == SDL_MOUSEMOTION && e.motion.which != SDL_TOUCH_MOUSEID)
      Hover(world, v.ToReference(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)));
    return;
  }
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
      CurrentButtonStates().focused.reset();  // the pointer takes over from the keyboard
      Press(world, kMouseFinger, v.ToReference(static_cast<float>(e.button.x), static_cast<float>(e.button.y)));
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
      Release(world, kMouseFinger, v.ToReference(static_cast<float>(e.button.x), static_cast<float>(e.button.y)));
      break;
    case SDL_MOUSEMOTION:
      if (e.motion.which == SDL_TOUCH_MOUSEID) break;
      Move(kMouseFinger, v.ToReference(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)));
      Hover(world, v.ToReference(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)));
      break;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: {
      // Touch positions come as shares of the window.
      Vec2 at = v.ToReference(e.tfinger.x * static_cast<float>(v.outputW), e.tfinger.y * static_cast<float>(v.outputH));
      // The offset keeps touch ids that count up from zero clear of the mouse, key and pad ids:
      // touch 0 becomes 100, not the mouse's 0.
      int64_t id = 100 + static_cast<int64_t>(e.tfinger.fingerId);
      if (e.type == SDL_FINGERDOWN)
        Press(world, id, at);
      else if (e.type == SDL_FINGERUP)
        Release(world, id, at);
      else
        Move(id, at);
      break;
    }
    case SDL_TEXTINPUT:
      if (world.focused()) text_.push_back({engine::TextEvent::Kind::Text, e.text.text, engine::EditKey::Enter});
      break;
    case SDL_KEYDOWN:
      // The field comes before the menu keys, so Tab, Enter, Left and Right edit instead of moving
      // the focus. Down and Esc are not editing keys and go on to HandleMenuKey, which is how the
      // keyboard leaves a field.
      if (world.focused() && EditingKey(e.key.keysym)) {
        const SDL_Keycode k = e.key.keysym.sym;
        if (k == SDLK_v && (e.key.keysym.mod & KMOD_CTRL)) {
          if (char* clip = SDL_GetClipboardText()) {
            text_.push_back({engine::TextEvent::Kind::Paste, clip, engine::EditKey::Enter});
            // SDL hands the clipboard string over to the caller, who must release it with
            // SDL_free.
            SDL_free(clip);
          }
        } else {
          using engine::EditKey;
          // The last arm stands for both Enter keys. A key added to EditingKey needs its own arm
          // here, or it would arrive as Enter.
          EditKey key = k == SDLK_a           ? EditKey::SelectAll
                        : k == SDLK_BACKSPACE ? EditKey::Backspace
                        : k == SDLK_DELETE    ? EditKey::Delete
                        : k == SDLK_LEFT      ? EditKey::Left
                        : k == SDLK_RIGHT     ? EditKey::Right
                        : k == SDLK_HOME      ? EditKey::Home
                        : k == SDLK_END       ? EditKey::End
                        : k == SDLK_TAB       ? EditKey::Tab
                                              : EditKey::Enter;
          // Held Backspace, Delete and caret keys repeat, but a held Tab or Enter counts once, so
          // it cannot run through several fields or submit repeatedly.
          if (!(e.key.repeat && (key == EditKey::Tab || key == EditKey::Enter)))
            text_.push_back({engine::TextEvent::Kind::Key, "", key});
        }
        break;
      }
      // Must come before HandleMenuKey: a field reached with Tab is also the focused control, and
      // Space would press it.
      if (world.focused() && (e.key.keysym.sym == SDLK_SPACE || e.key.keysym.sym == SDLK_UP))
        break;  // typed, not a tap
      // From here on a held key acts once, so holding an arrow moves the focus a single step.
      if (e.key.repeat) break;
      if (HandleMenuKey(world, e.key.keysym)) break;
      switch (e.key.keysym.sym) {
        case SDLK_SPACE:
        // Both keys share one finger: pressing the second while the first is held adds no tap, and
        // releasing either one ends it.
        case SDLK_UP: Down(kKeyFinger, {kReferenceWidth / 2.f, kReferenceHeight / 2.f}); break;
        case SDLK_ESCAPE: RequestPause(world); break;
        case SDLK_F11:
          if (onToggleFullscreen) onToggleFullscreen();
          break;
        default: break;
      }
      break;
    case SDL_KEYUP:
      if (e.key.keysym.sym == SDLK_SPACE || e.key.keysym.sym == SDLK_UP) Up(kKeyFinger);
      break;
    case SDL_CONTROLLERDEVICEADDED:
      // A pad plugged in (or there at the start) is opened; SDL closes it when it goes.
      if (SDL_IsGameController(e.cdevice.which)) SDL_GameControllerOpen(e.cdevice.which);
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: HandlePadButton(world, e.cbutton.button, e.type == SDL_CONTROLLERBUTTONDOWN); break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST || e.window.event == SDL_WINDOWEVENT_MINIMIZED)
        RequestPause(world);
      break;
    case SDL_QUIT:
      if (onQuit) onQuit();
      break;
    default: break;
  }
}

void DesktopInput::PollText(engine::World& world, std::vector<engine::TextEvent>& events) {
  events = std::move(text_);
  // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
  text_.clear();
  // The system's text input (and an on-screen keyboard or input method window) only while
  // a field has the focus, placed under that field.
  engine::Object* field = world.focused();
  if (field && !textInputOn_) {
    SDL_Rect r = view_().ToOutput(field->widget()->ScreenRect());
    SDL_SetTextInputRect(&r);
    SDL_StartTextInput();
    textInputOn_ = true;
  } else if (!field && textInputOn_) {
    SDL_StopTextInput();
    textInputOn_ = false;
  }
}

// Tries the cases in order and stops at the first that fits: the focus is still reachable, a field
// has the typing, a button now stands exactly where the pressed one stood, an earlier opener is
// reachable again. Failing all of these, the pressed control is remembered as an opener.
void DesktopInput::FollowFocus(engine::World& world, const engine::Ref<engine::Object>& before, engine::Rect beforeRect,
                               bool pressedBefore) {
  ButtonStates& states = CurrentButtonStates();
  // A press that changed the panel leaves no ring on a button that is gone.
  ForgetUnreachableFocus(world);
  if (states.focused) return;
  // A field that took the typing (a form that opened) is where the keyboard is now.
  if (world.focused()) return;
  // Allows for rounding in the layout: x of 100 and 100.3 match, 100 and 100.5 do not.
  auto same = [](const engine::Rect& a, const engine::Rect& b) {
    return std::fabs(a.x - b.x) < 0.5f && std::fabs(a.y - b.y) < 0.5f && std::fabs(a.w - b.w) < 0.5f &&
           std::fabs(a.h - b.h) < 0.5f;
  };
  if (before && pressedBefore) {
    for (engine::Widget* w : ReachableButtons(world))
      if (w->kind == engine::WidgetKind::Button && same(w->ScreenRect(), beforeRect)) {
        states.focused = w->object().ref();
        return;
      }
  }
  // Something closed: the latest opener that can be reached again takes the focus.
  for (size_t i = openers_.size(); i-- > 0;) {
    if (IsReachable(world, openers_[i].get())) {
      states.focused = openers_[i];
      // Drops this opener and the later ones, whose panels lay deeper. With three openers and the
      // middle one (i = 1) reachable, only the first is left.
      openers_.resize(i);
      return;
    }
  }
  // Something opened over or in place of the pressed control: it is where to come back to.
  if (before && pressedBefore) {
    constexpr size_t kMostOpeners = 16;
    // At the limit the oldest opener gives way, so the list stays bounded however many panels open
    // in a row.
    if (openers_.size() == kMostOpeners) openers_.erase(openers_.begin());
    openers_.push_back(before);
  }
}

void DesktopInput::Poll(engine::World& world, std::vector<engine::Touch>& touches) {
  // Fingers reported as ended last frame are gone; the rest report once as Began, then
  // Moved or Stationary, and Ended once when they come up.
  std::erase_if(fingers_, [](const Finger& f) { return f.last == TouchPhase::Ended; });
  touches.clear();
  for (auto& f : fingers_) {
    // `fresh` is tested before `lifted`, so a tap that began and ended between two frames is still
    // seen whole: Began in this Poll, Ended in the next, and erased in the one after.
    if (f.fresh) {
      f.fresh = false;
      f.last = TouchPhase::Began;
    } else if (f.lifted) {
      f.last = TouchPhase::Ended;
    } else {
      f.last = f.moved ? TouchPhase::Moved : TouchPhase::Stationary;
    }
    // Cleared after Began as well: a move made before the first report shows only in the position,
    // not as a later Moved.
    f.moved = false;
    touches.push_back({static_cast<int>(f.id), f.at, f.last});
  }
  // Presses, in the frame like any other game code. The pause control counts only while it
  // is shown (World::Press checks that it is active and interactable).
  auto presses = std::move(toPress_);
  toPress_.clear();
  // A copy, together with the rectangle below, because a press may hide or move the control and
  // FollowFocus then resets the shared focus.
  const engine::Ref<engine::Object> before = CurrentButtonStates().focused;
  const engine::Rect beforeRect = before ? before->widget()->ScreenRect() : engine::Rect{};
  bool pressedBefore = false;
  for (auto& ref : presses)
    if (engine::Object* o = ref.get())
      if (o->widget()) {
        // Stays true once the focused control was among the presses, whatever else is pressed in
        // the same frame.
        pressedBefore = pressedBefore || o == before.get();
        o->widget()->Press();
      }
  if (!presses.empty()) FollowFocus(world, before, beforeRect, pressedBefore);
  if (pauseRequested_) {
    // Lowered before the press, so one request leads to one attempt even if the control turns out
    // not to be shown.
    pauseRequested_ = false;
    const auto& s = world.sceneSettings();
    if (s.contains("pauseButton") && s["pauseButton"].is_string()) world.Press(s["pauseButton"].get<std::string>());
  }
}

}  // namespace desktop
