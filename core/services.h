// The outside services the coordinator talks to, each behind a small interface: the hosted
// account service, the backend's uploads, the connectivity probe's HTTP HEAD request, the
// leaderboard refresh, the reminder texts read and the start of the advertising service.
//
// The defaults are the offline implementations: each behaves as the real service behaves on
// a phone without network (requests fail, uploads go nowhere) and without an account
// service (no instance, no current user); the advertising start goes to the platform's
// rewarded-video service, whose stand-in needs no network. The game installs the real ones
// at start (the backend's: online::InstallBackendServices, with NetworkProbe below); a
// test installs what it needs. Install with the matching Services::Set... (null puts the
// default back); Services::Reset() puts all the defaults back and removes the account
// service (tests).
//
// Main thread only, like everything the coordinator does.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/records.h"
#include "engine/routine.h"

namespace core {

// An account of the hosted account service, as last seen.
struct AccountUser {
  std::string UserId;
  std::string Email;

  bool operator==(const AccountUser&) const = default;
};

class AccountService;

// What the account service's state-change event carries (nothing the handler reads).
struct AuthStateChangedArgs {};
using AuthStateHandler = std::function<void(AccountService* sender, const AuthStateChangedArgs& eventArgs)>;

// A failure of the account service. Its message is a readable sentence meant for the player
// (the register form shows it as it stands); the service may nest the cause inside it.
class AccountError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The message of the innermost exception of a failure (std::nested_exception chains).
std::string InnermostMessage(std::exception_ptr failure);

// The hosted account service (e-mail and password accounts). Its tasks end on the
// service's own threads; the game polls them once per frame (YieldTask). A task ends with
// a value, fails (AccountError, or the network's failure) or is cancelled
// (engine::TaskCanceled).
class AccountService {
 public:
  virtual ~AccountService() = default;
  // Creates an account and signs it in: the task ends with the new account.
  virtual engine::Task<AccountUser> CreateUserWithEmailAndPassword(const std::string& email,
                                                                   const std::string& password);
  // Signs in: the task ends with the account, and the state-change event is raised.
  virtual engine::Task<AccountUser> SignInWithEmailAndPassword(const std::string& email, const std::string& password);
  // Asks for a password-reset e-mail to `email`.
  virtual engine::Task<void> SendPasswordResetEmail(const std::string& email);
  // Sets the signed-in account's display name.
  virtual engine::Task<void> UpdateUserProfile(const std::string& displayName);
  // The signed-in account's credential for the backend's protected requests (sent as
  // "Authorization: Bearer ..."), or nothing while there is none.
  virtual std::optional<std::string> AccessToken() { return std::nullopt; }
  // Checks that the service's platform parts are present and usable, repairing what it can.
  // The task ends when the check is over; callers do not look at its outcome.
  virtual engine::Task<void> CheckAndFixDependencies() = 0;
  // The signed-in account, or none.
  virtual std::optional<AccountUser> CurrentUser() const = 0;
  virtual void SignOut() = 0;
  // Subscribes to the state-change event (sign-in, sign-out, token change); the id given
  // back removes the handler again.
  virtual int SubscribeStateChanged(AuthStateHandler handler) = 0;
  virtual void UnsubscribeStateChanged(int id) = 0;
};

// The backend's fire-and-forget uploads: nothing waits for them or looks at their outcome.
class BackendUploads {
 public:
  virtual ~BackendUploads() = default;
  // Sends the whole progress record.
  virtual void InsertGeneralData(const GeneralData& data) = 0;
  // Announces a user name for an account's e-mail address.
  virtual void InsertUsername(const std::string& username, const std::string& email) = 0;
};

// One HTTP HEAD request, used only to learn whether the network is reachable.
class HttpProbe {
 public:
  virtual ~HttpProbe() = default;
  // Sends HEAD to `url`. The task ends with the response's HTTP status, or fails when no
  // response arrived within `timeout` or it could not be read. Dropping the task releases
  // the request.
  virtual engine::Task<int> Head(const std::string& url, std::chrono::milliseconds timeout) = 0;
};

// The leaderboard refresh the coordinator hosts.
class LeaderboardService {
 public:
  virtual ~LeaderboardService() = default;
  // The refresh routine: fetches the boards when stale, flagged or forced. A failed fetch
  // fails the routine.
  virtual engine::Routine RefreshChart(bool forceRefresh) = 0;
};

// The backend's reminder texts read.
class ReminderTexts {
 public:
  virtual ~ReminderTexts() = default;
  // The reminder list for the interface language numbered `langId`. The task fails when the
  // request or its answer fails.
  virtual engine::Task<NotificationsDto> GetNotificationsAsync(int langId) = 0;
};

// The start of the rewarded-video advertising service.
class AdvertisingService {
 public:
  virtual ~AdvertisingService() = default;
  virtual void Initialize(const std::string& gameId, bool testMode) = 0;
};

// --- default implementations -------------------------------------------------------------

// Starts the platform's rewarded-video service (platform::GetRewardedVideo()), whose
// stand-in works without network.
class PlatformAdvertising : public AdvertisingService {
 public:
  void Initialize(const std::string& gameId, bool testMode) override;
};

class OfflineUploads : public BackendUploads {
 public:
  // The upload is dropped, as one sent without network would be lost.
  void InsertGeneralData(const GeneralData& data) override;
  void InsertUsername(const std::string& username, const std::string& email) override;
};

class OfflineProbe : public HttpProbe {
 public:
  // A task that has already failed: there is no network.
  engine::Task<int> Head(const std::string& url, std::chrono::milliseconds timeout) override;
};

// The probe over the platform's HTTP client (platform/http.h). A probe of the backend's own
// origin (scheme, host and port of the "BackendBaseUrl" setting) trusts only the backend's
// certificate ("BackendCertificateFile"), as the backend's requests do; any other address
// is verified against the system's certificate authorities.
class NetworkProbe : public HttpProbe {
 public:
  engine::Task<int> Head(const std::string& url, std::chrono::milliseconds timeout) override;
};

class OfflineLeaderboards : public LeaderboardService {
 public:
  // Fails at once, as the fetch does without network.
  engine::Routine RefreshChart(bool forceRefresh) override;
};

class OfflineReminderTexts : public ReminderTexts {
 public:
  // A task that has already failed, as the fetch does without network.
  engine::Task<NotificationsDto> GetNotificationsAsync(int langId) override;
};

// The services in use. Each getter gives the installed one, or the offline one.
struct Services {
  // The account service's default instance; nullptr while the game has none.
  static AccountService* Accounts();
  static BackendUploads& Uploads();
  static HttpProbe& Probe();
  static LeaderboardService& Leaderboards();
  static ReminderTexts& Reminders();
  static AdvertisingService& Advertising();

  static void SetAccounts(std::shared_ptr<AccountService> service);
  static void SetUploads(std::shared_ptr<BackendUploads> service);
  static void SetProbe(std::shared_ptr<HttpProbe> service);
  static void SetLeaderboards(std::shared_ptr<LeaderboardService> service);
  static void SetReminders(std::shared_ptr<ReminderTexts> service);
  static void SetAdvertising(std::shared_ptr<AdvertisingService> service);
  // Back to no account service and the default implementations.
  static void Reset();
};

}  // namespace core
