// The real tumblefern-server, started per test on a free loopback port, on SQLite and on
// PostgreSQL: every endpoint on its path, the wire records of the answers, who may write
// what, the score rules, requests that must be refused, the operator commands, and stops
// (SIGTERM and SIGKILL) that lose nothing acknowledged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "core/calendar.h"
#include "online/endpoints.h"
#include "online/wire_records.h"
#include "server/store.h"
#include "tests/server/harness.h"

namespace {

using namespace server_test;
namespace ep = online::endpoints;

// Drives the server program from outside and compares what it answers with what it stored. Each
// test runs once per backend on a fixture of its own: Upload sends progress under an
// installation's secret, Store opens the same database beside the running server, and Charts reads
// the boards. Uploaded scores alone reach no board, so tests that need a ranking call Prove, which
// writes proven scores straight into the store and waits for the server to notice. Tests that go
// on sending requests after a restart make a new client first.
std::string Api(std::string_view piece) { return std::string(ep::kBasePath) + std::string(piece); }
std::string UploadPath() { return Api(ep::kProgressUpload); }
std::string ChartsPath() { return Api(ep::kChartsRead); }
std::string RemindersPath(const std::string& lang) {
  return Api(ep::kRemindersReadHead) + lang + std::string(ep::kRemindersReadTail);
}

// Two secrets let one test act as two installations. Upload uses the first unless told otherwise,
// so only tests about ownership need to name them.
constexpr const char* kSecretA = "secret-of-installation-A";
constexpr const char* kSecretB = "secret-of-installation-B";

class ServerTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    f_ = std::make_unique<Fixture>(GetParam());
    client_ = std::make_unique<Client>(f_->MakeClient());
  }

  // The store the server writes, opened beside it.
  std::unique_ptr<server::Store> Store() const {
    // An empty connection string means the fixture runs on SQLite. Each call opens the store anew,
    // so a test reads what the server has really committed and not what it holds in memory.
    if (f_->postgres.empty()) return server::OpenSqliteStore((f_->dir.Path() / "data" / "tumblefern.sqlite3").string());
    return server::OpenPostgresStore(f_->postgres, 2);
  }
  // Returns the reply unchecked, because many tests expect a refusal. Tests that build on the
  // upload assert status 200 themselves.
  Reply Upload(const Progress& p, const std::string& secret = kSecretA) {
    return client_->Post(UploadPath(), ProgressBody(p), Secret(secret));
  }
  online::ChartsWrapperDTO Charts() {
    Reply r = client_->Get(ChartsPath());
    EXPECT_EQ(r.status, 200) << r.body;
    return online::FromWireText<online::ChartsWrapperDTO>(r.body);
  }
  // Stands for replayed recordings (server/api_boards.cpp, tested with real runs in
  // board_proof_test.cpp): proves each player's best and this week's score, in the given
  // order of arrival, as a change from outside the server, and waits for the server to see it.
  struct Proof {
    std::string id;
    int best, weekly;
  };
  // Writes all proofs and the new operator version in one transaction, so the server cannot see
  // the version change without the scores that belong to it.
  void Prove(const std::vector<Proof>& proofs) {
    const int week = core::GetCurrentWeek();
    auto store = Store();
    store->Write([&](server::WriteTx& tx) {
      for (const Proof& p : proofs) {
        // The counter is raised first and added to 100000, so the first proof ends in ".100001"
        // and the second in ".100002". With six digits throughout, the times sort the same way as
        // text and as numbers, and that order decides between equal scores.
        std::string at = "2026-01-01 00:00:00." + std::to_string(100000 + ++proved_);
        tx.PutProvenScores(p.id, {p.best, week, at, "", p.weekly, week, at, ""});
      }
      // The server runs in another process and does not see this write by itself. The version is
      // the sign by which it learns that its kept answer is out of date.
      tx.BumpOperatorVersion();
    });
    // The server follows an outside change within a second, so the wait is a little longer. A
    // shorter one could read the old boards.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  // Lives as long as the test, not the call, so the proofs of a second Prove arrive later than
  // those of the first.
  int proved_ = 0;

  std::unique_ptr<Fixture> f_;
  std::unique_ptr<Client> client_;
};

// Gives each instance the backend's name as its suffix. gtest accepts only letters, digits and
// underscores there.
std::string Name(const ::testing::TestParamInfo<Backend>& info) { return BackendName(info.param); }

