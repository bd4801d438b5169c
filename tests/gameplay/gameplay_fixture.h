// What the gameplay tests share: a coordinator holding the three records without running
// the startup, stand-ins for the uploads, and the flat-ground fixture run.
#pragma once

#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/coordinator.h"
#include "core/services.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "frontend/sound.h"
#include "gameplay/character.h"
#include "gameplay/game_dto.h"
#include "gameplay/level_streamer.h"
#include "gameplay/run_controller.h"
#include "tests/support/test_world.h"

namespace gameplay_tests {

// The coordinator as the run controller sees it: its records, flags and save, on an object
// kept outside the world so the startup never runs.
class Records {
 public:
  Records() : holder_(std::make_unique<engine::Object>("GeneralManager")) {
    auto& gm = holder_->AddBehaviour(std::make_unique<core::GeneralManager>(), "GeneralManager");
    core::GeneralManager::instance = gm.RefTo(&gm);
    manager = &gm;
  }
  ~Records() { core::Services::Reset(); }
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;

  core::GeneralManager* operator->() const { return manager; }
  core::GeneralManager* manager;

 private:
  std::unique_ptr<engine::Object> holder_;
};

struct RecordingUploads : core::BackendUploads {
  std::vector<core::GeneralData> generalData;
  void InsertGeneralData(const core::GeneralData& data) override { generalData.push_back(data); }
  void InsertUsername(const std::string&, const std::string&) override {}
};

struct RecordingTournament : gameplay::TournamentScores {
  std::vector<gameplay::GameDto> games;
  std::vector<std::string> recordings;
  std::vector<std::string> order;  // "game ID" and "recording ID", as they were sent
  void InsertTournamentScore(const gameplay::GameDto& game) override {
    games.push_back(game);
    order.push_back("game " + game.GameId);
  }
  void InsertTournamentReplay(const std::string& gameId, const std::string& recording) override {
    recordings.push_back(recording);
    order.push_back("recording " + gameId);
  }
};

inline std::filesystem::path FixtureAssets() {
  return std::filesystem::path(TF_SOURCE_DIR) / "tests/fixtures/gameplay";
}

// The controllers of the loaded run.
inline gameplay::GameManager& Game() { return *gameplay::GameManager::instance; }
inline gameplay::Player& Character() { return *gameplay::Player::instance; }
inline gameplay::LevelsManager& Streamer() { return *gameplay::LevelsManager::instance; }

// A copy of a template of the loaded assets at `at`.
inline engine::Object& Place(const std::string& templateName, engine::Vec2 at) {
  return engine::Instantiate(engine::LoadTemplate(templateName), at);
}

// A trigger area carrying the behaviour registered as `type` (a power-up pickup, a marker).
inline engine::Object& Pickup(const std::string& type, engine::Vec2 at, engine::Vec2 size = {0.9f, 0.9f}) {
  auto o = std::make_unique<engine::Object>(type);
  o->SetLocalPosition(at);
  engine::Collider& c = o->AddCollider();
  c.isTrigger = true;
  c.size = size;
  o->AddBehaviour(engine::Registry::Get().Find(type)->make(), type);
  return engine::CurrentWorld().Adopt(std::move(o));
}

// Objects of the world whose name is `name`, anywhere in the tree.
inline int CountNamed(engine::World& w, const std::string& name) {
  int n = 0;
  std::function<void(engine::Object&)> visit = [&](engine::Object& o) {
    if (o.name == name && !o.IsDestroyed()) ++n;
    for (auto& c : o.children()) visit(*c);
  };
  for (auto& r : w.roots()) visit(*r);
  return n;
}

// A run on the flat fixture: the world, the records, and the scene loaded.
class FlatRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::OverrideSettings({{"TamperGuardKey", "gameplay-test-key"}, {"TournamentGameIdMarker", "t"}});
    tw.UseAssets(FixtureAssets());
    tw.Load("Flat");
    frontend::AudioManager::instance->IsAudioActive = true;
    tw.Step();  // the first frame starts the character, the streamer and the run
  }
  void TearDown() override {
    gameplay::TournamentScores::Set(nullptr);
    engine::OverrideSettings({});
  }

  // The character's x plus `ahead`, at the height of its centre.
  engine::Vec2 Ahead(float ahead, float y = 0.5f) { return {Character().object().Position().x + ahead, y}; }

  test_support::TestWorld tw;
  Records records;
};

}  // namespace gameplay_tests
