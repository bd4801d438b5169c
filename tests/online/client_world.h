// A started game for the backend client's tests: the start scene run headless through its
// startup into the small fixture Game scene, so the coordinator (with its key text) and the
// backend client are there as they are in the game.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/coordinator.h"
#include "core/save_store.h"
#include "core/services.h"
#include "engine/settings.h"
#include "online/backend_client.h"
#include "platform/http.h"
#include "platform/rewarded_video.h"
#include "tests/core/startup_assets.h"
#include "tests/support/test_world.h"

namespace client_test {

namespace fs = std::filesystem;

class ClientWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::OverrideSettings(nlohmann::json::object());  // the settings file, whatever ran before
    core::Services::Reset();
    platform::SetRewardedVideo(nullptr);
    BeforeStart();
    assets_ = startup_tests::MakeStartupAssets();
    tw_.UseAssets(assets_);
    tw_.Load("Start");
    ASSERT_TRUE(tw_.StepUntil([&] { return tw_->activeScene() == "Game"; }, 60))
        << "log: " << core::SaveSystem::LoadLogs();
    ASSERT_TRUE(online::DataManager::instance);
  }
  void TearDown() override {
    platform::SetHttpClient(nullptr);
    core::Services::Reset();
    platform::SetRewardedVideo(nullptr);
    core::SetSaveAllDataHook({});
    engine::OverrideSettings(nlohmann::json::object());
    std::error_code ec;
    fs::remove_all(assets_, ec);
  }

  // Runs before the start scene loads, with the settings as the file has them.
  virtual void BeforeStart() {}

  core::GeneralManager& Coordinator() { return *core::GeneralManager::instance; }
  online::DataManager& Client() { return *online::DataManager::instance; }

  // Steps frames (real time passing too, for worker threads) until the task has ended.
  template <class T>
  bool Await(const engine::Task<T>& task, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!task.IsDone() && std::chrono::steady_clock::now() < end) {
      tw_.Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return task.IsDone();
  }
  template <class P>
  bool StepUntilReal(P pred, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred() && std::chrono::steady_clock::now() < end) {
      tw_.Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
  }

  // Replaces some settings for this test (the rest as in assets/settings.json).
  void PatchSettings(const std::function<void(nlohmann::json&)>& patch) {
    nlohmann::json s = engine::Settings();
    patch(s);
    engine::OverrideSettings(s);
  }

  test_support::TestWorld tw_;
  fs::path assets_;
};

}  // namespace client_test
