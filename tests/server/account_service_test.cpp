// The account service against both stores: accounts, sessions, the lockout, password reset.
// Argon2id runs at its smallest limits here (the limits are a setting); one test moves
// them to check the rehash.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "server/account_util.h"
#include "server/accounts.h"
#include "tests/server/harness.h"
#include "tests/support/test_world.h"

namespace {

using server::AccountOptions;
using server::AccountRefusal;
using server::AccountService;
using namespace server::sentences;

// Keeps each mail in memory so a test can count them and read a reset token out of the body. The
// lock covers the append alone. The tests read `sent` without it straight after RequestReset
// returns, so they rely on the mail having been handed over by then.
struct RecordedMailer : server::Mailer {
  std::mutex m;
  std::vector<server::Mail> sent;
  void Send(const server::Mail& mail) override {
    std::lock_guard lock(m);
    sent.push_back(mail);
  }
};

using server_test::Backend;

// Each test runs once per store backend on an empty store. The service reads its time from `now`,
// so a test passes minutes or hours by adding seconds, without sleeping. The store and the mailer
// belong to the fixture, not to the service, so a test can put a second service with other options
// over the same accounts, as a restart with new settings would.
class AccountServiceTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    dir = test_support::MakeTempDir("accounts");
    if (GetParam() == Backend::Sqlite) {
      store = server::OpenSqliteAccountStore((dir / "accounts.sqlite").string());
    } else {
      store = server::OpenPostgresAccountStore(server_test::PostgresCluster::Shared().NewDatabase());
    }
    service = Make();
  }
  void TearDown() override {
    // The service works on `*store`, so it goes first. The store closes its database before the
    // directory is removed, because some platforms refuse to delete an open file.
    service.reset();
    store.reset();
    std::filesystem::remove_all(dir);
  }
  AccountOptions Options(unsigned long long ops = crypto_pwhash_OPSLIMIT_MIN, size_t mem = crypto_pwhash_MEMLIMIT_MIN) {
    AccountOptions o;
    o.opsLimit = ops;
    o.memLimit = mem;
    o.publicUrl = "https://127.0.0.1:1";
    // Captures the fixture and reads `now` at each call, so a later `now += 60` also reaches a
    // service that already exists. The options must not outlive the fixture.
    o.clock = [this] { return now; };
    return o;
  }
  std::unique_ptr<AccountService> Make(unsigned long long ops = crypto_pwhash_OPSLIMIT_MIN,
                                       size_t mem = crypto_pwhash_MEMLIMIT_MIN) {
    return Make(Options(ops, mem));
  }
  // With `service = Make(o)` the new service is built before the old one is destroyed, so for a
  // moment both stand on the same store.
  std::unique_ptr<AccountService> Make(const AccountOptions& o) {
    return std::make_unique<AccountService>(*store, mailer, o);
  }
  // The refusal's status and sentence, or 0 and "" when the call succeeded.
  template <class F>
  std::pair<int, std::string> Refusal(F f) {
    // Catches the service's own refusals and nothing else: another exception type escapes and
    // fails the test instead of passing for a refusal. The sentence is copied into the pair before
    // the exception object goes away.
    try {
      f();
    } catch (const AccountRefusal& r) {
      return {r.status, r.what()};
    }
    return {0, ""};
  }
  // Failures are counted by client address as well as by account, so calls that leave out
  // `address` all add to the same pair of account and 10.0.0.1.
  std::pair<int, std::string> SignIn(const std::string& email, const std::string& password,
                                     const std::string& address = "10.0.0.1") {
    return Refusal([&] { service->SignIn(email, password, address); });
  }
  // The token of the last reset mail's link.
  std::string LastResetToken() {
    // Needs at least one recorded mail, since back() on an empty vector is undefined.
    const std::string& body = mailer.sent.back().body;
    // The 6 is the length of "token=", so `at` is the token's first character.
    size_t at = body.find("token=") + 6;
    // The token ends at the first line break or space. If neither follows, npos minus `at` is
    // still longer than what is left, and substr stops at the end of the body.
    return body.substr(at, body.find_first_of("\r\n ", at) - at);
  }

  std::filesystem::path dir;
  std::unique_ptr<server::AccountStore> store;
  RecordedMailer mailer;
  std::unique_ptr<AccountService> service;
  // Counted in seconds. The fixed start keeps the results independent of the machine's clock.
  int64_t now = 1'800'000'000;
};

