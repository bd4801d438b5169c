#include "core/services.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "engine/settings.h"
#include "platform/http.h"
#include "platform/rewarded_video.h"

namespace core {

// Follows the chain of nested exceptions and keeps overwriting the message, so the deepest one
// wins: "save failed" wrapping "disk full" gives "disk full". A null pointer gives an empty
// string, and an innermost exception not derived from std::exception gives "unknown error" even if
// its wrapper had a message.
std::string InnermostMessage(std::exception_ptr failure) {
  std::string message;
  while (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      message = e.what();
      // Cleared before looking deeper, so the loop ends unless the inner catch finds a nested
      // exception. The handler keeps e alive meanwhile.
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

// `what` completes the sentence: "sign in" becomes "This account service cannot sign in."
template <class T>
engine::Task<T> Unsupported(const char* what) {
  return engine::FailedTask<T>(
      std::make_exception_ptr(AccountError(std::string("This account service cannot ") + what + ".")));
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
engine::Task<void> AccountService::UpdateUserProfile(const std::string&) {
  return Unsupported<void>("update profiles");
}

// These return nothing, so an upload made offline is dropped without the caller being told.
void OfflineUploads::InsertGeneralData(const GeneralData&) {}
void OfflineUploads::InsertUsername(const std::string&, const std::string&) {}

engine::Task<int> OfflineProbe::Head(const std::string& url, std::chrono::milliseconds) {
  return engine::FailedTask<int>(std::make_exception_ptr(std::runtime_error("no network connection to reach " + url)));
}

// The task yields whatever status the response carries, without judging it; it fails only when the
// client reports a failure or Send throws.
engine::Task<int> NetworkProbe::Head(const std::string& url, std::chrono::milliseconds timeout) {
  // Connection set-up gets no longer than the backend's own requests give it.
  constexpr std::chrono::milliseconds kConnectTimeout{3000};
  platform::HttpRequest request;
  request.method = "HEAD";
  request.url = url;
  request.totalTimeout = timeout;
  // A timeout of 10000 ms leaves 3000 for connecting; one of 1000 ms leaves 1000.
  request.connectTimeout = std::min(timeout, kConnectTimeout);
  const auto& settings = engine::Settings();
  // A missing setting and one that is not a string both read as empty.
  auto setting = [&](const char* key) {
    auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // The configured certificate applies only to requests to the backend's own origin. The empty
  // check keeps two empty origins from counting as a match.
  std::string backend = platform::OriginOf(setting("BackendBaseUrl"));
  if (!backend.empty() && platform::OriginOf(url) == backend)
    request.trustedCertificateFile = setting("BackendCertificateFile");

  engine::TaskSource<int> source;
  engine::Task<int> task = source.GetTask();
  try {
    platform::GetHttpClient().Send(std::move(request),
                                   [source](platform::HttpResponse response, std::exception_ptr failure) mutable {
                                     if (failure)
                                       source.SetException(failure);
                                     else
                                       source.SetResult(response.status);
                                   });
  } catch (...) {
    return engine::FailedTask<int>(std::current_exception());
  }
  return task;
}

// The unreachable co_return makes this a coroutine, so the exception is raised inside its body;
// without it the call itself would throw.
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
  // The only one that starts out null: callers must check for it.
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

// Only this getter may return null; the others dereference, relying on Install never leaving a
// slot empty.
AccountService* Services::Accounts() { return Slot().accounts.get(); }
BackendUploads& Services::Uploads() { return *Slot().uploads; }
HttpProbe& Services::Probe() { return *Slot().probe; }
LeaderboardService& Services::Leaderboards() { return *Slot().leaderboards; }
ReminderTexts& Services::Reminders() { return *Slot().reminders; }
AdvertisingService& Services::Advertising() { return *Slot().advertising; }

// Bypasses Install, so null stays null and means there is no account service.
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

// Null brings back the platform's advertising, not an offline substitute.
void Services::SetAdvertising(std::shared_ptr<AdvertisingService> service) {
  Install<AdvertisingService, PlatformAdvertising>(Slot().advertising, std::move(service));
}

// Builds fresh defaults for every slot and drops the accounts service, releasing the registry's
// hold on all earlier ones.
void Services::Reset() { Slot() = Installed(); }

}  // namespace core
