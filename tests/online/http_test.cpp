// The libcurl HTTP layer against loopback HTTPS servers made by the test: statuses and
// bodies pass through, only the pinned certificate is trusted, time-outs and unreachable
// origins fail fast, and an upload started just before the client goes away still arrives.
#include <gtest/gtest.h>

#include <mutex>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/http.h"
#include "tests/online/tls_server.h"
#include "tests/support/test_world.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only sleeps and steps no frames, so the tasks must be completed by the client's own threads.
// False means that the limit ran out with the task still open.
template <class T>
bool WaitFor(const engine::Task<T>& task, std::chrono::milliseconds limit = 15s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!task.IsDone() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  return task.IsDone();
}

// Returns "" for a task that succeeded. Only HttpError is caught, so a failure of another type
// escapes and fails the test.
std::string FailureOf(const engine::Task<platform::HttpResponse>& task) {
  try {
    task.Result();
  } catch (const platform::HttpError& e) {
    return e.what();
  }
  return "";
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::MakeTempDir("tumblefern-http");
    certs_ = tls_test::MakeSelfSigned(dir_);
    server_ = std::make_unique<tls_test::Server>(certs_);
    (*server_)->Get("/hello",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    (*server_)->Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>not here</html>", "text/html");
    });
    (*server_)->Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    (*server_)->Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      // Written on a server thread. A test may read it only once the exchange is known to be over.
      posted_ = req.body;
      // Type and body come back joined by "|", so one comparison of the answer covers both.
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
    });
  }
  void TearDown() override {
    // The server goes before the directory, which holds the certificate files it was started with.
    server_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Pins the test server's own certificate. The tests below start from this valid request and
  // change just the part they are about.
  platform::HttpRequest Request(const std::string& method, const std::string& path) {
    platform::HttpRequest r;
    r.method = method;
    r.url = server_->Origin() + path;
    r.trustedCertificateFile = certs_.cert.string();
    return r;
  }

  fs::path dir_;
  tls_test::CertificateFiles certs_;
  std::unique_ptr<tls_test::Server> server_;
  std::string posted_;
  platform::CurlHttpClient client_;
};

struct ExchangeCase {
  const char* name;
  const char* method;
  const char* path;
  const char* body;
  int status;
  const char* answer;
};

class HttpExchangeTest : public HttpTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(HttpExchangeTest, StatusAndBodyPassThrough) {
  const ExchangeCase& c = GetParam();
  platform::HttpRequest r = Request(c.method, c.path);
  r.body = c.body;
  if (std::string(c.method) == "POST") r.headers.push_back("Content-Type: application/json; charset=utf-8");
  auto task = client_.Fetch(r);
  ASSERT_TRUE(WaitFor(task));
  platform::HttpResponse res = task.Result();
  EXPECT_EQ(res.status, c.status);
  EXPECT_EQ(res.body, c.answer);
}

