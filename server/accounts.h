// The account service: e-mail and password accounts, sessions with a short-lived access
// token and a long-lived refresh token, and password reset by mail. The HTTP side is in
// api_accounts.cpp; this is what it calls.
//
// Passwords are hashed with argon2id (libsodium's crypto_pwhash_str) at the configured
// limits, on `concurrentHashes` threads of their own fed by a queue of at most `hashWaiting`
// jobs: a sign-in or sign-up that finds the queue full is refused at once with 503 and a
// Retry-After, so a flood of them holds at most concurrentHashes + hashWaiting request
// threads. A sign-in whose stored hash used other limits rehashes it. An unknown address
// costs one verify against a dummy hash, like a wrong password. Sign-ups are limited per
// client address and in total, per hour.
//
// Failed sign-ins (see SignIn for the whole rule) are counted per account and client address
// together, per address and per account: an attacker at one address locks only himself out of
// the account, a busy shared address only tightens its own limit, and guesses spread over
// many addresses meet a delay per account that grows with each failure. Every lock and count
// is kept in the store, so servers sharing one database share them. A refused sign-in answers
// like a wrong password. Tokens are "<session>.<secret>", only the secrets' SHA-256 is stored,
// and they are compared in constant time.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "server/account_store.h"
#include "server/mail.h"
#include "server/request_error.h"

namespace server {

struct AccountOptions {
  unsigned long long opsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  size_t memLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  int concurrentHashes = 2;
  int hashWaiting = 6;                // hash jobs that may wait for a thread
  int64_t busyRetrySeconds = 2;       // the Retry-After of a refusal for a full queue
  int signupsPerAddressPerHour = 10;  // accounts created from one client address
  int signupsPerHour = 1000;          // accounts created in all
  int64_t accessSeconds = 15 * 60;
  int64_t refreshSeconds = 180LL * 24 * 3600;
  int accountFailures = 5;                         // failures of one account from one address ...
  int64_t failureWindow = 10 * 60;                 // ... within this long lock the pair
  int64_t lockSeconds = 10 * 60;                   // for this long
  int addressFailures = 20;                        // failures from one address (any account) within the window
  int suspectAccountFailures = 2;                  // make the pair limit this, for that address, for lockSeconds
  int spreadFailures = 10;                         // failures of one account (any address) within spreadWindow
  int64_t spreadWindow = 24 * 3600;                // start a delay before its next try: 1 s, doubling ...
  int64_t spreadDelayMax = 15 * 60;                // ... up to this
  int64_t knownAddressSeconds = 90LL * 24 * 3600;  // an address signed in from skips that delay
  int64_t resetSeconds = 30 * 60;
  int resetMailsPerHour = 3;
  // The address the reset link starts with ("https://127.0.0.1:8443").
  std::string publicUrl;
  // Seconds since the epoch; tests move it.
  std::function<int64_t()> clock;
};

// A refusal with its HTTP status and a readable English sentence (one of `sentences`; the
// endpoints word it in the player's language), and for 429 and 503 when to try again: the
// server's one refusal.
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
inline constexpr const char* kBusy = "The account service is busy. Please try again in a moment.";
inline constexpr const char* kTooManySignups = "Too many accounts were created from here. Please try again later.";
inline constexpr const char* kNotJson = "The request is not a JSON object.";
inline constexpr const char* kMissingText = "The request lacks a required text.";
inline constexpr const char* kUnavailable = "The account service cannot answer right now. Please try again later.";
}  // namespace sentences

// A sentence of `sentences` in one of the game's languages (0-8, as core::Language counts
// them); English for any other number or sentence.
std::string Sentence(std::string_view english, int language);
// The game's language an Accept-Language header asks for (its first tag that is one of the
// nine: en, es, fr, it, de, ru, pt, zh, ar), English (0) when none is.
int LanguageOfHeader(std::string_view acceptLanguage);

class AccountService {
 public:
  AccountService(AccountStore& store, Mailer& mailer, AccountOptions options);

  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;
  ~AccountService();

  // Throws AccountRefusal (400 for bad input, 409 for an address in use, 429 past the
  // sign-up limits, 503 when the hash queue is full).
  SignedIn Create(const std::string& email, const std::string& password, const std::string& clientAddress = "");
  // Throws AccountRefusal 401 for a wrong password, an unknown address and a lock alike, 503
  // when the hash queue is full.
  //
  // The lockout: a failure is counted for the pair (account, address), for the address and
  // for the account. `accountFailures` failures of a pair within `failureWindow` lock that
  // pair for `lockSeconds`: the same address can try no more, any other address (the owner's)
  // signs in as before. An address with `addressFailures` failures within the window (one
  // address trying many accounts, or a shared one) is suspect for `lockSeconds`: its pairs lock
  // after `suspectAccountFailures` failures instead; accounts that have not failed from it sign
  // in from it as before. An account with `spreadFailures` failures within `spreadWindow` from
  // whatever addresses waits 1 s after its next failure, then 2 s, 4 s, ... up to
  // `spreadDelayMax`, before another try is checked, except from an address it has signed in
  // from within `knownAddressSeconds`. A refused try costs no hash and counts nothing. A right
  // password clears its pair's failures; a completed password reset lifts every lock and
  // count of the account.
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
  // Sets the new password with a reset token, once; ends every session of the account and
  // every other reset link it has, and lifts its sign-in locks.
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
  // Counts a failed sign-in of `email` from `address` (see SignIn).
  void CountFailure(const std::string& email, const std::string& address, int64_t now);
  // Runs a hash job on the hash threads; AccountRefusal 503 when the queue is full.
  template <class T>
  T Hash(std::function<T()> job);

  class HashQueue;
  AccountStore& store_;
  Mailer& mailer_;
  AccountOptions options_;
  std::unique_ptr<HashQueue> hashing_;
  std::string dummyHash_;
};

// Whether an address is acceptable to the service: valid UTF-8 without control characters
// or spaces, one "@" with text on both sides, at most 254 bytes.
bool AcceptableEmail(const std::string& email);

}  // namespace server
