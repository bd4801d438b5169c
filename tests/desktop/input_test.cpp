// Window input: clicks, touches and keys become taps or button presses; Esc and focus loss
// press the pause control while it is shown.
#include <gtest/gtest.h>

#include "desktop/focus.h"
#include "desktop/input.h"
#include "engine/text_input.h"
#include "engine/widgets.h"
#include "tests/desktop/desktop_support.h"
#include "tests/support/test_world.h"

namespace {

using desktop::DesktopInput;
using desktop::Viewport;
using engine::TouchPhase;

// Feeds mouse, key, gamepad, window and text events to a DesktopInput over the fixture scene "Run"
// and checks what reaches the world: button presses, touches or typed text. Most events are only
// handled at first and take effect in the next step, so the tests step before they look; leaving a
// replay is the exception and calls back at once. Listeners on the play and pause buttons count
// the presses. The input asks for the viewport through a callback, so a test can change the window
// size by assigning `view`.
class WindowInput : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_test::UseDummyDrivers();
    tw.UseAssets(desktop_test::FixtureAssets());
    tw.Load("Run");
    auto in = std::make_unique<DesktopInput>([this] { return view; });
    input = in.get();
    tw->SetInput(std::move(in));
    // Comes after the scene is loaded, because the listeners are attached to its widgets.
    Count("Canvas/GamePanel/PlayBtn", plays);
    Count("Canvas/GamePanel/PauseBtn", pauses);
  }
  // The listener is added to those the button already has and keeps a reference to the counter, so
  // the counter must live as long as the button can be pressed.
  void Count(const std::string& path, int& counter) {
    tw.Find(path)->widget()->listeners.push_back([&counter] { ++counter; });
  }
  SDL_Event Mouse(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    // Marks a real mouse; SDL gives the mouse events it makes from touches the id
    // SDL_TOUCH_MOUSEID instead.
    e.button.which = 0;
    e.button.x = x;
    e.button.y = y;
    return e;
  }
  SDL_Event Key(Uint32 type, SDL_Keycode k) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = k;
    return e;
  }
  // Both halves arrive before any step, so the whole click falls between two frames.
  void Click(int x, int y) {
    input->HandleEvent(tw.world(), Mouse(SDL_MOUSEBUTTONDOWN, x, y));
    input->HandleEvent(tw.world(), Mouse(SDL_MOUSEBUTTONUP, x, y));
  }
  // The window point at the centre of a widget.
  std::pair<int, int> Centre(const std::string& path) {
    SDL_Rect r = view.ToOutput(tw.Find(path)->widget()->ScreenRect());
    return {r.x + r.w / 2, r.y + r.h / 2};
  }
  // Began lasts a single frame, so this turns false on the next step even while the finger or key
  // is still held.
  bool FirstTouchBegan() { return !tw->touches().empty() && tw->touches()[0].phase == TouchPhase::Began; }

  test_support::TestWorld tw;
  DesktopInput* input = nullptr;
  Viewport view = Viewport::Fit(1280, 720);
  int plays = 0, pauses = 0;
};

