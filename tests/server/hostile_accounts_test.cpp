// The account service of the real tumblefern-server under a hostile client, on loopback: a
// flood of sign-ins, a flood of sign-ups, an attacker guessing the owner's password from his
// own address and from a shared one, reset links kept after a reset, look-alike user names,
// the PostgreSQL account store losing its connection, and refusals in the player's language.
// Counts and times are bounded; other addresses are 127.0.0.2 and up.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "online/endpoints.h"
#include "online/wire_records.h"
#include "server/accounts.h"
#include "server/name_skeleton.h"
#include "tests/server/harness.h"

namespace {

using namespace server_test;
using namespace std::chrono_literals;
using online::Json;
namespace ep = online::endpoints;

Json Parse(const Reply& r) { return Json::parse(r.body, nullptr, false); }
std::string Api(std::string_view piece) { return std::string(ep::kBasePath) + std::string(piece); }

class HostileAccounts : public ::testing::TestWithParam<Backend> {
 protected:
  void Start(std::vector<std::string> extra = {}) {
    if (GetParam() == Backend::Postgres && postgres_.empty()) postgres_ = PostgresCluster::Shared().NewDatabase();
    server_ = std::make_unique<ServerProcess>(dir_.Path() / "data", postgres_, extra);
  }
  // A client at a loopback address of its own.
  std::unique_ptr<Client> At(const std::string& ip = "127.0.0.1") {
    auto c = std::make_unique<Client>(server_->Port(), server_->CertPath());
    c->SetSourceAddress(ip);
    return c;
  }
  static Reply Post(Client& c, const std::string& path, const Json& body, const Headers& headers = {}) {
    return c.Post(path, body.dump(), headers);
  }
  Reply SignIn(const std::string& email, const std::string& password, const std::string& ip) {
    return Post(*At(ip), "/accounts/signin", {{"email", email}, {"password", password}});
  }
  Reply Create(const std::string& email, const std::string& password, const std::string& ip = "127.0.0.1") {
    return Post(*At(ip), "/accounts/create", {{"email", email}, {"password", password}});
  }
  std::filesystem::path Outbox() const { return dir_.Path() / "data" / "outbox"; }
  // The reset links mailed so far, oldest first; waits for `count` of them.
  std::vector<std::string> ResetLinks(std::size_t count) {
    std::vector<std::string> links;
    for (int i = 0; i < 300 && links.size() < count; ++i) {
      links.clear();
      std::vector<std::filesystem::path> files;
      if (std::filesystem::exists(Outbox()))
        for (auto& e : std::filesystem::directory_iterator(Outbox()))
          if (e.path().extension() == ".eml" && e.path().filename().string()[0] != '.') files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (auto& f : files) {
        std::ifstream in(f);
        std::string mail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t at = mail.find("/accounts/reset-password?");
        if (at != std::string::npos) links.push_back(mail.substr(at, mail.find_first_of("\r\n", at) - at));
      }
      if (links.size() < count) std::this_thread::sleep_for(10ms);
    }
    return links;
  }
  // Sets a new password through a reset link's form, as the browser would post it.
  Reply UseResetLink(const std::string& link, const std::string& password) {
    auto c = At();
    std::string form = "password=" + password + "&confirm=" + password;
    return c->Post(link, form, {{"Content-Type", "application/x-www-form-urlencoded"}});
  }

