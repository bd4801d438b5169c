// Writes the seed inputs of record_fuzzer: real record files as the game saves them.
//   record_seeds fuzz/corpus
#include <cstdio>
#include <filesystem>

#include "core/save_store.h"
#include "core/tamper_guard.h"
#include "engine/settings.h"

// Builds each record in memory and saves it through the game's own SaveSystem, so the seeds have
// the real file layout. The path, clock and settings overrides come before the first record, so
// that nothing is built or saved under the machine's own values.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  engine::Paths::Override(out);
  engine::SetClock(
      std::make_shared<engine::FixedClock>(engine::MakeUtc(2026, 12, 23, 8, 15, 2), std::chrono::minutes(60)));
  engine::OverrideSettings({{"TamperGuardKey", "seed-key"}});

  core::GeneralData data;
  data.Username = "fern";
  data.Hearts = 120;
  data.Highscore = 4321;
  core::SaveSystem::Save(data, "seed-progress");
  core::CacheData cache;
  // Copies the progress values into the cache, so the two seeds agree with each other.
  cache.SetCache(data.Highscore, data.WeeklyHighscore, data.Hearts, data.Leafs, data.GamesPlayed, data.PlayerId);
  cache.Notifications->notifications.push_back({30, "Hi", "Play?", true, "2026-12-24 18:00:00"});
  core::SaveSystem::Save(cache, "seed-cache");
  core::CacheData bare;
  // Drops two nested parts, giving a seed in which they are absent.
  bare.Challenge1.reset();
  bare.Notifications.reset();
  core::SaveSystem::Save(bare, "seed-cache-bare");
  core::TournamentData tournament;
  tournament.TournamentStarted = true;
  // The 5 microseconds give the start time a fraction of a second to store.
  tournament.StartTime = engine::MakeUtc(2026, 11, 30, 10) + std::chrono::microseconds(5);
  core::SaveSystem::Save(tournament, "seed-tournament");
  core::PlayerData legacy;
  legacy.Username = "old";
  core::SaveSystem::Save(legacy, "seed-legacy");
  return 0;
}