TEST_F(WindowInput, ClickOnAButtonPressesItAndIsNoTapAtAnyWindowSize) {
  // Same size, twice as large, and a square window with bars above and below.
  for (auto [w, h] : {std::pair{1280, 720}, std::pair{2560, 1440}, std::pair{900, 900}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    // Centre() and the input both read this, so the click is aimed and mapped back with the same
    // fit. In the 900 by 900 window the scale is 900 / 1280, the picture is about 506 high and
    // each bar about 197.
    view = Viewport::Fit(w, h);
    // The count carries on through the three sizes, so each round compares with its own start.
    int before = plays;
    auto [x, y] = Centre("Canvas/GamePanel/PlayBtn");
    Click(x, y);
    EXPECT_EQ(plays, before) << "pressed inside the next frame, not while the event is handled";
    tw.Step();
    EXPECT_EQ(plays, before + 1);
    EXPECT_FALSE(FirstTouchBegan());
    // A second frame shows that the click does not turn into a late touch either.
    tw.Step();
    EXPECT_TRUE(tw->touches().empty());
  }
}

TEST_F(WindowInput, ClickBesideAButtonOrSpaceOrUpIsATap) {
  auto [x, y] = Centre("Canvas/GamePanel/PlayBtn");
  Click(x, y - 120);  // above the button, over the game
  tw.Step();
  EXPECT_TRUE(FirstTouchBegan());
  EXPECT_EQ(plays, 0);
  // Down and up came before the first step, yet they are spread over two frames: Began in one,
  // Ended in the next. A click shorter than a frame is therefore still seen as a tap.
  tw.Step();
  ASSERT_EQ(tw->touches().size(), 1u);
  EXPECT_EQ(tw->touches()[0].phase, TouchPhase::Ended);
  tw.Step();
  EXPECT_TRUE(tw->touches().empty());

  for (SDL_Keycode k : {SDLK_SPACE, SDLK_UP}) {
    input->HandleEvent(tw.world(), Key(SDL_KEYDOWN, k));
    tw.Step();
    EXPECT_TRUE(FirstTouchBegan());
    tw.Step();  // held: the finger stays, no new tap
    EXPECT_FALSE(FirstTouchBegan());
    input->HandleEvent(tw.world(), Key(SDL_KEYUP, k));
    // One step carries the end of the touch, the next one removes it.
    tw.Step();
    tw.Step();
    EXPECT_TRUE(tw->touches().empty());
  }
}

TEST_F(WindowInput, PressDraggedOffTheButtonPressesNothing) {
  auto [x, y] = Centre("Canvas/GamePanel/PlayBtn");
  input->HandleEvent(tw.world(), Mouse(SDL_MOUSEBUTTONDOWN, x, y));
  // The release is 200 pixels above the button. The press began on the button, so letting go over
  // the game must not become a tap either.
  input->HandleEvent(tw.world(), Mouse(SDL_MOUSEBUTTONUP, x, y - 200));
  tw.Step();
  EXPECT_EQ(plays, 0);
  EXPECT_FALSE(FirstTouchBegan());
}

TEST_F(WindowInput, EscAndFocusLossPressThePauseControlOnlyWhileItIsShown) {
  input->HandleEvent(tw.world(), Key(SDL_KEYDOWN, SDLK_ESCAPE));
  tw.Step();
  EXPECT_EQ(pauses, 1);
  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  input->HandleEvent(tw.world(), focus);
  tw.Step();
  EXPECT_EQ(pauses, 2);
  // Paused (or in a tournament run), the running display and its pause control are hidden.
  tw.Find("Canvas/GamePanel")->SetActive(false);
  input->HandleEvent(tw.world(), Key(SDL_KEYDOWN, SDLK_ESCAPE));
  // Both events are handled before one step, and neither may add to the two presses counted so
  // far.
  input->HandleEvent(tw.world(), focus);
  tw.Step();
  EXPECT_EQ(pauses, 2);
  EXPECT_TRUE(tw->touches().empty()) << "Esc is not a tap";
}

TEST_F(WindowInput, GamepadATapsOrPressesTheFocusedButtonAndStartPauses) {
  auto pad = [&](Uint8 button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.button = button;
    input->HandleEvent(tw.world(), e);
  };
  // Nothing focused: A is a tap, down then up.
  pad(SDL_CONTROLLER_BUTTON_A, true);
  tw.Step();
  EXPECT_TRUE(FirstTouchBegan());
  pad(SDL_CONTROLLER_BUTTON_A, false);
  tw.Step();
  ASSERT_EQ(tw->touches().size(), 1u);
  EXPECT_EQ(tw->touches()[0].phase, TouchPhase::Ended);
  // Lets the ended touch disappear, so that the empty list checked below says something about B
  // and Start.
  tw.Step();
  // B (with no back control shown) and Start are never taps; Start presses pause.
  pad(SDL_CONTROLLER_BUTTON_B, true);
  pad(SDL_CONTROLLER_BUTTON_START, true);
  tw.Step();
  EXPECT_TRUE(tw->touches().empty());
  EXPECT_EQ(pauses, 1);
  // The d-pad gives a button the focus; A then presses it instead of tapping.
  pad(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  // The d-pad moves the focus while the event is handled, so no step is needed before looking.
  ASSERT_TRUE(desktop::CurrentButtonStates().focused);
  std::string focused = desktop::CurrentButtonStates().focused->Path();
  // The focus may land on either button, so the two counts are added and must grow by exactly one.
  int before = plays + pauses;
  pad(SDL_CONTROLLER_BUTTON_A, true);
  pad(SDL_CONTROLLER_BUTTON_A, false);
  tw.Step();
  EXPECT_EQ(plays + pauses, before + 1) << focused << " should have been pressed";
  EXPECT_TRUE(tw->touches().empty()) << "a press on the focus is not also a tap";
  // The focus is shared with the tests that follow, so it is not left behind.
  desktop::CurrentButtonStates().focused.reset();
}

TEST_F(WindowInput, AReplayIsLeftByEscAPadsBOrItsSkipControlAndNothingElseReachesTheGame) {
  auto skip = std::make_unique<engine::Object>(DesktopInput::kLeaveReplayControl);
  // The reference stays good after the object is handed over below, since only its owner changes.
  engine::Widget& w = skip->AddWidget();
  w.kind = engine::WidgetKind::Button;
  w.rect = {1080, 20, 180, 64};
  tw->Adopt(std::move(skip));
  int leaves = 0;
  input->onLeave = [&leaves] { ++leaves; };
  auto pad = [&](Uint8 button) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.button = button;
    input->HandleEvent(tw.world(), e);
  };

  // What a player does in a run: clicks, Space, pad A, the game's buttons: nothing happens.
  auto [px, py] = Centre("Canvas/GamePanel/PlayBtn");
  Click(px, py);
  Click(100, 400);
  input->HandleEvent(tw.world(), Key(SDL_KEYDOWN, SDLK_SPACE));
  input->HandleEvent(tw.world(), Key(SDL_KEYUP, SDLK_SPACE));
  pad(SDL_CONTROLLER_BUTTON_A);
  // One step after all of these inputs would carry out any press or tap that had been queued.
  tw.Step();
  EXPECT_EQ(leaves, 0);
  EXPECT_EQ(plays, 0);
  EXPECT_EQ(pauses, 0);
  EXPECT_TRUE(tw->touches().empty());

  // Each way out leaves.
  auto [sx, sy] = Centre(DesktopInput::kLeaveReplayControl);
  // The leave callback runs while the event is handled, so the counts here are checked without a
  // step.
  Click(sx, sy);
  EXPECT_EQ(leaves, 1) << "the skip control";
  input->HandleEvent(tw.world(), Key(SDL_KEYDOWN, SDLK_ESCAPE));
  EXPECT_EQ(leaves, 2) << "Esc";
  pad(SDL_CONTROLLER_BUTTON_B);
  EXPECT_EQ(leaves, 3) << "a pad's B";
  SDL_Event held = Key(SDL_KEYDOWN, SDLK_ESCAPE);
  // SDL marks the key events of a held key as repeats; such a one must not leave a second time.
  held.key.repeat = 1;
  input->HandleEvent(tw.world(), held);
  EXPECT_EQ(leaves, 3) << "a held key leaves once";
  // The callback refers to the local counter, so it is removed before that counter goes away.
  input->onLeave = nullptr;
}

TEST_F(WindowInput, ADialogOverAButtonTakesTheClick) {
  // A panel drawn over the play button (a dialog's backdrop) keeps the click from it.
  auto dialog = std::make_unique<engine::Object>("Dialog");
  engine::Widget& w = dialog->AddWidget();
  // A plain panel without listeners is enough: whatever is drawn on top takes the click, whether
  // or not it can be pressed.
  w.kind = engine::WidgetKind::Panel;
  w.rect = {0, 0, 1280, 720};
  w.color = {0, 0, 0, 128};
  tw.Find("Canvas")->AddChild(std::move(dialog));
  auto [x, y] = Centre("Canvas/GamePanel/PlayBtn");
  Click(x, y);
  tw.Step();
  EXPECT_EQ(plays, 0);
}

TEST_F(WindowInput, CtrlASelectsAllOfTheFocusedFieldsText) {
  auto field = std::make_unique<engine::Object>("Field");
  engine::Widget& w = field->AddWidget();
  w.kind = engine::WidgetKind::Input;
  w.rect = {40, 600, 300, 60};
  tw->Adopt(std::move(field), tw.Find("Canvas"));
  auto [x, y] = Centre("Canvas/Field");
  Click(x, y);
  tw.Step();
  w.SetText("old@mail.com");
  SDL_Event selectAll = Key(SDL_KEYDOWN, SDLK_a);
  selectAll.key.keysym.mod = KMOD_LCTRL;
  input->HandleEvent(tw.world(), selectAll);
  tw.Step();
  EXPECT_EQ(engine::text_input::Selection(w), std::make_pair(size_t{0}, w.text.size()));
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  std::snprintf(text.text.text, sizeof text.text.text, "%s", "new@mail.com");
  // Typing replaces the selection; without one the new text would be added to the old.
  input->HandleEvent(tw.world(), text);
  tw.Step();
  EXPECT_EQ(w.text, "new@mail.com");
}

TEST_F(WindowInput, AFocusedFieldTakesTextAndEditingKeysInsteadOfTaps) {
  auto field = std::make_unique<engine::Object>("Field");
  engine::Widget& w = field->AddWidget();
  w.kind = engine::WidgetKind::Input;
  w.rect = {40, 600, 300, 60};
  tw->Adopt(std::move(field), tw.Find("Canvas"));
  auto [x, y] = Centre("Canvas/Field");
  Click(x, y);
  tw.Step();
  ASSERT_EQ(tw->focused(), tw.Find("Canvas/Field"));

  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  std::snprintf(text.text.text, sizeof text.text.text, "%s", "n\u00e9 ");  // as an input method composed it
  input->HandleEvent(tw.world(), text);
  input->HandleEvent(tw.world(), Key(SDL_KEYDOWN, SDLK_SPACE));
  input->HandleEvent(tw.world(), Key(SDL_KEYDOWN, SDLK_BACKSPACE));
  SDL_Event repeat = Key(SDL_KEYDOWN, SDLK_LEFT);
  repeat.key.repeat = 1;  // held keys repeat
  input->HandleEvent(tw.world(), repeat);
  input->HandleEvent(tw.world(), repeat);
  input->HandleEvent(tw.world(), text);
  tw.Step();
  EXPECT_EQ(w.text, "n\u00e9 n\u00e9");
  EXPECT_TRUE(tw->touches().empty()) << "Space types while a field has the focus";

  Click(640, 100);  // beside the field
  tw.Step();
  EXPECT_EQ(tw->focused(), nullptr);
  input->HandleEvent(tw.world(), Key(SDL_KEYDOWN, SDLK_SPACE));
  // No field has the focus now, so this text must go nowhere and the field keeps its content.
  input->HandleEvent(tw.world(), text);
  tw.Step();
  const auto& t = tw->touches();
  // The click beside the field may have left a touch of its own, so the one from the key is looked
  // up by its finger id.
  EXPECT_TRUE(std::any_of(t.begin(), t.end(), [](const engine::Touch& touch) {
    return touch.fingerId == desktop::kKeyFinger && touch.phase == TouchPhase::Began;
  })) << "Space taps again";
  EXPECT_EQ(w.text, "n\u00e9 n\u00e9");
}

}  // namespace