  TempDir dir_;
  std::string postgres_;
  std::unique_ptr<ServerProcess> server_;
};

// Finding: at most 2 hashes ran at once and every waiting sign-in kept its thread, so looping
// sign-ins took every other endpoint down.
TEST_P(HostileAccounts, ASignInFloodIsAnsweredBusyAtOnceAndHealthStillAnswers) {
  if (GetParam() == Backend::Postgres) GTEST_SKIP() << "the hash queue is the same on both stores";
  Start({"--threads", "16"});
  ASSERT_EQ(Create("owner@example.com", "secret1").status, 200);
  constexpr int kFlooders = 24;
  const auto until = std::chrono::steady_clock::now() + 3s;
  std::atomic<int> ok{0}, busy{0}, busyWithRetry{0}, other{0};
  std::mutex busyMutex;
  std::vector<long long> busyMs, okMs;  // how long each 503 and 200 took, connection included
  std::vector<std::thread> flood;
  for (int i = 0; i < kFlooders; ++i)
    flood.emplace_back([&] {
      while (std::chrono::steady_clock::now() < until) {
        // A new connection each time: a thread of the server is held only by a request.
        auto c = At();
        c->SetKeepAlive(false);
        auto t0 = std::chrono::steady_clock::now();
        Reply r = Post(*c, "/accounts/signin", {{"email", "owner@example.com"}, {"password", "secret1"}});
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        if (r.status == 200) {
          ++ok;
          std::lock_guard lock(busyMutex);
          okMs.push_back(ms);
        } else if (r.status == 503) {
          ++busy;
          if (r.headers.count("Retry-After")) ++busyWithRetry;
          std::lock_guard lock(busyMutex);
          busyMs.push_back(ms);
        } else {
          ++other;
        }
      }
    });
  long long slowestHealthMs = 0;
  int healthy = 0, checks = 0;
  std::this_thread::sleep_for(300ms);  // the flood is under way
  while (std::chrono::steady_clock::now() < until) {
    auto c = At();
    auto t0 = std::chrono::steady_clock::now();
    Reply r = c->Get("/api/health");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    ++checks;
    healthy += r.status == 200;
    slowestHealthMs = std::max(slowestHealthMs, static_cast<long long>(ms));
    std::this_thread::sleep_for(100ms);
  }
  for (auto& t : flood) t.join();
  RecordProperty("signins_ok", ok.load());
  RecordProperty("signins_busy", busy.load());
  RecordProperty("slowest_health_ms", static_cast<int>(slowestHealthMs));
  EXPECT_GT(ok.load(), 0);
  EXPECT_GT(busy.load(), 0) << "a full hash queue answers 503";
  EXPECT_EQ(busyWithRetry.load(), busy.load()) << "each 503 says when to come back";
  EXPECT_EQ(other.load(), 0);
  if (!busyMs.empty() && !okMs.empty()) {
    std::sort(busyMs.begin(), busyMs.end());
    std::sort(okMs.begin(), okMs.end());
    long long busyMedian = busyMs[busyMs.size() / 2], okMedian = okMs[okMs.size() / 2];
    RecordProperty("busy_median_ms", static_cast<int>(busyMedian));
    RecordProperty("ok_median_ms", static_cast<int>(okMedian));
    // Both pay for a new connection; a 503 that waited for the hashes ahead of it would take
    // longer than a sign-in that got its hash.
    EXPECT_LT(busyMedian, okMedian) << "a 503 comes at once, not after a wait";
  }
  EXPECT_EQ(healthy, checks);
  // Without the queue every thread waits for the hashes and health checks time out (10 s);
  // the bound leaves room for a busy machine.
  EXPECT_LT(slowestHealthMs, 5000) << "health answered in " << slowestHealthMs << " ms under the flood";
}

// Finding: 301 accounts in 9 s from one address.
TEST_P(HostileAccounts, SignUpsStopAtTheLimitOfAnAddressAndOfAll) {
  Start({"--signups-per-address", "3", "--signups-per-hour", "5"});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Create("a" + std::to_string(i) + "@example.com", "secret1").status, 200);
  Reply refused = Create("a3@example.com", "secret1");
  EXPECT_EQ(refused.status, 429);
  EXPECT_TRUE(refused.headers.count("Retry-After"));
  EXPECT_EQ(Create("b0@example.com", "secret1", "127.0.0.2").status, 200) << "another address";
  EXPECT_EQ(Create("b1@example.com", "secret1", "127.0.0.3").status, 200);
  EXPECT_EQ(Create("b2@example.com", "secret1", "127.0.0.4").status, 429) << "five in all this hour";
}

