// The keyboard on the home screen: Tab and the arrows move a focus over the buttons a player
// can reach, Enter presses it (or plays), Esc goes back or closes the popup; and the pointer's
// hover and press states.
#include "desktop/focus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "desktop/input.h"
#include "engine/widgets.h"
#include "frontend/home.h"
#include "gameplay/run_controller.h"
#include "tests/desktop/desktop_support.h"
#include "tests/frontend/home_fixture.h"

namespace {

using desktop::CurrentButtonStates;
using desktop::DesktopInput;
using desktop::Viewport;

// Plays the home screen, a run and its results with made-up SDL events and checks which button
// holds the keyboard focus afterwards. The input object belongs to the world; the tests pass
// events straight to its HandleEvent and then step the world, which is when a press takes effect.
// The focus, hover and press states are shared through CurrentButtonStates() and outlive a single
// test, so they are emptied before and after each one. Key() steps a frame by itself, while events
// from Mouse() are delivered and stepped by the test.
class HomeKeyboard : public home_tests::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    desktop_test::UseDummyDrivers();
    StartHome(ReturningPlayer());
    auto in = std::make_unique<DesktopInput>([this] { return view; });
    // The raw pointer is taken before the move, because `in` is empty afterwards and the world
    // owns the input.
    input = in.get();
    tw_->SetInput(std::move(in));
    CurrentButtonStates() = {};
  }
  void TearDown() override {
    CurrentButtonStates() = {};
    HomeFixture::TearDown();
  }
  // Down and up are both handled before the one step, so the world sees a complete press within a
  // single frame.
  void Key(SDL_Keycode k, Uint16 mod = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    e.key.keysym.mod = mod;
    input->HandleEvent(tw_.world(), e);
    e.type = SDL_KEYUP;
    input->HandleEvent(tw_.world(), e);
    tw_.Step();
  }
  // The event points at the centre of the widget in window pixels, so the path must name an object
  // that has a widget.
  SDL_Event Mouse(Uint32 type, const std::string& path) {
    SDL_Rect r = view.ToOutput(tw_.Find(path)->widget()->ScreenRect());
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    // SDL_Event is a union; setting the point for both kinds lets one helper build button and
    // motion events.
    e.button.x = e.motion.x = r.x + r.w / 2;
    e.button.y = e.motion.y = r.y + r.h / 2;
    if (type == SDL_MOUSEMOTION) {
      e.motion.x = r.x + r.w / 2;
      e.motion.y = r.y + r.h / 2;
    }
    return e;
  }
  // An empty reference becomes "", so tests can compare paths without touching an object that may
  // be gone.
  std::string Focused() {
    engine::Object* o = CurrentButtonStates().focused.get();
    return o ? o->Path() : "";
  }

  DesktopInput* input = nullptr;
  Viewport view = Viewport::Fit(1280, 720);
};

TEST_F(HomeKeyboard, TabWalksEveryShownButtonOnceFromPlayAndWrapsAround) {
  Key(SDLK_TAB);
  EXPECT_EQ(Focused(), "Canvas/Home/PlayButton") << "the first Tab lands on play";
  std::set<std::string> seen;
  std::string start = Focused();
  // Six buttons bring the focus back on the sixth Tab, which ends the loop; the limit of 20 keeps
  // a walk that never returns from running on, and the check after the loop then fails.
  for (int i = 0; i < 20; ++i) {
    seen.insert(Focused());
    Key(SDLK_TAB);
    if (Focused() == start) break;
  }
  EXPECT_EQ(Focused(), start);
  EXPECT_EQ(seen, (std::set<std::string>{"Canvas/Home/PlayButton", "Canvas/Home/Player",
                                         "Canvas/Home/TournamentsButton", "Canvas/Home/ChartsButton",
                                         "Canvas/Home/ShopButton", "Canvas/Home/SettingsButton"}));
  // From the start, Shift+Tab wraps backwards and Tab wraps forwards again; the stop in between is
  // kept to show that the focus really left the start.
  Key(SDLK_TAB, KMOD_LSHIFT);
  std::string before = Focused();
  Key(SDLK_TAB);
  EXPECT_EQ(Focused(), start) << "Shift+Tab goes back one";
  EXPECT_NE(before, start);
}

TEST_F(HomeKeyboard, EnterWithNothingFocusedPlays) {
  Key(SDLK_RETURN);
  EXPECT_TRUE(tw_.StepUntil([&] { return tw_->activeScene() == "Game"; }, 10));
}

