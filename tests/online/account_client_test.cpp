// The game's account client over a scripted HTTP layer: the session kept in a 0600 file
// across starts, renewed in the background, ended by the server or by signing out, and
// answers that arrive on other threads handed to the main thread before the task ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <deque>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/coordinator.h"
#include "core/save_store.h"
#include "online/account_client.h"
#include "platform/http.h"
#include "tests/support/test_world.h"

namespace {

using nlohmann::json;

// Answers from a queue on a thread of its own; an empty reply (status 0) is no answer.
struct ScriptedHttp : platform::HttpClient {
  std::mutex m;
  // Taken from the front in the order of sending, so a test has to queue its answers in the order
  // its requests go out.
  std::deque<platform::HttpResponse> replies;
  std::vector<platform::HttpRequest> requests;
  std::vector<std::thread> threads;
  ~ScriptedHttp() override {
    // Waits for callbacks still running; destroying a std::thread that was not joined would end
    // the program.
    for (auto& t : threads) t.join();
  }
  void Send(platform::HttpRequest request, Completion done) override {
    platform::HttpResponse reply;
    {
      std::lock_guard lock(m);
      requests.push_back(request);
      if (!replies.empty()) {
        reply = replies.front();
        replies.pop_front();
      }
    }
    // A request sent without a completion is still recorded and uses up a queued reply, but it
    // starts no thread.
    if (!done) return;
    // The completion runs off the main thread, as a network answer would, so the client has to
    // bring the result back itself. The reply is captured by copy because Send may return before
    // the thread has run.
    threads.emplace_back([reply, done] {
      if (reply.status == 0)
        done({}, std::make_exception_ptr(platform::HttpError("no network")));
      else
        done(reply, nullptr);
    });
  }
};

// The refresh token is a parameter so that a test can tell a renewed session from the first one;
// the access token is the same in both.
platform::HttpResponse Session(const std::string& email, const std::string& refresh, int expiresIn = 900) {
  return {200, json{{"account", {{"id", 7}, {"email", email}, {"displayName", ""}}},
                    {"accessToken", "s1.access"},
                    {"refreshToken", refresh},
                    {"expiresIn", expiresIn}}
                   .dump()};
}

class AccountClient : public ::testing::Test {
 protected:
  void SetUp() override {
    http = std::make_shared<ScriptedHttp>();
    platform::SetHttpClient(http);
    file = tw.dataDir() / "Account.json";
  }
  void TearDown() override { platform::SetHttpClient(nullptr); }
  std::unique_ptr<online::ServerAccountService> Make() {
    auto s = std::make_unique<online::ServerAccountService>(
        online::AccountClientOptions{"https://127.0.0.1:1/accounts/", "", file, 0});
    // The count runs over every service a test makes, so a test with a second service may have to
    // set it back.
    s->SubscribeStateChanged([this](core::AccountService*, const core::AuthStateChangedArgs&) { ++events; });
    return s;
  }
  // Frames until the task has ended (the answers come from other threads, in real time).
  template <class T>
  void Wait(const engine::Task<T>& t) {
    // 2000 frames of at least 2 ms each allow some 4 seconds, so a task that does not end fails
    // the test instead of hanging it.
    for (int i = 0; i < 2000 && !t.IsDone(); ++i) Frames(1);
    ASSERT_TRUE(t.IsDone());
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      // The real pause gives the answering threads time to run; the Step after it lets the main
      // thread take up what they delivered.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      tw.Step();
    }
  }
  json Body(size_t i) { return json::parse(http->requests.at(i).body); }

  test_support::TestWorld tw;
  std::shared_ptr<ScriptedHttp> http;
  std::filesystem::path file;
  int events = 0;
};

TEST_F(AccountClient, RequestsAskForTheServicesWordsInTheGamesLanguage) {
  auto holder = std::make_unique<engine::Object>("GeneralManager");
  auto& gm = holder->AddBehaviour(std::make_unique<core::GeneralManager>(), "GeneralManager");
  core::GeneralManager::instance = gm.RefTo(&gm);
  auto accounts = Make();
  // The position in this list is the numeric value of core::Language, so the order has to match
  // the enum's.
  const std::array<const char*, 9> tags{"en", "es", "fr", "it", "de", "ru", "pt", "zh", "ar"};
  for (int lang = 0; lang < 9; ++lang) {
    gm.data.Language = static_cast<core::Language>(lang);
    // A refusal signs nobody in, so the same call can be repeated for each language; what counts
    // is the header it was sent with.
    http->replies.push_back({409, json{{"error", "x"}}.dump()});
    auto t = accounts->CreateUserWithEmailAndPassword("ana@label.com", "secret1");
    Wait(t);
    EXPECT_THAT(http->requests.back().headers, ::testing::Contains(std::string("Accept-Language: ") + tags[lang]));
  }
  core::GeneralManager::instance.reset();
}

