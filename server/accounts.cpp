#include "server/accounts.h"

#include <algorithm>
#include <chrono>

#include "core/account_rules.h"
#include "server/account_util.h"
#include "server/reset_page.h"

namespace server {

namespace {

constexpr size_t kMaxEmailBytes = 254, kMaxName = 64;

using core::CleanLength;

// Splits "<session>.<secret>"; false for anything else.
bool SplitToken(const std::string& token, std::string& session, std::string& secret) {
  size_t dot = token.find('.');
  if (dot == std::string::npos || dot == 0 || token.size() > 200) return false;
  session = token.substr(0, dot);
  return FromBase64Url(token.substr(dot + 1), secret) && !secret.empty();
}

// The password rule is the game's form's too (core/account_rules.h).
void CheckPassword(const std::string& password) {
  switch (core::CheckPassword(password)) {
    case core::PasswordFault::TooShort: throw AccountRefusal(400, sentences::kWeakPassword);
    case core::PasswordFault::TooLong: throw AccountRefusal(400, sentences::kLongPassword);
    case core::PasswordFault::None: break;
  }
}

}  // namespace

bool AcceptableEmail(const std::string& email) {
  if (email.empty() || email.size() > kMaxEmailBytes || !CleanLength(email)) return false;
  if (email.find(' ') != std::string::npos) return false;
  size_t at = email.find('@');
  return at != std::string::npos && at > 0 && at + 1 < email.size() && email.find('@', at + 1) == std::string::npos;
}

int64_t AccountService::DefaultNow() { return NowSeconds(); }

AccountService::AccountService(AccountStore& store, Mailer& mailer, AccountOptions options)
    : store_(store), mailer_(mailer), options_(std::move(options)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  hashing_ = std::make_unique<std::counting_semaphore<64>>(std::clamp(options_.concurrentHashes, 1, 64));
  // An unknown address is checked against this, so it costs what a wrong password costs.
  dummyHash_ = HashPassword(Base64Url(RandomBytes(24)));
}

std::string AccountService::HashPassword(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  hashing_->acquire();
  int rc = crypto_pwhash_str(out, password.data(), password.size(), options_.opsLimit, options_.memLimit);
  hashing_->release();
  if (rc != 0) throw std::runtime_error("the password cannot be hashed: out of memory");
  return out;
}

bool AccountService::VerifyPassword(const std::string& hash, const std::string& password) {
  hashing_->acquire();
  int rc = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size());
  hashing_->release();
  return rc == 0;
}

SessionTokens AccountService::NewSession(int64_t accountId) {
  int64_t now = Now();
  SessionRow s;
  s.id = Base64Url(RandomBytes(16));
  s.accountId = accountId;
  std::string access = RandomBytes(32), refresh = RandomBytes(32);
  s.accessHash = Sha256(access);
  s.accessExpires = now + options_.accessSeconds;
  s.refreshHash = Sha256(refresh);
  s.refreshExpires = now + options_.refreshSeconds;
  store_.PutSession(s);
  return {s.id + "." + Base64Url(access), s.id + "." + Base64Url(refresh), options_.accessSeconds};
}

SignedIn AccountService::Create(const std::string& email, const std::string& password) {
  if (!AcceptableEmail(email)) throw AccountRefusal(400, sentences::kBadEmail);
  CheckPassword(password);
  if (store_.FindAccountByEmail(email)) throw AccountRefusal(409, sentences::kEmailInUse);
  std::string hash = HashPassword(password);
  auto id = store_.CreateAccount(email, hash, "");
  if (!id) throw AccountRefusal(409, sentences::kEmailInUse);  // taken meanwhile
  return {*store_.FindAccount(*id), NewSession(*id)};
}

void AccountService::Fail(const std::string& key, int limit, int64_t now) {
  if (store_.AddFailure(key, now, now - options_.failureWindow) >= limit) {
    store_.Lock(key, now + options_.lockSeconds);
    store_.ClearFailures(key);
  }
}