TEST_F(HomeKeyboard, ArrowsEnterAndEscReachASettingsPageAndComeBack) {
  Key(SDLK_TAB);  // play
  Key(SDLK_UP);   // the row of buttons above it
  // Where Up lands in the row is not checked; what counts is that four moves to the right end on
  // the settings button.
  for (int i = 0; i < 4; ++i) Key(SDLK_RIGHT);
  EXPECT_EQ(Focused(), "Canvas/Home/SettingsButton");
  Key(SDLK_RETURN);
  ASSERT_TRUE(tw_.Active("Canvas/Settings/SettingsHome"));
  EXPECT_EQ(Focused(), "") << "the pressed button went away with its panel";
  Key(SDLK_DOWN);  // the first move focuses the first button of the new panel
  std::string first = Focused();
  EXPECT_FALSE(first.empty());
  // A Down that leaves the focus where it was fails the test instead of repeating for ever.
  while (Focused() != "Canvas/Settings/SettingsHome/AboutButton") {
    std::string was = Focused();
    Key(SDLK_DOWN);
    ASSERT_NE(Focused(), was) << "stuck at " << was;
  }
  Key(SDLK_RETURN);
  EXPECT_TRUE(tw_.Active("Canvas/Settings/About"));
  Key(SDLK_ESCAPE);
  EXPECT_TRUE(tw_.Active("Canvas/Settings/SettingsHome")) << "Esc is the back control";
  Key(SDLK_ESCAPE);
  EXPECT_TRUE(tw_.Active("Canvas/Home")) << "then it closes the settings";
  Key(SDLK_ESCAPE);
  EXPECT_TRUE(tw_.Active("Canvas/Home")) << "and on home it does nothing";
}

TEST_F(HomeKeyboard, ThePopupKeepsTheFocusAndEscCancelsIt) {
  Ui().ShowSettings();
  Ui().ShowLanguage();
  ASSERT_TRUE(tw_.Press("Canvas/Settings/Languages/Italian"));
  ASSERT_TRUE(tw_.Active("Canvas/Popup/LanguageConfirmation"));
  std::set<std::string> seen;
  // Six Tabs go round the two popup buttons three times, so a button behind the popup that could
  // still be reached would turn up in the set.
  for (int i = 0; i < 6; ++i) {
    Key(SDLK_TAB);
    seen.insert(Focused());
  }
  EXPECT_EQ(seen,
            (std::set<std::string>{"Canvas/Popup/LanguageConfirmation/No", "Canvas/Popup/LanguageConfirmation/Yes"}));
  Key(SDLK_ESCAPE);
  EXPECT_FALSE(tw_.Active("Canvas/Popup"));
  // Choosing Italian only asked the question; the stored language must not change until the answer
  // is yes.
  EXPECT_EQ(Coordinator().data.Language, core::Language::English);
}