TEST_P(AccountServiceTest, CreateChecksItsInputAndTheAddressInAnyCase) {
  // The address is taken first, so the first case below differs from it in letter case alone and
  // must still count as in use.
  service->Create("ana@example.com", "secret1");
  struct Case {
    std::string email, password;
    int status;
    const char* sentence;
  };
  // Every case breaks one rule. "12345" is one character short of the shortest password taken and
  // 129 characters are one too many. In "bad\x01pass" the escape ends at the p, which is no hex
  // digit, so the password has eight characters and is refused for its control character, with the
  // same sentence as a short one.
  const std::vector<Case> cases = {
      {"ANA@Example.com", "secret1", 409, kEmailInUse},
      {"no-at-sign", "secret1", 400, kBadEmail},
      {"", "secret1", 400, kBadEmail},
      {"two@@example.com", "secret1", 400, kBadEmail},
      {"bob@example.com", "12345", 400, kWeakPassword},
      {"bob@example.com", std::string(129, 'x'), 400, kLongPassword},
      {"bob@example.com", "bad\x01pass", 400, kWeakPassword},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email + " / " + c.password);
    auto [status, sentence] = Refusal([&] { service->Create(c.email, c.password); });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(sentence, c.sentence);
  }
  // Letters outside ASCII are accepted in the address and in the password.
  EXPECT_EQ(Refusal([&] { service->Create("zoë@exämple.com", "pässwörd"); }).first, 0);
}

TEST_P(AccountServiceTest, TokensAuthoriseTheirOwnAccountOnlyAndRefreshRotates) {
  auto ana = service->Create("ana@example.com", "secret1");
  auto bob = service->Create("bob@example.com", "secret2");
  EXPECT_EQ(service->Authenticate(ana.tokens.accessToken)->email, "ana@example.com");
  EXPECT_EQ(service->Authenticate(bob.tokens.accessToken)->email, "bob@example.com");
  std::string forged = ana.tokens.accessToken;
  // A becomes B and any other character becomes A, so the forged token differs from the real one
  // whatever it ended with.
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  // Ana's part before the dot joined to Bob's part from the dot on: both halves are genuine, but
  // they were not issued together.
  std::string swapped = ana.tokens.accessToken.substr(0, ana.tokens.accessToken.find('.')) +
                        bob.tokens.accessToken.substr(bob.tokens.accessToken.find('.'));
  // The list begins with a genuine refresh token: it must not pass for an access token, though it
  // comes from the same session.
  for (const std::string& bad :
       {ana.tokens.refreshToken, forged, swapped, std::string(""), std::string("."), std::string("x.y")})
    EXPECT_FALSE(service->Authenticate(bad)) << bad;

  auto renewed = service->Refresh(ana.tokens.refreshToken);
  EXPECT_TRUE(service->Authenticate(renewed.tokens.accessToken));
  EXPECT_FALSE(service->Authenticate(ana.tokens.accessToken)) << "the old access token ends with its session";
  EXPECT_EQ(Refusal([&] { service->Refresh(ana.tokens.refreshToken); }).first, 401) << "a refresh token works once";

  // Lands exactly on the end of the lifetime: at 900 seconds the token is already refused, while
  // the refresh token of the same session still works.
  now += 15 * 60;  // the access token's lifetime
  EXPECT_FALSE(service->Authenticate(renewed.tokens.accessToken));
  auto again = service->Refresh(renewed.tokens.refreshToken);
  // Signing out takes the refresh token but ends the whole session, so the access token issued
  // with it, still fresh, stops working too.
  service->SignOut(again.tokens.refreshToken);
  EXPECT_FALSE(service->Authenticate(again.tokens.accessToken));
  EXPECT_EQ(Refusal([&] { service->Refresh(again.tokens.refreshToken); }).first, 401);
  EXPECT_EQ(service->Refresh(bob.tokens.refreshToken).account.email, "bob@example.com")
      << "another account's session goes on";
}

