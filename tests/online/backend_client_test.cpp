// DataManager's requests and its reading of answers, with a stand-in HTTP client that
// records what it is asked and answers as a test says: the paths built from the deciphered
// endpoint values, the upload bodies, and every answer that must fail a read or a check.
#include "online/backend_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <optional>

#include "online/endpoints.h"
#include "platform/cipher.h"
#include "tests/online/client_world.h"

namespace {

using ::testing::HasSubstr;
namespace ep = online::endpoints;

// Answers every request with `status` and `body`, or fails it when `failure` is set.
struct StandInHttp : platform::HttpClient {
  // Tests change these fields before the call they are about, because the answer is made from them
  // inside Send. Left alone, every request gets status 200 with an empty body.
  int status = 200;
  std::string body;
  bool failure = false;
  // Raises out of Send itself, before the request is recorded, whereas `failure` records the
  // request and reports the error through the completion. The two flags cover the two ways a
  // client can fail.
  bool throwOnSend = false;
  std::vector<platform::HttpRequest> sent;

  // Runs the completion before returning, on the caller's own thread. A test can therefore look at
  // `sent` straight after the call, without stepping frames.
  void Send(platform::HttpRequest request, Completion done) override {
    if (throwOnSend) throw platform::HttpError("no thread to run it on");
    sent.push_back(request);
    // An upload may come without a completion. It has been recorded by now, so it still counts in
    // `sent`, but there is nobody to answer.
    if (!done) return;
    if (failure)
      done({}, std::make_exception_ptr(platform::HttpError("connection refused")));
    else
      done({status, body}, nullptr);
  }
  // Headers are whole "Name: value" lines, so the name is matched at position 0 and cut off
  // together with its colon and blank: for "Content-Type" (12 characters) the value starts at 14.
  // The match is case-sensitive and the first hit wins. A missing header gives "", and an `n` past
  // the recorded requests throws from at().
  std::string Header(std::size_t n, const std::string& name) const {
    for (const auto& h : sent.at(n).headers)
      if (h.rfind(name + ": ", 0) == 0) return h.substr(name.size() + 2);
    return "";
  }
};

class BackendClientTest : public client_test::ClientWorld {
 protected:
  void SetUp() override {
    ClientWorld::SetUp();
    http_ = std::make_shared<StandInHttp>();
    platform::SetHttpClient(http_);
  }
  // Read from the settings on each call, so it also follows a PatchSettings made in the middle of
  // a test.
  std::string Base() const { return engine::SettingString("BackendBaseUrl"); }
  // Gives the part of the URL after the base. The prefix check is an EXPECT, so a wrong base is
  // reported with the full URL and the cut is still made by length.
  std::string SentPath(std::size_t n = 0) const {
    const std::string& url = http_->sent.at(n).url;
    EXPECT_EQ(url.rfind(Base(), 0), 0u) << url;
    return url.substr(Base().size());
  }
  // Steps frames until the task ends, then turns its outcome into text: "" for success, the
  // exception's message for a failure. The "?" is left for a task that calls itself faulted while
  // Result() does not throw, so that this cannot pass for success.
  template <class T>
  std::string FailureOf(const engine::Task<T>& task) {
    EXPECT_TRUE(Await(task));
    if (!task.IsFaulted()) return "";
    try {
      task.Result();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "?";
  }

  std::shared_ptr<StandInHttp> http_;
};

// Two kinds of value are compared here: whole paths, used as they are, and tails, which the client
// puts after a function name and its arguments (see the path cases below). A change to a constant
// in `endpoints` needs a matching change to the stored value, or this test fails.
TEST_F(BackendClientTest, TheStoredEndpointValuesDecipherToTheServersPaths) {
  core::GeneralManager& gm = Coordinator();
  EXPECT_EQ(gm.N(), "Fern-7q2KmossLea");
  EXPECT_EQ(gm.N2(online::Helper::q()), ep::kProgressUpload);
  EXPECT_EQ(gm.N2(online::Helper::i()), ep::kUsernameUpload);
  EXPECT_EQ(gm.N2(online::Helper::w()), ep::kTournamentGameUpload);
  EXPECT_EQ(gm.N2(online::Helper::t()), ep::kChartsRead);
  EXPECT_EQ(gm.N2(online::Helper::u()), ep::kProgressReadTail);
  EXPECT_EQ(gm.N2(online::Helper::z()), ep::kRemindersReadTail);
  EXPECT_EQ(gm.N2(online::Helper::e()), ep::kTournamentCheckTail);
  EXPECT_EQ(gm.N2(online::Helper::y()), ep::kUsernameCheckTail);
  // Paths are joined to the base with no separator of their own, so the slash has to be the last
  // character of the setting.
  EXPECT_EQ(Base().back(), '/');
}

// Each text is broken in its own way: a changed cipher byte, a character outside the Base64
// alphabet, and a lost first character. All must end in CipherError, so that no garbled path is
// ever handed back.
TEST_F(BackendClientTest, N2FailsOnAWrongKeyDamagedTextOrBadBase64) {
  core::GeneralManager& gm = Coordinator();
  const std::string good = online::Helper::q();
  // Decoded first so that the change hits a cipher byte. Encoding it again gives valid Base64,
  // which leaves the deciphering as the step that has to notice.
  std::string damaged = platform::Base64Decode(good);
  damaged.back() ^= 0x5a;  // the padding block no longer deciphers
  const std::string texts[] = {platform::Base64Encode(damaged), "not*base64", good.substr(1)};
  for (const std::string& text : texts) EXPECT_THROW(gm.N2(text), platform::CipherError) << text;
  // The key is replaced after the loop, so the failures above come from the texts alone and this
  // one, with an undamaged text, from the key alone.
  gm.marimari = platform::Base64Encode("another-key-text");
  EXPECT_THROW(gm.N2(good), platform::CipherError);
}

// --- paths ---------------------------------------------------------------------------------

struct PathCase {
  const char* name;
  // A function and not a finished call, because the case list is built before any fixture or
  // client exists. The test passes in the client once the game has started.
  std::function<void(online::DataManager&)> call;
  std::string path;
};

class BackendPathTest : public BackendClientTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(BackendPathTest, RequestsThePathAfterTheBaseUrl) {
  GetParam().call(Client());
  ASSERT_EQ(http_->sent.size(), 1u);
  EXPECT_EQ(http_->sent[0].method, "GET");
  EXPECT_EQ(SentPath(), GetParam().path);
  // Both limits are pinned for each read in the list: 3 seconds to connect, 10 for the exchange as
  // a whole.
  EXPECT_EQ(http_->sent[0].connectTimeout, std::chrono::seconds(3));
  EXPECT_EQ(http_->sent[0].totalTimeout, std::chrono::seconds(10));
}

// In EscapedSegments the blank becomes %20, the slashes %2F and the question mark %3F, while dots
// inside a longer segment stay; in the address + becomes %2B, % becomes %25 and # becomes %23, but
// @ stays. DotSegment differs because the segment is nothing but "..": unescaped, it could be
// resolved as a step up the path. The last lambda makes the case name part of the test name, so
// names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Reads, BackendPathTest,
    ::testing::Values(PathCase{"Charts", [](auto& c) { c.GetChartsWrapperAsync(); }, std::string(ep::kChartsRead)},
                      PathCase{"RemindersEnglish", [](auto& c) { c.GetNotificationsAsync(0); },
                               "GetNotificationsFunc/0" + std::string(ep::kRemindersReadTail)},
                      PathCase{"RemindersArabic", [](auto& c) { c.GetNotificationsAsync(8); },
                               "GetNotificationsFunc/8" + std::string(ep::kRemindersReadTail)},
                      PathCase{"Progress", [](auto& c) { c.GetGeneralData("alice@example.com"); },
                               "GetGeneralDataFunc/alice@example.com" + std::string(ep::kProgressReadTail)},
                      PathCase{"TournamentCheck", [](auto& c) { c.CanStartTournament("fern42"); },
                               "CanStartTournamentFunc/fern42" + std::string(ep::kTournamentCheckTail)},
                      PathCase{"UsernameCheck", [](auto& c) { c.CanUseUsernameAsync("fern42", "alice@example.com"); },
                               "CanUseUsernameFunc/fern42/alice@example.com" + std::string(ep::kUsernameCheckTail)},
                      // Whatever reaches a path is escaped as one segment: it can add no segment or query.
                      PathCase{"EscapedSegments",
                               [](auto& c) { c.CanUseUsernameAsync("a b/../c?x", "al+ice@ex%ample.com#f"); },
                               "CanUseUsernameFunc/a%20b%2F..%2Fc%3Fx/al%2Bice@ex%25ample.com%23f" +
                                   std::string(ep::kUsernameCheckTail)},
                      PathCase{"DotSegment", [](auto& c) { c.CanStartTournament(".."); },
                               "CanStartTournamentFunc/%2E%2E" + std::string(ep::kTournamentCheckTail)}),
    [](const auto& info) { return info.param.name; });

// --- checks --------------------------------------------------------------------------------

struct CheckCase {
  const char* name;
  int status;
  const char* body;
  std::optional<bool> answer;  // none: the task fails
};

class BackendCheckTest : public BackendClientTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(BackendCheckTest, ReadsTheBodyAsABoolean) {
  http_->status = GetParam().status;
  http_->body = GetParam().body;
  // The list is built before the first pass, so both requests have already been sent and answered
  // when the loop starts. One table thus covers both checks.
  for (const auto& task : {Client().CanStartTournament("fern42"), Client().CanUseUsernameAsync("fern42", "a@b.c")}) {
    ASSERT_TRUE(Await(task));
    // Tests whether an answer is expected, not what it is: an expected `false` also takes this
    // branch.
    if (GetParam().answer) {
      ASSERT_FALSE(task.IsFaulted()) << FailureOf(task);
      EXPECT_EQ(task.Result(), *GetParam().answer);
    } else {
      EXPECT_TRUE(task.IsFaulted());
    }
  }
}

// Letter case and surrounding white space do not matter, but "1", "yes" and an empty body are
// failures and not a silent `false`. The status counts before the body: 500 with "true" and 401
// with "false" both fail, so a caller can tell a refusal from a real "no".
INSTANTIATE_TEST_SUITE_P(
    Bodies, BackendCheckTest,
    ::testing::Values(CheckCase{"True", 200, "true", true}, CheckCase{"False", 200, "false", false},
                      CheckCase{"Capitals", 200, "TRUE", true}, CheckCase{"BlanksAndLineBreak", 200, " false\n", false},
                      CheckCase{"One", 200, "1", std::nullopt}, CheckCase{"Yes", 200, "yes", std::nullopt},
                      CheckCase{"Empty", 200, "", std::nullopt},
                      CheckCase{"TrueWithAnErrorStatus", 500, "true", std::nullopt},
                      CheckCase{"Unauthorised", 401, "false", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// --- record reads --------------------------------------------------------------------------

TEST_F(BackendClientTest, AProgressReadFillsWhatIsThereAndKeepsTheRest) {
  // The body leaves out hearts and adds somethingNew: a missing member keeps its constructor
  // value, and an unknown one is passed over. Member names start with a small letter here, while
  // the uploads below write them with a capital.
  http_->body = R"({"playerId":"p-1","username":"fern42","version":"0.9.0","registered":true,"language":"Deutsch",)"
                R"("highscore":900,"weeklyHighscore":300,"weekNo":23,"leafs":7,"gamesPlayed":12,"starLevel":3,)"
                R"("shieldLevel":2,"multiplierLevel":4,"magnetLevel":5,"soundActive":true,)"
                R"("createdOn":"2026-01-02 03:04:05","updatedOn":"2026-06-09 10:11:12","somethingNew":[1,2]})";
  auto task = Client().GetGeneralData("alice@example.com");
  ASSERT_TRUE(Await(task));
  ASSERT_FALSE(task.IsFaulted()) << FailureOf(task);
  core::GeneralData d = task.Result();
  EXPECT_EQ(d.PlayerId, "p-1");
  EXPECT_EQ(d.Username, "fern42");
  EXPECT_EQ(d.Version, "1.3.0");  // this build's, whatever the server says
  EXPECT_EQ(d.Hearts, 0);         // absent
  EXPECT_EQ(d.Highscore, 900);
  EXPECT_EQ(d.MagnetLevel, 5);
  EXPECT_FALSE(d.Migrated);
  EXPECT_EQ(d.CreatedOn, "2026-01-02 03:04:05");
  // The text of updatedOn is also parsed into a date, read as UTC and not as local time.
  EXPECT_EQ(d.UpdatedOnDate, engine::MakeUtc(2026, 6, 9, 10, 11, 12));
}

// An object without the list is a good answer and leaves the default record as it was. A list of
// the wrong type is not: "notifications":7 is among the failing answers below.
TEST_F(BackendClientTest, ARemindersReadWithoutAListKeepsTheBuiltInReminder) {
  http_->body = R"({"other":1})";
  auto task = Client().GetNotificationsAsync(0);
  ASSERT_TRUE(Await(task));
  EXPECT_EQ(task.Result(), core::NotificationsDto());

  http_->body = R"({"notifications":[{"minutesToAdd":30,"title":"Hola","body":"Juega","fixedTime":false,"time":""}]})";
  auto spanish = Client().GetNotificationsAsync(1);
  ASSERT_TRUE(Await(spanish));
  // Exactly one entry shows that a list from the server replaces the built-in reminder and is not
  // added to it.
  ASSERT_EQ(spanish.Result().notifications.size(), 1u);
  EXPECT_EQ(spanish.Result().notifications[0].title, "Hola");
}

// "b" stands before "a" in the answer and must stay there, so nothing may sort the rows by name.
// An empty list is a valid chart and gives an empty vector.
TEST_F(BackendClientTest, AChartsReadKeepsTheServersOrder) {
  http_->body = R"({"highscoreChart":[{"username":"b","score":9,"week":2},{"username":"a","score":3,"week":1}],)"
                R"("weeklyChart":[],"tournamentChart":[{"username":"c","score":1,"week":0}]})";
  auto task = Client().GetChartsWrapperAsync();
  ASSERT_TRUE(Await(task));
  online::ChartsWrapperDTO charts = task.Result();
  ASSERT_EQ(charts.highscoreChart.size(), 2u);
  EXPECT_EQ(charts.highscoreChart[0].username, "b");
  EXPECT_EQ(charts.highscoreChart[1].score, 3);
  EXPECT_TRUE(charts.weeklyChart.empty());
  EXPECT_EQ(charts.tournamentChart.at(0).username, "c");
}

struct FailingAnswer {
  const char* name;
  int status;
  const char* body;
  bool transportFailure;
};

class BackendReadFailureTest : public BackendClientTest, public ::testing::WithParamInterface<FailingAnswer> {};

// A server error must never become a record of constructor values (signing in would then
// replace a player's progress with an empty one).
TEST_P(BackendReadFailureTest, FailsEveryRecordRead) {
  http_->status = GetParam().status;
  http_->body = GetParam().body;
  http_->failure = GetParam().transportFailure;
  // FailureOf gives "" for success, so "not empty" here means that the task failed and says why.
  EXPECT_NE(FailureOf(Client().GetChartsWrapperAsync()), "");
  EXPECT_NE(FailureOf(Client().GetNotificationsAsync(3)), "");
  EXPECT_NE(FailureOf(Client().GetGeneralData("alice@example.com")), "");
}

// The same answer goes to all three reads, so WrongMemberType holds one bad member for each: a
// text for the charts, a number for the reminders and a text for the hearts. HtmlErrorPage shows
// that status 200 is not enough, and NotFound that a readable record does not count under an error
// status.
INSTANTIATE_TEST_SUITE_P(
    Answers, BackendReadFailureTest,
    ::testing::Values(FailingAnswer{"HtmlErrorPage", 200, "<html><body>Bad gateway</body></html>", false},
                      FailingAnswer{"JsonWithStatus500", 500, R"({"error":"database down"})", false},
                      FailingAnswer{"NotFound", 404, R"({"hearts":5})", false},
                      FailingAnswer{"NotAnObject", 200, "[1,2,3]", false},
                      FailingAnswer{"WrongMemberType", 200,
                                    R"({"highscoreChart":"x","notifications":7,"hearts":"many"})", false},
                      FailingAnswer{"NoConnection", 0, "", true}),
    [](const auto& info) { return info.param.name; });

// The path is needed before anything can be sent, so no request goes out. A read reports this
// through its task, while an upload, which has no task to give back, raises in the caller (tested
// below).
TEST_F(BackendClientTest, AReadWhoseValueCannotBeDecipheredFailsItsTask) {
  PatchSettings([](nlohmann::json& s) { s["BackendEndpoints"]["t"] = "AAAA"; });
  EXPECT_THAT(FailureOf(Client().GetChartsWrapperAsync()), HasSubstr("block"));
  EXPECT_TRUE(http_->sent.empty());
}

// --- uploads -------------------------------------------------------------------------------

TEST_F(BackendClientTest, TheProgressUploadSendsTheRecordWithEmptyTextsAsEmptyStrings) {
  core::GeneralData d = Coordinator().data;
  d.Username = "";
  Client().InsertGeneralData(d);
  ASSERT_EQ(http_->sent.size(), 1u);
  const auto& r = http_->sent[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(SentPath(), ep::kProgressUpload);
  EXPECT_EQ(http_->Header(0, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body, online::ToWireText(d));
  // Searching at position 0 only pins the start of the body, and with it the order of the first
  // three members and the empty user name written as "".
  EXPECT_EQ(r.body.rfind("{\"PlayerId\":\"" + d.PlayerId + "\",\"Username\":\"\",\"Version\":\"1.3.0\"", 0), 0u)
      << r.body;
  EXPECT_THAT(r.body, ::testing::Not(HasSubstr("null")));
  // The parsed dates, such as UpdatedOnDate, stay out of the upload; the dates travel as their
  // texts, as CreatedOn does in the next check.
  EXPECT_THAT(r.body, ::testing::Not(HasSubstr("OnDate")));
  EXPECT_THAT(r.body, HasSubstr("\"CreatedOn\":\"" + d.CreatedOn + "\""));
}

TEST_F(BackendClientTest, UploadsCarryTheSameInstallationSecretKeptInAPrivateFile) {
  Client().InsertGeneralData(Coordinator().data);
  Client().InsertGeneralData(Coordinator().data);
  ASSERT_EQ(http_->sent.size(), 2u);
  std::string secret = http_->Header(0, std::string(ep::kInstallationSecretHeader));
  // 64 lower-case hexadecimal digits, which is 32 bytes. The second upload must carry the same
  // text, so the secret is not made anew for each request.
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(http_->Header(1, std::string(ep::kInstallationSecretHeader)), secret);
  struct stat st {};
  ASSERT_EQ(::stat((tw_.dataDir() / "installation.secret").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. What is left, 0600, lets only the file's owner
  // read and write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The bodies are compared as raw text and not as parsed JSON, so a changed order or spelling of
// the members shows up, "Leafes" included.
TEST_F(BackendClientTest, TheUserNameAndTournamentUploadsSendTheirMembersInOrder) {
  Client().InsertUsername(online::InsertUsernameDTO("fern42", "alice@example.com"));
  online::GameDto game;
  game.GameId = "0f8fad5b-d9cb-469f-a165-70867728950t";
  game.Username = "fern42";
  game.Score = 120;
  game.Hearts = 4;
  game.Leafes = 2;
  game.StartTime = "2026-06-30 20:00:00";
  game.EndTime = "2026-06-30 20:03:10";
  Client().InsertTournamentScore(game);
  ASSERT_EQ(http_->sent.size(), 2u);
  EXPECT_EQ(SentPath(0), ep::kUsernameUpload);
  EXPECT_EQ(http_->sent[0].body, R"({"Username":"fern42","Email":"alice@example.com"})");
  EXPECT_EQ(SentPath(1), ep::kTournamentGameUpload);
  EXPECT_EQ(http_->sent[1].body,
            R"({"GameId":"0f8fad5b-d9cb-469f-a165-70867728950t","Username":"fern42","Score":120,"Hearts":4,)"
            R"("Leafes":2,"StartTime":"2026-06-30 20:00:00","EndTime":"2026-06-30 20:03:10"})");
}

TEST_F(BackendClientTest, ATournamentRecordingGoesAfterItsGameOnTheUploadLane) {
  online::GameDto game;
  game.GameId = "0f8fad5b-d9cb-469f-a165-70867728950t";
  game.Username = "fern42";
  Client().InsertTournamentScore(game);
  // The length is given because the bytes contain a zero: without it the string would end after 5
  // bytes. It is 4 letters, 4 escaped bytes and 10 characters of text, 18 in all, and must be
  // adjusted if the literal changes.
  const std::string bytes("TFRP\x01\x00\xff\x80 any bytes", 18);
  Client().InsertTournamentReplay(game.GameId, bytes);
  ASSERT_EQ(http_->sent.size(), 2u);
  EXPECT_EQ(SentPath(0), ep::kTournamentGameUpload);
  EXPECT_EQ(SentPath(1), std::string(ep::kTournamentReplayHead) + game.GameId);
  EXPECT_EQ(http_->sent[1].method, "POST");
  EXPECT_EQ(http_->sent[1].body, bytes);
  EXPECT_EQ(http_->Header(1, "Content-Type"), "application/octet-stream");
  // Requests that share a lane name go out one after the other, which http_test.cpp checks on the
  // real client. Here it is enough that both carry the same name.
  EXPECT_EQ(http_->sent[0].lane, "uploads");
  EXPECT_EQ(http_->sent[1].lane, "uploads") << "so it cannot overtake its game";
}

TEST_F(BackendClientTest, AnUploadThatCannotGoOutNeitherRaisesNorWaits) {
  http_->failure = true;
  EXPECT_NO_THROW(Client().InsertGeneralData(Coordinator().data));
  // The second way to fail: Send now throws before it looks at `failure`, so the upload itself has
  // to catch the exception.
  http_->throwOnSend = true;
  EXPECT_NO_THROW(Client().InsertUsername(online::InsertUsernameDTO("fern42", "a@b.c")));
}

// A sending failure is swallowed, but a path that cannot be deciphered comes from bad settings and
// is raised before any request is made.
TEST_F(BackendClientTest, AnUploadWhosePathCannotBeDecipheredRaisesInTheCaller) {
  PatchSettings([](nlohmann::json& s) { s["BackendEndpoints"]["q"] = "bm90IGEgY2lwaGVy"; });
  EXPECT_THROW(Client().InsertGeneralData(Coordinator().data), platform::CipherError);
  EXPECT_TRUE(http_->sent.empty());
}

TEST_F(BackendClientTest, RequestsTrustTheCertificateFileOfTheSettings) {
  PatchSettings([](nlohmann::json& s) { s["BackendCertificateFile"] = "/srv/fern/cert.pem"; });
  Client().GetChartsWrapperAsync();
  Client().InsertGeneralData(Coordinator().data);
  ASSERT_EQ(http_->sent.size(), 2u);
  EXPECT_EQ(http_->sent[0].trustedCertificateFile, "/srv/fern/cert.pem");
  EXPECT_EQ(http_->sent[1].trustedCertificateFile, "/srv/fern/cert.pem");
}

}  // namespace

// --- the operator's tool ---------------------------------------------------------------------

#ifdef TF_ENCIPHER_EXE
std::string RunTool(const std::string& args) {
  // The line goes through the shell, so callers quote their arguments themselves. Error output is
  // merged in, which puts the tool's complaints into the returned text and so into a failed
  // comparison.
  std::string line = std::string(TF_ENCIPHER_EXE) + " " + args + " 2>&1";
  std::FILE* p = ::popen(line.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  return out;
}

TEST_F(BackendClientTest, TheToolEnciphersWhatN2DeciphersAndMadeTheStoredValues) {
  std::string text = RunTool("'/another/tail'");
  // Also guards the next step: pop_back on an empty string is undefined, and RunTool returns "" if
  // the tool could not be started.
  ASSERT_FALSE(text.empty());
  text.pop_back();  // the line break
  EXPECT_EQ(Coordinator().N2(text), "/another/tail");
  EXPECT_EQ(RunTool("--decipher '" + online::Helper::y() + "'"), std::string(ep::kUsernameCheckTail) + "\n");
  // Compared as parsed objects, so spacing and member order do not matter, but each enciphered
  // text must match exactly. That requires the tool to give the same output for the same input on
  // every run.
  nlohmann::json defaults = nlohmann::json::parse(RunTool("--defaults"));
  EXPECT_EQ(defaults, engine::Settings().at("BackendEndpoints"));
}
#endif