// An error status is an answer and not a failure: 404 completes the task with its page. HEAD gives
// the status without the body, and the redirect comes back as the 302 itself, not as the "hello"
// behind it. The "ü" checks that bytes outside ASCII are unchanged in both directions.
INSTANTIATE_TEST_SUITE_P(Exchanges, HttpExchangeTest,
                         ::testing::Values(ExchangeCase{"Get", "GET", "/hello", "", 200, "hello"},
                                           ExchangeCase{"ErrorPage", "GET", "/missing", "", 404,
                                                        "<html>not here</html>"},
                                           ExchangeCase{"Head", "HEAD", "/hello", "", 200, ""},
                                           ExchangeCase{"RedirectNotFollowed", "GET", "/moved", "", 302, ""},
                                           ExchangeCase{"Post", "POST", "/echo", "{\"a\":\"ü\"}", 200,
                                                        "application/json; charset=utf-8|{\"a\":\"ü\"}"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(HttpTest, TrustsOnlyThePinnedCertificate) {
  // The pinned one works (above); another certificate, no certificate and a missing file do not.
  tls_test::CertificateFiles other = tls_test::MakeSelfSigned(dir_, "other");
  struct Case {
    const char* name;
    // An empty path stands for no pinned certificate. The self-signed one must then be refused, as
    // no system authority vouches for it.
    std::string file;
  } cases[] = {{"another certificate", other.cert.string()},
               {"the system's authorities", ""},
               {"a missing file", (dir_ / "nowhere.pem").string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::HttpRequest r = Request("GET", "/hello");
    r.trustedCertificateFile = c.file;
    auto task = client_.Fetch(r);
    ASSERT_TRUE(WaitFor(task));
    EXPECT_TRUE(task.IsFaulted());
    EXPECT_FALSE(FailureOf(task).empty());
  }
  // A pinned certificate also refuses plain HTTP.
  platform::HttpRequest plain = Request("GET", "/hello");
  // Only the URL changes; the certificate from Request stays set, and that is what rules out the
  // http scheme.
  plain.url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/hello";
  auto task = client_.Fetch(plain);
  ASSERT_TRUE(WaitFor(task));
  EXPECT_TRUE(task.IsFaulted());
}

TEST_F(HttpTest, ARefusedConnectionFails) {
  platform::HttpRequest r = Request("GET", "/hello");
  // The failure has to arrive through the task; Fetch itself does not throw.
  r.url = "https://127.0.0.1:" + std::to_string(tls_test::ClosedPort()) + "/hello";
  auto task = client_.Fetch(r);
  ASSERT_TRUE(WaitFor(task));
  EXPECT_TRUE(task.IsFaulted());
}

TEST_F(HttpTest, ASilentOriginTimesOutOnceThenFailsAtOnceForAWhile) {
  tls_test::SilentPort silent;
  platform::HttpRequest r = Request("GET", "/hello");
  r.url = silent.Origin() + "/hello";
  // This limit sets two things: how long the first attempt waits, and how long the origin then
  // counts as silent. The 350 ms sleep below must stay longer than it.
  r.connectTimeout = 300ms;
  auto first = client_.Fetch(r);
  ASSERT_TRUE(WaitFor(first));
  EXPECT_TRUE(first.IsFaulted());
  // The first attempt has to fail by its own time-out, so its message must not be the one given
  // for an origin already known to be silent.
  EXPECT_EQ(FailureOf(first).find("a moment ago"), std::string::npos) << FailureOf(first);

  auto second = client_.Fetch(r);
  ASSERT_TRUE(WaitFor(second));
  EXPECT_NE(FailureOf(second).find("did not answer a moment ago"), std::string::npos) << FailureOf(second);

  // Another origin is not affected.
  auto other = client_.Fetch(Request("GET", "/hello"));
  ASSERT_TRUE(WaitFor(other));
  EXPECT_EQ(other.Result().status, 200);

  // After a connect time-out has passed the silent origin is tried again (and times out again).
  std::this_thread::sleep_for(350ms);
  auto third = client_.Fetch(r);
  ASSERT_TRUE(WaitFor(third));
  // Without the short message, this failure comes from a new attempt and not from the remembered
  // one.
  EXPECT_EQ(FailureOf(third).find("a moment ago"), std::string::npos) << FailureOf(third);
}

TEST_F(HttpTest, RequestsOfOneLaneArriveInTheOrderTheyWereSent) {
  std::mutex m;
  std::vector<std::string> arrived;
  (*server_)->Post("/slow", [&](const httplib::Request& req, httplib::Response& res) {
    // The first upload is the slowest: without the lane the later ones would overtake it.
    if (req.body == "1") std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The server may run its handlers on several threads at once, so the list needs the lock. The
    // final comparison does without it, because all exchanges are over by then.
    std::lock_guard lock(m);
    arrived.push_back(req.body);
    res.set_content("{}", "application/json");
  });
  {
    // A client of its own, and not the fixture's, so that its destructor runs at the end of this
    // block, before the result is checked.
    platform::CurlHttpClient client;
    for (const char* body : {"1", "2", "3", "4"}) {
      platform::HttpRequest r = Request("POST", "/slow");
      r.body = body;
      r.lane = "uploads";
      client.Send(r, nullptr);
    }
  }  // the client waits for its exchanges here
  EXPECT_EQ(arrived, (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_F(HttpTest, AnUploadStartedJustBeforeTheClientGoesAwayStillArrives) {
  {
    platform::CurlHttpClient client;
    platform::HttpRequest r = Request("POST", "/echo");
    r.body = "last words";
    // With no completion and no task, the client's destructor is the only thing that waits for
    // this upload. Without that wait, posted_ could still be empty at the check.
    client.Send(r, nullptr);
  }  // the client waits for its exchange here
  EXPECT_EQ(posted_, "last words");
}

}  // namespace
