#include "online/accounts.h"

#include <stdexcept>

#include "core/coordinator.h"
#include "core/events.h"
#include "core/presentation.h"
#include "core/yield_task.h"
#include "engine/device.h"
#include "engine/scene.h"
#include "engine/settings.h"
#include "online/account_forms.h"
#include "online/backend_client.h"
#include "platform/url_opener.h"

namespace online {

namespace {

core::GeneralManager& Manager() {
  core::GeneralManager* m = core::GeneralManager::instance.get();
  if (!m) throw std::logic_error("there is no GeneralManager");
  return *m;
}

core::AccountService& Auth() {
  core::AccountService* auth = Manager().auth;
  if (!auth) throw std::runtime_error("there is no account service");
  return *auth;
}

}  // namespace

void ProfileManager::Awake() { engine::RegisterSingleton(this); }

engine::Routine ProfileManager::RegisterUser(std::string email, std::string password) {
  engine::Task<core::AccountUser> create = Auth().CreateUserWithEmailAndPassword(email, password);
  core::YieldTask created(create);
  co_await created;
  if (create.IsCanceled()) co_return;
  if (create.IsFaulted()) {
    // The service's own sentence, untranslated.
    if (auto* form = RegisterManager::instance.get()) form->SetErrorMessage(core::InnermostMessage(create.Error()));
    co_return;
  }
  Manager().user = create.Result();
  engine::Task<void> profile = Auth().UpdateUserProfile(core::NewPlayerId());
  core::YieldTask named(profile);
  co_await named;  // whatever its outcome
  core::Publish(core::AccountCreated{});
}

engine::Routine ProfileManager::LoginUser(std::string email, std::string password) {
  engine::Task<core::AccountUser> signIn = Auth().SignInWithEmailAndPassword(email, password);
  core::YieldTask signedIn(signIn);
  co_await signedIn;
  if (signIn.IsCanceled()) co_return;
  if (signIn.IsFaulted()) {
    if (auto* form = LoginManager::instance.get()) form->SetErrorMessage(core::Text(core::TextKey::WrongCredential));
    co_return;
  }
  DataManager* backend = DataManager::instance.get();
  if (!backend) throw std::logic_error("the scene has no DataManager");
  engine::Task<core::GeneralData> read = backend->GetGeneralData(email);
  core::GeneralData record = co_await read;  // a failed read is raised here and ends the routine
  core::GeneralManager& manager = Manager();
  manager.data = std::move(record);
  manager.CheckWeek();
  manager.UpdateCacheAndSave();
  core::Publish(core::SignedIn{});
}

engine::Routine ProfileManager::ForgotPassword(std::string email) {
  engine::Task<void> reset = Auth().SendPasswordResetEmail(email);
  core::YieldTask sent(reset);
  co_await sent;
  if (reset.IsCanceled() || reset.IsFaulted()) {
    if (auto* form = ForgotPasswordManager::instance.get())
      form->SetErrorMessage(core::Text(core::TextKey::ErrorOccurred));
    co_return;
  }
  if (auto* form = ForgotPasswordManager::instance.get()) form->EmailCompleted();
}

void ProfileManager::Logout() {
  core::GeneralManager& manager = Manager();
  manager.SyncData(true);
  if (manager.auth) manager.auth->SignOut();
  core::Language language = manager.data.Language;
  manager.data = core::GeneralData();
  manager.data.Language = language;
  manager.data.GamesPlayed = 1;
  manager.UpdateCacheAndSave();
  manager.SaveAllData();
  core::Publish(core::SignedOut{});
}

void WebInterface::OpenInstagramPage() { platform::GetUrlOpener().Open(engine::SettingString("InstagramPageUrl")); }

namespace {

const bool registered = [] {
  engine::RegisterBehaviour<ProfileManager>("ProfileManager",
                                            [](auto& t) { t.Operation("Logout", &ProfileManager::Logout); });
  engine::RegisterBehaviour<WebInterface>(
      "WebInterface", [](auto& t) { t.Operation("OpenInstagramPage", &WebInterface::OpenInstagramPage); });
  return true;
}();

}  // namespace

}  // namespace online