// Finding: five wrong passwords from anyone locked the account, and "5 wrong, wait, 5 wrong"
// kept the owner out for good. A completed reset did not lift the lock.
TEST_P(HostileAccounts, TheOwnerSignsInWhileTheAttackerIsLockedAndAResetLiftsTheOwnersLock) {
  Start();
  ASSERT_EQ(Create("owner@example.com", "secret1").status, 200);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(SignIn("owner@example.com", "guess" + std::to_string(i), "127.0.0.9").status, 401);
  EXPECT_EQ(SignIn("owner@example.com", "secret1", "127.0.0.9").status, 401) << "the attacker's address is locked";
  EXPECT_EQ(SignIn("owner@example.com", "secret1", "127.0.0.1").status, 200) << "the owner is not";

  // The owner mistypes five times at home, then resets the password by mail.
  for (int i = 0; i < 5; ++i) SignIn("owner@example.com", "mistyped", "127.0.0.1");
  EXPECT_EQ(SignIn("owner@example.com", "secret1", "127.0.0.1").status, 401);
  ASSERT_EQ(Post(*At(), "/accounts/reset", {{"email", "owner@example.com"}, {"language", 0}}).status, 200);
  auto links = ResetLinks(1);
  ASSERT_EQ(links.size(), 1u);
  ASSERT_EQ(UseResetLink(links[0], "newpass1").status, 200);
  EXPECT_EQ(SignIn("owner@example.com", "newpass1", "127.0.0.1").status, 200) << "the reset lifted the lock";
}

// Finding: ten failures on made-up addresses locked every account signing in from there.
TEST_P(HostileAccounts, ASharedAddressDoesNotLockOtherAccountsRightPasswords) {
  Start();
  ASSERT_EQ(Create("neighbour@example.com", "secret1").status, 200);
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(SignIn("made-up" + std::to_string(i) + "@example.com", "wrong", "127.0.0.5").status, 401);
  EXPECT_EQ(SignIn("neighbour@example.com", "secret1", "127.0.0.5").status, 200);
}

// Finding: with three reset mails, link 1 used, link 2 still changed the password.
TEST_P(HostileAccounts, AResetEndsTheAccountsOtherResetLinks) {
  Start();
  ASSERT_EQ(Create("owner@example.com", "secret1").status, 200);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(Post(*At(), "/accounts/reset", {{"email", "owner@example.com"}, {"language", 0}}).status, 200);
  auto links = ResetLinks(3);
  ASSERT_EQ(links.size(), 3u);
  ASSERT_EQ(UseResetLink(links[0], "newpass1").status, 200);
  EXPECT_EQ(UseResetLink(links[1], "stolen12").status, 410);
  EXPECT_EQ(At()->Get(links[2]).status, 410);
  EXPECT_EQ(SignIn("owner@example.com", "newpass1", "127.0.0.1").status, 200);
  EXPECT_EQ(SignIn("owner@example.com", "stolen12", "127.0.0.2").status, 401);
}

// Finding: "AIice" and "Al1ce" sat on the board beside "Alice".
TEST_P(HostileAccounts, ANameThatLooksLikeATakenOneIsTaken) {
  Start();
  auto c = At();
  Progress alice{NewId(), "Alice", 300};
  ASSERT_EQ(c->Post(Api(ep::kProgressUpload), ProgressBody(alice), Secret("secret-of-alice-0001")).status, 200);
  struct Case {
    const char* name;
    int status;
  };
  for (const Case& k :
       {Case{"AIice", 409}, Case{"Al1ce", 409}, Case{"ALICE", 409}, Case{"A1ice", 409}, Case{"Alicia", 200}}) {
    SCOPED_TRACE(k.name);
    Progress p{NewId(), k.name, 200};
    EXPECT_EQ(c->Post(Api(ep::kProgressUpload), ProgressBody(p), Secret("secret-of-other-" + NewId())).status,
              k.status);
  }
  // The holder keeps her name, in another case too.
  alice.Username = "alice";
  EXPECT_EQ(c->Post(Api(ep::kProgressUpload), ProgressBody(alice), Secret("secret-of-alice-0001")).status, 200);
}