// Sends no credentials after the first upload, so the account-bound paths must answer 401. That
// differs from 404 for an unknown path and 405 for a known path with the wrong method, which shows
// that the request was routed before it was refused.
TEST_P(ServerTest, EveryEndpointAnswersOnItsPath) {
  std::string named = NewId();
  ASSERT_EQ(Upload({named, "Fern", 10, 10}).status, 200);
  struct Case {
    const char* method;
    std::string path;
    int status;
    std::string body;  // expected exactly when not empty
  };
  const std::vector<Case> cases = {
      {"GET", Api(ep::kHealth), 200, ""},
      {"HEAD", Api(ep::kHealth), 200, ""},
      {"GET", ChartsPath(), 200, ""},
      {"GET", RemindersPath("0"), 200, ""},
      {"GET", RemindersPath("8"), 200, ""},
      {"GET", RemindersPath("9"), 404, ""},
      {"GET", RemindersPath("x"), 400, ""},
      {"GET", Api(ep::kProgressReadHead) + "a@b.com" + std::string(ep::kProgressReadTail), 401, ""},
      {"GET", Api(ep::kUsernameCheckHead) + "Fern/a@b.com" + std::string(ep::kUsernameCheckTail), 401, ""},
      // An escaped "/" stays inside its value: still the check, not another path.
      {"GET", Api(ep::kUsernameCheckHead) + "Fe%2Frn/a@b.com" + std::string(ep::kUsernameCheckTail), 401, ""},
      // The start check answers only to the account that owns the name (tournament_test.cpp).
      {"GET", Api(ep::kTournamentCheckHead) + "Nobody" + std::string(ep::kTournamentCheckTail), 401, ""},
      {"POST", Api(ep::kUsernameUpload), 401, ""},
      {"GET", UploadPath(), 405, ""},
      {"GET", Api("NoSuchFunc"), 404, ""},
      {"GET", "/api/", 404, ""},
  };
  for (const auto& c : cases) {
    // The method is turned into a std::string because comparing two character pointers would
    // compare addresses, not text.
    std::string body = c.method == std::string("POST") ? R"({"Username":"Fern","Email":"a@b.com"})" : "";
    Reply r = client_->Send(c.method, c.path, body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.body;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.path;
    }
    // Refusals must carry an "error" member as well as a status, whichever part of the server
    // refused them.
    if (r.status >= 400) {
      EXPECT_NE(r.body.find("\"error\""), std::string::npos) << c.path << ": " << r.body;
    }
  }
}

TEST_P(ServerTest, ReminderTextsComeInEachLanguageAndTheOperatorReplacesThem) {
  Reply en = client_->Get(RemindersPath("0"));
  ASSERT_EQ(en.status, 200);
  // The built-in reminder, members in their declared order.
  EXPECT_EQ(en.body,
            "{\"notifications\":[{\"minutesToAdd\":5,\"title\":\"Time to play\xF0\x9F\x98\x8E\",\"body\":\"You deserve "
            "to play for a few minutes, go ahead and do it\xF0\x9F\x98\x87\",\"fixedTime\":false,\"time\":\"\"}]}");
  // A set drops duplicates, so nine titles at the end mean that no two of the languages 0 to 8
  // share one.
  std::set<std::string> titles;
  for (int lang = 0; lang < 9; ++lang) {
    auto list = online::FromWireText<core::NotificationsDto>(client_->Get(RemindersPath(std::to_string(lang))).body);
    ASSERT_EQ(list.notifications.size(), 1u);
    titles.insert(list.notifications[0].title);
  }
  EXPECT_EQ(titles.size(), 9u) << "every language has its own words";

  // Written just as the server writes its answers, without blanks and with the members in declared
  // order, so the reply can be compared byte for byte. The "-" makes the command read it from
  // standard input.
  const std::string file =
      R"({"notifications":[{"minutesToAdd":60,"title":"Torna","body":"Ciao","fixedTime":true,)"
      R"("time":"18:00"},{"minutesToAdd":5,"title":"Due","body":"B","fixedTime":false,"time":""}]})";
  CommandResult set = f_->Command({"set-reminders", "3", "-"}, file);
  ASSERT_EQ(set.exitCode, 0) << set.out;
  EXPECT_EQ(client_->Get(RemindersPath("3")).body, file);
  // Replacing language 3 must leave its neighbour alone.
  EXPECT_NE(client_->Get(RemindersPath("4")).body, file);

  // The first is valid JSON but not an object with notifications, the second names a language past
  // the last one, 8. Both must fail before anything is written, which the read after them
  // confirms.
  EXPECT_NE(f_->Command({"set-reminders", "3", "-"}, "[1,2]").exitCode, 0);
  EXPECT_NE(f_->Command({"set-reminders", "9", "-"}, file).exitCode, 0);
  EXPECT_EQ(client_->Get(RemindersPath("3")).body, file) << "a refused file changes nothing";
}