TEST_P(AccountServiceTest, WrongPasswordUnknownAddressAndLockAnswerAlike) {
  service->Create("ana@example.com", "secret1");
  EXPECT_EQ(SignIn("ana@example.com", "secret1").first, 0);
  EXPECT_EQ(SignIn("ANA@EXAMPLE.COM", "secret1").first, 0) << "the address in other case";
  auto wrong = SignIn("ana@example.com", "secret9");
  auto unknown = SignIn("nobody@example.com", "secret1");
  // Create answers 400 to a malformed address. Sign-in must give the same 401 and sentence as for
  // a wrong password, so the answer does not tell which addresses have accounts.
  auto malformed = SignIn("nobody", "secret1");
  EXPECT_EQ(wrong, std::make_pair(401, std::string(kWrongCredentials)));
  EXPECT_EQ(unknown, wrong);
  EXPECT_EQ(malformed, wrong);
}

TEST_P(AccountServiceTest, FiveFailuresFromOneAddressLockOnlyThatAddressOutOfTheAccount) {
  service->Create("ana@example.com", "secret1");
  for (int i = 0; i < 5; ++i) {
    // The clock moves before each try, so the fifth failure happens at the present `now` and the
    // ten minutes checked below run from there. The five span four minutes, well inside the
    // window.
    now += 60;
    SignIn("ana@example.com", "wrong-" + std::to_string(i), "10.0.0.66");
  }
  auto locked = SignIn("ana@example.com", "secret1", "10.0.0.66");
  EXPECT_EQ(locked, std::make_pair(401, std::string(kWrongCredentials))) << "locked looks like a wrong password";
  EXPECT_EQ(SignIn("ana@example.com", "secret1", "10.0.0.77").first, 0) << "the owner elsewhere signs in";
  // 599 seconds after the fifth failure the pair is still locked, and at 600 it is free. The two
  // refused tries in between did not prolong the lock.
  now += 10 * 60 - 1;
  EXPECT_EQ(SignIn("ana@example.com", "secret1", "10.0.0.66").first, 401);
  now += 1;
  EXPECT_EQ(SignIn("ana@example.com", "secret1", "10.0.0.66").first, 0);
}

TEST_P(AccountServiceTest, FailuresSpreadOverMoreThanTenMinutesDoNotLock) {
  service->Create("ana@example.com", "secret1");
  for (int i = 0; i < 8; ++i) {
    // A window of ten minutes holds four of these at most, at 0, 3, 6 and 9 minutes. Eight
    // failures in all also stay below the ten that start the account's delay in a later test.
    now += 3 * 60;  // never five within ten minutes
    SignIn("ana@example.com", "wrong");
  }
  EXPECT_EQ(SignIn("ana@example.com", "secret1").first, 0);
}

TEST_P(AccountServiceTest, ABusySharedAddressTightensItsOwnLimitWithoutLockingOthersOut) {
  service->Create("ana@example.com", "secret1");
  service->Create("bo@example.com", "secret2");
  // Twenty failures from one address on many accounts: bo among them, twice.
  for (int i = 0; i < 18; ++i) SignIn("guess" + std::to_string(i) + "@example.com", "wrong", "10.0.0.66");
  // With the 18 unknown addresses above, these make twenty failures from 10.0.0.66. Bo has two of
  // them, too few to lock his pair under the ordinary limit of five.
  SignIn("bo@example.com", "wrong", "10.0.0.66");
  SignIn("bo@example.com", "wrong", "10.0.0.66");
  EXPECT_EQ(SignIn("ana@example.com", "secret1", "10.0.0.66").first, 0) << "an account that did not fail there";
  // Once the address is suspect, two failures lock a pair.
  SignIn("bo@example.com", "wrong", "10.0.0.66");
  // Bo's pair now has four failures, still under the ordinary five, so the 401 that follows comes
  // from the tighter limit.
  SignIn("bo@example.com", "wrong", "10.0.0.66");
  EXPECT_EQ(SignIn("bo@example.com", "secret2", "10.0.0.66").first, 401);
  EXPECT_EQ(SignIn("bo@example.com", "secret2", "10.0.0.77").first, 0);
}