TEST_F(HomeKeyboard, TheFocusComesBackToWhatOpenedAPanelAndStaysOnASwitch) {
  // Sets the focus directly, so these checks do not depend on the way the arrows take through a
  // panel.
  auto focus = [&](const std::string& path) { CurrentButtonStates().focused = tw_.Find(path)->ref(); };
  const std::string menu = "Canvas/Settings/SettingsHome";
  focus("Canvas/Home/SettingsButton");
  Key(SDLK_RETURN);
  ASSERT_TRUE(tw_.Active(menu));
  focus(menu + "/AboutButton");
  Key(SDLK_RETURN);
  ASSERT_TRUE(tw_.Active("Canvas/Settings/About"));
  // Two panels were opened one from the other, so each Esc must give the focus back to its own
  // opener: first the about button, then the settings button on home.
  Key(SDLK_ESCAPE);
  EXPECT_EQ(Focused(), menu + "/AboutButton") << "back on the menu";
  Key(SDLK_ESCAPE);
  ASSERT_TRUE(tw_.Active("Canvas/Home"));
  EXPECT_EQ(Focused(), "Canvas/Home/SettingsButton") << "back on home";

  // The sound switch is two controls in one place, one shown at a time.
  Ui().ShowSettings();
  focus(menu + "/Sound/SoundOn");
  // Pressing the switch hides the focused control and shows its counterpart; the focus has to
  // cross over to that one rather than be lost with the hidden one.
  Key(SDLK_RETURN);
  EXPECT_EQ(Focused(), menu + "/Sound/SoundOff");
  Key(SDLK_SPACE);
  EXPECT_EQ(Focused(), menu + "/Sound/SoundOn");

  // A popup over its opener, closed by Esc or by its own control.
  Ui().ShowLanguage();
  // The first round closes the popup with Esc, the second by pressing Enter on its No button; both
  // must return the focus to the language that opened it.
  for (SDL_Keycode close : {SDLK_ESCAPE, SDLK_RETURN}) {
    focus("Canvas/Settings/Languages/Italian");
    Key(SDLK_RETURN);
    ASSERT_TRUE(tw_.Active("Canvas/Popup/LanguageConfirmation"));
    if (close == SDLK_RETURN) focus("Canvas/Popup/LanguageConfirmation/No");
    Key(close);
    EXPECT_FALSE(tw_.Active("Canvas/Popup"));
    EXPECT_EQ(Focused(), "Canvas/Settings/Languages/Italian");
  }

  // A click hands the focus to the pointer: nothing comes back to the keyboard's opener.
  focus("Canvas/Settings/Languages/Italian");
  Key(SDLK_RETURN);
  const std::string no = "Canvas/Popup/LanguageConfirmation/No";
  // Pressing the mouse drops the keyboard focus, so closing the popup this way has no opener to
  // restore.
  input->HandleEvent(tw_.world(), Mouse(SDL_MOUSEBUTTONDOWN, no));
  input->HandleEvent(tw_.world(), Mouse(SDL_MOUSEBUTTONUP, no));
  tw_.Step();
  EXPECT_FALSE(tw_.Active("Canvas/Popup"));
  EXPECT_EQ(Focused(), "");
}

TEST_F(HomeKeyboard, EscAnswersNoToTheLogoutQuestionAndClosesTheUserNameForm) {
  Ui().ShowSettings();
  Ui().ShowProfile();
  Ui().AskLogout();
  tw_.Step();
  // The back control of this popup is its No button, so Esc answers the question without logging
  // out.
  EXPECT_EQ(desktop::ButtonForBack(tw_.world()), tw_.Find("Canvas/Popup/LogoutConfirmation/No"));
  Key(SDLK_ESCAPE);
  EXPECT_FALSE(tw_.Active("Canvas/Popup"));
  EXPECT_TRUE(tw_.Active("Canvas/Settings/Profile"));

  Ui().ShowUsernameForm();
  tw_.Step();
  Key(SDLK_ESCAPE);
  EXPECT_FALSE(tw_.Active("Canvas/Settings/Profile/UsernameForm"));
  EXPECT_TRUE(tw_.Active("Canvas/Settings/SettingsHome"));
}

TEST_F(HomeKeyboard, TheMouseHoversAndHoldsAButtonAndTakesOverFromTheKeyboard) {
  Key(SDLK_TAB);
  ASSERT_FALSE(Focused().empty());
  const std::string shop = "Canvas/Home/ShopButton";
  input->HandleEvent(tw_.world(), Mouse(SDL_MOUSEMOTION, shop));
  EXPECT_EQ(CurrentButtonStates().hovered.get(), tw_.Find(shop));
  // Hover and press change while the event is handled, so they are checked without a step; the
  // shop itself opens only in the next frame.
  input->HandleEvent(tw_.world(), Mouse(SDL_MOUSEBUTTONDOWN, shop));
  EXPECT_EQ(CurrentButtonStates().pressed.get(), tw_.Find(shop));
  EXPECT_EQ(Focused(), "");
  input->HandleEvent(tw_.world(), Mouse(SDL_MOUSEBUTTONUP, shop));
  EXPECT_FALSE(CurrentButtonStates().pressed);
  tw_.Step();
  EXPECT_TRUE(tw_.Active("Canvas/Shop"));
}