// The order of the uploads is the point. The one without a secret must leave no registration
// behind, or the next could not claim the id for the first secret. After that a wrong secret gets
// 403, while a missing secret or an unknown token gets 401.
TEST_P(ServerTest, TheFirstUploadRegistersTheInstallationAndOnlyItMayReplaceTheProgress) {
  std::string id = NewId();
  EXPECT_EQ(client_->Post(UploadPath(), ProgressBody({id, "", 5})).status, 401) << "no secret, no registration";
  ASSERT_EQ(Upload({id, "", 5}, kSecretA).status, 200);
  EXPECT_EQ(Upload({id, "", 900}, kSecretB).status, 403) << "another installation's secret";
  EXPECT_EQ(client_->Post(UploadPath(), ProgressBody({id, "", 900})).status, 401) << "missing secret";
  EXPECT_EQ(client_->Post(UploadPath(), ProgressBody({id, "", 900}), {{"Authorization", "Bearer forged"}}).status, 401)
      << "a token no account issued";
  // The accepted upload reports 7, far below the refused 900s. A stored 7 therefore shows that
  // none of the refused ones got through.
  EXPECT_EQ(Upload({id, "", 7, 0, 0, 33}, kSecretA).status, 200);
  auto row = Store()->FindPlayer(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Highscore, 7);
  EXPECT_EQ(row->Hearts, 33);
  EXPECT_EQ(row->SecretHash.find(kSecretA), std::string::npos) << "only a hash of the secret is kept";
  EXPECT_EQ(row->SecretHash.size(), 64u);
}

TEST_P(ServerTest, ScoresFollowTheServersWeekAndNeverGoDown) {
  const int week = core::GetCurrentWeek();
  // A week that exists but is not the current one: in week 1 it is 2, in week 20 it is 19. Taking
  // week - 1 throughout would give 0 in week 1, which the upload helper reads as the current week.
  const int otherWeek = week == 1 ? 2 : week - 1;
  struct Step {
    int highscore, weekly, weekNo;  // sent; weekNo 0: the current week
    int wantHighscore, wantWeekly;  // stored
  };
  // Each step starts from what the one before left in the row. In the last, the best rises from
  // 120 to 130 and the reported weekly 400 is cut to 130, so 130 is stored for both.
  const std::vector<Step> steps = {
      {100, 80, 0, 100, 80},
      {50, 20, 0, 100, 80},  // a lower best of all time does not replace a higher one
      {120, 90, 0, 120, 90},
      {120, 500, otherWeek, 120, 90},  // a score filed under another week does not count for this one
      {120, 500, 53 + 7, 120, 90},     // nor under a week that does not exist
      {130, 400, 0, 130, 130},         // the weekly best never exceeds the best of all time
  };
  std::string id = NewId();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    ASSERT_EQ(Upload({id, "Runner", s.highscore, s.weekly, s.weekNo}).status, 200) << "step " << i;
    auto row = Store()->FindPlayer(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Highscore, s.wantHighscore) << "step " << i;
    EXPECT_EQ(row->WeeklyHighscore, s.wantWeekly) << "step " << i;
    EXPECT_EQ(row->WeekNo, week) << "step " << i << ": the stored week is the server's";
  }
  // A first upload that claims a forged week gets no weekly score at all.
  std::string forger = NewId();
  ASSERT_EQ(Upload({forger, "Forger", 1000, 1000, otherWeek}).status, 200);
  auto stored = Store()->FindPlayer(forger);
  ASSERT_TRUE(stored);
  // Only the weekly score depends on the week, so the best of all time from the same upload is
  // kept.
  EXPECT_EQ(stored->Highscore, 1000);
  EXPECT_EQ(stored->WeeklyHighscore, 0);
  // Reported scores are the players' own: no board shows them without a replayed recording.
  auto charts = Charts();
  EXPECT_TRUE(charts.weeklyChart.empty());
  EXPECT_TRUE(charts.highscoreChart.empty());
}

