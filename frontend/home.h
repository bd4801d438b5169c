// The home screen: the hub between runs.
//
// HomeManager runs the scene's life: every 2 seconds a refresh pass (connectivity probe,
// tamper guard, day check, week texts, migration check, save, sync, leaderboard refresh),
// and from the first frame the background load of the Game scene, which activates once it
// is loaded to its activation point (0.9) and the player has asked to play. A tap on play
// before that point is remembered.
//
// HomeUIManager decides which panel shows and fills the home panel's numbers and the three
// challenge boxes. Each show operation first hides what it replaces. Controllers of other
// panels (charts, tournaments, the account forms) are reached by their registered type
// name and called only when the scene has them, so a panel without its controller still
// opens.
//
// The scene's object paths (assets/scenes/Home.json) are part of this screen's interface:
// other panels' controllers and their scene data bind to them by name.
//
// Both are singletons of the Home scene. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "core/records.h"
#include "engine/object.h"
#include "engine/ref.h"
#include "engine/routine.h"
#include "engine/widgets.h"

namespace engine {
struct SceneLoad;
}
namespace meta {
class ChallengeBox;
}

namespace frontend {

class HomeManager : public engine::Behaviour {
 public:
  inline static engine::Ref<HomeManager> instance;

  // The week texts (scene data).
  engine::Ref<engine::Widget> weekHome;       // "Week {0}"
  engine::Ref<engine::Widget> weekScoreHome;  // the weekly best
  engine::Ref<engine::Widget> daysLeft;       // days left in the week
  // The player asked to play; the game activates as soon as it is loaded far enough.
  bool GoToGame = false;

  // Scene start: draws the charts once and starts the refresh pass and the background load.
  void Init();
  // Bound to the play control (and used by the tournament's play).
  void Play();
  // The refresh pass, every 2 seconds while the scene lives. A failing pass appends
  // "ERROR: " and the failure to the log and the next pass runs as usual.
  engine::Routine HomeRefresh();
  // Loads "Game" in the background, held at its activation point until Play.
  engine::Routine LoadScene();
  // One refresh of the records and the week texts: tamper guard, day check, week texts,
  // migration check. Throws when there is no coordinator.
  void ValidateData();
  // Replaces the three challenges with new ones.
  void GetNewChallenges();
  // One refresh pass without the wait (steps 1 to 5); throws on the first failure.
  void RefreshOnce();

  // The background load of the Game scene, or null before Init.
  const std::shared_ptr<engine::SceneLoad>& PendingLoad() const { return load_; }

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  std::shared_ptr<engine::SceneLoad> load_;
};

class HomeUIManager : public engine::Behaviour {
 public:
  inline static engine::Ref<HomeUIManager> instance;

  // --- top-level panels ---
  engine::Ref<engine::Object> Simple;  // instead of Home while the tutorial flag is set
  engine::Ref<engine::Object> Home;
  engine::Ref<engine::Object> Settings;
  engine::Ref<engine::Object> Charts;
  engine::Ref<engine::Object> Shop;
  engine::Ref<engine::Object> Tournaments;
  engine::Ref<engine::Object> Popup;  // the popup layer
  // --- settings parts ---
  engine::Ref<engine::Object> SettingsHome;  // the settings menu
  engine::Ref<engine::Object> Profile;
  engine::Ref<engine::Object> Languages;
  engine::Ref<engine::Object> ContactUs;
  engine::Ref<engine::Object> About;
  engine::Ref<engine::Widget> SettingsHeader;
  engine::Ref<engine::Object> BackButton;  // back from a settings sub-page
  engine::Ref<engine::Object> TopPanel;    // shown with the profile, hidden with the user-name form
  // --- profile parts ---
  engine::Ref<engine::Object> LoggedProfile;
  engine::Ref<engine::Object> LoginForm;
  engine::Ref<engine::Object> RegisterForm;
  engine::Ref<engine::Object> UsernameForm;
  engine::Ref<engine::Object> ForgotPassword;
  engine::Ref<engine::Widget> UsernameProfile;
  engine::Ref<engine::Widget> EmailProfile;
  // The register form's title, and the line that takes its place when a panel sent the
  // player there (why an account is needed).
  engine::Ref<engine::Object> RegisterTitle;
  engine::Ref<engine::Widget> RegisterReason;
  // The question before a sign-out (on the popup layer) and its line about the progress.
  engine::Ref<engine::Object> LogoutConfirmation;
  engine::Ref<engine::Widget> LogoutMessage;
  // --- home panel ---
  engine::Ref<engine::Widget> UsernameHome;
  engine::Ref<engine::Widget> BestHome;
  engine::Ref<engine::Widget> WeekBestHome;
  engine::Ref<engine::Widget> HeartsHome;
  engine::Ref<engine::Widget> LeafesHome;
  engine::Ref<meta::ChallengeBox> ChallengeSlot1;
  engine::Ref<meta::ChallengeBox> ChallengeSlot2;
  engine::Ref<meta::ChallengeBox> ChallengeSlot3;

  void ShowHome();
  void ShowSimple();
  void ShowSettings();
  void ShowCharts();
  void ShowShop();
  void ShowTournaments();
  // Settings sub-pages, and back to the settings menu.
  void ShowAbout();
  void ShowContactUs();
  void ShowLanguage();
  void ShowProfile();
  void BackButtonPressed();
  // Profile panel.
  void ShowRegister();
  void ShowLogin();
  void ShowLoggedProfile();
  void ShowUsernameForm();
  void ShowForgotPassowrd();
  // Home, settings, profile: the registration form for a player who is not signed in.
  // Sent from the charts or the tournament, the form says why, and the back control
  // returns to that panel rather than to the settings menu.
  void SkipToRegister();
  // The user-name form's close control: back where the registration started (the settings
  // menu, or the panel that sent the player); the account keeps waiting for its name.
  void CloseUsernameForm();
  // The sign-out control asks first, saying what becomes of the progress; only the
  // confirmation signs out.
  void AskLogout();
  void CancelLogout();
  void ConfirmLogout();

  void SetHeader(const std::string& text);
  void ShowPopup();
  void HidePopup();
  void HideEverything();
  void HideSettingsPannels();
  void HideProfilePannels();

  // Fills the three boxes from the cache's challenges.
  void InitChallenges();
  void FillChallengeBox(meta::ChallengeBox& box, const core::ChallengeWrapper& challenge);

  void Awake() override;
  // Opens on Simple or Home and marks the current language.
  void Start() override;

 private:
  // The panel that sent the player to the profile (SkipToRegister), if one did.
  enum class Origin { None, Home, Charts, Tournaments };
  Origin registerFrom_ = Origin::None;
  void ShowRegisterReason();
  // Back to the panel the profile was opened from; false when it was the settings menu.
  bool ReturnToOrigin();
};

}  // namespace frontend
