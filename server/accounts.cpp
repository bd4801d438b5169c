/*
 * Turns an address and password, or a token, into an account, and enforces the limits around that.
 * Requests run on the caller's thread, but password hashing goes through a queue to worker threads
 * while the caller waits. Sessions, counts, locks and reset tokens live in the store; the service
 * itself keeps its options, the hash threads and a dummy hash. Sign-in checks the locks, verifies
 * once, then either counts the failure or opens a session. A reset hashes the new password before
 * it takes the token, then ends the account's sessions and lifts its locks.
 */
#include "server/accounts.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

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
  // The first dot separates, as URL-safe Base64 has none; a second one makes the decoding below
  // fail. Tokens from NewSession are 22 + 1 + 43 = 66 characters, well within the 200.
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
  // "a@b" passes; "@b" fails on position 0, "a@" on having nothing after the sign, and "a@b@c" on
  // the second search.
  return at != std::string::npos && at > 0 && at + 1 < email.size() && email.find('@', at + 1) == std::string::npos;
}

int64_t AccountService::DefaultNow() { return NowSeconds(); }

// Hash jobs run on threads of their own, taken from a queue of bounded length.
class AccountService::HashQueue {
 public:
  // A negative `waiting` becomes 0, and at least one thread is started, as otherwise a queued job
  // would never finish.
  HashQueue(int threads, int waiting) : waiting_(static_cast<std::size_t>(std::max(0, waiting))) {
    for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { Work(); });
  }
  ~HashQueue() {
    {
      std::lock_guard lock(m_);
      // Set under the mutex, so a worker that has just found nothing to do cannot miss the
      // wake-up. Jobs already queued still run before the joins return.
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  // Queues the job; false at once when `waiting` jobs wait already.
  bool TryPush(std::function<void()> job) {
    {
      std::lock_guard lock(m_);
      // Each idle thread will take one job at once, so it adds a place. With 2 threads and 6
      // waiting, idle threads allow 8 queued jobs, and busy ones allow 6 beside the 2 running. A
      // woken thread counts as idle until it has the mutex back, and its job is still in the queue
      // until then.
      if (queue_.size() >= waiting_ + idle_) return false;
      queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
  }

 private:
  void Work() {
    std::unique_lock lock(m_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping, nothing left
      auto job = std::move(queue_.front());
      queue_.pop_front();
      // The job runs without the mutex, so other threads can queue and take jobs during a slow
      // hash. It must not throw; the packaged task from Hash keeps exceptions in its future.
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const std::size_t waiting_;
  std::mutex m_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;  // threads waiting for a job
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

template <class T>
T AccountService::Hash(std::function<T()> job) {
  std::packaged_task<T()> task(std::move(job));
  std::future<T> result = task.get_future();
  // std::function needs something it can copy and a packaged_task can only be moved, so the queued
  // lambda shares ownership of it.
  auto shared = std::make_shared<std::packaged_task<T()>>(std::move(task));
  if (!hashing_->TryPush([shared] { (*shared)(); }))
    throw AccountRefusal(503, sentences::kBusy, options_.busyRetrySeconds);
  // Blocks until the job has run, which is why jobs may capture the caller's locals by reference.
  // An exception thrown in the job is rethrown here.
  return result.get();
}

AccountService::AccountService(AccountStore& store, Mailer& mailer, AccountOptions options)
    : store_(store), mailer_(mailer), options_(std::move(options)) {
  // A return of 1 means libsodium was already started, so only a negative value is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  // The threads must exist before the dummy hash is made, since HashPassword goes through them.
  hashing_ = std::make_unique<HashQueue>(std::clamp(options_.concurrentHashes, 1, 64), options_.hashWaiting);
  // An unknown address is checked against this, so it costs what a wrong password costs.
  dummyHash_ = HashPassword(Base64Url(RandomBytes(24)));
}

// Defined here, where HashQueue is a complete type, as unique_ptr needs that to delete it.
AccountService::~AccountService() = default;

std::string AccountService::HashPassword(const std::string& password) {
  return Hash<std::string>([&] {
    char out[crypto_pwhash_STRBYTES];
    // The resulting text carries its salt and limits, so verifying needs nothing else. Each
    // running job uses up to `memLimit` of memory, so the number of hash threads bounds the total.
    if (crypto_pwhash_str(out, password.data(), password.size(), options_.opsLimit, options_.memLimit) != 0)
      throw std::runtime_error("the password cannot be hashed: out of memory");
    return std::string(out);
  });
}

bool AccountService::VerifyPassword(const std::string& hash, const std::string& password) {
  // Uses the limits written in the hash, not those in `options_`, so older hashes still verify
  // after a change of settings.
  return Hash<bool>([&] { return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0; });
}

SessionTokens AccountService::NewSession(int64_t accountId) {
  int64_t now = Now();
  SessionRow s;
  s.id = Base64Url(RandomBytes(16));
  s.accountId = accountId;
  std::string access = RandomBytes(32), refresh = RandomBytes(32);
  // The hash covers the raw bytes, matching what SplitToken hands back after decoding. The secrets
  // themselves leave only in the returned tokens.
  s.accessHash = Sha256(access);
  s.accessExpires = now + options_.accessSeconds;
  s.refreshHash = Sha256(refresh);
  s.refreshExpires = now + options_.refreshSeconds;
  store_.PutSession(s);
  return {s.id + "." + Base64Url(access), s.id + "." + Base64Url(refresh), options_.accessSeconds};
}

SignedIn AccountService::Create(const std::string& email, const std::string& password,
                                const std::string& clientAddress) {
  if (!AcceptableEmail(email)) throw AccountRefusal(400, sentences::kBadEmail);
  CheckPassword(password);
  // Comes before the counting, so a try with an address already in use takes nothing from the
  // sign-up limits.
  if (store_.FindAccountByEmail(email)) throw AccountRefusal(409, sentences::kEmailInUse);
  // Each try that would make an account counts, for its address and for all.
  int64_t now = Now(), hour = 3600;
  // The client's own limit is asked first. Once it refuses, the shared count is not touched, so
  // one client past its limit cannot use up everyone's.
  if (!store_.CountEvent("signup:" + clientAddress, now, now - hour + 1, options_.signupsPerAddressPerHour) ||
      !store_.CountEvent("signup:*", now, now - hour + 1, options_.signupsPerHour))
    throw AccountRefusal(429, sentences::kTooManySignups, 15 * 60);
  std::string hash = HashPassword(password);
  auto id = store_.CreateAccount(email, hash, "");
  if (!id) throw AccountRefusal(409, sentences::kEmailInUse);  // taken meanwhile
  return {*store_.FindAccount(*id), NewSession(*id)};
}

namespace {

// The keys of the lockout (see SignIn). An account's keys end with a space (no address has
// one), so that one account's prefix is no other's.
std::string PairKey(const std::string& emailKey, const std::string& address) {
  return "pair:" + emailKey + " " + address;
}
// The common start of an account's pair keys: "pair:a@b " matches that account from whatever
// client address, which lets Reset drop them together.
std::string PairPrefix(const std::string& emailKey) { return "pair:" + emailKey + " "; }
std::string AddressKey(const std::string& address) { return "address:" + address; }
std::string SuspectKey(const std::string& address) { return "suspect:" + address; }
std::string SpreadKey(const std::string& emailKey) { return "spread:" + emailKey + " "; }
std::string WaitKey(const std::string& emailKey) { return "wait:" + emailKey + " "; }
std::string KnownKey(const std::string& emailKey, const std::string& address) {
  return "known:" + emailKey + " " + address;
}

}  // namespace

void AccountService::CountFailure(const std::string& email, const std::string& address, int64_t now) {
  const std::string key = EmailKey(email);
  const int64_t since = now - options_.failureWindow;
  // The address is counted before the pair, so the failure that makes it suspect already meets the
  // lower pair limit below. Further failures at or over the limit renew the mark.
  if (store_.AddFailure(AddressKey(address), now, since) >= options_.addressFailures)
    store_.Lock(SuspectKey(address), now + options_.lockSeconds);
  int limit =
      store_.LockedUntil(SuspectKey(address)) > now ? options_.suspectAccountFailures : options_.accountFailures;
  if (store_.AddFailure(PairKey(key, address), now, since) >= limit) {
    store_.Lock(PairKey(key, address), now + options_.lockSeconds);
    // The lock now stands for these failures. Were they kept, the first failure after the lock
    // ends could lock the pair again.
    store_.ClearFailures(PairKey(key, address));
  }
  // Has a key of its own because AddFailure drops rows by key and age, and this window differs
  // from that of the pair.
  int spread = store_.AddFailure(SpreadKey(key), now, now - options_.spreadWindow);
  if (spread >= options_.spreadFailures) {
    // With the defaults, failure 10 gives 1 s, 11 gives 2 s and 19 gives 512 s; failure 20 would
    // give 1024 s and is cut to 900. The bound of 30 keeps the shift within 64 bits however high
    // the count goes.
    int steps = std::min(spread - options_.spreadFailures, 30);
    int64_t delay = std::min<int64_t>(int64_t{1} << steps, options_.spreadDelayMax);
    store_.Lock(WaitKey(key), now + delay);
  }
}

SignedIn AccountService::SignIn(const std::string& email, const std::string& password,
                                const std::string& clientAddress) {
  int64_t now = Now();
  const std::string key = EmailKey(email);
  // A refused try is answered at once: it costs no hash and counts nothing.
  if (store_.LockedUntil(PairKey(key, clientAddress)) > now) throw AccountRefusal(401, sentences::kWrongCredentials);
  // The account-wide delay is skipped for a client address with a live known mark, so guesses from
  // elsewhere do not hold up the owner there.
  if (store_.LockedUntil(WaitKey(key)) > now && store_.LockedUntil(KnownKey(key, clientAddress)) <= now)
    throw AccountRefusal(401, sentences::kWrongCredentials);
  // A malformed address is treated like an unknown one: it still costs a verify and counts as a
  // failure.
  std::optional<AccountRow> account = AcceptableEmail(email) ? store_.FindAccountByEmail(email) : std::nullopt;
  // Always one verify, so an unknown address and a wrong password cost the same.
  bool right = VerifyPassword(account ? account->passwordHash : dummyHash_, password) && account;
  if (!right) {
    CountFailure(email, clientAddress, now);
    throw AccountRefusal(401, sentences::kWrongCredentials);
  }
  // Clears the pair only; the counts of the address and of the account across addresses stay.
  store_.ClearFailures(PairKey(key, clientAddress));
  store_.Lock(KnownKey(key, clientAddress), now + options_.knownAddressSeconds);
  // The plain password is at hand only now, so this is the moment to bring a hash made with other
  // limits up to the current ones.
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
  // The missing session is tested first because the later tests read it. A session whose expiry
  // equals the current second has ended.
  if (!s || !ConstantTimeEqual(Sha256(secret), s->refreshHash) || s->refreshExpires <= Now())
    throw AccountRefusal(401, sentences::kSessionEnded);
  auto account = store_.FindAccount(s->accountId);
  if (!account) throw AccountRefusal(401, sentences::kSessionEnded);
  // The same session with new secrets: the refresh token just used stops working.
  store_.DeleteSession(id);
  // NewSession draws a new id too, so the old access token ends together with the refresh token.
  return {*account, NewSession(account->id)};
}

void AccountService::SignOut(const std::string& token) {
  std::string id, secret;
  if (!SplitToken(token, id, secret)) return;
  auto s = store_.FindSession(id);
  if (!s) return;
  std::string h = Sha256(secret);
  // Either token of the session will do. Expiry is not checked, so an expired token can still
  // remove its row.
  if (ConstantTimeEqual(h, s->refreshHash) || ConstantTimeEqual(h, s->accessHash)) store_.DeleteSession(id);
}

std::optional<AccountRow> AccountService::Authenticate(const std::string& accessToken) {
  std::string id, secret;
  if (!SplitToken(accessToken, id, secret)) return std::nullopt;
  auto s = store_.FindSession(id);
  // Compares with the access hash alone, so a refresh token is not accepted here.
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
  // Past the limit it returns before making a token, so links already mailed are left as they are.
  if (!store_.CountResetMail(email, now, now - 3600 + 1, options_.resetMailsPerHour)) return;
  std::string token = RandomBytes(32);
  // The store gets the hash only; the token itself goes out in the link.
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
  // A first look that uses nothing up; TakeResetToken below makes the final decision.
  if (!store_.ResetTokenUsable(hash, Now())) return ResetOutcome::Invalid;
  // Form mistakes leave the token usable, so the player can correct them.
  switch (core::CheckPassword(password)) {
    case core::PasswordFault::TooShort: return ResetOutcome::TooShort;
    case core::PasswordFault::TooLong: return ResetOutcome::TooLong;
    case core::PasswordFault::None: break;
  }
  if (password != confirmation) return ResetOutcome::Mismatch;
  // Hashed before the token is taken: if the queue is full this throws, and the link still works
  // for another try.
  std::string newHash = HashPassword(password);
  auto account = store_.TakeResetToken(hash, Now());
  if (!account) return ResetOutcome::Invalid;  // used by a request that came first
  store_.SetPasswordHash(*account, newHash);
  // Old sessions end only after the new password is stored, so a sign-in with the old one can no
  // longer replace them.
  store_.DeleteSessionsOf(*account);
  store_.EndResetTokensOf(*account);
  // Whoever has the mail is the owner: the account's locks and counts go.
  if (auto row = store_.FindAccount(*account)) {
    // Built from the stored address through EmailKey, as SignIn does, so the keys match however
    // the address was typed.
    const std::string key = EmailKey(row->email);
    store_.ForgetKeys(PairPrefix(key));
    store_.ForgetKeys(SpreadKey(key));
    store_.ForgetKeys(WaitKey(key));
  }
  return ResetOutcome::Done;
}

}  // namespace server
