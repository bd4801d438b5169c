// What one SaveAllData costs: the three records written atomically (temporary file, flush,
// rename; one folder flush for the three) into a data folder on the real disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "core/save_store.h"
#include "core/tamper_guard.h"

namespace {

void BM_SaveAllData(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tf-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    state.SkipWithError("could not create a temporary data folder");
    return;
  }
  std::filesystem::path dir = pattern;
  engine::Paths::Override(dir);

  core::GeneralData data;
  data.Username = "benchmark";
  core::CacheData cache;
  core::TournamentData tournament;
  for (auto _ : state) {
    ++data.Hearts;
    ++cache.CurrentDay;
    ++tournament.GamesPlayed;
    core::SaveSystem::SaveAll(data, cache, tournament);
  }

  engine::Paths::ClearOverride();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveAllData)->Unit(benchmark::kMillisecond);

}  // namespace
