// The home screen on the game's own assets: a returning player's records are saved in the
// test's data folder, the game starts from its start scene and arrives on Home.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/coordinator.h"
#include "core/records.h"
#include "core/save_store.h"
#include "core/services.h"
#include "core/tamper_guard.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "frontend/home.h"
#include "tests/support/test_world.h"

namespace home_tests {

class HomeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::OverrideSettings(nlohmann::json::object());
    core::Services::Reset();
  }
  void TearDown() override {
    core::Services::Reset();
    core::SetSaveAllDataHook({});
  }

  // A player who has played before (GamesPlayed 1), in the current week.
  static core::GeneralData ReturningPlayer() {
    core::GeneralData player;
    player.GamesPlayed = 1;
    return player;
  }

  // Saves the records and starts the game up to the home screen's first frame. `cache`
  // may change the saved cache first.
  void StartHome(const core::GeneralData& player, const std::function<void(core::CacheData&)>& cache = {}) {
    // Sealed, as the game saves every record.
    core::GeneralData sealed = player;
    sealed.Guard =
        core::SealCounters(player.Highscore, player.WeeklyHighscore, player.Hearts, player.Leafs, player.PlayerId);
    core::SaveSystem::Save(sealed, core::CollectionNames::GeneralData);
    if (cache) {
      core::CacheData c;
      cache(c);
      core::SaveSystem::Save(c, core::CollectionNames::Cache);
    }
    tw_.Load("Start");
    ASSERT_TRUE(tw_.StepUntil([&] { return tw_->activeScene() == "Home"; }, 600))
        << "log: " << core::SaveSystem::LoadLogs();
    tw_.Step();  // the scene's Start
  }

  core::GeneralManager& Coordinator() { return *core::GeneralManager::instance; }
  frontend::HomeUIManager& Ui() { return *frontend::HomeUIManager::instance; }
  frontend::HomeManager& Home() { return *frontend::HomeManager::instance; }
  core::GeneralData SavedData() {
    return *core::SaveSystem::Load<core::GeneralData>(core::CollectionNames::GeneralData);
  }
  core::CacheData SavedCache() { return *core::SaveSystem::Load<core::CacheData>(core::CollectionNames::Cache); }

  test_support::TestWorld tw_{5};
};

// Paths of the Home scene.
inline const std::string kHome = "Canvas/Home";
inline const std::string kSettings = "Canvas/Settings";
inline const std::string kBox1 = "Canvas/Home/Challenges/ChallengeSlot1";
inline const std::string kBox2 = "Canvas/Home/Challenges/ChallengeSlot2";
inline const std::string kBox3 = "Canvas/Home/Challenges/ChallengeSlot3";
inline const std::string kShop = "Canvas/Shop";

}  // namespace home_tests
