#include "core/services.h"

#include <stdexcept>
#include <utility>

#include "platform/rewarded_video.h"

namespace core {

std::string InnermostMessage(std::exception_ptr failure) {
  std::string message;
  while (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      message = e.what();
      failure = nullptr;
      try {
        std::rethrow_if_nested(e);
      } catch (...) {
        failure = std::current_exception();
      }
    } catch (...) {
      message = "unknown error";
      failure = nullptr;
    }
  }
  return message;
}

namespace {

template <class T>
engine::Task<T> Unsupported(const char* what) {
  return engine::FailedTask<T>(std::make_exception_ptr(AccountError(std::string("This account service cannot ") + what + ".")));
}

}  // namespace

// A service that only knows who is signed in (tests, and services without accounts of
// their own) fails the operations it does not offer.
engine::Task<AccountUser> AccountService::CreateUserWithEmailAndPassword(const std::string&, const std::string&) {
  return Unsupported<AccountUser>("create accounts");
}
engine::Task<AccountUser> AccountService::SignInWithEmailAndPassword(const std::string&, const std::string&) {
  return Unsupported<AccountUser>("sign in");
}
engine::Task<void> AccountService::SendPasswordResetEmail(const std::string&) {
  return Unsupported<void>("send password-reset e-mails");
}
engine::Task<void> AccountService::UpdateUserProfile(const std::string&) { return Unsupported<void>("update profiles"); }

void OfflineUploads::InsertGeneralData(const GeneralData&) {}
void OfflineUploads::InsertUsername(const std::string&, const std::string&) {}

engine::Task<int> OfflineProbe::Head(const std::string& url, std::chrono::milliseconds) {
  return engine::FailedTask<int>(
      std::make_exception_ptr(std::runtime_error("no network connection to reach " + url)));
}

engine::Routine OfflineLeaderboards::RefreshChart(bool) {
  throw std::runtime_error("the leaderboards cannot be fetched: no network connection");
  co_return;
}

engine::Task<NotificationsDto> OfflineReminderTexts::GetNotificationsAsync(int) {
  return engine::FailedTask<NotificationsDto>(
      std::make_exception_ptr(std::runtime_error("the reminder texts cannot be fetched: no network connection")));
}

void PlatformAdvertising::Initialize(const std::string& gameId, bool testMode) {
  platform::GetRewardedVideo().Initialize(gameId, testMode);
}

namespace {

// The installed services; the offline ones until a real one is set.
struct Installed {
  std::shared_ptr<AccountService> accounts;
  std::shared_ptr<BackendUploads> uploads = std::make_shared<OfflineUploads>();
  std::shared_ptr<HttpProbe> probe = std::make_shared<OfflineProbe>();
  std::shared_ptr<LeaderboardService> leaderboards = std::make_shared<OfflineLeaderboards>();
  std::shared_ptr<ReminderTexts> reminders = std::make_shared<OfflineReminderTexts>();
  std::shared_ptr<AdvertisingService> advertising = std::make_shared<PlatformAdvertising>();
};

Installed& Slot() {
  static Installed installed;
  return installed;
}

// A null service means "back to offline", so a caller never sees a missing service.
template <class Service, class Offline>
void Install(std::shared_ptr<Service>& slot, std::shared_ptr<Service> service) {
  slot = service ? std::move(service) : std::make_shared<Offline>();
}

}  // namespace

AccountService* Services::Accounts() { return Slot().accounts.get(); }
BackendUploads& Services::Uploads() { return *Slot().uploads; }
HttpProbe& Services::Probe() { return *Slot().probe; }
LeaderboardService& Services::Leaderboards() { return *Slot().leaderboards; }
ReminderTexts& Services::Reminders() { return *Slot().reminders; }
AdvertisingService& Services::Advertising() { return *Slot().advertising; }

void Services::SetAccounts(std::shared_ptr<AccountService> service) { Slot().accounts = std::move(service); }
void Services::SetUploads(std::shared_ptr<BackendUploads> service) {
  Install<BackendUploads, OfflineUploads>(Slot().uploads, std::move(service));
}
void Services::SetProbe(std::shared_ptr<HttpProbe> service) {
  Install<HttpProbe, OfflineProbe>(Slot().probe, std::move(service));
}
void Services::SetLeaderboards(std::shared_ptr<LeaderboardService> service) {
  Install<LeaderboardService, OfflineLeaderboards>(Slot().leaderboards, std::move(service));
}
void Services::SetReminders(std::shared_ptr<ReminderTexts> service) {
  Install<ReminderTexts, OfflineReminderTexts>(Slot().reminders, std::move(service));
}

void Services::SetAdvertising(std::shared_ptr<AdvertisingService> service) {
  Install<AdvertisingService, PlatformAdvertising>(Slot().advertising, std::move(service));
}

void Services::Reset() { Slot() = Installed(); }

}  // namespace core
