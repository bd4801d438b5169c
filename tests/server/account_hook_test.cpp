// The server with an account authority plugged in, as the accounts module will plug in its
// own: the reads and checks that answer only to the account of the e-mail address, and a
// progress upload from another installation allowed by the account's token. The server runs
// in this process so the test can choose which tokens are valid.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "core/calendar.h"
#include "online/endpoints.h"
#include "server/app.h"
#include "server/https_server.h"
#include "server/store.h"
#include "server/tls.h"
#include "tests/server/harness.h"

namespace {

using namespace server_test;
namespace ep = online::endpoints;

// Token "token-<address>" belongs to <address>.
class TokenPerAddress final : public server::AccountAuthority {
 public:
  std::optional<server::Account> Authenticate(std::string_view token) override {
    constexpr std::string_view kPrefix = "token-";
    if (token.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    return server::Account{std::string(token.substr(kPrefix.size()))};
  }
};

class AccountHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = server::OpenSqliteStore((dir_.Path() / "store.sqlite3").string());
    server::SeedReminders(*store_);
    ctx_ = std::make_unique<server::ServerContext>(*store_);
    ctx_->accounts = std::make_shared<TokenPerAddress>();
    tls_ = server::EnsureSelfSignedCertificate((dir_.Path() / "tls").string());
    https_ = std::make_unique<server::HttpsServer>(*ctx_, tls_, server::ServerLimits{});
    int port = https_->Bind("127.0.0.1", 0);
    serving_ = std::thread([this] { https_->Serve(); });
    client_ = std::make_unique<Client>(port, tls_.CertPath);
    for (int i = 0; i < 200 && client_->Get("/api/health").status != 200; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void TearDown() override {
    client_.reset();  // an idle kept-alive connection would hold the stop until it times out
    https_->Stop();
    serving_.join();
  }
  static Headers Token(const std::string& email) { return {{"Authorization", "Bearer token-" + email}}; }
  static Headers Both(const std::string& secret, const std::string& email) {
    Headers h = Secret(secret);
    h.emplace("Authorization", "Bearer token-" + email);
    return h;
  }
  static std::string ReadPath(const std::string& email) {
    return std::string(ep::kBasePath) + std::string(ep::kProgressReadHead) + email + std::string(ep::kProgressReadTail);
  }
  static std::string CheckPath(const std::string& name, const std::string& email) {
    return std::string(ep::kBasePath) + std::string(ep::kUsernameCheckHead) + name + "/" + email +
           std::string(ep::kUsernameCheckTail);
  }
  static std::string UploadPath() { return std::string(ep::kBasePath) + std::string(ep::kProgressUpload); }

  TempDir dir_;
  std::unique_ptr<server::Store> store_;
  std::unique_ptr<server::ServerContext> ctx_;
  server::TlsFiles tls_;
  std::unique_ptr<server::HttpsServer> https_;
  std::thread serving_;
  std::unique_ptr<Client> client_;
};

TEST_F(AccountHookTest, TheNameCheckClaimsAFreeNameForTheTokensAccountOnly) {
  struct Case {
    std::string name, email;
    Headers headers;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"Fern", "ann@example.com", {}, 401, ""},
      {"Fern", "ann@example.com", Token("bob@example.com"), 403, ""},
      {"Fern", "ann@example.com", Token("ann@example.com"), 200, "true"},
      {"fern", "ann@example.com", Token("ann@example.com"), 200, "true"},  // already hers
      {"FERN", "bob@example.com", Token("bob@example.com"), 200, "false"},
      {"Fe%2Frn", "bob@example.com", Token("bob@example.com"), 200, "false"},  // not a user name
      {"Moss", "bob@example.com", Token("bob@example.com"), 200, "true"},
  };
  for (const auto& c : cases) {
    Reply r = client_->Get(CheckPath(c.name, c.email), c.headers);
    EXPECT_EQ(r.status, c.status) << c.name << " " << c.email << ": " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body) << c.name << " " << c.email;
    }
  }
  // The name announcement obeys the same claims.
  std::string announce = std::string(ep::kBasePath) + std::string(ep::kUsernameUpload);
  auto body = [](const char* name, const char* email) {
    return online::ToWireText(online::InsertUsernameDTO(name, email));
  };
  EXPECT_EQ(client_->Post(announce, body("Moss", "ann@example.com"), Token("ann@example.com")).status, 409);
  EXPECT_EQ(client_->Post(announce, body("Lichen", "ann@example.com"), Token("bob@example.com")).status, 403);
  EXPECT_EQ(client_->Post(announce, body("Lichen", "ann@example.com"), Token("ann@example.com")).status, 200);
  EXPECT_EQ(client_->Get(CheckPath("Lichen", "bob@example.com"), Token("bob@example.com")).body, "false");

  // A progress upload carrying a name claimed by another account is refused.
  EXPECT_EQ(client_->Post(UploadPath(), ProgressBody({NewId(), "Fern"}), Secret("installation-of-bob")).status, 409);
}

TEST_F(AccountHookTest, AnAccountReadsItsProgressAndUploadsItFromAnotherInstallation) {
  std::string id = NewId();
  const std::string ann = "ann@example.com";
  ASSERT_EQ(client_->Get(CheckPath("Ann", ann), Token(ann)).body, "true");
  // Registered on the first phone: the upload with the token links the progress to the account.
  ASSERT_EQ(
      client_->Post(UploadPath(), ProgressBody({id, "Ann", 40, 30, 0, 120}), Both("first-phone-secret", ann)).status,
      200);
  EXPECT_EQ(client_->Get(ReadPath(ann)).status, 401);
  EXPECT_EQ(client_->Get(ReadPath(ann), Token("bob@example.com")).status, 403);
  EXPECT_EQ(client_->Get(ReadPath("bob@example.com"), Token("bob@example.com")).status, 404);
  Reply read = client_->Get(ReadPath(ann), Token(ann));
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.body.rfind("{\"playerId\":\"" + id +
                                "\",\"username\":\"Ann\",\"version\":\"1.3.0\",\"registered\":false,"
                                "\"language\":\"0\",\"highscore\":40,\"weeklyHighscore\":30,\"weekNo\":" +
                                std::to_string(core::GetCurrentWeek()) + ",\"hearts\":120,",
                            0),
            0u)
      << read.body;
  auto dto = online::FromWireText<core::GeneralDataDTO>(read.body);
  EXPECT_EQ(dto.hearts, 120);
  EXPECT_GT(dto.updatedOn, engine::DateTime{});

  // Signed in on a second phone: its own secret is not the first phone's, the token allows it.
  EXPECT_EQ(client_->Post(UploadPath(), ProgressBody({id, "Ann", 60}), Secret("second-phone-secret")).status, 403);
  EXPECT_EQ(client_->Post(UploadPath(), ProgressBody({id, "Ann", 60}), Both("second-phone-secret", ann)).status, 200);
  EXPECT_EQ(
      client_->Post(UploadPath(), ProgressBody({id, "Ann", 70}), Both("second-phone-secret", "bob@example.com")).status,
      403)
      << "another account's token";
  EXPECT_EQ(online::FromWireText<core::GeneralDataDTO>(client_->Get(ReadPath(ann), Token(ann)).body).highscore, 60);
}

}  // namespace
