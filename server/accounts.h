// The account service: e-mail and password accounts, sessions with a short-lived access
// token and a long-lived refresh token, and password reset by mail. The HTTP side is in
// api_accounts.cpp; this is what it calls.
//
// Passwords are hashed with argon2id (libsodium's crypto_pwhash_str) at the configured
// limits, at most `concurrentHashes` at once so that a flood of sign-ins queues instead of
// exhausting memory; a sign-in whose stored hash used other limits rehashes it. An unknown
// address costs one verify against a dummy hash, like a wrong password. Sign-in locks for
// `lockSeconds` after `accountFailures` failures for one account or `addressFailures` from
// one client address within `failureWindow`; a locked sign-in answers like a wrong
// password. Tokens are "<session>.<secret>", only the secrets' SHA-256 is stored, and they
// are compared in constant time.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>

#include "server/account_store.h"
#include "server/mail.h"
#include "server/request_error.h"

namespace server {

struct AccountOptions {
  unsigned long long opsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  size_t memLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  int concurrentHashes = 2;
  int64_t accessSeconds = 15 * 60;
  int64_t refreshSeconds = 180LL * 24 * 3600;
  int accountFailures = 5;
  int addressFailures = 10;
  int64_t failureWindow = 10 * 60;
  int64_t lockSeconds = 10 * 60;
  int64_t resetSeconds = 30 * 60;
  int resetMailsPerHour = 3;
  // The address the reset link starts with ("https://127.0.0.1:8443").
  std::string publicUrl;
  // Seconds since the epoch; tests move it.
  std::function<int64_t()> clock;
};

// A refusal with its HTTP status and a readable English sentence: the server's one refusal.
using AccountRefusal = RequestError;

struct SessionTokens {
  std::string accessToken;
  std::string refreshToken;
  int64_t expiresIn = 0;  // seconds the access token lasts
};

struct SignedIn {
  AccountRow account;
  SessionTokens tokens;
};

// The sentences the service answers with.
namespace sentences {
inline constexpr const char* kBadEmail = "The email address is badly formatted.";
inline constexpr const char* kEmailInUse = "The email address is already in use by another account.";
inline constexpr const char* kWeakPassword = "The password must be at least 6 characters long.";
inline constexpr const char* kLongPassword = "The password must be at most 128 characters long.";
inline constexpr const char* kWrongCredentials = "The email address or the password is wrong.";
inline constexpr const char* kSessionEnded = "The session has ended. Please sign in again.";
inline constexpr const char* kNotSignedIn = "Sign in to do this.";
inline constexpr const char* kBadName = "The display name must be at most 64 characters long.";
}  // namespace sentences

class AccountService {
 public:
  AccountService(AccountStore& store, Mailer& mailer, AccountOptions options);

  // Throws AccountRefusal (400 for bad input, 409 for an address in use).
  SignedIn Create(const std::string& email, const std::string& password);
  // Throws AccountRefusal 401 for a wrong password, an unknown address and a lock alike.
  SignedIn SignIn(const std::string& email, const std::string& password, const std::string& clientAddress);
  // New tokens for a refresh token (the old one stops working). Throws AccountRefusal 401.
  SignedIn Refresh(const std::string& refreshToken);
  // Ends the session of a refresh or access token; an unknown token is no error.
  void SignOut(const std::string& token);
  // The account of a valid, unexpired access token.
  std::optional<AccountRow> Authenticate(const std::string& accessToken);
  // Throws AccountRefusal 400 for a name that is too long or not one line.
  void SetDisplayName(int64_t accountId, const std::string& displayName);

  // Sends a reset mail when the address has an account and fewer than the hourly limit
  // went to it; returns the same (nothing) either way. `language` picks the mail's words.
  void RequestReset(const std::string& email, int language);
  // Whether a reset link's token can still be used (the page's first look).
  bool ResetUsable(const std::string& token);
  enum class ResetOutcome { Done, Invalid, TooShort, TooLong, Mismatch };
  // Sets the new password with a reset token, once; ends every session of the account.
  ResetOutcome Reset(const std::string& token, const std::string& password, const std::string& confirmation);

  // The reset link's start; set before the server serves (its port may be known only then).
  void SetPublicUrl(std::string url) { options_.publicUrl = std::move(url); }

  // Hashing alone and verifying alone, as a sign-in does them (benchmarks).
  std::string HashPassword(const std::string& password);
  bool VerifyPassword(const std::string& hash, const std::string& password);

 private:
  int64_t Now() const { return options_.clock ? options_.clock() : DefaultNow(); }
  static int64_t DefaultNow();
  SessionTokens NewSession(int64_t accountId);
  // Records a failure for the key and locks it when the count reaches `limit`.
  void Fail(const std::string& key, int limit, int64_t now);

  AccountStore& store_;
  Mailer& mailer_;
  AccountOptions options_;
  std::unique_ptr<std::counting_semaphore<64>> hashing_;
  std::string dummyHash_;
};

// Whether an address is acceptable to the service: valid UTF-8 without control characters
// or spaces, one "@" with text on both sides, at most 254 bytes.
bool AcceptableEmail(const std::string& email);

}  // namespace server
