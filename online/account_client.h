// The account service the game uses: our server's /accounts/ endpoints over HTTPS (the same
// HTTP layer and pinned certificate as DataManager).
//
// A sign-in or registration gives a short-lived access token (kept in memory, sent with the
// backend's protected requests) and a refresh token, kept in the file "Account.json" of the
// persistent data folder with mode 0600 so the player stays signed in across starts; signing
// out deletes it. The dependency check reads that file: the account is known at once, even
// offline, and its session is renewed in the background; a server that says the session has
// ended (a password reset elsewhere) signs the player out.
//
// Answers arrive on HTTP worker threads and are handed to the main thread
// (World::PostToMainThread), where the state changes, the state-change event is raised and
// then the task ends, so a routine waiting with YieldTask sees the new state. A sign-out
// cancels what is still under way.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/services.h"

namespace online {

struct AccountClientOptions {
  std::string baseUrl;                // ends with "/", e.g. "https://127.0.0.1:8443/accounts/"
  std::string certificateFile;        // the server's certificate (pinned); empty: system authorities
  std::filesystem::path sessionFile;  // empty: "Account.json" in the persistent data folder
  int language = 0;                   // the reset mail's language
};

class ServerAccountService : public core::AccountService {
 public:
  explicit ServerAccountService(AccountClientOptions options);
  ~ServerAccountService() override;

  engine::Task<void> CheckAndFixDependencies() override;
  std::optional<core::AccountUser> CurrentUser() const override;
  void SignOut() override;
  int SubscribeStateChanged(core::AuthStateHandler handler) override;
  void UnsubscribeStateChanged(int id) override;

  engine::Task<core::AccountUser> CreateUserWithEmailAndPassword(const std::string& email,
                                                                 const std::string& password) override;
  engine::Task<core::AccountUser> SignInWithEmailAndPassword(const std::string& email,
                                                             const std::string& password) override;
  engine::Task<void> SendPasswordResetEmail(const std::string& email) override;
  engine::Task<void> UpdateUserProfile(const std::string& displayName) override;
  // The access token while it is valid; asks for a new one in the background when it is
  // about to run out.
  std::optional<std::string> AccessToken() override;

  // The reset mail's language from now on.
  void SetLanguage(int language) { options_.language = language; }
  // Calls off every request still under way: their tasks end cancelled.
  void CancelPending();

  // What the answers change (defined beside the source; shared with the requests under way).
  struct State;

 private:
  std::shared_ptr<State> state_;
  AccountClientOptions options_;
};

// The client the game installs: "AccountsBaseUrl" and "BackendCertificateFile" settings,
// the session file in the persistent data folder.
std::shared_ptr<ServerAccountService> MakeServerAccountService();

}  // namespace online