TEST_F(HomeKeyboard, InARunEscPausesAndResumesAndEnterPlaysAgainFromTheResults) {
  Key(SDLK_RETURN);
  // The scene's name alone is not enough: the lines below use the GameManager, so the wait also
  // covers its creation.
  ASSERT_TRUE(tw_.StepUntil([&] { return tw_->activeScene() == "Game" && gameplay::GameManager::instance; }, 10));
  tw_.StepSeconds(1);
  Key(SDLK_ESCAPE);
  ASSERT_TRUE(gameplay::GameManager::instance->IsPause);
  Key(SDLK_ESCAPE);
  EXPECT_FALSE(gameplay::GameManager::instance->IsPause) << "Esc on the pause panel resumes";

  engine::Ref<gameplay::GameManager> first = gameplay::GameManager::instance;
  // Reviving is ruled out before the death, so the run goes on to the game over panel.
  first->CanRevive = false;
  first->PlayerDied();
  ASSERT_TRUE(tw_.StepUntil([&] { return tw_.Active("Canvas/GameOverPanel"); }, 120));
  Key(SDLK_RETURN);
  // `first` turns false once the old manager is destroyed, so this holds only when a different one
  // has taken its place.
  EXPECT_TRUE(tw_.StepUntil([&] { return gameplay::GameManager::instance && !first; }, 10)) << "a new run";
}

TEST_F(HomeKeyboard, OnTheResultsTheFirstTabTakesTheNextStepAndWatchingTheBestRunComesAfter) {
  struct Case {
    const char* name;
    bool tournament;
    std::string first;
  };
  const Case cases[] = {{"a run", false, "Canvas/GameOverPanel/PlayAgainBtn"},
                        {"a tournament run (no play again)", true, "Canvas/GameOverPanel/HomeButton"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case starts on home from SetUp; the second starts on the results the first one
    // left and must go home before Enter can start a run.
    if (tw_->activeScene() != "Home") {
      ASSERT_TRUE(tw_.Press("Canvas/GameOverPanel/HomeButton"));
      ASSERT_TRUE(tw_.StepUntil([&] { return tw_->activeScene() == "Home"; }, 30));
      tw_.StepSeconds(1);
    }
    // Set before Enter, so the run starts as the kind the case asks for.
    Coordinator().IsTournament = c.tournament;
    Key(SDLK_RETURN);
    ASSERT_TRUE(tw_.StepUntil([&] { return tw_->activeScene() == "Game" && gameplay::GameManager::instance; }, 10));
    tw_.StepSeconds(1);
    gameplay::GameManager::instance->CanRevive = false;
    gameplay::GameManager::instance->PlayerDied();
    ASSERT_TRUE(tw_.StepUntil([&] { return tw_.Active("Canvas/GameOverPanel"); }, 120));
    // Emptied so that the Tab below really is the first one on this panel.
    CurrentButtonStates() = {};
    Key(SDLK_TAB);
    EXPECT_EQ(Focused(), c.first);
    std::vector<std::string> order;
    // Records each stop after the first. In a plain run the walk starts on play again, so the
    // first entry must be home, with the replay somewhere after it.
    for (int i = 0; i < 6 && Focused() != "Canvas/GameOverPanel/WatchBestRun"; ++i) {
      Key(SDLK_TAB);
      order.push_back(Focused());
    }
    EXPECT_EQ(Focused(), "Canvas/GameOverPanel/WatchBestRun");
    if (!c.tournament) {
      EXPECT_EQ(order.front(), "Canvas/GameOverPanel/HomeButton") << "home comes before the replay too";
    }
  }
}

TEST_F(HomeKeyboard, TheKeyboardReachesAFormsFieldsTypesInThemAndLeavesThemForItsButton) {
  Ui().ShowSettings();
  Ui().ShowProfile();
  Ui().ShowLogin();
  const std::string form = "Canvas/Settings/Profile/LoginForm";
  tw_.Step();
  // The form opens with its first field taking the typing.
  ASSERT_EQ(tw_->focused(), tw_.Find(form + "/Email"));
  SDL_Event typed{};
  typed.type = SDL_TEXTINPUT;
  std::snprintf(typed.text.text, sizeof typed.text.text, "%s", "fern@example.org");
  input->HandleEvent(tw_.world(), typed);
  tw_.Step();
  EXPECT_EQ(tw_.Text(form + "/Email"), "fern@example.org");
  Key(SDLK_TAB);
  EXPECT_EQ(tw_->focused(), tw_.Find(form + "/Password")) << "Tab in a field goes to the next field";
  // Down moves from the field to the button and must end the typing focus as well, or letters
  // would still go into the password.
  Key(SDLK_DOWN);
  EXPECT_EQ(Focused(), form + "/LoginButton");
  EXPECT_EQ(tw_->focused(), nullptr) << "a button takes no typing";
}

}  // namespace