TEST_P(ServerTest, ChartsRankNamedVisiblePlayersAndFollowEveryChange) {
  struct P {
    std::string name;
    int best, weekly;
  };
  // The nameless player would lead both boards with 900, and Di has a name but no score. All five
  // get proofs below, so these two can be missing only because of the name and the zero.
  const std::vector<P> players = {{"Ada", 300, 10}, {"Bo", 500, 200}, {"Cy", 100, 100}, {"", 900, 900}, {"Di", 0, 0}};
  std::vector<std::string> ids;
  std::vector<Proof> proofs;
  for (const auto& p : players) {
    ids.push_back(NewId());
    ASSERT_EQ(Upload({ids.back(), p.name, p.best, p.weekly}).status, 200);
    proofs.push_back({ids.back(), p.best, p.weekly});
  }
  Prove(proofs);
  // Turns rows into texts such as "Bo:500", so that one comparison checks names, scores, order and
  // length together.
  auto names = [](const std::vector<online::PositionDTO>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.username + ":" + std::to_string(r.score));
    return out;
  };
  auto charts = Charts();
  EXPECT_EQ(names(charts.highscoreChart), (std::vector<std::string>{"Bo:500", "Ada:300", "Cy:100"}));
  EXPECT_EQ(names(charts.weeklyChart), (std::vector<std::string>{"Bo:200", "Cy:100", "Ada:10"}));
  EXPECT_TRUE(charts.tournamentChart.empty());

  // A new proven score shows; an equal score ranks after the one reached first.
  ASSERT_EQ(Upload({ids[2], "Cy", 500, 300}).status, 200);
  // Cy now ties with Bo at 500. Bo's proof carries the earlier time, so Bo stays first; on the
  // weekly board 300 beats 200 and Cy leads.
  Prove({{ids[2], 500, 300}});
  charts = Charts();
  EXPECT_EQ(names(charts.highscoreChart), (std::vector<std::string>{"Bo:500", "Cy:500", "Ada:300"}));
  EXPECT_EQ(names(charts.weeklyChart), (std::vector<std::string>{"Cy:300", "Bo:200", "Ada:10"}));

  // The operator hides a player while the server runs; the answer follows within a second.
  CommandResult hide = f_->Command({"hide", "bo"});
  ASSERT_EQ(hide.exitCode, 0) << hide.out;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  charts = Charts();
  EXPECT_EQ(names(charts.highscoreChart), (std::vector<std::string>{"Cy:500", "Ada:300"}));
  ASSERT_EQ(f_->Command({"unhide", ids[1]}).exitCode, 0);
  EXPECT_NE(f_->Command({"hide", "Nobody"}).exitCode, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(Charts().highscoreChart.size(), 3u);

  // The whole answer, members in their declared order.
  Reply raw = client_->Get(ChartsPath());
  // Searching from position 0 only makes this a test of the beginning. The text stops before the
  // week's number, which depends on the day the test runs.
  EXPECT_EQ(raw.body.rfind("{\"highscoreChart\":[{\"username\":\"Bo\",\"score\":500,\"week\":", 0), 0u) << raw.body;
  EXPECT_NE(raw.body.find("],\"weeklyChart\":["), std::string::npos);
  EXPECT_NE(raw.body.find("],\"tournamentChart\":[]}"), std::string::npos);
}

// The answer is kept between writes: a progress upload leaves it as it is (reported scores do
// not rank), but a shown player's new name shows at the next read.
TEST_P(ServerTest, TheAnswerFollowsNamesButNotReportedScores) {
  constexpr int kShown = 100;
  std::vector<std::string> ids;
  std::vector<Proof> proofs;
  // Scores run from 1000 to 1099, so the last row of the full board must be 1000. "Low" is added
  // after the proofs and has none of its own.
  for (int i = 0; i < kShown; ++i) {
    ids.push_back(NewId());
    ASSERT_EQ(Upload({ids.back(), "Top" + std::to_string(i), 1000 + i, 1000 + i}).status, 200);
    proofs.push_back({ids.back(), 1000 + i, 1000 + i});
  }
  Prove(proofs);
  std::string low = NewId();
  ASSERT_EQ(Upload({low, "Low", 5, 5}).status, 200);
  auto charts = Charts();
  ASSERT_EQ(charts.highscoreChart.size(), static_cast<std::size_t>(kShown));
  EXPECT_EQ(charts.highscoreChart.back().score, 1000);
  // Keeps the raw text rather than the parsed rows, so that any difference in the answer shows.
  const std::string before = client_->Get(ChartsPath()).body;
  // A reported 2000 would beat the leader's 1099 if reports counted.
  ASSERT_EQ(Upload({low, "Low", 2000, 1500}).status, 200);
  EXPECT_EQ(client_->Get(ChartsPath()).body, before) << "a reported best is not on the boards";

  // The scores are those the player already has, so only the name changes. There is no wait before
  // the read: this write goes through the server itself, which must renew its answer at once.
  ASSERT_EQ(Upload({ids[50], "Renamed", 1050, 1050}).status, 200) << "a shown player's new name";
  charts = Charts();
  EXPECT_TRUE(std::any_of(charts.highscoreChart.begin(), charts.highscoreChart.end(),
                          [](const online::PositionDTO& p) { return p.username == "Renamed"; }));
  // The new name is looked for on one board and the old one on the other, so both must have been
  // renewed.
  EXPECT_FALSE(std::any_of(charts.weeklyChart.begin(), charts.weeklyChart.end(),
                           [](const online::PositionDTO& p) { return p.username == "Top50"; }));
}