// Finding: the service's refusals were English sentences whatever the player's language.
TEST_P(HostileAccounts, RefusalsComeInThePlayersLanguage) {
  Start();
  auto c = At();
  struct Case {
    const char* header;
    int language;
  };
  for (const Case& k : {Case{"en", 0}, Case{"es", 1}, Case{"fr", 2}, Case{"it", 3}, Case{"de", 4}, Case{"ru", 5},
                        Case{"pt", 6}, Case{"zh", 7}, Case{"ar", 8}, Case{"de-AT, en;q=0.5", 4},
                        Case{"xx, fr;q=0.8", 2}, Case{"", 0}, Case{"tlh", 0}}) {
    SCOPED_TRACE(k.header);
    Headers h;
    if (*k.header) h.emplace("Accept-Language", k.header);
    Reply r = Post(*c, "/accounts/create", {{"email", "not an address"}, {"password", "secret1"}}, h);
    EXPECT_EQ(r.status, 400);
    std::string said = Parse(r).value("error", "");
    EXPECT_EQ(said, server::Sentence(server::sentences::kBadEmail, k.language));
    if (k.language != 0) {
      EXPECT_NE(said, server::sentences::kBadEmail);
    }
  }
  Reply wrong = Post(*c, "/accounts/signin", {{"email", "nobody@example.com"}, {"password", "secret1"}},
                     {{"Accept-Language", "ru"}});
  EXPECT_EQ(Parse(wrong).value("error", ""), "Неверный адрес электронной почты или пароль.");
}

// The look-alike key itself, beyond the ASCII names the endpoints take today.
TEST(NameSkeleton, NamesThatLookAlikeShareAKeyAndOthersDoNot) {
  using server::NameSkeleton;
  const std::string alice = NameSkeleton("Alice");
  for (const char* same : {"AIice", "Al1ce", "alice", "ALICE", "A1ice", "\xD0\x90lice" /* Cyrillic A */})
    EXPECT_EQ(NameSkeleton(same), alice) << same;
  for (const char* other : {"Alicia", "Alce", "Bob", "Malice"}) EXPECT_NE(NameSkeleton(other), alice) << other;
  EXPECT_EQ(NameSkeleton("B0b"), NameSkeleton("Bob"));
  EXPECT_EQ(NameSkeleton("rn"), NameSkeleton("m"));
  // Precomposed and decomposed letters: one name.
  EXPECT_EQ(NameSkeleton("\xC3\xBCn\xC3\xAF"), NameSkeleton("u\xCC\x88ni\xCC\x88"));
  EXPECT_EQ(NameSkeleton("\xFF\xFE"), "\xFF\xFE") << "bytes that are not UTF-8 are their own key";
}

INSTANTIATE_TEST_SUITE_P(Stores, HostileAccounts, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return BackendName(info.param); });

// Finding: after pg_terminate_backend of its connection the account store answered 500 until
// the server restarted.
TEST(HostileAccountsPostgres, TheAccountStoreAnswersAfterItsBackendIsKilled) {
  TempDir dir;
  std::string conninfo = PostgresCluster::Shared().NewDatabase();
  ServerProcess server(dir.Path() / "data", conninfo);
  Client c(server.Port(), server.CertPath());
  Reply made = c.Post("/accounts/create", Json{{"email", "owner@example.com"}, {"password", "secret1"}}.dump());
  ASSERT_EQ(made.status, 200);
  Headers bearer{{"Authorization", "Bearer " + Parse(made).value("accessToken", "")}};
  ASSERT_EQ(c.Get("/accounts/me", bearer).status, 200);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    PGconn* admin = PQconnectdb(conninfo.c_str());
    ASSERT_EQ(PQstatus(admin), CONNECTION_OK);
    PGresult* r = PQexec(admin,
                         "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                         "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(admin);
    EXPECT_GE(std::stoi(PQgetvalue(r, 0, 0)), 1) << "the server's connections were there to kill";
    PQclear(r);
    PQfinish(admin);
    std::this_thread::sleep_for(50ms);
    // No request was under way: none may fail.
    EXPECT_EQ(c.Get("/accounts/me", bearer).status, 200);
    EXPECT_EQ(c.Post("/accounts/signin", Json{{"email", "owner@example.com"}, {"password", "secret1"}}.dump()).status,
              200);
    EXPECT_EQ(c.Post("/accounts/create",
                     Json{{"email", "new" + std::to_string(round) + "@example.com"}, {"password", "x1x2x3"}}.dump())
                  .status,
              200);
  }
}

}  // namespace
