/*
 * Keeps the home screen's records fresh while the game scene loads behind it, and shows one main
 * panel at a time with texts taken from the coordinator's records. HomeManager's two routines run
 * side by side: one repeats the refresh, the other watches the load and lets the scene in once
 * Play has set GoToGame. A refresh that finds a new day replaces the challenges in the
 * coordinator's cache and has HomeUIManager redraw them. In HomeUIManager, switching the main
 * panel starts by hiding everything. The way back from registering rests on registerFrom_, which
 * ShowSettings clears and ShowProfile's register page reads.
 */
#include "frontend/home.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>

#include "core/calendar.h"
#include "core/coordinator.h"
#include "core/save_store.h"
#include "core/services.h"
#include "core/tamper_guard.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "engine/world.h"
#include "frontend/language_chooser.h"
#include "frontend/texts.h"
#include "meta/challenges.h"
#include "meta/charts.h"
#include "meta/shop.h"
#include "meta/tournaments.h"
#include "online/account_forms.h"
#include "online/accounts.h"

namespace frontend {
namespace {

// Pause between the end of one refresh pass and the start of the next. The chart fetch that a pass
// starts is not waited for.
constexpr double kRefreshSeconds = 2.0;
constexpr const char* kGameScene = "Game";
// The engine holds a background load at this progress until its activation is allowed.
constexpr float kActivationPoint = 0.9f;

// A reference that is not set is skipped, so a scene may leave out panels without the callers
// having to check.
void Show(const engine::Ref<engine::Object>& o, bool shown) {
  if (o) o->SetActive(shown);
}

// Runs Init of the scene's part of type T when the scene has one (its panel may be hidden).
template <class T>
void InitIfPresent() {
  if (T* part = engine::FindInWorld<T>()) part->Init();
}

void SetText(const engine::Ref<engine::Widget>& w, std::string text) {
  if (w) w->text = std::move(text);
}

// For code that cannot go on without the records. During a refresh the throw ends in HomeRefresh,
// which logs it and tries again on the next pass; the panel methods test the instance for null
// instead.
core::GeneralManager& Coordinator() {
  auto* manager = core::GeneralManager::instance.get();
  if (!manager) throw std::logic_error("the home screen has no GeneralManager to keep the records");
  return *manager;
}

// Called from HomeRefresh's exception handler, where a second exception would end the routine, so
// a log that cannot be written falls back to stderr.
void LogFailure(const std::string& message) {
  try {
    core::SaveSystem::Log("ERROR: " + message);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR: %s (not logged: %s)\n", message.c_str(), e.what());
  }
}

// The leaderboard refresh fails whenever there is no network; that ends the refresh and
// nothing else, and the next pass tries again.
engine::Routine Quietly(engine::Routine routine) {
  // The routine is a by-value parameter, so this coroutine's frame owns it for as long as the wait
  // lasts. Exceptions not derived from std::exception still pass through.
  try {
    co_await routine;
  } catch (const std::exception&) {
  }
}

// Initialising this constant runs the lambda, and that is what registers both behaviours; the bool
// only gives it something to initialise. The strings are names in their own right: renaming a C++
// member need not change them, while changing a string breaks any lookup by the old name.
const bool registered = [] {
  engine::RegisterBehaviour<HomeManager>("HomeManager", [](auto& t) {
    t.Field("weekHome", &HomeManager::weekHome)
        .Field("weekScoreHome", &HomeManager::weekScoreHome)
        .Field("daysLeft", &HomeManager::daysLeft)
        .Operation("Play", &HomeManager::Play);
  });
  engine::RegisterBehaviour<HomeUIManager>("HomeUIManager", [](auto& t) {
    t.Field("Simple", &HomeUIManager::Simple)
        .Field("Home", &HomeUIManager::Home)
        .Field("Settings", &HomeUIManager::Settings)
        .Field("Charts", &HomeUIManager::Charts)
        .Field("Shop", &HomeUIManager::Shop)
        .Field("Tournaments", &HomeUIManager::Tournaments)
        .Field("Popup", &HomeUIManager::Popup)
        .Field("SettingsHome", &HomeUIManager::SettingsHome)
        .Field("Profile", &HomeUIManager::Profile)
        .Field("Languages", &HomeUIManager::Languages)
        .Field("ContactUs", &HomeUIManager::ContactUs)
        .Field("About", &HomeUIManager::About)
        .Field("SettingsHeader", &HomeUIManager::SettingsHeader)
        .Field("BackButton", &HomeUIManager::BackButton)
        .Field("TopPanel", &HomeUIManager::TopPanel)
        .Field("LoggedProfile", &HomeUIManager::LoggedProfile)
        .Field("LoginForm", &HomeUIManager::LoginForm)
        .Field("RegisterForm", &HomeUIManager::RegisterForm)
        .Field("UsernameForm", &HomeUIManager::UsernameForm)
        .Field("ForgotPassword", &HomeUIManager::ForgotPassword)
        .Field("UsernameProfile", &HomeUIManager::UsernameProfile)
        .Field("EmailProfile", &HomeUIManager::EmailProfile)
        .Field("RegisterTitle", &HomeUIManager::RegisterTitle)
        .Field("RegisterReason", &HomeUIManager::RegisterReason)
        .Field("LogoutConfirmation", &HomeUIManager::LogoutConfirmation)
        .Field("LogoutMessage", &HomeUIManager::LogoutMessage)
        .Field("UsernameHome", &HomeUIManager::UsernameHome)
        .Field("BestHome", &HomeUIManager::BestHome)
        .Field("WeekBestHome", &HomeUIManager::WeekBestHome)
        .Field("HeartsHome", &HomeUIManager::HeartsHome)
        .Field("LeafesHome", &HomeUIManager::LeafesHome)
        .Field("ChallengeSlot1", &HomeUIManager::ChallengeSlot1)
        .Field("ChallengeSlot2", &HomeUIManager::ChallengeSlot2)
        .Field("ChallengeSlot3", &HomeUIManager::ChallengeSlot3)
        .Operation("ShowHome", &HomeUIManager::ShowHome)
        .Operation("ShowSimple", &HomeUIManager::ShowSimple)
        .Operation("ShowSettings", &HomeUIManager::ShowSettings)
        .Operation("ShowCharts", &HomeUIManager::ShowCharts)
        .Operation("ShowShop", &HomeUIManager::ShowShop)
        .Operation("ShowTournaments", &HomeUIManager::ShowTournaments)
        .Operation("ShowAbout", &HomeUIManager::ShowAbout)
        .Operation("ShowContactUs", &HomeUIManager::ShowContactUs)
        .Operation("ShowLanguage", &HomeUIManager::ShowLanguage)
        .Operation("ShowProfile", &HomeUIManager::ShowProfile)
        .Operation("BackButtonPressed", &HomeUIManager::BackButtonPressed)
        .Operation("ShowRegister", &HomeUIManager::ShowRegister)
        .Operation("ShowLogin", &HomeUIManager::ShowLogin)
        .Operation("ShowLoggedProfile", &HomeUIManager::ShowLoggedProfile)
        .Operation("ShowUsernameForm", &HomeUIManager::ShowUsernameForm)
        .Operation("ShowForgotPassowrd", &HomeUIManager::ShowForgotPassowrd)
        .Operation("SkipToRegister", &HomeUIManager::SkipToRegister)
        .Operation("CloseUsernameForm", &HomeUIManager::CloseUsernameForm)
        .Operation("AskLogout", &HomeUIManager::AskLogout)
        .Operation("CancelLogout", &HomeUIManager::CancelLogout)
        .Operation("ConfirmLogout", &HomeUIManager::ConfirmLogout)
        .Operation("ShowPopup", &HomeUIManager::ShowPopup)
        .Operation("HidePopup", &HomeUIManager::HidePopup)
        .Operation("HideEverything", &HomeUIManager::HideEverything)
        .Operation("InitChallenges", &HomeUIManager::InitChallenges);
  });
  return true;
}();

}  // namespace

// --- HomeManager ---

void HomeManager::Awake() { engine::RegisterSingleton(this); }

// Only the registered instance starts the routines; a duplicate would add a second refresh loop
// and a second background load.
void HomeManager::Start() {
  if (instance.get() == this) Init();
}

// A duplicate that is destroyed must not clear the registration of the instance in use.
void HomeManager::OnDestroy() {
  if (instance.RawUnchecked() == this) instance.reset();
}

void HomeManager::Init() {
  // Cleared before LoadScene gets going, because a flag still set would let the game scene in as
  // soon as it was loaded.
  GoToGame = false;
  InitIfPresent<meta::ChartsManager>();
  StartRoutine(HomeRefresh());
  StartRoutine(LoadScene());
}

// An early press is not lost: pressed at progress 0.4, the flag stays set and LoadScene acts on it
// when the load reaches 0.9.
void HomeManager::Play() { GoToGame = true; }

void HomeManager::RefreshOnce() {
  core::GeneralManager& manager = Coordinator();
  manager.SetConnectionValiability();
  // Comes before the save and the sync, so that both run after the day's changes have been made.
  // If it throws, the rest of the pass is skipped, saving included.
  ValidateData();
  manager.SaveAllData();
  manager.SyncData(false);
  // On the coordinator, so that a fetch under way is not dropped when the game starts.
  manager.StartRoutine(Quietly(manager.RefreshChart(false)));
}

engine::Routine HomeManager::HomeRefresh() {
  while (true) {
    try {
      RefreshOnce();
    } catch (const std::exception& e) {
      LogFailure(e.what());
    }
    // Stands outside the try, so a failed pass waits as long as a good one instead of retrying at
    // once.
    co_await engine::Seconds(kRefreshSeconds);
  }
}

engine::Routine HomeManager::LoadScene() {
  load_ = engine::SceneManager::LoadSceneAsync(kGameScene);
  // This copy keeps the load alive across the waits below, whatever happens to load_ in the
  // meantime.
  std::shared_ptr<engine::SceneLoad> load = load_;
  while (!load->isDone) {
    if (!load->error.empty()) {
      // It will never finish; the home screen stays usable and the reason is on record.
      LogFailure("the game scene cannot be loaded: " + load->error);
      co_return;
    }
    // Both conditions are polled every frame, so their order does not matter: the player may press
    // before or after the load is ready.
    if (load->progress >= kActivationPoint && GoToGame) load->allowActivation = true;
    co_await engine::NextFrame();
  }
}

void HomeManager::ValidateData() {
  core::GeneralManager& manager = Coordinator();
  core::CheckSavedCounters(manager.data, manager.cache);

  int today = core::GetDayOfYear();
  // Any difference counts as a new day, not just a higher number, so the step from day 365 to day
  // 1 renews the set as 41 to 42 does. With the same day and a first challenge present, the block
  // is skipped.
  if (today != manager.cache.CurrentDay || !manager.cache.Challenge1) {
    manager.cache.CurrentDay = today;
    GetNewChallenges();
    if (auto* ui = HomeUIManager::instance.get()) ui->InitChallenges();
    manager.CheckWeek();
    manager.cache.RefreshChart = true;
  }

  SetText(weekHome, Texts::WeekNo());
  SetText(daysLeft, Texts::DaysLeft());
  // Read after CheckWeek, so a weekly score changed there shows in the same pass. These three
  // texts are set on every pass, not just on a new day.
  SetText(weekScoreHome, std::to_string(manager.data.WeeklyHighscore));

  manager.CheckMigrate();
}

void HomeManager::GetNewChallenges() {
  core::GeneralManager& manager = Coordinator();
  // The generators keep no state of their own, so a scene without the manager still gets
  // its challenges.
  meta::ChallengeManager fallback;
  meta::ChallengeManager* generator = meta::ChallengeManager::instance.get();
  if (!generator) generator = &fallback;
  std::vector<core::ChallengeWrapper> challenges = generator->GetRandomChallenges();
  // With at(), a set of fewer than three throws instead of reading past the end; during a refresh
  // HomeRefresh logs it.
  manager.cache.Challenge1 = challenges.at(0);
  manager.cache.Challenge2 = challenges.at(1);
  manager.cache.Challenge3 = challenges.at(2);
}

// --- HomeUIManager ---

void HomeUIManager::Awake() {
  // A duplicate stops here, so it does not take over the redraw hook from the registered instance.
  if (!engine::RegisterSingleton(this)) return;
  // Through a handle: the coordinator outlives this scene.
  core::GeneralManager::RedrawChallenges = [self = RefTo(this)] {
    if (auto* ui = self.get()) ui->InitChallenges();
  };
}

void HomeUIManager::Start() {
  if (instance.get() != this) return;
  // The window mirrors this scene's layout for a language that reads right to left.
  engine::CurrentWorld().rightToLeft = Texts::CurrentLanguage() == core::Language::Arabic;
  HideEverything();
  auto* manager = core::GeneralManager::instance.get();
  // Without a coordinator the home panel is chosen, with its designed texts.
  if (manager && manager->cache.IsTutorial)
    ShowSimple();
  else
    ShowHome();
  if (auto* chooser = LanguageUIManager::instance.get()) chooser->Init();
}

// Leaves BackButton, TopPanel and registerFrom_ as they are: ShowSettings resets the button and
// the origin, and ShowProfile and CloseUsernameForm bring the top panel back.
void HomeUIManager::HideEverything() {
  for (auto* panel : {&Simple, &Home, &Settings, &Charts, &Shop, &Tournaments, &Popup}) Show(*panel, false);
  // A question left open would come back with the next popup.
  Show(LogoutConfirmation, false);
  HideSettingsPannels();
  HideProfilePannels();
}

// The menu page SettingsHome is among these, so a caller going back to the menu must show it
// afterwards.
void HomeUIManager::HideSettingsPannels() {
  for (auto* page : {&SettingsHome, &Profile, &Languages, &ContactUs, &About}) Show(*page, false);
}

// These five share one place on the profile page: the method that shows one of them calls this
// first, so that two are never left up together.
void HomeUIManager::HideProfilePannels() {
  for (auto* part : {&LoggedProfile, &LoginForm, &RegisterForm, &ForgotPassword, &UsernameForm}) Show(*part, false);
}

void HomeUIManager::ShowSimple() {
  HideEverything();
  Show(Simple, true);
}

// Also serves as a redraw: a claimed challenge calls it to bring the counters up to date, which
// closes whatever other panel was open.
void HomeUIManager::ShowHome() {
  HideEverything();
  Show(Home, true);
  auto* manager = core::GeneralManager::instance.get();
  if (!manager) return;  // no records to show: the designed texts stay
  const core::GeneralData& data = manager->data;
  // A signed-in user named leaf7 reads "@leaf7"; a guest gets an empty text, which also wipes the
  // name left by an earlier account.
  SetText(UsernameHome, manager->IsSigned ? "@" + data.Username : "");
  SetText(BestHome, std::to_string(data.Highscore));
  SetText(WeekBestHome, std::to_string(data.WeeklyHighscore));
  SetText(HeartsHome, std::to_string(data.Hearts));
  SetText(LeafesHome, std::to_string(data.Leafs));
  InitChallenges();
}

void HomeUIManager::ShowCharts() {
  HideEverything();
  Show(Charts, true);
  InitIfPresent<meta::ChartsManager>();
}

void HomeUIManager::ShowShop() {
  HideEverything();
  // The shop is filled before its panel appears, and the panel is shown even when there is no shop
  // manager.
  if (auto* shop = meta::ShopManager::instance.get()) shop->Init();
  Show(Shop, true);
}

void HomeUIManager::ShowTournaments() {
  HideEverything();
  Show(Tournaments, true);
  InitIfPresent<meta::TournamentsManager>();
}

void HomeUIManager::ShowSettings() {
  HideEverything();
  // Opened the ordinary way, settings have no panel to return to, so the back button leads to the
  // menu. SkipToRegister sets its origin after this call for that reason.
  registerFrom_ = Origin::None;
  Show(BackButton, false);
  SetHeader(Texts::Settings());
  Show(Settings, true);
  Show(SettingsHome, true);
}

// This page and the next two are opened from the settings menu: they hide SettingsHome alone and
// count on ShowSettings having hidden the other pages.
void HomeUIManager::ShowAbout() {
  SetHeader(Texts::About());
  Show(SettingsHome, false);
  Show(BackButton, true);
  Show(About, true);
}

void HomeUIManager::ShowContactUs() {
  SetHeader(Texts::ContactUs());
  Show(SettingsHome, false);
  Show(BackButton, true);
  Show(ContactUs, true);
}

void HomeUIManager::ShowLanguage() {
  SetHeader(Texts::Language());
  Show(SettingsHome, false);
  Show(BackButton, true);
  Show(Languages, true);
}

// Also runs whenever an account signs in or out. It does not show the Settings panel itself, so a
// caller coming from another panel must open that first, as SkipToRegister does.
void HomeUIManager::ShowProfile() {
  Show(TopPanel, true);
  SetHeader(Texts::Profile());
  Show(SettingsHome, false);
  Show(BackButton, true);
  Show(Profile, true);
  core::AccountService* accounts = core::Services::Accounts();
  auto* manager = core::GeneralManager::instance.get();
  // No account service is treated like nobody signed in. Without a coordinator the user name
  // cannot be checked, and a signed-in user gets the logged-in page.
  if (!accounts || !accounts->CurrentUser())
    ShowRegister();
  else if (manager && manager->data.Username.empty())
    ShowUsernameForm();  // an account that has not chosen its user name yet
  else
    ShowLoggedProfile();
}

void HomeUIManager::ShowLoggedProfile() {
  HideProfilePannels();
  SetHeader(Texts::Profile());
  auto* manager = core::GeneralManager::instance.get();
  // Without a coordinator the second line is a bare "@"; without a signed-in user the email line
  // below stays empty.
  SetText(UsernameProfile, "Username\n@" + (manager ? manager->data.Username : std::string()));
  core::AccountService* accounts = core::Services::Accounts();
  std::optional<core::AccountUser> user = accounts ? accounts->CurrentUser() : std::nullopt;
  SetText(EmailProfile, "Email\n" + (user ? user->Email : std::string()));
  Show(LoggedProfile, true);
}

void HomeUIManager::ShowRegister() {
  HideProfilePannels();
  Show(RegisterForm, true);
  ShowRegisterReason();
  InitIfPresent<online::RegisterManager>();
}

void HomeUIManager::ShowRegisterReason() {
  // Only charts and tournaments have a reason of their own. Home and None give an empty string,
  // and the plain title is then shown in place of the reason.
  std::string reason = registerFrom_ == Origin::Charts        ? Texts::RegisterForCharts()
                       : registerFrom_ == Origin::Tournaments ? Texts::RegisterForTournament()
                                                              : std::string();
  SetText(RegisterReason, reason);
  // The reference has to be tested here, since reaching the widget's object already dereferences
  // it before Show can check anything.
  if (RegisterReason) Show(RegisterReason->object().ref(), !reason.empty());
  Show(RegisterTitle, reason.empty());
}

void HomeUIManager::ShowLogin() {
  HideProfilePannels();
  Show(LoginForm, true);
  InitIfPresent<online::LoginManager>();
}

void HomeUIManager::ShowForgotPassowrd() {
  HideProfilePannels();
  Show(ForgotPassword, true);
  InitIfPresent<online::ForgotPasswordManager>();
}

// Reached from ShowProfile and also directly when an account is created. Hiding TopPanel takes
// effect after ShowProfile has shown it, so it stays hidden until the form is closed or the
// profile is shown again.
void HomeUIManager::ShowUsernameForm() {
  HideProfilePannels();
  Show(TopPanel, false);
  Show(UsernameForm, true);
  InitIfPresent<online::UsernameManager>();
}

void HomeUIManager::BackButtonPressed() {
  // A visit that began on another panel ends there, skipping the settings menu.
  if (ReturnToOrigin()) return;
  Show(BackButton, false);
  HideSettingsPannels();
  // Back on the menu, the header names the menu again rather than the page just left.
  SetHeader(Texts::Settings());
  Show(SettingsHome, true);
}

void HomeUIManager::SkipToRegister() {
  // Must be read before ShowHome below hides the panels; after it, the answer would be Home
  // whatever the player had open.
  Origin from = Charts && Charts->activeSelf()             ? Origin::Charts
                : Tournaments && Tournaments->activeSelf() ? Origin::Tournaments
                : Home && Home->activeSelf()               ? Origin::Home
                                                           : Origin::None;
  // ShowSettings hides this panel again at once; what remains is its refreshed texts and challenge
  // boxes.
  ShowHome();
  ShowSettings();
  // Has to stand between these two calls: ShowSettings clears the origin, and ShowProfile may lead
  // to the register form, which picks its reason by it. Coming from the charts, the form shows the
  // charts reason and the back button then calls ShowCharts.
  registerFrom_ = from;
  ShowProfile();
}

// True means a main panel has already been shown and the caller must not switch again.
bool HomeUIManager::ReturnToOrigin() {
  Origin from = registerFrom_;
  // Cleared before the switch, so the origin serves once and a later press of the back button goes
  // to the menu.
  registerFrom_ = Origin::None;
  switch (from) {
    case Origin::Home: ShowHome(); return true;
    case Origin::Charts: ShowCharts(); return true;
    case Origin::Tournaments: ShowTournaments(); return true;
    case Origin::None: return false;
  }
  // Reached only by a value outside the enumerators. With no default case above, compilers can
  // warn when a new origin is not handled.
  return false;
}

void HomeUIManager::CloseUsernameForm() {
  // The form hid the settings' top panel; the other pages need it back.
  Show(TopPanel, true);
  if (ReturnToOrigin()) return;
  ShowSettings();
}

void HomeUIManager::AskLogout() {
  // Without a coordinator the connection is unknown, and the ordinary message is used.
  auto* manager = core::GeneralManager::instance.get();
  // Offline the upload cannot happen: the progress waits on this device for the account's
  // next sign-in here.
  SetText(LogoutMessage,
          manager && !manager->IsOnline ? Texts::LogoutKeepsProgressOffline() : Texts::LogoutKeepsProgress());
  ShowPopup();
  Show(LogoutConfirmation, true);
}

void HomeUIManager::CancelLogout() {
  Show(LogoutConfirmation, false);
  HidePopup();
}

void HomeUIManager::ConfirmLogout() {
  // The question is closed first, so it goes away even when the scene has no ProfileManager to
  // carry out the logout.
  CancelLogout();
  if (auto* profile = online::ProfileManager::instance.get()) profile->Logout();
}

void HomeUIManager::SetHeader(const std::string& text) { SetText(SettingsHeader, text); }
void HomeUIManager::ShowPopup() { Show(Popup, true); }
void HomeUIManager::HidePopup() { Show(Popup, false); }

// Called by ShowHome, by the day check and through the coordinator's redraw hook, so it can run
// while the home panel is hidden and has to cope with slots that are not set.
void HomeUIManager::InitChallenges() {
  auto* manager = core::GeneralManager::instance.get();
  if (!manager) return;
  core::CacheData& cache = manager->cache;
  if (auto* box = ChallengeSlot1.get()) {
    // A cache without its first challenge gets a new set at the next day check.
    box->object().SetActive(cache.Challenge1.has_value());
    if (cache.Challenge1) FillChallengeBox(*box, *cache.Challenge1);
  }
  // Only the first challenge is optional; it stands for the whole set. Slots 2 and 3 are filled
  // even when the first is absent and its box is hidden.
  if (auto* box = ChallengeSlot2.get()) FillChallengeBox(*box, cache.Challenge2);
  if (auto* box = ChallengeSlot3.get()) FillChallengeBox(*box, cache.Challenge3);
}

void HomeUIManager::FillChallengeBox(meta::ChallengeBox& box, const core::ChallengeWrapper& challenge) {
  box.Init(meta::Helper::GetTextFromChallenge(challenge), challenge);
}

}  // namespace frontend