// The second player is refused before it has a row, so its secret is first registered by the
// upload as "Lichen". Once the first player has become "Fern", "MOSS" is free, which shows that
// giving up a name frees it in every spelling.
TEST_P(ServerTest, AUserNameBelongsToOnePlayer) {
  std::string first = NewId(), second = NewId();
  ASSERT_EQ(Upload({first, "Moss"}, kSecretA).status, 200);
  EXPECT_EQ(Upload({second, "moss"}, kSecretB).status, 409) << "names are unique without regard to case";
  EXPECT_FALSE(Store()->FindPlayer(second)) << "a refused upload stores nothing";
  ASSERT_EQ(Upload({second, "Lichen"}, kSecretB).status, 200);
  ASSERT_EQ(Upload({first, "Fern"}, kSecretA).status, 200) << "a player may change its own name";
  EXPECT_EQ(Upload({second, "MOSS"}, kSecretB).status, 200) << "a name given up is free again";
}

TEST_P(ServerTest, RequestsThatMustBeRefused) {
  std::string id = NewId();
  ASSERT_EQ(Upload({id, "Fern", 1}).status, 200);
  std::string big(20 * 1024, ' ');
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    int status;
  };
  const std::string valid = ProgressBody({id, "Fern", 1});
  // Changes one place in a valid body, so each case has a single fault and the status can be put
  // down to it. The check inside names a text that is no longer in the body, as after a change of
  // the wire format.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string b = valid;
    auto at = b.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return b.replace(at, from.size(), to);
  };
  // The bodies go from unreadable bytes to valid JSON with a wrong value. In "beyond 32 bits",
  // 4294967296 is 2 to the power of 32, which would become 0 if it were cut to 32 bits instead of
  // refused.
  const std::vector<Case> cases = {
      {"invalid UTF-8 in the body", UploadPath(), with("\"Version\":\"1.3.0\"", "\"Version\":\"1.3\xC3\x28\""), 400},
      {"overlong UTF-8", UploadPath(), with("\"Version\":\"1.3.0\"", "\"Version\":\"\xC0\xAF\""), 400},
      {"not JSON", UploadPath(), "<html>no</html>", 400},
      {"a JSON array", UploadPath(), "[1,2,3]", 400},
      {"no PlayerId", UploadPath(), R"({"Highscore":5})", 400},
      {"PlayerId not a UUID", UploadPath(), with(id, "not-a-uuid"), 400},
      {"a number as text", UploadPath(), with("\"Highscore\":1", "\"Highscore\":\"1\""), 400},
      {"beyond 32 bits", UploadPath(), with("\"Highscore\":1", "\"Highscore\":4294967296"), 400},
      {"a negative score", UploadPath(), with("\"Highscore\":1", "\"Highscore\":-1"), 400},
      {"a fraction", UploadPath(), with("\"Highscore\":1", "\"Highscore\":1.5"), 400},
      {"language out of range", UploadPath(), with("\"Language\":0", "\"Language\":9"), 400},
      {"user name with a blank", UploadPath(), with("\"Username\":\"Fern\"", "\"Username\":\"Fe rn\""), 400},
      {"oversized body", UploadPath(), "{\"PlayerId\":\"" + id + "\",\"Version\":\"" + big + "\"}", 413},
      {"invalid UTF-8 in the path", RemindersPath("%FF"), "", 400},
      {"broken escape in the path", RemindersPath("%G1"), "", 400},
  };
  for (const auto& c : cases) {
    // Cases without a body test the path and are sent as GET. The others carry the secret that
    // owns the row, so a refusal comes from the content and not from missing rights.
    Reply r = c.body.empty() ? client_->Get(c.path) : client_->Post(c.path, c.body, Secret(kSecretA));
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
  }
  auto row = Store()->FindPlayer(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Highscore, 1) << "no refused request changed the stored progress";
  EXPECT_EQ(client_->Get(Api(ep::kHealth)).status, 200) << "the server is still answering";
}

