// Several tumblefern-server instances on one PostgreSQL database behave as one: what one
// instance made holds on the others (sessions, lockouts, the boards within a second, the
// tournament's three games, user names), each recording is replayed once and one whose
// instance died is taken up by another, and an instance killed under load loses no write it
// acknowledged. A SQLite store refuses a second server process. The long form, behind
// HAProxy, is scripts/cluster.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/calendar.h"
#include "online/endpoints.h"
#include "online/wire_records.h"
#include "server/app.h"
#include "server/name_skeleton.h"
#include "server/store.h"
#include "tests/server/board_runs.h"
#include "tests/server/harness.h"

namespace {

using namespace server_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace ep = online::endpoints;

std::string Api(std::string_view piece) { return std::string(ep::kBasePath) + std::string(piece); }

// How much of each race and load to run: 1 here, more from scripts/cluster-soak
// (TF_CLUSTER_SCALE).
int Scale() {
  const char* v = std::getenv("TF_CLUSTER_SCALE");
  return v ? std::clamp(std::atoi(v), 1, 1000) : 1;
}

// Lets threads go at once: each waits in Arrive until all `count` have arrived.
class StartLine {
 public:
  explicit StartLine(int count) : left_(count) {}
  void Arrive() {
    std::unique_lock lock(mutex_);
    if (--left_ == 0) go_.notify_all();
    go_.wait(lock, [&] { return left_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable go_;
  int left_;
};

std::int64_t UnixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Now by the server's clock, to the microsecond, as the server stamps an arrival.
std::string NowStamp() {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return engine::FormatDateTime(engine::DateTime(now)) + ".000000";
}

// Three instances, each with a data folder of its own, on one database. A replay's claim not
// kept alive lapses after 3 s, an idle instance looks for recordings every second, and one
// client address makes four accounts an hour.
class Cluster : public ::testing::Test {
 protected:
  static constexpr int kSignupsPerAddress = 4;
  void SetUp() override {
    postgres_ = PostgresCluster::Shared().NewDatabase();
    for (int i = 0; i < 3; ++i)
      instances_.push_back(std::make_unique<ServerProcess>(
          dir_.Path() / ("instance" + std::to_string(i)), postgres_,
          std::vector<std::string>{"--replay-lease-seconds", "3", "--replay-scan-seconds", "1", "--signups-per-address",
                                   std::to_string(kSignupsPerAddress)}));
    store_ = server::OpenPostgresStore(postgres_, 2);
  }
  Client On(int i) const { return Client(instances_[i]->Port(), instances_[i]->CertPath()); }
  online::ChartsWrapperDTO Charts(int i) const {
    return online::FromWireText<online::ChartsWrapperDTO>(On(i).Get(Api(ep::kChartsRead)).body);
  }
  static bool Shows(const std::vector<online::PositionDTO>& board, const std::string& name, int score) {
    return std::any_of(board.begin(), board.end(),
                       [&](const online::PositionDTO& p) { return p.username == name && p.score == score; });
  }
  // Waits for `done`, polling; how long it took, or nothing past `limit`.
  template <class P>
  static std::optional<std::chrono::milliseconds> Within(std::chrono::milliseconds limit, P done) {
    auto start = Clock::now();
    while (Clock::now() - start < limit) {
      if (done()) return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      std::this_thread::sleep_for(5ms);
    }
    return done() ? std::optional(limit) : std::nullopt;
  }
  std::optional<server::BoardRun> Run(const std::string& playerId, const std::string& runId) {
    std::optional<server::BoardRun> run;
    store_->Write([&](server::WriteTx& tx) { run = tx.FindBoardRun(playerId, runId); });
    return run;
  }
  Reply SendRun(int i, const std::string& playerId, const Played& p, const std::string& secret) {
    Headers h = Secret(secret);
    h.emplace("Content-Type", "application/octet-stream");
    h.emplace(std::string(ep::kRunSecondsHeader), std::to_string(std::lround(GameSeconds(p.rec))));
    return On(i).Post(Api(ep::kBoardRunHead) + playerId + "/" + std::to_string(p.week) + "/" + p.runId,
                      gameplay::EncodeRecording(p.rec), h);
  }
  // A best run stored pending straight into the store, as an upload stores it, but with no
  // instance told: the instances find it when they look.
  void StorePending(const std::string& playerId, const Played& p) {
    server::BoardRun run;
    run.PlayerId = playerId;
    run.RunId = p.runId;
    run.Week = p.week;
    run.Seconds = static_cast<int>(std::lround(GameSeconds(p.rec)));
    run.Score = p.rec.Score;
    run.Hearts = p.rec.Hearts;
    run.Leafes = p.rec.Leafes;
    run.ReceivedOn = NowStamp();
    store_->Write([&](server::WriteTx& tx) { tx.AddBoardRun(run, gameplay::EncodeRecording(p.rec)); });
  }

  // A new account's bearer header, made on instance `i` from the client address `ip`.
  Headers NewAccount(int i, const std::string& email, const std::string& ip) {
    Client c = On(i);
    c.SetSourceAddress(ip);
    Reply made = c.Post("/accounts/create", R"({"email":")" + email + R"(","password":"correct horse"})");
    EXPECT_EQ(made.status, 200) << made.body;
    if (made.status != 200) return {};
    return {{"Authorization", "Bearer " + online::ParseWireText(made.body).at("accessToken").get<std::string>()}};
  }
  // The password reset links in every instance's outbox.
  std::vector<std::string> ResetLinks() const {
    std::vector<std::string> links;
    for (int i = 0; i < static_cast<int>(instances_.size()); ++i) {
      std::filesystem::path outbox = dir_.Path() / ("instance" + std::to_string(i)) / "outbox";
      if (!std::filesystem::exists(outbox)) continue;
      for (auto& e : std::filesystem::directory_iterator(outbox)) {
        if (e.path().extension() != ".eml" || e.path().filename().string()[0] == '.') continue;
        std::ifstream in(e.path());
        std::string mail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t at = mail.find("/accounts/reset-password?");
        if (at != std::string::npos) links.push_back(mail.substr(at, mail.find_first_of("\r\n", at) - at));
      }
    }
    return links;
  }

  TempDir dir_;
  std::string postgres_;
  std::vector<std::unique_ptr<ServerProcess>> instances_;
  std::unique_ptr<server::Store> store_;
};

TEST_F(Cluster, ABoardChangeOnOneInstanceShowsOnTheOthersWithinASecond) {
  const std::string fern = NewId();
  const Played run = PlayRun(fern);
  ASSERT_FALSE(run.runId.empty());
  const int score = run.rec.Score;
  ASSERT_EQ(On(0)
                .Post(Api(ep::kProgressUpload), ProgressBody({fern, "Fern", score, score}),
                      Secret("secret-of-fern-installation"))
                .status,
            200);
  EXPECT_TRUE(Charts(1).highscoreChart.empty()) << "a reported best is on no board";
  // The best run replays on A; from its commit, B and C show it within a second.
  ASSERT_EQ(SendRun(0, fern, run, "secret-of-fern-installation").status, 202);
  ASSERT_TRUE(Within(60s, [&] {
    auto r = Run(fern, run.runId);
    return r && r->Status != server::kGamePending;
  }));
  ASSERT_EQ(Run(fern, run.runId)->Status, server::kGameAccepted) << Run(fern, run.runId)->Reason;
  for (int i : {1, 2}) {
    auto took = Within(1s, [&] {
      auto c = Charts(i);
      return Shows(c.highscoreChart, "Fern", score) && Shows(c.weeklyChart, "Fern", score);
    });
    ASSERT_TRUE(took) << "instance " << i << " does not show the proven best after a second";
  }
  // A new name uploaded on C shows on A and B within a second.
  ASSERT_EQ(On(2)
                .Post(Api(ep::kProgressUpload), ProgressBody({fern, "Fernanda", score, score}),
                      Secret("secret-of-fern-installation"))
                .status,
            200);
  for (int i : {0, 1})
    EXPECT_TRUE(Within(1s, [&] { return Shows(Charts(i).highscoreChart, "Fernanda", score); })) << "instance " << i;
}

TEST_F(Cluster, EachRecordingIsReplayedOnceAndADeadInstancesClaimIsTakenUp) {
  const std::vector<std::string> players = {NewId(), NewId(), NewId()};
  std::vector<Played> runs;
  for (std::size_t i = 0; i < players.size(); ++i) runs.push_back(PlayRun(players[i], 5, {}, 3 + 5 * i));
  for (const Played& p : runs) ASSERT_FALSE(p.runId.empty());
  // The first two wait with nobody's claim: all three instances find them and race for them.
  // The third is held by an instance that died during its replay: its claim is not kept alive.
  const std::int64_t lapses = UnixMillis() + 2500;
  StorePending(players[0], runs[0]);
  StorePending(players[1], runs[1]);
  StorePending(players[2], runs[2]);
  bool claimed = false;
  store_->Write([&](server::WriteTx& tx) {
    claimed = tx.ClaimBoardReplay(players[2], runs[2].runId, {"a-dead-instance/1", UnixMillis(), lapses});
  });
  ASSERT_TRUE(claimed);
  std::optional<std::int64_t> thirdSettledAt;
  ASSERT_TRUE(Within(40s, [&] {
    bool all = true;
    for (std::size_t i = 0; i < players.size(); ++i) {
      auto r = Run(players[i], runs[i].runId);
      bool settled = r && r->Status != server::kGamePending;
      if (i == 2 && settled && !thirdSettledAt) thirdSettledAt = UnixMillis();
      all = all && settled;
    }
    return all;
  })) << "a recording was left unverified";
  for (std::size_t i = 0; i < players.size(); ++i) {
    auto r = Run(players[i], runs[i].runId);
    EXPECT_EQ(r->Status, server::kGameAccepted) << r->Reason;
    EXPECT_EQ(r->Replays, i < 2 ? 1 : 2) << "recording " << i << " taken up " << r->Replays << " time(s)";
  }
  EXPECT_GE(*thirdSettledAt, lapses) << "taken from an instance whose claim still held";
}

TEST_F(Cluster, ARecordingSentToAnInstanceKilledRightAfterIsVerifiedByAnother) {
  const std::string moss = NewId();
  const Played run = PlayRun(moss);
  ASSERT_FALSE(run.runId.empty());
  ASSERT_EQ(On(1)
                .Post(Api(ep::kProgressUpload), ProgressBody({moss, "Moss", run.rec.Score, run.rec.Score}),
                      Secret("secret-of-moss-installation"))
                .status,
            200);
  ASSERT_EQ(SendRun(1, moss, run, "secret-of-moss-installation").status, 202);
  instances_[1]->Kill();  // with its replay under way, or before it began
  ASSERT_TRUE(Within(40s, [&] { return Run(moss, run.runId)->Status != server::kGamePending; })) << "left unverified";
  EXPECT_EQ(Run(moss, run.runId)->Status, server::kGameAccepted);
  EXPECT_LE(Run(moss, run.runId)->Replays, 2);
  EXPECT_TRUE(Within(1s, [&] { return Shows(Charts(0).highscoreChart, "Moss", run.rec.Score); }));
}

TEST_F(Cluster, TournamentGamesRacingOnTwoInstancesCountThreeAtMost) {
  Reply created = On(0).Post("/accounts/create", R"({"email":"birch@example.com","password":"correct horse"})");
  ASSERT_EQ(created.status, 200) << created.body;
  Headers bearer = {
      {"Authorization", "Bearer " + online::ParseWireText(created.body).at("accessToken").get<std::string>()}};
  // The entry opened on the tournament day (the start check is the last day's alone).
  store_->Write([&](server::WriteTx& tx) {
    tx.ClaimName("Birch", "birch@example.com");
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(tx.OpenTournamentEntry({"Birch", server::MonthOf(engine::DateTime(now)), "",
                                        engine::FormatDateTime(engine::DateTime(now)), 0, 0, ""}));
  });
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::atomic<int> stored{0}, refused{0};
  std::vector<std::thread> players;
  for (int i = 0; i < 6; ++i) {
    players.emplace_back([&, i] {
      core::GameDto g;
      g.GameId = NewId();
      g.GameId.back() = 'T';
      g.Username = "Birch";
      g.Score = 10 + i;
      g.StartTime = engine::FormatDateTime(engine::DateTime(now - 60s));
      g.EndTime = engine::FormatDateTime(engine::DateTime(now));
      int status = On(i % 2).Post(Api(ep::kTournamentGameUpload), online::ToWireText(g), bearer).status;
      (status == 200 ? stored : refused) += 1;
      EXPECT_TRUE(status == 200 || status == 409) << status;
    });
  }
  for (auto& t : players) t.join();
  EXPECT_EQ(stored, 3);
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(store_->TournamentGamesOf("Birch").size(), 3u);
}

TEST_F(Cluster, ALockoutMadeOnTwoInstancesHoldsOnTheThird) {
  ASSERT_EQ(On(0).Post("/accounts/create", R"({"email":"ash@example.com","password":"correct horse"})").status, 200);
  auto signIn = [&](int i, const std::string& password, const std::string& ip) {
    Client c = On(i);
    c.SetSourceAddress(ip);
    return c.Post("/accounts/signin", R"({"email":"ash@example.com","password":")" + password + "\"}").status;
  };
  for (int n = 0; n < 5; ++n) EXPECT_EQ(signIn(n % 2, "guess" + std::to_string(n), "127.0.0.9"), 401);
  EXPECT_EQ(signIn(2, "correct horse", "127.0.0.9"), 401) << "the address is locked out of the account";
  EXPECT_EQ(signIn(2, "correct horse", "127.0.0.1"), 200) << "the owner at home is not";
}

TEST_F(Cluster, ASessionMadeOnOneInstanceWorksOnTheOthers) {
  Client a = On(0), b = On(1), c = On(2);
  Reply created = a.Post("/accounts/create", R"({"email":"fern@example.com","password":"correct horse"})");
  ASSERT_EQ(created.status, 200) << created.body;
  auto session = online::ParseWireText(created.body);
  Headers bearer = {{"Authorization", "Bearer " + session.at("accessToken").get<std::string>()}};
  EXPECT_EQ(b.Get("/accounts/me", bearer).status, 200);
  // A progress linked to the account on C reads back on A; the refresh on B rotates the token
  // for every instance.
  std::string id = NewId();
  Headers both = Secret("secret-of-installation-A");
  both.insert(bearer.begin(), bearer.end());
  ASSERT_EQ(c.Post(Api(ep::kProgressUpload), ProgressBody({id, "Fern", 42}), both).status, 200);
  Reply read = a.Get(Api(ep::kProgressReadHead) + "fern@example.com" + std::string(ep::kProgressReadTail), bearer);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(online::FromWireText<core::GeneralDataDTO>(read.body).highscore, 42);
  std::string refresh = session.at("refreshToken").get<std::string>();
  ASSERT_EQ(b.Post("/accounts/refresh", R"({"refreshToken":")" + refresh + "\"}").status, 200);
  EXPECT_EQ(c.Post("/accounts/refresh", R"({"refreshToken":")" + refresh + "\"}").status, 401)
      << "a used refresh token is used up on every instance";
}

TEST_F(Cluster, KillingAnInstanceUnderLoadLosesNoAcknowledgedWrite) {
  // Uploads go to all three at once; the second is killed while they run.
  std::mutex mutex;
  std::vector<std::pair<std::string, int>> acknowledged;  // PlayerId, score
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i) {
    writers.emplace_back([&, i] {
      Client client = On(i);
      for (int n = 1; !stop && n < 2000 * Scale(); ++n) {
        std::string id = NewId();
        if (client.Post(Api(ep::kProgressUpload), ProgressBody({id, "", n}), Secret("secret-of-writer-" + id)).status ==
            200) {
          std::lock_guard lock(mutex);
          acknowledged.emplace_back(id, n);
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700 * Scale()));
  instances_[1]->Kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(300 * Scale()));
  stop = true;
  for (auto& w : writers) w.join();
  ASSERT_GT(acknowledged.size(), 30u);
  auto store = server::OpenPostgresStore(postgres_, 2);
  for (const auto& [id, score] : acknowledged) {
    auto row = store->FindPlayer(id);
    ASSERT_TRUE(row) << "acknowledged but not stored: " << id;
    EXPECT_EQ(row->Highscore, score);
  }
  // The two left still answer.
  EXPECT_EQ(On(0).Get(Api(ep::kHealth)).status, 200);
  EXPECT_EQ(On(2).Get(Api(ep::kHealth)).status, 200);
}

// Players uploading, and accounts claiming, names that look alike (case among them) on all
// three instances at once: one of them gets the name, every other is refused.
TEST_F(Cluster, LookAlikeNamesRacingOnThreeInstancesGoToOne) {
  const std::vector<std::vector<std::string>> names = {
      {"Alice", "AIice", "Al1ce", "ALICE", "A1ice", "alice", "aLICE", "AIIce"},
      {"Fern", "FERN", "fern", "Fem", "FeRN", "fEm", "FErn", "FEM"},
      {"Willow", "WiIIow", "W1llow", "WILLOW", "willow", "Wi1low", "WilIow", "wILLOW"},
  };
  for (const auto& alike : names)
    for (const std::string& n : alike) ASSERT_EQ(server::NameSkeleton(n), server::NameSkeleton(alike[0])) << n;
  constexpr int kPlayers = 6;  // two on each instance, then two accounts' claims
  std::vector<Headers> claimers;
  for (int a = 0; a < 2; ++a)
    claimers.push_back(NewAccount(a, "claimer" + std::to_string(a) + "@example.com", "127.0.0.2" + std::to_string(a)));
  for (int round = 0; round < 3 * Scale(); ++round) {
    const auto& alike = names[static_cast<std::size_t>(round) % names.size()];
    const std::string suffix = round < static_cast<int>(names.size()) ? "" : std::to_string(round);
    SCOPED_TRACE(alike[0] + suffix);
    std::vector<int> status(alike.size(), 0);
    std::vector<Client> clients;
    for (std::size_t k = 0; k < alike.size(); ++k) {
      clients.push_back(On(static_cast<int>(k % 3)));
      ASSERT_EQ(clients.back().Get(Api(ep::kHealth)).status, 200);  // connected before the race
    }
    StartLine line(static_cast<int>(alike.size()));
    std::vector<std::thread> racers;
    for (std::size_t k = 0; k < alike.size(); ++k) {
      racers.emplace_back([&, k] {
        const std::string name = alike[k] + suffix;
        if (k < kPlayers) {
          const std::string id = NewId();
          const std::string body = ProgressBody({id, name, 10});
          const Headers secret = Secret("secret-of-racer-" + id);
          line.Arrive();
          status[k] = clients[k].Post(Api(ep::kProgressUpload), body, secret).status;
        } else {
          const int a = static_cast<int>(k - kPlayers);
          Headers h = claimers[static_cast<std::size_t>(a)];
          const std::string body =
              online::ToWireText(online::InsertUsernameDTO(name, "claimer" + std::to_string(a) + "@example.com"));
          line.Arrive();
          status[k] = clients[k].Post(Api(ep::kUsernameUpload), body, h).status;
        }
      });
    }
    for (auto& t : racers) t.join();
    EXPECT_EQ(std::count(status.begin(), status.end(), 200), 1) << "the name went to more than one, or to none";
    EXPECT_EQ(std::count(status.begin(), status.end(), 409), static_cast<long>(alike.size()) - 1);
    std::vector<std::string> holders, claims;
    store_->Write([&](server::WriteTx& tx) {
      holders = tx.PlayersWithLookAlike(alike[0] + suffix);
      claims = tx.ClaimsOfLookAlike(alike[0] + suffix);
    });
    EXPECT_EQ(holders.size() + claims.size(), 1u);
  }
}

// Sign-ups from one address, and reset mails to one account, counted together whichever
// instance they reach, also when they race; a reset link mailed by one instance works on
// another, once.
TEST_F(Cluster, SignUpAndResetMailLimitsAndResetLinksHoldAcrossInstances) {
  constexpr int kTries = 9;
  std::vector<int> status(kTries, 0);
  {
    std::vector<Client> clients;
    for (int k = 0; k < kTries; ++k) {
      clients.push_back(On(k % 3));
      clients.back().SetSourceAddress("127.0.0.40");
      ASSERT_EQ(clients.back().Get(Api(ep::kHealth)).status, 200);
    }
    StartLine line(kTries);
    std::vector<std::thread> racers;
    for (int k = 0; k < kTries; ++k)
      racers.emplace_back([&, k] {
        std::string body = R"({"email":"maker)" + std::to_string(k) + R"(@example.com","password":"correct horse"})";
        line.Arrive();
        status[k] = clients[static_cast<std::size_t>(k)].Post("/accounts/create", body).status;
      });
    for (auto& t : racers) t.join();
  }
  EXPECT_EQ(std::count(status.begin(), status.end(), 200), kSignupsPerAddress);
  EXPECT_EQ(std::count(status.begin(), status.end(), 429), kTries - kSignupsPerAddress);

  // Three reset mails an hour for one account: six asked for at once on the three instances.
  NewAccount(0, "rowan@example.com", "127.0.0.41");
  {
    std::vector<std::thread> askers;
    for (int k = 0; k < 6; ++k)
      askers.emplace_back([&, k] {
        EXPECT_EQ(On(k % 3).Post("/accounts/reset", R"({"email":"rowan@example.com","language":0})").status, 200);
      });
    for (auto& t : askers) t.join();
  }
  ASSERT_TRUE(Within(10s, [&] { return ResetLinks().size() >= 3; }));
  std::this_thread::sleep_for(300ms);
  std::vector<std::string> links = ResetLinks();
  EXPECT_EQ(links.size(), 3u) << "more reset mails than the hourly limit";
  // A link used on one instance is used up on the others.
  const std::string form = "password=new-horse-1&confirm=new-horse-1";
  const Headers formType = {{"Content-Type", "application/x-www-form-urlencoded"}};
  ASSERT_EQ(On(1).Post(links[0], form, formType).status, 200);
  EXPECT_EQ(On(2).Post(links[0], "password=stolen-123&confirm=stolen-123", formType).status, 410);
  EXPECT_EQ(On(0).Post("/accounts/signin", R"({"email":"rowan@example.com","password":"new-horse-1"})").status, 200);
}

TEST(ServingProcess, ASqliteStoreRefusesASecondServerWithAClearMessage) {
  TempDir dir;
  ServerProcess first(dir.Path() / "data", "");
  CommandResult second = ServerProcess::Run(dir.Path() / "data", "", {"--listen", "127.0.0.1:0"});
  EXPECT_EQ(second.exitCode, 2);
  EXPECT_NE(second.out.find("another tumblefern-server (PID "), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("PostgreSQL"), std::string::npos) << second.out;
  // Operator commands still run beside the serving process.
  EXPECT_EQ(ServerProcess::Run(dir.Path() / "data", "", {"counts"}).exitCode, 0);
  EXPECT_EQ(Client(first.Port(), first.CertPath()).Get(Api(ep::kHealth)).status, 200);
}

}  // namespace
