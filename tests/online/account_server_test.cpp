// The account forms against a real tumblefern-server: the game started up to its home
// screen with its real backend client and account client, both pointed at a server this
// test starts on a free loopback port (and stops by its PID).
#include <gtest/gtest.h>

#include <thread>

#include "core/coordinator.h"
#include "engine/settings.h"
#include "online/account_client.h"
#include "online/accounts.h"
#include "online/backend_client.h"
#include "platform/http.h"
#include "tests/frontend/home_fixture.h"
#include "tests/online/server_process.h"

namespace {

const std::string kProfile = "Canvas/Settings/Profile";
const std::string kLogin = kProfile + "/LoginForm";
const std::string kRegister = kProfile + "/RegisterForm";
const std::string kForgot = kProfile + "/ForgotPassword";
const std::string kUsername = kProfile + "/UsernameForm";

class AccountsWithServer : public home_tests::HomeFixture {
 protected:
  void SetUp() override {
    if (!server_test::ServerBuilt()) GTEST_SKIP() << "tumblefern-server is not built";
    HomeFixture::SetUp();
    server = std::make_unique<server_test::ServerProcess>(tw_.dataDir() / "server");
    PointAt(server->Origin());
    // The startup's reads go to the server, so the frames wait for it in real time.
    core::SaveSystem::Save(ReturningPlayer(), core::CollectionNames::GeneralData);
    tw_.Load("Start");
    WaitUntil([&] { return tw_->activeScene() == "Home"; });
    tw_.Step();
    WaitUntil([&] { return Coordinator().IsOnline; });
    Ui().ShowSettings();
    Ui().ShowProfile();
    tw_.Step();
  }
  void TearDown() override {
    accounts.reset();
    HomeFixture::TearDown();
    platform::SetHttpClient(nullptr);
  }
  // The game's settings, with the backend, the probe and the accounts at `origin`.
  void PointAt(const std::string& origin) {
    nlohmann::json s = engine::Settings();
    s["BackendBaseUrl"] = origin + "/api/";
    s["BackendCertificateFile"] = server->CertFile().string();
    s["ConnectivityProbeUrl"] = origin + "/api/health";
    s.erase("AccountsBaseUrl");
    engine::OverrideSettings(s);
    online::InstallBackendServices();
    accounts = online::MakeServerAccountService();
    core::Services::SetAccounts(accounts);
  }
  // Frames, with real time passing for the worker threads, until pred holds.
  template <class P>
  void WaitUntil(P pred, std::chrono::seconds limit = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred() && std::chrono::steady_clock::now() < end) {
      tw_.Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(pred());
  }
  void Fill(const std::string& path, const std::string& text) { tw_.Find(path)->widget()->SetText(text); }
  std::string Error(const std::string& form) { return tw_.Text(form + "/ErrorMessage"); }
  void Register(const std::string& email, const std::string& password) {
    Ui().ShowRegister();
    tw_.Step();
    Fill(kRegister + "/Email", email);
    Fill(kRegister + "/Password", password);
    Fill(kRegister + "/ConfirmPassword", password);
    ASSERT_TRUE(tw_.Press(kRegister + "/RegisterButton"));
  }
  void SignIn(const std::string& email, const std::string& password) {
    Ui().ShowLogin();
    tw_.Step();
    Fill(kLogin + "/Email", email);
    Fill(kLogin + "/Password", password);
    ASSERT_TRUE(tw_.Press(kLogin + "/LoginButton"));
  }
  // Registers and completes the registration with a user name.
  void RegisterFully(const std::string& email, const std::string& password, const std::string& name) {
    Register(email, password);
    WaitUntil([&] { return tw_.Active(kUsername); });
    Fill(kUsername + "/Username", name);
    ASSERT_TRUE(tw_.Press(kUsername + "/ConfirmButton"));
    WaitUntil([&] { return Coordinator().data.Username == name; });
  }

  // The signed-in profile's logout control, and yes to its question.
  void ProfileLogout() {
    Ui().ShowProfile();
    tw_.Step();
    ASSERT_TRUE(tw_.Press(kProfile + "/LoggedProfile/LogoutButton"));
    ASSERT_TRUE(tw_.Press("Canvas/Popup/LogoutConfirmation/Yes"));
    tw_.Step();
  }