TEST_P(ServerTest, SqlMetacharactersInEveryFieldAreStoredAsText) {
  // Holds what could end or alter a statement: both kinds of quote, a semicolon, a comment start,
  // a backslash and the wildcards of LIKE.
  const std::string nasty = "x'); DROP TABLE players; --\"\\%_;";
  const std::string nastySecret = "x');DROP_TABLE_players;--\"\\%_;";
  std::string id = NewId();
  core::GeneralData d;
  d.PlayerId = id;
  d.Username = "Quote";
  // These three fields take free text, so the same string must come back from the store unchanged.
  // The user name has rules of its own and is tried separately.
  d.Version = nasty;
  d.CreatedOn = nasty;
  d.UpdatedOn = nasty;
  ASSERT_EQ(client_->Post(UploadPath(), online::ToWireText(d), Secret(nastySecret)).status, 200);
  d.Username = nasty;  // not a valid name: refused before it reaches the store
  EXPECT_EQ(client_->Post(UploadPath(), online::ToWireText(d), Secret(nastySecret)).status, 400);
  std::string nastyId = id.substr(0, 30) + "'--;a";
  EXPECT_EQ(Upload({nastyId, "Other"}).status, 400);

  // A tournament game's times must be times, and it needs an account's token besides: the
  // text never gets as far as the store (its storage is tournament_test.cpp's).
  online::GameDto game{id.substr(0, 35) + "x", "Quote", 5, 1, 1, nasty, nasty};
  EXPECT_EQ(client_->Post(Api(ep::kTournamentGameUpload), online::ToWireText(game), Secret(nastySecret)).status, 401);
  game.Username = nasty;
  // The bad name gets 400 although no account token was sent, while the bad times above got 401.
  // The name is thus checked before the token, and the times are not.
  EXPECT_EQ(client_->Post(Api(ep::kTournamentGameUpload), online::ToWireText(game), Secret(kSecretA)).status, 400);

  // The blanks and signs are percent-escaped so that they reach the server inside one path segment
  // and are decoded there.
  std::string escaped = "x%27%29%3B%20DROP%20TABLE%20players%3B%20--";
  for (const std::string& path :
       {RemindersPath(escaped), Api(ep::kTournamentCheckHead) + escaped + std::string(ep::kTournamentCheckTail),
        Api(ep::kProgressReadHead) + escaped + std::string(ep::kProgressReadTail),
        Api(ep::kUsernameCheckHead) + escaped + "/" + escaped + std::string(ep::kUsernameCheckTail)}) {
    Reply r = client_->Get(path);
    // Which of the three it is depends on the endpoint. What matters is that no request ends in a
    // server error.
    EXPECT_TRUE(r.status == 200 || r.status == 400 || r.status == 401) << path << ": " << r.status;
  }
  EXPECT_EQ(f_->Command({"hide", nasty}).exitCode, 1) << "no player has that name";

  auto store = Store();
  auto row = store->FindPlayer(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Version, nasty);
  EXPECT_TRUE(store->TournamentGamesOf("Quote").empty());
  // Reading the count needs the players table, so it also shows that the table is still there.
  // Just one row means that the refused uploads added none.
  EXPECT_EQ(store->Counts(core::GetCurrentWeek()).Players, 1);
}