TEST_P(AccountServiceTest, GuessesFromManyAddressesMeetADelayThatGrows) {
  service->Create("ana@example.com", "secret1");
  EXPECT_EQ(SignIn("ana@example.com", "secret1", "10.0.1.1").first, 0);  // the owner's address
  auto guess = [&](int n) { return SignIn("ana@example.com", "wrong", "10.9.0." + std::to_string(n)); };
  for (int i = 0; i < 10; ++i) guess(i);  // one try each: no pair locks
  // The tenth failure started a 1 s delay: a try inside it is refused unchecked, even with the
  // right password, from any address but the owner's.
  EXPECT_EQ(SignIn("ana@example.com", "secret1", "10.9.1.1").first, 401);
  EXPECT_EQ(SignIn("ana@example.com", "secret1", "10.0.1.1").first, 0) << "an address the account signed in from";
  // The first delay is over, so the next guess is checked and counted. The try refused inside the
  // delay was not counted, which is why that guess is the eleventh failure and not the twelfth.
  now += 1;
  EXPECT_EQ(guess(20).first, 401);  // checked: the eleventh failure, 2 s now
  now += 1;
  EXPECT_EQ(SignIn("ana@example.com", "secret1", "10.9.1.2").first, 401);
  now += 1;
  EXPECT_EQ(SignIn("ana@example.com", "secret1", "10.9.1.2").first, 0);
  // The delay keeps doubling up to its ceiling.
  int64_t wait = 0;
  // Successful sign-ins do not set the delay back, and neither does an hour's pause. Doubling goes
  // on from 2 s: the first guess here gives 4 s, the eighth 512 s, and the ninth would give 1024 s
  // but is held at 900. Fourteen rounds therefore end well on the ceiling.
  for (int i = 0; i < 14; ++i) {
    now += 3600;  // well past any delay
    guess(30 + i);
    // Tries once a second, from an address new in each round because a known one would be let in
    // at once. Refused tries do not lengthen the delay, so the time to the first success is its
    // length.
    int64_t start = now;
    while (SignIn("ana@example.com", "secret1", "10.9.2." + std::to_string(i)).first != 0) now += 1;
    wait = now - start;
  }
  EXPECT_EQ(wait, 15 * 60);
}

TEST_P(AccountServiceTest, ACompletedResetLiftsTheLocksAndEndsTheOtherLinks) {
  service->Create("ana@example.com", "secret1");
  // Five failures lock the pair, and the tries from other addresses take the account to the ten
  // that start the delay. `now` stands still in this test, so neither can run out by itself.
  for (int i = 0; i < 5; ++i) SignIn("ana@example.com", "wrong", "10.0.0.66");
  for (int i = 0; i < 10; ++i) SignIn("ana@example.com", "wrong", "10.9.0." + std::to_string(i));
  service->RequestReset("ana@example.com", 0);
  std::string first = LastResetToken();
  // A second request leaves the first link valid. Both work until one is used, and here the older
  // one is.
  service->RequestReset("ana@example.com", 0);
  std::string second = LastResetToken();
  using O = AccountService::ResetOutcome;
  ASSERT_EQ(service->Reset(first, "newpass1", "newpass1"), O::Done);
  EXPECT_FALSE(service->ResetUsable(second));
  EXPECT_EQ(service->Reset(second, "newpass2", "newpass2"), O::Invalid);
  EXPECT_EQ(SignIn("ana@example.com", "newpass1", "10.0.0.66").first, 0) << "the lock went with the reset";
  EXPECT_EQ(SignIn("ana@example.com", "newpass1", "10.9.9.9").first, 0) << "and so did the delay";
}

TEST_P(AccountServiceTest, SignUpsAreLimitedPerAddressAndInAll) {
  AccountOptions o = Options();
  o.signupsPerAddressPerHour = 3;
  o.signupsPerHour = 5;
  // The limits are read from the options, so a new service takes over the still empty store.
  service = Make(o);
  for (int i = 0; i < 3; ++i) service->Create("a" + std::to_string(i) + "@example.com", "secret1", "10.0.0.1");
  auto refused = Refusal([&] { service->Create("a9@example.com", "secret1", "10.0.0.1"); });
  EXPECT_EQ(refused, std::make_pair(429, std::string(kTooManySignups)));
  // Two more sign-ups make five in all. The refused one did not count, or the second of these
  // would already be over the limit and throw.
  service->Create("b0@example.com", "secret1", "10.0.0.2");
  service->Create("b1@example.com", "secret1", "10.0.0.3");
  EXPECT_EQ(Refusal([&] { service->Create("b2@example.com", "secret1", "10.0.0.4"); }).first, 429) << "in all";
  now += 3600;
  EXPECT_EQ(Refusal([&] { service->Create("a9@example.com", "secret1", "10.0.0.1"); }).first, 0);
}