SignedIn AccountService::SignIn(const std::string& email, const std::string& password,
                                const std::string& clientAddress) {
  int64_t now = Now();
  const std::string accountKey = "account:" + EmailKey(email), addressKey = "address:" + clientAddress;
  bool locked = store_.LockedUntil(accountKey) > now || store_.LockedUntil(addressKey) > now;
  std::optional<AccountRow> account = AcceptableEmail(email) ? store_.FindAccountByEmail(email) : std::nullopt;
  // Always one verify, so an unknown address, a lock and a wrong password cost the same.
  bool right = VerifyPassword(account ? account->passwordHash : dummyHash_, password) && account;
  if (locked) throw AccountRefusal(401, sentences::kWrongCredentials);
  if (!right) {
    Fail(accountKey, options_.accountFailures, now);
    Fail(addressKey, options_.addressFailures, now);
    throw AccountRefusal(401, sentences::kWrongCredentials);
  }
  store_.ClearFailures(accountKey);
  if (crypto_pwhash_str_needs_rehash(account->passwordHash.c_str(), options_.opsLimit, options_.memLimit) != 0) {
    account->passwordHash = HashPassword(password);
    store_.SetPasswordHash(account->id, account->passwordHash);
  }
  return {*account, NewSession(account->id)};
}

SignedIn AccountService::Refresh(const std::string& refreshToken) {
  std::string id, secret;
  if (!SplitToken(refreshToken, id, secret)) throw AccountRefusal(401, sentences::kSessionEnded);
  auto s = store_.FindSession(id);
  if (!s || !ConstantTimeEqual(Sha256(secret), s->refreshHash) || s->refreshExpires <= Now())
    throw AccountRefusal(401, sentences::kSessionEnded);
  auto account = store_.FindAccount(s->accountId);
  if (!account) throw AccountRefusal(401, sentences::kSessionEnded);
  // The same session with new secrets: the refresh token just used stops working.
  store_.DeleteSession(id);
  return {*account, NewSession(account->id)};
}

void AccountService::SignOut(const std::string& token) {
  std::string id, secret;
  if (!SplitToken(token, id, secret)) return;
  auto s = store_.FindSession(id);
  if (!s) return;
  std::string h = Sha256(secret);
  if (ConstantTimeEqual(h, s->refreshHash) || ConstantTimeEqual(h, s->accessHash)) store_.DeleteSession(id);
}

std::optional<AccountRow> AccountService::Authenticate(const std::string& accessToken) {
  std::string id, secret;
  if (!SplitToken(accessToken, id, secret)) return std::nullopt;
  auto s = store_.FindSession(id);
  if (!s || !ConstantTimeEqual(Sha256(secret), s->accessHash) || s->accessExpires <= Now()) return std::nullopt;
  return store_.FindAccount(s->accountId);
}

void AccountService::SetDisplayName(int64_t accountId, const std::string& displayName) {
  auto n = CleanLength(displayName);
  if (!n || *n > kMaxName) throw AccountRefusal(400, sentences::kBadName);
  store_.SetDisplayName(accountId, displayName);
}

void AccountService::RequestReset(const std::string& email, int language) {
  if (!AcceptableEmail(email)) return;
  auto account = store_.FindAccountByEmail(email);
  if (!account) return;
  int64_t now = Now();
  if (!store_.CountResetMail(email, now, now - 3600 + 1, options_.resetMailsPerHour)) return;
  std::string token = RandomBytes(32);
  store_.AddResetToken(Sha256(token), account->id, now + options_.resetSeconds);
  std::string link =
      options_.publicUrl + "/accounts/reset-password?lang=" + std::to_string(language) + "&token=" + Base64Url(token);
  mailer_.Send(ResetMail(account->email, link, language));
}

bool AccountService::ResetUsable(const std::string& token) {
  std::string bytes;
  return FromBase64Url(token, bytes) && bytes.size() == 32 && store_.ResetTokenUsable(Sha256(bytes), Now());
}

AccountService::ResetOutcome AccountService::Reset(const std::string& token, const std::string& password,
                                                   const std::string& confirmation) {
  std::string bytes;
  if (!FromBase64Url(token, bytes) || bytes.size() != 32) return ResetOutcome::Invalid;
  std::string hash = Sha256(bytes);
  if (!store_.ResetTokenUsable(hash, Now())) return ResetOutcome::Invalid;
  // Form mistakes leave the token usable, so the player can correct them.
  switch (core::CheckPassword(password)) {
    case core::PasswordFault::TooShort: return ResetOutcome::TooShort;
    case core::PasswordFault::TooLong: return ResetOutcome::TooLong;
    case core::PasswordFault::None: break;
  }
  if (password != confirmation) return ResetOutcome::Mismatch;
  std::string newHash = HashPassword(password);
  auto account = store_.TakeResetToken(hash, Now());
  if (!account) return ResetOutcome::Invalid;  // used by a request that came first
  store_.SetPasswordHash(*account, newHash);
  store_.DeleteSessionsOf(*account);
  return ResetOutcome::Done;
}

}  // namespace server