// The tournament's own rules run in-process (tournament_test.cpp); here, the real program: a
// tournament game and the start check answer only to an account's token, never to an
// installation's secret alone.
TEST_P(ServerTest, TournamentRequestsNeedTheAccountsToken) {
  std::string id = NewId();
  ASSERT_EQ(Upload({id, "Racer"}, kSecretA).status, 200);
  online::GameDto game{
      "0f8fad5b-d9cb-469f-a165-70867728950z", "Racer", 4321, 12, 3, "2026-12-31 10:00:00", "2026-12-31 10:04:00"};
  std::string path = Api(ep::kTournamentGameUpload);
  EXPECT_EQ(client_->Post(path, online::ToWireText(game)).status, 401);
  EXPECT_EQ(client_->Post(path, online::ToWireText(game), Secret(kSecretA)).status, 401);
  // A malformed id is refused with 400 even without a token, so the form of the id is checked
  // before the account.
  game.GameId = "not-a-game";
  EXPECT_EQ(client_->Post(path, online::ToWireText(game), Secret(kSecretA)).status, 400);
  std::string check = Api(ep::kTournamentCheckHead) + "Racer" + std::string(ep::kTournamentCheckTail);
  EXPECT_EQ(client_->Get(check, Secret(kSecretA)).status, 401);
  EXPECT_TRUE(Store()->TournamentGamesOf("Racer").empty());
}

// The account service's tokens are what the account-bound endpoints accept.
TEST_P(ServerTest, AnAccountOfTheServersOwnServiceReadsItsProgress) {
  const std::string email = "fern@example.com";
  Reply created = client_->Post("/accounts/create", R"({"email":"fern@example.com","password":"correct horse"})");
  ASSERT_EQ(created.status, 200) << created.body;
  // The token is taken from the answer to the creation itself, so no separate login is needed.
  std::string token = online::ParseWireText(created.body).at("accessToken").get<std::string>();
  Headers bearer = {{"Authorization", "Bearer " + token}};
  std::string check = Api(ep::kUsernameCheckHead) + "Fern/" + email + std::string(ep::kUsernameCheckTail);
  EXPECT_EQ(client_->Get(check).status, 401);
  // Nobody has uploaded the name yet, so it is free. The request before it differs only in the
  // missing token.
  EXPECT_EQ(client_->Get(check, bearer).body, "true");

  std::string id = NewId();
  // The upload carries both proofs: the secret registers the installation, and the token ties its
  // progress to the account. Without the token, the read by e-mail below would have nothing to
  // find.
  Headers both = Secret(kSecretA);
  both.emplace("Authorization", "Bearer " + token);
  ASSERT_EQ(client_->Post(UploadPath(), ProgressBody({id, "Fern", 321, 0, 0, 9}), both).status, 200);
  std::string read = Api(ep::kProgressReadHead) + email + std::string(ep::kProgressReadTail);
  Reply progress = client_->Get(read, bearer);
  ASSERT_EQ(progress.status, 200) << progress.body;
  auto dto = online::FromWireText<core::GeneralDataDTO>(progress.body);
  EXPECT_EQ(dto.playerId, id);
  EXPECT_EQ(dto.highscore, 321);
  EXPECT_EQ(dto.hearts, 9);
  // One character too many must make the token worthless.
  EXPECT_EQ(client_->Get(read, {{"Authorization", "Bearer " + token + "x"}}).status, 401);
}

TEST_P(ServerTest, TheCertificateMadeOnFirstStartKeepsItsKeyPrivate) {
  fs::path data = f_->dir.Path() / "data";
  // The masked bits are compared for equality, so any right for group or others fails the test, as
  // does a missing right of the owner.
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(data / "tls" / "key.pem").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The client verified the certificate for 127.0.0.1 on every request; localhost too:
  httplib::SSLClient byName("localhost", f_->Server().Port());
  // The server's certificate is its own authority, so the client is given that very file to verify
  // against.
  byName.set_ca_cert_path(f_->Server().CertPath());
  byName.enable_server_certificate_verification(true);
  auto r = byName.Get("/api/health");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  // A restart keeps the certificate the game has pinned.
  std::ifstream cert1(f_->Server().CertPath());
  // Read into memory before the restart, because the path is the same afterwards and would show
  // only the later file.
  std::string first((std::istreambuf_iterator<char>(cert1)), {});
  client_.reset();
  f_->Restart();
  std::ifstream cert2(f_->Server().CertPath());
  std::string second((std::istreambuf_iterator<char>(cert2)), {});
  EXPECT_EQ(first, second);
}

