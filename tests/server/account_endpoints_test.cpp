// The account service in the real tumblefern-server, on SQLite and on PostgreSQL: sessions,
// the lockout and equal answers over HTTP, tokens of one account refused by every endpoint
// of another, and the password-reset mail's link driven in headless Chromium.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "online/endpoints.h"
#include "online/wire_records.h"
#include "server/accounts.h"
#include "tests/server/harness.h"
#include "tests/server/headless_browser.h"

namespace {

using namespace server_test;
using online::Json;
namespace ep = online::endpoints;

// With exceptions off, a body that is not JSON gives a discarded value instead of throwing here.
Json Parse(const Reply& r) { return Json::parse(r.body, nullptr, false); }

// Runs each test against a real server process with its own data folder, over a client that trusts
// that server's certificate. Tests can restart the server with other options through StartServer
// and read its mails from the outbox folder.
class AccountEndpoints : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { StartServer({}); }
  // The running server is stopped before the next one starts, so two never share the data folder.
  // The client is made anew as well, since port and certificate come from the new process.
  void StartServer(std::vector<std::string> extra) {
    server.reset();
    // The database is made once and kept, so a restart finds the same accounts. For SQLite the
    // string stays empty.
    if (GetParam() == Backend::Postgres && postgres.empty()) postgres = PostgresCluster::Shared().NewDatabase();
    server = std::make_unique<ServerProcess>(dir.Path() / "data", postgres, extra);
    client = std::make_unique<Client>(server->Port(), server->CertPath());
  }
  // A new connection for a request after a pause (the server closes idle ones after seconds).
  Client& Fresh() {
    client = std::make_unique<Client>(server->Port(), server->CertPath());
    return *client;
  }
  Reply Create(const std::string& email, const std::string& password) {
    return client->Post("/accounts/create", Json{{"email", email}, {"password", password}}.dump());
  }
  // Opens a new connection each time, since sign-ins often follow a pause in which the server may
  // have closed the old one.
  Reply SignIn(const std::string& email, const std::string& password) {
    return Fresh().Post("/accounts/signin", Json{{"email", email}, {"password", password}}.dump());
  }
  // The access token of a new account.
  std::string Token(const std::string& email, const std::string& password = "secret1") {
    Reply r = Create(email, password);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(r.status, 200) << r.body;
    return Parse(r).value("accessToken", "");
  }
  static Headers Bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
  std::filesystem::path Outbox() const { return dir.Path() / "data" / "outbox"; }
  // The mails in the outbox, oldest first; waits a little for the mail thread.
  std::vector<std::string> Mails(size_t atLeast) {
    std::vector<std::string> mails;
    // Up to 200 tries 10 milliseconds apart, so about two seconds. When that runs out, whatever
    // was found is returned, and callers have to check the count themselves.
    for (int i = 0; i < 200; ++i) {
      // Every try reads the folder afresh; without this, mails found earlier would be counted
      // twice.
      mails.clear();
      std::vector<std::filesystem::path> files;
      if (std::filesystem::exists(Outbox()))
        for (auto& e : std::filesystem::directory_iterator(Outbox()))
          // A mail being written is a hidden ".NAME.eml" until it is renamed whole.
          if (e.path().extension() == ".eml" && e.path().filename().string()[0] != '.') files.push_back(e.path());
      // A directory is listed in no fixed order. Oldest first therefore rests on file names that
      // sort by time.
      std::sort(files.begin(), files.end());
      for (auto& f : files) {
        std::ifstream in(f);
        mails.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      if (mails.size() >= atLeast) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return mails;
  }
  static std::string LinkIn(const std::string& mail) {
    size_t at = mail.find("https://");
    return mail.substr(at, mail.find_first_of("\r\n", at) - at);
  }

  // Declared first and so destroyed last: the server is gone before its data folder is removed.
  TempDir dir;
  std::string postgres;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<Client> client;
};

TEST_P(AccountEndpoints, RegistrationAnswersWithTheServicesOwnSentences) {
  EXPECT_EQ(Create("ana@label.com", "secret1").status, 200);
  struct Case {
    std::string email, password;
    int status;
    std::string sentence;
  };
  // The first row differs from the existing account only in case, so addresses are compared
  // without regard to it. The second has a password of five characters, the third an address
  // without an @.
  const std::vector<Case> cases = {
      {"ANA@label.com", "secret1", 409, server::sentences::kEmailInUse},
      {"bob@label.com", "12345", 400, server::sentences::kWeakPassword},
      {"bob", "secret1", 400, server::sentences::kBadEmail},
  };
  for (const Case& c : cases) {
    Reply r = Create(c.email, c.password);
    EXPECT_EQ(r.status, c.status) << c.email;
    EXPECT_EQ(Parse(r).value("error", ""), c.sentence);
  }
  // Three bodies that can't be used: a missing password, text that is not JSON, and JSON whose
  // address is not valid UTF-8. Each has to give 400 rather than a server error.
  EXPECT_EQ(client->Post("/accounts/create", "{\"email\": \"x@y.z\"}").status, 400);
  EXPECT_EQ(client->Post("/accounts/create", "not json").status, 400);
  // The escape ends at the @, which is no hex digit, so exactly one byte 0xFF goes out.
  EXPECT_EQ(client->Post("/accounts/create", "{\"email\": \"\xff@y.z\", \"password\": \"secret1\"}").status, 400);
}

TEST_P(AccountEndpoints, ATokenOpensOnlyItsOwnAccountsProgressAndName) {
  std::string ana = Token("ana@label.com"), bob = Token("bob@label.com");
  const std::string read = std::string(ep::kBasePath) + std::string(ep::kProgressReadHead) + "ana@label.com" +
                           std::string(ep::kProgressReadTail);
  const std::string check = std::string(ep::kBasePath) + std::string(ep::kUsernameCheckHead) + "Fern/ana@label.com" +
                            std::string(ep::kUsernameCheckTail);
  struct Case {
    std::string what;
    Headers headers;
    int readStatus, checkStatus;
  };
  // 401 means the server can't tell who is asking; 403 means it can, but the account is another's.
  // The 404 in the last row is a pass: the request got through the token check and found no
  // progress stored.
  const std::vector<Case> cases = {
      {"no token", {}, 401, 401},
      {"another account's token", Bearer(bob), 403, 403},
      {"a forged token", Bearer(ana.substr(0, ana.size() - 2) + "xx"), 401, 401},
      {"its own token", Bearer(ana), 404, 200},  // nothing uploaded yet; the name is free
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(client->Get(read, c.headers).status, c.readStatus);
    Reply r = client->Get(check, c.headers);
    EXPECT_EQ(r.status, c.checkStatus) << r.body;
  }
  // The path names no account, so the answer can come only from the token.
  Reply me = client->Get("/accounts/me", Bearer(ana));
  EXPECT_EQ(Parse(me)["account"].value("email", ""), "ana@label.com");
  EXPECT_EQ(client->Get("/accounts/me").status, 401);
  Reply named = client->Post("/accounts/profile", Json{{"displayName", "9b2f"}}.dump(), Bearer(bob));
  EXPECT_EQ(Parse(named)["account"].value("displayName", ""), "9b2f");
}

TEST_P(AccountEndpoints, LockedWrongAndUnknownSignInsLookAlike) {
  Token("ana@label.com");
  Reply wrong = SignIn("ana@label.com", "nope-nope");
  Reply unknown = SignIn("nobody@label.com", "secret1");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(unknown.status, wrong.status);
  // The bodies are compared too, since a different sentence would tell the caller which addresses
  // have an account.
  EXPECT_EQ(unknown.body, wrong.body);
  // With the wrong password above, these make five failures in a row for this account.
  for (int i = 0; i < 4; ++i) SignIn("ana@label.com", "nope-" + std::to_string(i));
  // The right password this time, refused only because of the lock, with the same answer as a
  // wrong one.
  Reply locked = SignIn("ana@label.com", "secret1");
  EXPECT_EQ(locked.status, wrong.status);
  EXPECT_EQ(locked.body, wrong.body);
  EXPECT_EQ(SignIn("bob@label.com", "secret1").status, 401) << "no account";
}

TEST_P(AccountEndpoints, SignOutEndsTheSessionAndRefreshRotates) {
  Json s = Parse(Create("ana@label.com", "secret1"));
  Reply refreshed = client->Post("/accounts/refresh", Json{{"refreshToken", s["refreshToken"]}}.dump());
  ASSERT_EQ(refreshed.status, 200);
  // A refresh token works once: the first use replaced it, so sending the old one again is
  // refused.
  EXPECT_EQ(client->Post("/accounts/refresh", Json{{"refreshToken", s["refreshToken"]}}.dump()).status, 401);
  Json r = Parse(refreshed);
  EXPECT_EQ(client->Post("/accounts/signout", Json{{"refreshToken", r["refreshToken"]}}.dump()).status, 200);
  // Signing out with the refresh token also ends the access token of that session at once, not
  // just when it would expire.
  EXPECT_EQ(client->Get("/accounts/me", Bearer(r["accessToken"])).status, 401);
}

TEST_P(AccountEndpoints, TheResetLinkSetsANewPasswordOnceInTheBrowser) {
  if (!accounts_test::HeadlessBrowser::Available()) GTEST_SKIP() << "chromium is not installed";
  // Kept until the end of the test, where its refresh token shows what the reset did to older
  // sessions.
  Json session = Parse(Create("ana@label.com", "secret1"));
  // The same answer with and without an account behind the address.
  Reply known = client->Post("/accounts/reset", Json{{"email", "ana@label.com"}, {"language", 2}}.dump());
  Reply unknown = client->Post("/accounts/reset", Json{{"email", "nobody@label.com"}, {"language", 2}}.dump());
  EXPECT_EQ(known.status, 200);
  EXPECT_EQ(unknown.status, known.status);
  EXPECT_EQ(unknown.body, known.body);
  std::vector<std::string> mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u) << "no mail for an address without account";
  struct stat st {};
  for (auto& e : std::filesystem::directory_iterator(Outbox())) {
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    // The mask leaves the permission bits alone. Only the owner may read or write a mail, as it
    // carries a working reset link.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
  }
  std::string link = LinkIn(mails[0]);
  // The language number from the request travels in the link, and the page below takes its
  // language from it: 2 gives French.
  ASSERT_NE(link.find("/accounts/reset-password?lang=2&token="), std::string::npos) << link;

  accounts_test::HeadlessBrowser browser(server->CertPath());
  browser.Open(link);
  EXPECT_EQ(browser.Evaluate("document.documentElement.lang"), "fr");
  EXPECT_EQ(browser.Evaluate("document.querySelector('label[for=password]').textContent"), "Nouveau mot de passe");
  EXPECT_EQ(browser.Evaluate("document.scripts.length"), 0);
  browser.Type("#password", "nouveau-1");
  browser.Type("#confirm", "nouveau-2");
  browser.ClickAndWait("button");
  EXPECT_NE(browser.Text().find("Les mots de passe ne correspondent pas."), std::string::npos) << browser.Text();
  // The mismatch did not use up the link; the same form, sent again with equal passwords, goes
  // through.
  browser.Type("#password", "nouveau-1");
  browser.Type("#confirm", "nouveau-1");
  browser.ClickAndWait("button");
  EXPECT_NE(browser.Text().find("Votre mot de passe a été modifié."), std::string::npos) << browser.Text();

  browser.Open(link);  // a second use
  EXPECT_NE(browser.Text().find("Ce lien ne peut plus être utilisé."), std::string::npos) << browser.Text();
  // A used link shows only the message, with no form left to fill in.
  EXPECT_EQ(browser.Evaluate("document.forms.length"), 0);
  EXPECT_EQ(SignIn("ana@label.com", "secret1").status, 401) << "the old password";
  EXPECT_EQ(SignIn("ana@label.com", "nouveau-1").status, 200);
  // This refresh token was never used before, so the refusal comes from the reset and not from
  // rotation.
  EXPECT_EQ(Fresh().Post("/accounts/refresh", Json{{"refreshToken", session["refreshToken"]}}.dump()).status, 401)
      << "the reset ended the other sessions";
}

TEST_P(AccountEndpoints, AnExpiredResetLinkIsRefusedInTheBrowser) {
  if (!accounts_test::HeadlessBrowser::Available()) GTEST_SKIP() << "chromium is not installed";
  // Replaces the server that SetUp started with one whose reset links last a single second.
  StartServer({"--reset-link-seconds", "1"});
  Create("ana@label.com", "secret1");
  // No language is sent, and the page further down is expected in English.
  client->Post("/accounts/reset", Json{{"email", "ana@label.com"}}.dump());
  std::vector<std::string> mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u);
  // More than a full second beyond the link's life, so a clock that counts whole seconds can't
  // keep it valid.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  accounts_test::HeadlessBrowser browser(server->CertPath());
  browser.Open(LinkIn(mails[0]));
  EXPECT_NE(browser.Text().find("This link can no longer be used."), std::string::npos) << browser.Text();
  // The refused link changed nothing: the first password still signs in.
  EXPECT_EQ(SignIn("ana@label.com", "secret1").status, 200);
}

// Every test above runs twice, once for each store. The function supplies the last part of the
// test name, which GoogleTest needs to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Stores, AccountEndpoints, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
