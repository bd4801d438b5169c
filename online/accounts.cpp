#include "online/accounts.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "core/coordinator.h"
#include "core/events.h"
#include "core/presentation.h"
#include "core/save_store.h"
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

// The record file that keeps an account's progress once it has signed out on this device,
// named by its address (case does not matter to the account service).
std::string KeptProgressName(const std::string& email) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : email) {
    h ^= static_cast<unsigned char>(std::tolower(c));
    h *= 1099511628211ull;
  }
  char name[32];
  std::snprintf(name, sizeof name, "kept-%016llx", static_cast<unsigned long long>(h));
  return name;
}

}  // namespace

std::optional<core::GeneralData> ProfileManager::TakeKeptProgress(const std::string& email) {
  const std::string name = KeptProgressName(email);
  std::optional<core::GeneralData> kept = core::SaveSystem::Load<core::GeneralData>(name);
  std::error_code ec;
  std::filesystem::remove(core::SaveSystem::RecordPath(name), ec);
  std::filesystem::remove(core::SaveSystem::PreviousPath(core::SaveSystem::RecordPath(name)), ec);
  return kept;
}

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
  // Progress this account made here before a sign-out that could not upload it comes back,
  // unless the server has heard from the account since (another phone's upload).
  bool upload = false;
  if (std::optional<core::GeneralData> kept = TakeKeptProgress(email);
      kept && !(*kept == record) && kept->UpdatedOnDate >= record.UpdatedOnDate) {
    record = std::move(*kept);
    upload = true;
  }
  core::GeneralManager& manager = Manager();
  manager.data = std::move(record);
  manager.CheckWeek();
  manager.UpdateCacheAndSave();
  if (upload) manager.SyncData(true);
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
  // Kept until the account signs in here again: offline the upload below does not happen,
  // and the progress since the last one would otherwise be lost with the record. A keep that
  // fails stops the sign-out, so nothing is lost either way.
  if (std::optional<core::AccountUser> account = manager.auth ? manager.auth->CurrentUser() : manager.user;
      account && !account->Email.empty())
    core::SaveSystem::Save(manager.data, KeptProgressName(account->Email));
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