  std::unique_ptr<server_test::ServerProcess> server;
  std::shared_ptr<online::ServerAccountService> accounts;
};

TEST_F(AccountsWithServer, AnAddressInUseShowsTheServicesSentenceAndNoUsernameForm) {
  RegisterFully("ana@label.com", "secret1", "Fern");
  ProfileLogout();
  Register("ANA@label.com", "secret2");
  WaitUntil([&] { return !Error(kRegister).empty(); });
  EXPECT_EQ(Error(kRegister), "The email address is already in use by another account.");
  EXPECT_FALSE(tw_.Active(kUsername));
}

TEST_F(AccountsWithServer, WrongPasswordAndNoNetworkBothShowWrongCredentials) {
  RegisterFully("ana@label.com", "secret1", "Fern");
  ProfileLogout();
  SignIn("ana@label.com", "secret9");
  WaitUntil([&] { return !Error(kLogin).empty(); });
  EXPECT_EQ(Error(kLogin), "Email and password don't match");
  server.reset();  // the server is gone: no network
  SignIn("ana@label.com", "secret1");
  WaitUntil([&] { return !Error(kLogin).empty(); });
  EXPECT_EQ(Error(kLogin), "Email and password don't match");
}

TEST_F(AccountsWithServer, ASignInBringsBackTheServersProgressAndLogoutStartsAfresh) {
  Coordinator().data.Hearts = 1234;
  Coordinator().data.Leafs = 56;
  Coordinator().data.StarLevel = 3;
  Coordinator().data.Language = core::Language::Italiano;
  Coordinator().UpdateCacheAndSave();
  RegisterFully("ana@label.com", "secret1", "Fern");
  tw_.Step(5);  // the upload of the completed registration goes out

  ProfileLogout();
  const core::GeneralData& fresh = Coordinator().data;
  EXPECT_EQ(fresh.Username, "");
  EXPECT_EQ(fresh.Hearts, 0);
  EXPECT_EQ(fresh.Leafs, 0);
  EXPECT_EQ(fresh.GamesPlayed, 1);
  EXPECT_EQ(fresh.Language, core::Language::Italiano);
  EXPECT_FALSE(Coordinator().IsSigned);
  EXPECT_TRUE(tw_.Active(kRegister));

  SignIn("ana@label.com", "secret1");
  WaitUntil([&] { return Coordinator().data.Username == "Fern"; });
  EXPECT_EQ(Coordinator().data.Hearts, 1234);
  EXPECT_EQ(Coordinator().data.Leafs, 56);
  EXPECT_EQ(Coordinator().data.StarLevel, 3);
  EXPECT_TRUE(Coordinator().IsSigned);
  EXPECT_EQ(tw_.Text(kProfile + "/LoggedProfile/UsernameProfile"), "Username\n@Fern");
  EXPECT_EQ(tw_.Text(kProfile + "/LoggedProfile/EmailProfile"), "Email\nana@label.com");
  Ui().ShowShop();
  tw_.Step();
  EXPECT_EQ(tw_.Text("Canvas/Shop/Hearts/currentHearts"), "1234");
}

TEST_F(AccountsWithServer, AResetRequestTheServiceCallsOffShowsErrorOccurred) {
  Ui().ShowForgotPassowrd();
  tw_.Step();
  Fill(kForgot + "/Pre/Email", "ana@label.com");
  ASSERT_TRUE(tw_.Press(kForgot + "/Pre/SendButton"));
  accounts->CancelPending();
  WaitUntil([&] { return !Error(kForgot).empty(); });
  EXPECT_EQ(Error(kForgot), "An error occurred, please try again later");
  EXPECT_TRUE(tw_.Active(kForgot + "/Pre"));

  ASSERT_TRUE(tw_.Press(kForgot + "/Pre/SendButton"));  // the same answer for an address without account
  WaitUntil([&] { return tw_.Active(kForgot + "/Post"); });
}

}  // namespace