TEST_P(ServerTest, CountsAndHelp) {
  ASSERT_EQ(Upload({NewId(), "Counted", 5, 5}).status, 200);
  // A player without a name, under another secret: it counts among the players but not among those
  // with a user name, hence 2 and 1 below.
  ASSERT_EQ(Upload({NewId(), "", 5, 5}, kSecretB).status, 200);
  CommandResult counts = f_->Command({"counts"});
  ASSERT_EQ(counts.exitCode, 0) << counts.out;
  EXPECT_NE(counts.out.find("players: 2\n"), std::string::npos) << counts.out;
  EXPECT_NE(counts.out.find("players with a user name: 1\n"), std::string::npos) << counts.out;
  EXPECT_NE(counts.out.find("reminder languages: 9\n"), std::string::npos) << counts.out;
  CommandResult help = ServerProcess::Run(f_->dir.Path(), "", {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* word : {"--data-dir", "--listen", "--postgres", "set-reminders", "hide", "counts"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  EXPECT_NE(f_->Command({"no-such-command"}).exitCode, 0);
}

TEST_P(ServerTest, SigtermStopsCleanlyAndTheDataStays) {
  std::string id = NewId();
  ASSERT_EQ(Upload({id, "Stayer", 77, 7}).status, 200);
  // After the restart the board is what gets read, and a score that was only uploaded would not be
  // on it.
  Prove({{id, 77, 7}});
  client_.reset();
  // The program must end by itself with exit code 0; a process killed by the signal would not
  // report that.
  EXPECT_EQ(f_->Server().Terminate(), 0);
  f_->Restart();
  client_ = std::make_unique<Client>(f_->MakeClient());
  auto charts = Charts();
  ASSERT_EQ(charts.highscoreChart.size(), 1u);
  EXPECT_EQ(charts.highscoreChart[0].score, 77);
}

// Uploads from several clients at once; the server is killed in the middle. Every upload it
// acknowledged must be there after a restart.
TEST_P(ServerTest, SigkillLosesNoAcknowledgedUpload) {
  constexpr int kClients = 4;
  std::vector<std::string> ids(kClients);
  for (auto& id : ids) id = NewId();
  // Each thread writes only its own element and the test reads them after the join, so the vector
  // needs no lock.
  std::vector<int> acked(kClients, 0);
  std::atomic<bool> stop{false};
  std::atomic<int> total{0};
  std::atomic<int> running{kClients};
  std::vector<int> lastStatus(kClients, 0);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      Client client = f_->MakeClient();
      std::string secret = std::string(kSecretA) + std::to_string(c);
      // The score goes up with each upload and is sent as the hearts too, so the stored numbers
      // tell which upload was the last to be kept.
      for (int score = 1; !stop; ++score) {
        Reply r = client.Post(UploadPath(), ProgressBody({ids[c], "", score, 0, 0, score}), Secret(secret));
        lastStatus[c] = r.status;
        if (r.status != 200) break;  // the server is gone
        // Noted only after a 200, so the number never runs ahead of what the server has confirmed.
        acked[c] = score;
        ++total;
      }
      --running;
    });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Ends in one of three ways: 40 uploads are acknowledged, a client has given up, or 20 seconds
  // are over. The first makes sure that there is something to lose when the kill comes.
  while (total < 40 && running == kClients && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(running, kClients) << "an upload failed before the kill: " << lastStatus[0] << " " << lastStatus[1] << " "
                               << lastStatus[2] << " " << lastStatus[3];
  // The clients are told to stop only after the kill, so it falls while they are still uploading.
  f_->Server().Kill();
  stop = true;
  for (auto& t : threads) t.join();

  // Opened before the server starts again, so the rows are read as the kill left them.
  auto store = Store();
  for (int c = 0; c < kClients; ++c) {
    // A client whose first upload was still under way at the kill has nothing acknowledged.
    if (acked[c] == 0) continue;
    auto row = store->FindPlayer(ids[c]);
    ASSERT_TRUE(row) << "client " << c << ", " << acked[c] << " upload(s) acknowledged";
    // Not an exact match: the server may have stored an upload whose answer was lost in the kill.
    // With 12 acknowledged, a stored 13 is fine and a stored 11 is a loss.
    EXPECT_GE(row->Highscore, acked[c]) << "client " << c;
    EXPECT_GE(row->Hearts, acked[c]) << "client " << c;
  }
  f_->Restart();
  client_ = std::make_unique<Client>(f_->MakeClient());
  // The secret ends in "0" because thread 0 registered this id with that suffix. If its first
  // upload never arrived, this one registers the id, and 200 is right in both cases.
  EXPECT_EQ(Upload({ids[0], "", acked[0] + 1}, std::string(kSecretA) + "0").status, 200) << "the store opens again";
}

INSTANTIATE_TEST_SUITE_P(Stores, ServerTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), Name);

}  // namespace