TEST_F(AccountClient, ASignInIsKeptInAPrivateFileAndSignOutForgetsIt) {
  // The browser build copies the data folder out after each change to it: once the file is
  // written, and again once it is gone.
  std::vector<bool> savedWithFile;
  core::SetSavedHook([&] { savedWithFile.push_back(std::filesystem::exists(file)); });
  auto svc = Make();
  http->replies.push_back(Session("ana@label.com", "s1.refresh"));
  auto t = svc->SignInWithEmailAndPassword("ana@label.com", "secret1");
  Wait(t);
  EXPECT_EQ(t.Result().Email, "ana@label.com");
  EXPECT_EQ(events, 1) << "the event comes before the task ends";
  EXPECT_EQ(http->requests[0].url, "https://127.0.0.1:1/accounts/signin");
  EXPECT_EQ(Body(0), (json{{"email", "ana@label.com"}, {"password", "secret1"}}));
  EXPECT_EQ(svc->AccessToken(), "s1.access");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits. What remains has to be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(file);
  EXPECT_EQ(json::parse(in).value("refreshToken", ""), "s1.refresh");

  // No reply is queued, so the sign-out request gets no answer. The account, the file and the
  // token are gone at once all the same, before another frame runs.
  svc->SignOut();
  EXPECT_FALSE(svc->CurrentUser());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(events, 2);
  EXPECT_EQ(http->requests.back().url, "https://127.0.0.1:1/accounts/signout");
  EXPECT_FALSE(svc->AccessToken());
  // The hook refers to the local vector, so it has to be taken out before the test returns.
  core::SetSavedHook(nullptr);
  EXPECT_EQ(savedWithFile, (std::vector<bool>{true, false}));
}

TEST_F(AccountClient, TheNextStartKnowsTheAccountAtOnceAndRenewsItsSession) {
  {
    auto svc = Make();
    http->replies.push_back(Session("ana@label.com", "s1.refresh"));
    auto t = svc->SignInWithEmailAndPassword("ana@label.com", "secret1");
    Wait(t);
  }
  // The first service has been destroyed, so the file is what carries the session over to this
  // one.
  auto next = Make();
  http->replies.push_back({0, ""});  // offline at start
  auto check = next->CheckAndFixDependencies();
  // Done without a frame having run: the account comes from the file, and the renewal goes on in
  // the background.
  EXPECT_TRUE(check.IsDone());
  ASSERT_TRUE(next->CurrentUser());
  EXPECT_EQ(next->CurrentUser()->Email, "ana@label.com");
  Frames(20);
  EXPECT_TRUE(next->CurrentUser()) << "offline, the account stays";
  EXPECT_EQ(Body(1), (json{{"refreshToken", "s1.refresh"}}));

  // Queued before AccessToken is called, since that call sends the renewal when there is no token
  // yet.
  http->replies.push_back(Session("ana@label.com", "s2.refresh"));
  EXPECT_FALSE(next->AccessToken()) << "none yet; asking starts a renewal";
  Frames(20);
  EXPECT_EQ(next->AccessToken(), "s1.access");
  std::ifstream in(file);
  EXPECT_EQ(json::parse(in).value("refreshToken", ""), "s2.refresh") << "the renewed token is kept";
}

TEST_F(AccountClient, ASessionEndedOnTheServerSignsOut) {
  {
    auto svc = Make();
    http->replies.push_back(Session("ana@label.com", "s1.refresh"));
    auto t = svc->SignInWithEmailAndPassword("ana@label.com", "secret1");
    Wait(t);
  }
  // The sign-in above has already counted an event.
  events = 0;
  auto next = Make();
  // Unlike a missing answer, which leaves the account in place, a 401 ends the session: the
  // account and its file both go.
  http->replies.push_back({401, R"({"error":"The session has ended. Please sign in again."})"});
  next->CheckAndFixDependencies();
  Frames(20);
  EXPECT_FALSE(next->CurrentUser());
  EXPECT_EQ(events, 1);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(AccountClient, FailuresCarryTheServicesSentenceAndSignOutCancelsWhatIsUnderWay) {
  auto svc = Make();
  http->replies.push_back({409, R"({"error":"The email address is already in use by another account."})"});
  http->replies.push_back({502, "<html>bad gateway</html>"});
  http->replies.push_back({0, ""});
  // The elements of a braced list are evaluated from left to right, so the three calls meet the
  // replies in turn: 409, 502 and no answer.
  std::vector<engine::Task<core::AccountUser>> tasks = {svc->CreateUserWithEmailAndPassword("a@b.cc", "secret1"),
                                                        svc->CreateUserWithEmailAndPassword("a@b.cc", "secret1"),
                                                        svc->SignInWithEmailAndPassword("a@b.cc", "secret1")};
  for (auto& t : tasks) Wait(t);
  EXPECT_EQ(core::InnermostMessage(tasks[0].Error()), "The email address is already in use by another account.");
  EXPECT_EQ(core::InnermostMessage(tasks[1].Error()),
            "The account service gave an answer the game cannot read. Please try again later.");
  EXPECT_EQ(core::InnermostMessage(tasks[2].Error()),
            "The account service cannot be reached. Check the connection and try again.");
  EXPECT_EQ(events, 0);

  http->replies.push_back({200, "{}"});
  auto reset = svc->SendPasswordResetEmail("a@b.cc");
  // Cancelled before a frame has run, so even the queued 200 does not let the task end normally.
  svc->CancelPending();
  Wait(reset);
  EXPECT_TRUE(reset.IsCanceled());
  auto profile = svc->UpdateUserProfile("x");
  Wait(profile);
  EXPECT_TRUE(profile.IsFaulted()) << "no account signed in";
}

}  // namespace
