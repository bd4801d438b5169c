#include "server/accounts.h"

#include <algorithm>
#include <chrono>

#include "server/account_util.h"
#include "server/reset_page.h"

namespace server {

namespace {

constexpr size_t kMinPassword = 6, kMaxPassword = 128, kMaxEmailBytes = 254, kMaxName = 64;

// Code points of valid UTF-8 without control characters; nothing for anything else.
std::optional<size_t> CleanLength(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return std::nullopt;
      cp = cp << 6 | (d & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return std::nullopt;
    i += len;
    ++n;
  }
  return n;
}

// Splits "<session>.<secret>"; false for anything else.
bool SplitToken(const std::string& token, std::string& session, std::string& secret) {
  size_t dot = token.find('.');
  if (dot == std::string::npos || dot == 0 || token.size() > 200) return false;
  session = token.substr(0, dot);
  return FromBase64Url(token.substr(dot + 1), secret) && !secret.empty();
}

void CheckPassword(const std::string& password) {
  auto n = CleanLength(password);
  if (!n || *n < kMinPassword) throw AccountRefusal(400, sentences::kWeakPassword);
  if (*n > kMaxPassword) throw AccountRefusal(400, sentences::kLongPassword);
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
  auto n = CleanLength(password);
  if (!n || *n < kMinPassword) return ResetOutcome::TooShort;
  if (*n > kMaxPassword) return ResetOutcome::TooLong;
  if (password != confirmation) return ResetOutcome::Mismatch;
  std::string newHash = HashPassword(password);
  auto account = store_.TakeResetToken(hash, Now());
  if (!account) return ResetOutcome::Invalid;  // used by a request that came first
  store_.SetPasswordHash(*account, newHash);
  store_.DeleteSessionsOf(*account);
  return ResetOutcome::Done;
}

}  // namespace server