TEST_P(AccountServiceTest, ASignInRehashesWhenTheLimitsChange) {
  service->Create("ana@example.com", "secret1");
  std::string before = store->FindAccountByEmail("ana@example.com")->passwordHash;
  // The stored hash still carries the old limits. A sign-in is when the service has the plain
  // password in hand and can hash it anew.
  service = Make(crypto_pwhash_OPSLIMIT_MIN + 1, crypto_pwhash_MEMLIMIT_MIN * 2);
  EXPECT_EQ(SignIn("ana@example.com", "secret1").first, 0);
  std::string after = store->FindAccountByEmail("ana@example.com")->passwordHash;
  EXPECT_NE(before, after);
  // A new salt alone would make the two hashes differ. This call returns 0 only if the hash was
  // made with the limits given, so it shows that the new ones were used.
  EXPECT_EQ(
      crypto_pwhash_str_needs_rehash(after.c_str(), crypto_pwhash_OPSLIMIT_MIN + 1, crypto_pwhash_MEMLIMIT_MIN * 2), 0);
  EXPECT_EQ(SignIn("ana@example.com", "secret1").first, 0);
}

TEST_P(AccountServiceTest, ResetMailsGoOnlyToAccountsAndAtMostThreeAnHour) {
  service->Create("ana@example.com", "secret1");
  // Neither call throws: a caller cannot tell from RequestReset whether an account exists.
  service->RequestReset("nobody@example.com", 0);
  service->RequestReset("not an address", 0);
  EXPECT_TRUE(mailer.sent.empty());
  // The fourth request is dropped without an error. The 4 passed here chooses the mail's language
  // and comes back as `lang` in the link.
  for (int i = 0; i < 4; ++i) service->RequestReset("ANA@example.com", 4);
  ASSERT_EQ(mailer.sent.size(), 3u);
  EXPECT_EQ(mailer.sent[0].to, "ana@example.com");
  EXPECT_EQ(mailer.sent[0].subject, "Setze dein Tumblefern-Passwort zurück");
  EXPECT_NE(mailer.sent[0].body.find("https://127.0.0.1:1/accounts/reset-password?lang=4&token="), std::string::npos);
  now += 3600;
  service->RequestReset("ana@example.com", 0);
  EXPECT_EQ(mailer.sent.size(), 4u);
}

TEST_P(AccountServiceTest, AResetTokenSetsThePasswordOnceAndEndsEverySession) {
  auto ana = service->Create("ana@example.com", "secret1");
  service->RequestReset("ana@example.com", 0);
  std::string token = LastResetToken();
  using O = AccountService::ResetOutcome;
  EXPECT_TRUE(service->ResetUsable(token));
  // A mismatch or a password that is too short does not use the token up, so the same one still
  // succeeds two lines later.
  EXPECT_EQ(service->Reset(token, "newpass1", "newpass2"), O::Mismatch);
  EXPECT_EQ(service->Reset(token, "short", "short"), O::TooShort);
  EXPECT_EQ(service->Reset(token, "newpass1", "newpass1"), O::Done);
  EXPECT_EQ(service->Reset(token, "newpass3", "newpass3"), O::Invalid) << "single use";
  EXPECT_FALSE(service->ResetUsable(token));
  EXPECT_FALSE(service->Authenticate(ana.tokens.accessToken));
  EXPECT_EQ(Refusal([&] { service->Refresh(ana.tokens.refreshToken); }).first, 401);
  EXPECT_EQ(SignIn("ana@example.com", "secret1").first, 401);
  EXPECT_EQ(SignIn("ana@example.com", "newpass1").first, 0);
  // A token whose hash is not stored, a malformed one, and an expired one.
  EXPECT_EQ(service->Reset(server::Base64Url(server::RandomBytes(32)), "newpass4", "newpass4"), O::Invalid);
  EXPECT_EQ(service->Reset("%%%", "newpass4", "newpass4"), O::Invalid);
  service->RequestReset("ana@example.com", 0);
  std::string late = LastResetToken();
  // Exactly thirty minutes after the request the link has already expired.
  now += 30 * 60;
  EXPECT_FALSE(service->ResetUsable(late));
  EXPECT_EQ(service->Reset(late, "newpass5", "newpass5"), O::Invalid);
}

INSTANTIATE_TEST_SUITE_P(Stores, AccountServiceTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return server_test::BackendName(info.param); });

}  // namespace
