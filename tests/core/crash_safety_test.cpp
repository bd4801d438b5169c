// Kills a saving process at random moments and checks that every record file still loads
// whole: the store must never leave a half-written record behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <thread>

#include "data_folder.h"

namespace {

using core::SaveSystem;
using core_tests::DataFolderTest;

using CrashSafetyTest = DataFolderTest;

// Each record's values depend on one counter, so a record that mixes two saves shows.
void SaveAll(int i, core::GeneralData& data, core::CacheData& cache, core::TournamentData& tournament) {
  data.Hearts = i;
  data.Leafs = 2 * i;
  data.Username = std::string(static_cast<std::size_t>(i % 300), 'x');
  cache.CurrentDay = i;
  cache.Notifications->notifications.resize(1 + static_cast<std::size_t>(i % 7),
                                            core::NotificationDTO{i, "t", "b", false, ""});
  tournament.GamesPlayed = i;
  tournament.Highscore = 3 * i;
  SaveSystem::SaveAll(data, cache, tournament);
}

TEST_F(CrashSafetyTest, RecordsSurviveAKillAtAnyMoment) {
  core::GeneralData data;
  core::CacheData cache;
  core::TournamentData tournament;
  SaveAll(0, data, cache, tournament);

  std::mt19937 rng(20261223);
  std::uniform_int_distribution<int> delayUs(0, 3000);
  constexpr int kKills = 200;
  int midWrite = 0;  // kills that landed while a temporary file was being written
  for (int kill = 0; kill < kKills; ++kill) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        for (int i = 1;; ++i) SaveAll(i, data, cache, tournament);
      } catch (...) {
        _exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself, status " << status;

    SCOPED_TRACE("kill " + std::to_string(kill));
    for (const char* name : {"myda", "mychac", "Tournament"})
      if (core_tests::fs::exists(dir_ / (std::string(name) + ".gsi.tmp"))) ++midWrite;
    std::optional<core::GeneralData> d;
    std::optional<core::CacheData> c;
    std::optional<core::TournamentData> t;
    ASSERT_NO_THROW(d = SaveSystem::Load<core::GeneralData>("myda"));
    ASSERT_NO_THROW(c = SaveSystem::Load<core::CacheData>("mychac"));
    ASSERT_NO_THROW(t = SaveSystem::Load<core::TournamentData>("Tournament"));
    ASSERT_TRUE(d && c && t);
    EXPECT_EQ(d->Leafs, 2 * d->Hearts);
    EXPECT_EQ(d->Username.size(), static_cast<std::size_t>(d->Hearts % 300));
    EXPECT_EQ(c->Notifications->notifications.size(), 1 + static_cast<std::size_t>(c->CurrentDay % 7));
    EXPECT_EQ(t->Highscore, 3 * t->GamesPlayed);
  }
  EXPECT_GT(midWrite, 0) << "no kill landed during a save; the test proved nothing";
}

// The child goes on from the saved counter, as a game restarted after the kill would, so the
// counter must never go back: neither in a record nor in its previous generation, and the
// previous generation is never ahead of the record.
TEST_F(CrashSafetyTest, PreviousGenerationsStayWholeAndTheCounterNeverGoesBack) {
  core::GeneralData data;
  core::CacheData cache;
  core::TournamentData tournament;
  SaveAll(0, data, cache, tournament);
  SaveAll(1, data, cache, tournament);

  struct Seen {
    int record = 0, previous = 0;
  };
  std::map<std::string, Seen> seen;
  std::mt19937 rng(20261224);
  std::uniform_int_distribution<int> delayUs(0, 3000);
  constexpr int kKills = 200;
  for (int kill = 0; kill < kKills; ++kill) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        int from = SaveSystem::Load<core::GeneralData>("myda")->Hearts;
        SaveAll(from + 1, data, cache, tournament);
        // One save is through, however slow the start (sanitizers); the kill comes after it.
        if (::write(ready[1], "s", 1) != 1) _exit(4);
        for (int i = from + 2;; ++i) SaveAll(i, data, cache, tournament);
      } catch (...) {
        _exit(3);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!started) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      FAIL() << "the saving child stopped before its first save";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself, status " << status;

    SCOPED_TRACE("kill " + std::to_string(kill));
    auto check = [&](const char* name, auto load, auto counter) {
      auto path = SaveSystem::RecordPath(name);
      auto record = load(path);
      auto previous = load(SaveSystem::PreviousPath(path));
      ASSERT_TRUE(record) << name;
      ASSERT_TRUE(previous) << name << ".prev";
      Seen now{counter(*record), counter(*previous)};
      Seen& before = seen[name];
      EXPECT_GE(now.record, before.record) << name;
      EXPECT_GE(now.previous, before.previous) << name;
      EXPECT_LE(now.previous, now.record) << name;
      before = now;
    };
    auto loadAs = [](auto type) {
      return [](const core_tests::fs::path& p) {
        auto bytes = SaveSystem::ReadRecordFile(p);
        return bytes ? core::DecodeRecordFile<decltype(type)>(*bytes) : std::nullopt;
      };
    };
    check("myda", loadAs(core::GeneralData{}), [](const core::GeneralData& d) { return d.Hearts; });
    check("mychac", loadAs(core::CacheData{}), [](const core::CacheData& c) { return c.CurrentDay; });
    check("Tournament", loadAs(core::TournamentData{}), [](const core::TournamentData& t) { return t.GamesPlayed; });
  }
  EXPECT_GT(seen["myda"].record, kKills) << "each child saves at least once before its kill";
}

}  // namespace
