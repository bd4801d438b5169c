// Runs played headless with the game's own code and recorded as the game records them for the
// boards (seeded from the PlayerId, the week and the run id), for tests that upload honest
// best runs to a server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>

#include "core/coordinator.h"
#include "engine/device.h"
#include "engine/settings.h"
#include "gameplay/replay.h"
#include "gameplay/run_controller.h"
#include "platform/rewarded_video.h"
#include "tests/support/test_world.h"
#include "tools/bot/bot.h"

namespace server_test {

using gameplay::RunRecording;

inline double GameSeconds(const RunRecording& r) {
  double sum = 0;
  for (double t : r.frameTimes) sum += t;
  return sum;
}

struct Played {
  std::string runId;
  int week = 0;
  RunRecording rec;
};

// A run of the player `playerId` in a headless world of its own, as the game plays and
// records it; `clock` sets the day it is played on (another week's run). Empty when the run
// was not valid or came out shorter than `seconds`.
inline std::optional<Played> TryRun(const std::string& playerId, double seconds, uint64_t botSeed,
                                    std::optional<engine::DateTime> clock) {
  engine::OverrideSettings({});
  auto holder = std::make_unique<engine::Object>("GeneralManager");
  auto& gm = holder->AddBehaviour(std::make_unique<core::GeneralManager>(), "GeneralManager");
  gm.data.PlayerId = playerId;
  gm.cache.IsTutorial = false;
  core::GeneralManager::instance = gm.RefTo(&gm);
  Played run;
  gameplay::RunRecorder::OnRecorded([&](const RunRecording& r) {
    if (!run.runId.empty()) return;
    run.rec = r;
    if (auto* game = gameplay::GameManager::instance.get()) {
      run.runId = game->BoardRunId;
      run.week = game->BoardWeek;
    }
  });
  {
    test_support::TestWorld tw;
    // Today by the real clock, as the server reads it, unless the run is of another day.
    tw.SetClock(clock.value_or(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())));
    gameplay::RunRecorder::Attach(tw.world());
    bot::Options o;
    o.minutes = (2 * seconds + 30) / 60;
    o.stopWhen = [&] { return !run.runId.empty(); };
    o.seed = botSeed;
    o.startScene = "Game";
    o.lookAwayAfter = seconds;
    std::ostringstream lines;
    bot::Play(tw.world(), o, lines);
    gameplay::RunRecorder::Detach();
  }
  gameplay::RunRecorder::OnRecorded(nullptr);
  core::GeneralManager::instance.reset();
  platform::SetRewardedVideo(nullptr);
  if (run.runId.empty() || !run.rec.Valid || GameSeconds(run.rec) < seconds || run.rec.Score <= 0) return std::nullopt;
  return run;
}

inline Played PlayRun(const std::string& playerId, double seconds = 8, std::optional<engine::DateTime> clock = {},
                      uint64_t firstSeed = 3) {
  for (uint64_t botSeed = firstSeed; botSeed < firstSeed + 12; ++botSeed)
    if (auto run = TryRun(playerId, seconds, botSeed, clock)) return *run;
  ADD_FAILURE() << "no valid run of " << seconds << " s";
  return {};
}

}  // namespace server_test
