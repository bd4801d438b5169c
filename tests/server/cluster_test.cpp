// Several tumblefern-server instances on one PostgreSQL database behave as one: what one
// instance made holds on the others, and an instance killed under load loses no write it
// acknowledged. A SQLite store refuses a second server process. The long form, behind
// HAProxy, is scripts/cluster.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "online/endpoints.h"
#include "online/wire_records.h"
#include "server/store.h"
#include "tests/server/harness.h"

namespace {

using namespace server_test;
namespace ep = online::endpoints;

std::string Api(std::string_view piece) { return std::string(ep::kBasePath) + std::string(piece); }

// Three instances, each with a data folder of its own, on one database.
class Cluster : public ::testing::Test {
 protected:
  void SetUp() override {
    postgres_ = PostgresCluster::Shared().NewDatabase();
    for (int i = 0; i < 3; ++i)
      instances_.push_back(std::make_unique<ServerProcess>(dir_.Path() / ("instance" + std::to_string(i)), postgres_));
  }
  Client On(int i) const { return Client(instances_[i]->Port(), instances_[i]->CertPath()); }

  TempDir dir_;
  std::string postgres_;
  std::vector<std::unique_ptr<ServerProcess>> instances_;
};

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
      for (int n = 1; !stop && n < 2000; ++n) {
        std::string id = NewId();
        if (client.Post(Api(ep::kProgressUpload), ProgressBody({id, "", n}), Secret("secret-of-writer-" + id)).status ==
            200) {
          std::lock_guard lock(mutex);
          acknowledged.emplace_back(id, n);
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  instances_[1]->Kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
