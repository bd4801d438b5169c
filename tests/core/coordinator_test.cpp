// The startup in the headless world with a private data folder, and the coordinator's
// operations on the records it owns.
#include "core/coordinator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "core/calendar.h"
#include "core/save_store.h"
#include "core/tamper_guard.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "engine/settings.h"
#include "engine/widgets.h"
#include "frontend/sound.h"
#include "frontend/texts.h"
#include "platform/rewarded_video.h"
#include "tests/core/startup_assets.h"
#include "tests/support/test_world.h"

namespace {

namespace fs = std::filesystem;
using core::GeneralManager;
using core::LoadService;
using startup_tests::StartupAssetsOptions;
using ::testing::HasSubstr;

// --- stand-ins for the services ---------------------------------------------------------

struct RecordingUploads : core::BackendUploads {
  std::vector<core::GeneralData> generalData;
  std::vector<std::pair<std::string, std::string>> usernames;
  // Keeps a copy, so a test can still see the values as they were at the upload after the record
  // has changed.
  void InsertGeneralData(const core::GeneralData& data) override { generalData.push_back(data); }
  void InsertUsername(const std::string& username, const std::string& email) override {
    usernames.emplace_back(username, email);
  }
};

// Answers every HEAD with `status`, or fails when there is none.
struct FixedProbe : core::HttpProbe {
  // A test may change this between two probes, since it is read anew at each call.
  std::optional<int> status;
  std::vector<std::string> urls;
  std::chrono::milliseconds timeout{0};
  engine::Task<int> Head(const std::string& url, std::chrono::milliseconds t) override {
    urls.push_back(url);
    timeout = t;
    if (status) return engine::CompletedTask(*status);
    return engine::FailedTask<int>(std::make_exception_ptr(std::runtime_error("unreachable")));
  }
};

// An account service driven by the test: `check` holds the startup until the test completes it,
// and SignIn and SignOut change the user and call the subscribers at once, with no frame in
// between.
struct FakeAccounts : core::AccountService {
  engine::TaskSource<void> check;
  std::optional<core::AccountUser> current;
  int signOuts = 0;
  std::map<int, core::AuthStateHandler> handlers;
  int nextId = 0;

  engine::Task<void> CheckAndFixDependencies() override { return check.GetTask(); }
  std::optional<core::AccountUser> CurrentUser() const override { return current; }
  void SignOut() override {
    // The user is cleared before the handlers run, so a handler that asks for the current user
    // already finds none.
    ++signOuts;
    current.reset();
    Raise();
  }
  int SubscribeStateChanged(core::AuthStateHandler handler) override {
    handlers[nextId] = std::move(handler);
    return nextId++;
  }
  void UnsubscribeStateChanged(int id) override { handlers.erase(id); }
  void Raise() {
    // Works on a copy, because a handler may subscribe or unsubscribe while it is being called,
    // and erasing the entry under the loop would invalidate its iterator.
    auto copy = handlers;
    for (auto& [id, h] : copy) h(this, {});
  }
  void SignIn(core::AccountUser user) {
    current = std::move(user);
    Raise();
  }
};

// A leaderboard refresh that takes a second of game time and then fails.
struct SlowFailingLeaderboards : core::LeaderboardService {
  bool ended = false;
  engine::Routine RefreshChart(bool) override {
    co_await engine::Seconds(1);
    // Set just before the throw, so it tells a routine that ran its full second from one that was
    // dropped early.
    ended = true;
    throw std::runtime_error("backend unreachable");
  }
};

const core::AccountUser kAlice{"uid-alice", "alice@example.com"};

// --- the fixture --------------------------------------------------------------------------

class StartupTest : public ::testing::Test {
 protected:
  // The services and the video provider are global, so they are cleared before and after each
  // test. A test must therefore install its own services inside its body, before it calls Start.
  void SetUp() override {
    core::Services::Reset();
    platform::SetRewardedVideo(nullptr);
  }
  void TearDown() override {
    core::Services::Reset();
    platform::SetRewardedVideo(nullptr);
    // The test world outlives TearDown but not the test, so the global hook is emptied to keep
    // later code from calling into this test's coordinator.
    core::SetSaveAllDataHook({});
    // The error code overload keeps a failed removal from throwing. The path is empty in a test
    // that never called Start, and then there is nothing to remove.
    std::error_code ec;
    if (!assets_.empty()) fs::remove_all(assets_, ec);
  }

  // Loads the start scene from a private copy of the assets.
  void Start(const StartupAssetsOptions& options = {}) {
    // The path is stored before the load, so the copy is removed even when loading the scene
    // throws.
    assets_ = startup_tests::MakeStartupAssets(options);
    tw_.UseAssets(assets_);
    tw_.Load("Start");
  }
  bool StepUntilScene(const std::string& scene, int frames = 30) {
    return tw_.StepUntil([&] { return tw_->activeScene() == scene; }, frames);
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test's next lines
  // still run after a start that went wrong.
  void StartInto(const std::string& scene, const StartupAssetsOptions& options = {}) {
    Start(options);
    ASSERT_TRUE(StepUntilScene(scene)) << "log: " << core::SaveSystem::LoadLogs();
  }

  // Dereferences the instance without a check, so it is for use once the start scene has created
  // the coordinator.
  GeneralManager& Coordinator() { return *GeneralManager::instance; }
  fs::path File(std::string_view name) const { return core::SaveSystem::RecordPath(name); }
  bool AnyRecordFile() const {
    return fs::exists(File("myda")) || fs::exists(File("mychac")) || fs::exists(File("Tournament"));
  }
  // Tests remove the files after the startup so that a file seen later proves a new save. Removing
  // a file that does not exist is no error.
  void RemoveRecordFiles() const {
    for (auto name : {"myda", "mychac", "Tournament"}) fs::remove(File(name));
  }
  // Reads from disk and not from the coordinator, so comparing it with the coordinator's data
  // shows whether a change was saved.
  core::GeneralData SavedData() const { return core::SaveSystem::Load<core::GeneralData>("myda").value(); }
  core::CacheData SavedCache() const { return core::SaveSystem::Load<core::CacheData>("mychac").value(); }

  // One finished game makes this a player past the tutorial, whose startup leads to "Home" instead
  // of "Game".
  void SaveExistingPlayer(const std::function<void(core::GeneralData&)>& change) {
    core::GeneralData d;
    d.GamesPlayed = 1;
    // Runs before the sealing, so the counters it sets are the ones sealed. Changing them
    // afterwards would make the record look tampered with.
    change(d);
    // Sealed, as the game saves every record.
    d.Guard = core::SealCounters(d.Highscore, d.WeeklyHighscore, d.Hearts, d.Leafs, d.PlayerId);
    core::SaveSystem::Save(d, "myda");
  }

  std::string ReadFile(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  test_support::TestWorld tw_;
  fs::path assets_;
};

// --- startup --------------------------------------------------------------------------

// What each drawn frame of the start scene showed, and what the startup had done by then.
class LoadingFrames : public engine::Renderer {
 public:
  struct Shown {
    // -1 when the scene has no bar, which no expectation below accepts.
    float bar;
    bool recordsWritten;
    bool firstSceneRequested;
  };
  void Render(engine::World& world) override {
    // Frames of later scenes are left out, so the last entry is the last picture before the first
    // scene took over.
    if (world.activeScene() != "Start") return;
    engine::Object* bar = world.Find("Canvas/LoadingBar");
    // Early frames may come before the loader exists, so it is checked before it is asked for a
    // pending load.
    LoadService* loader = LoadService::instance.get();
    frames.push_back({bar ? bar->widget()->value : -1, fs::exists(core::SaveSystem::RecordPath("myda")),
                      loader && loader->PendingLoad() != nullptr});
  }
  engine::Image Capture() const override { return {}; }
  std::vector<Shown> frames;
};

TEST_F(StartupTest, FreshFolderStartsTheTutorialRunAfterThreeSegments) {
  // Six segments, so that a fourth step of the bar would show rather than clamp at full.
  StartupAssetsOptions options;
  options.patchStart = [](nlohmann::json& scene) {
    // Takes the behaviour by position, so the loading bar's behaviour must stay the first one on
    // Canvas in the start scene.
    startup_tests::ObjectIn(scene, "Canvas")["behaviours"][0]["SliderSegments"] = 6;
  };
  auto frames = std::make_unique<LoadingFrames>();
  // The world takes ownership of the renderer on the next line; this reference stays usable
  // because the renderer is not replaced during the test.
  LoadingFrames& drawn = *frames;
  tw_->SetRenderer(std::move(frames));
  Start(options);
  // Stops as soon as the startup has finished and before the scene changes, the one moment when
  // the bar's target can be read with all steps done.
  ASSERT_TRUE(tw_.StepUntil([] { return LoadService::instance && LoadService::instance->GoHome; }, 30));
  EXPECT_FLOAT_EQ(core::LoadingUIManager::instance->sliderTarget, 3.0f / 6.0f);
  EXPECT_EQ(tw_->activeScene(), "Start");

  ASSERT_TRUE(StepUntilScene("Game"));
  // The first scene waited for the bar to show the three steps.
  ASSERT_FALSE(drawn.frames.empty());
  // The target was already 0.5 when the startup ended, but the drawn bar moves towards it
  // gradually. A last frame at 0.5 shows that the scene change waited for the drawing to catch up.
  EXPECT_FLOAT_EQ(drawn.frames.back().bar, 3.0f / 6.0f);
  for (auto name : {"myda", "mychac", "Tournament"}) EXPECT_TRUE(fs::exists(File(name))) << name;
  GeneralManager& gm = Coordinator();
  EXPECT_EQ(gm.data, SavedData());
  EXPECT_TRUE(gm.cache.IsTutorial);
  EXPECT_EQ(gm.marimari, "RmVybi03cTJLbW9zc0xlYQ==");  // "Fern-7q2KmossLea"
  EXPECT_FALSE(gm.IsOnline);
  EXPECT_FALSE(gm.IsSigned);
  EXPECT_EQ(core::SaveSystem::LoadLogs(), "");

  // The coordinator and the sound player stay; the start scene's helpers went with it.
  EXPECT_TRUE(tw_.Find("GameMarker"));
  EXPECT_TRUE(gm.object().keepOnLoad);
  // The handles turn empty when their objects are destroyed with the start scene, so these two
  // lines show that the helpers are gone.
  EXPECT_FALSE(LoadService::instance);
  EXPECT_FALSE(core::LoadingUIManager::instance);
  ASSERT_TRUE(frontend::AudioManager::instance);
  EXPECT_EQ(tw_.audio().Plays("music/home"), 1);
  EXPECT_TRUE(frontend::AudioManager::instance->IsAudioActive);

  EXPECT_EQ(engine::Application::targetFrameRate(), 60);
  // SetUp cleared the provider, so this is the one the game falls back on. The cast must be
  // asserted because the lines below dereference it.
  auto* ads = dynamic_cast<platform::StandInRewardedVideo*>(&platform::GetRewardedVideo());
  ASSERT_NE(ads, nullptr);
  EXPECT_TRUE(ads->IsInitialized());
  EXPECT_EQ(ads->gameId(), engine::SettingString("AdvertisingGameId"));
  EXPECT_EQ(ads->testMode(), engine::SettingBool("AdvertisingTestMode"));
}

TEST_F(StartupTest, TheLoadingScreenIsDrawnFirstAndItsBarClimbsThroughEveryStep) {
  auto frames = std::make_unique<LoadingFrames>();
  LoadingFrames& drawn = *frames;
  tw_->SetRenderer(std::move(frames));
  StartInto("Game");
  ASSERT_GE(drawn.frames.size(), 2u);
  // The first frame comes before the records and the first scene's load.
  EXPECT_EQ(drawn.frames.front().bar, 0.f);
  EXPECT_FALSE(drawn.frames.front().recordsWritten);
  EXPECT_FALSE(drawn.frames.front().firstSceneRequested);
  // The bar eases: never back, never more than its pace allows in a frame, and the last frame
  // before the first scene shows it full.
  nlohmann::json scene = startup_tests::ReadJson(assets_ / "scenes" / "Start.json");
  const nlohmann::json& ui = startup_tests::BehaviourIn(scene, "Canvas", "LoadingUIManager");
  // The most the bar may rise in one frame: its full range divided by the fill time, times the
  // length of a frame. A range of 1, a fill time of 1 s and 60 frames a second would give about
  // 0.017.
  const float pace =
      ui["SliderMaxValue"].get<float>() / ui["FillSeconds"].get<float>() * static_cast<float>(tw_->frameTime());
  // Counts the frames with a partly filled bar. A bar that jumped from empty to full would pass
  // the check for never going back but leave this at 0.
  int between = 0;
  for (std::size_t i = 1; i < drawn.frames.size(); ++i) {
    float rise = drawn.frames[i].bar - drawn.frames[i - 1].bar;
    EXPECT_GE(rise, 0.f) << "frame " << i;
    // The small allowance covers float rounding, since the rise is a difference of two rounded
    // values.
    EXPECT_LE(rise, pace + 1e-4f) << "frame " << i;
    if (drawn.frames[i].bar > 0 && drawn.frames[i].bar < 1) ++between;
  }
  EXPECT_GE(between, 5);
  EXPECT_FLOAT_EQ(drawn.frames.back().bar, 1.f);
}

TEST_F(StartupTest, APlayerWhoFinishedARunStartsAtHome) {
  SaveExistingPlayer([](core::GeneralData& d) { d.Hearts = 40; });
  StartInto("Home");
  EXPECT_EQ(Coordinator().data.Hearts, 40);
  EXPECT_FALSE(Coordinator().cache.IsTutorial);
}

TEST_F(StartupTest, SoundSwitchedOffStaysOffAtTheNextStart) {
  // The record is the only thing that differs from a normal start at home, so the missing music
  // below comes from the saved setting.
  SaveExistingPlayer([](core::GeneralData& d) { d.SoundActive = false; });
  StartInto("Home");
  EXPECT_FALSE(frontend::AudioManager::instance->IsAudioActive);
  EXPECT_EQ(tw_.audio().Plays("music/home"), 0);
}

class DamagedRecordTest : public StartupTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedRecordTest, IsLoggedAndTheFirstSceneNeverShowsUntilRetried) {
  const std::string name = GetParam();
  const std::string garbage = "this is not a record file";
  { std::ofstream(File(name), std::ios::binary) << garbage; }
  // The message the save store gives for this file, as the log must hold it.
  std::string message;
  // Calls the loader of the damaged file directly to learn the exact message. If it did not throw
  // a RecordFileError, the message would stay empty and the assertion below would stop the test.
  try {
    if (name == "myda")
      core::LoadOrCreateGeneralData();
    else if (name == "mychac")
      core::LoadOrCreateCache();
    else
      core::LoadOrCreateTournamentData();
  } catch (const core::RecordFileError& e) {
    message = e.what();
  }
  ASSERT_FALSE(message.empty());

  Start();
  // Four times the 30 frames in which an undamaged start must reach its first scene, so a scene
  // that is merely late would show up here.
  tw_.Step(120);
  // Compares the whole log, so a failure logged twice would be noticed. The time comes from the
  // test world's clock.
  EXPECT_EQ(core::SaveSystem::LoadLogs(), "2026-06-10 12:00:00 - " + message + "\n");
  EXPECT_EQ(tw_->activeScene(), "Start");
  ASSERT_TRUE(LoadService::instance);
  EXPECT_FALSE(LoadService::instance->GoHome);
  EXPECT_TRUE(Coordinator().StartupFailed());
  // The startup must not write a new record over the damaged one, which may still be worth
  // rescuing.
  EXPECT_EQ(ReadFile(File(name)), garbage);
  EXPECT_EQ(tw_.audio().Plays("music/home"), 0);
  ASSERT_TRUE(tw_.Active("Canvas/ErrorPanel"));
  EXPECT_EQ(tw_.Text("Canvas/ErrorPanel/Message"),
            frontend::Texts::Get(frontend::TextKey::ErrorOccurred, core::Language::English, {}));

  // Once the file is dealt with, the retry control runs the whole startup again.
  fs::remove(File(name));
  ASSERT_TRUE(tw_.Press("Canvas/ErrorPanel/Retry"));
  ASSERT_TRUE(StepUntilScene("Game"));
  EXPECT_TRUE(GeneralManager::instance);
  EXPECT_FALSE(Coordinator().StartupFailed());
  // The startup ran twice, but the music began once, in the run that succeeded.
  EXPECT_EQ(tw_.audio().Plays("music/home"), 1);
  EXPECT_EQ(core::SaveSystem::LoadLogs(), "2026-06-10 12:00:00 - " + message + "\n");
}

// The cache fails before the first scene is chosen, the tournament record after it.
INSTANTIATE_TEST_SUITE_P(EachRecord, DamagedRecordTest, ::testing::Values("myda", "mychac", "Tournament"));

// Three retries after a late failure, then a fresh start. Each retry begins the first scene's load
// again, so a load left over from the attempt before would raise the count above 1.
TEST_F(StartupTest, RetriesLeaveNoHeldLoadAndStartingAfreshKeepsTheDamagedFileAside) {
  // The tournament record fails after the first scene's load was started.
  const std::string garbage = "not a tournament";
  { std::ofstream(File("Tournament"), std::ios::binary) << garbage; }
  Start();
  tw_.Step(10);
  ASSERT_TRUE(Coordinator().StartupFailed());
  EXPECT_TRUE(tw_.Active("Canvas/ErrorPanel/StartAfresh"));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(tw_.Press("Canvas/ErrorPanel/Retry"));
    tw_.Step(10);
    ASSERT_TRUE(Coordinator().StartupFailed());
    EXPECT_LE(tw_->backgroundLoadCount(), 1u) << "after retry " << i;
  }
  ASSERT_TRUE(tw_.Press("Canvas/ErrorPanel/StartAfresh"));
  ASSERT_TRUE(StepUntilScene("Game")) << core::SaveSystem::LoadLogs();
  EXPECT_EQ(tw_->backgroundLoadCount(), 0u);
  // The damaged file is renamed with the clock's time in its name and keeps its bytes, so starting
  // afresh destroys nothing.
  EXPECT_EQ(ReadFile(File("Tournament").parent_path() / "Tournament.damaged-20260610T120000Z.gsi"), garbage);
  EXPECT_THAT(core::SaveSystem::LoadLogs(), HasSubstr("to start afresh"));
}

// A folder stands at the path of the temporary file used when saving "myda", so the save cannot be
// written. Starting afresh would not help here, hence the single control.
TEST_F(StartupTest, AFailedSaveOffersOnlyRetry) {
  // Not a damaged record: there is nothing to set aside.
  fs::create_directory(fs::path(File("myda").string() + ".tmp"));
  Start();
  tw_.Step(10);
  ASSERT_TRUE(Coordinator().StartupFailed());
  EXPECT_TRUE(tw_.Active("Canvas/ErrorPanel/Retry"));
  EXPECT_FALSE(tw_.Active("Canvas/ErrorPanel/StartAfresh"));
}

TEST_F(StartupTest, ADamagedRecordWithAGoodPreviousGenerationStartsFromIt) {
  SaveExistingPlayer([](core::GeneralData& d) { d.Hearts = 40; });
  // The second save of the same record turns the first into the previous generation. After one
  // save there would be nothing to fall back on.
  core::SaveSystem::Save(*core::SaveSystem::Load<core::GeneralData>("myda"), "myda");  // keeps a previous one
  { std::ofstream(File("myda"), std::ios::binary) << "scribbled over"; }
  StartInto("Home");
  EXPECT_EQ(Coordinator().data.Hearts, 40);
  EXPECT_THAT(core::SaveSystem::LoadLogs(), HasSubstr("myda.damaged-20260610T120000Z.gsi"));
}

// A leaderboard refresh whose failure is no standard exception.
struct OddlyFailingLeaderboards : core::LeaderboardService {
  // The co_return is never reached, but it makes this function a coroutine, so the exception is
  // raised inside the routine and not by a plain call. An int is thrown because a handler for
  // std::exception does not catch it.
  engine::Routine RefreshChart(bool) override {
    throw 42;
    co_return;
  }
};

TEST_F(StartupTest, AnyFailureOfTheLeaderboardRefreshEndsOnlyThatRoutine) {
  core::Services::SetLeaderboards(std::make_shared<OddlyFailingLeaderboards>());
  StartInto("Game");
  EXPECT_FALSE(Coordinator().StartupFailed());
}

// --- the tamper guard between two starts -----------------------------------------------------

struct BetweenStarts {
  const char* name;
  // What happens to the files of a player with 40 hearts while the game is closed.
  void (*change)(const fs::path& dir);
  // The count expected both in memory and on disk after the start.
  int hearts;  // what the next start holds
};

// GoogleTest finds this overload by the argument's type and prints the case's name; without it the
// struct would be shown as raw bytes.
void PrintTo(const BetweenStarts& c, std::ostream* os) { *os << c.name; }

// Changes a record on disk without the save store: the tree is parsed, edited and written back
// over the file. No seal is renewed and no previous generation is kept, so the file is just as an
// edit from outside would leave it.
void EditTree(const fs::path& file, const std::function<void(core::RecordTree&)>& edit) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  core::RecordTree tree = core::ParseRecordTree(bytes);
  edit(tree);
  auto out = core::SerializeRecordTree(tree);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}
// Changes the counter alone. The seals in both files still speak for 40.
void MoreHearts(const fs::path& dir) {
  EditTree(dir / "myda.gsi", [](core::RecordTree& t) { t["fields"]["Hearts"] = 99999; });
}
void DropCacheField(const fs::path& dir, const char* field) {
  EditTree(dir / "mychac.gsi", [&](core::RecordTree& t) { t["fields"].erase(field); });
}

class TamperBetweenStartsTest : public StartupTest, public ::testing::WithParamInterface<BetweenStarts> {};

// Saves a player with 40 hearts under matching seals in both records, applies one change to the
// files and starts the game. An edited count must not survive, while a count from an honest save
// that was cut short must.
TEST_P(TamperBetweenStartsTest, NoEditIsSealedAsGenuineAndNoHonestPlayerIsRolledBack) {
  {
    core::GeneralData d;
    d.GamesPlayed = 3;
    d.Hearts = 40;
    core::CacheData c;
    // Seals both records together, before they are saved, so every case begins from a consistent
    // pair.
    core::SealCounters(d, c);
    core::SaveSystem::SaveAll(d, c, core::TournamentData());
  }
  GetParam().change(File("myda").parent_path());
  StartInto("Home");
  EXPECT_EQ(Coordinator().data.Hearts, GetParam().hearts);
  // The repaired value must be on disk as well, or the next start would meet the edited count
  // again.
  EXPECT_EQ(SavedData().Hearts, GetParam().hearts);
  // Of the table's values 40, 60 and 0, only 0 leaves here. In the other cases a second check must
  // find nothing to repair.
  if (GetParam().hearts != 99999 && GetParam().hearts != 40 && GetParam().hearts != 60) return;
  // From now on both seals agree with what was kept.
  core::GeneralData d = SavedData();
  core::CacheData c = SavedCache();
  EXPECT_TRUE(core::CheckSavedCounters(d, c).Repaired.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Edits, TamperBetweenStartsTest,
    ::testing::Values(BetweenStarts{"Nothing", [](const fs::path&) {}, 40},
                      BetweenStarts{"HeartsEdited", MoreHearts, 40},
                      BetweenStarts{"HeartsEditedAndCacheDeleted",
                                    [](const fs::path& d) {
                                      // The cache holds the second seal. With it gone, the seal
                                      // inside the progress record still has to bring back 40.
                                      MoreHearts(d);
                                      fs::remove(d / "mychac.gsi");
                                    },
                                    40},
                      BetweenStarts{"HeartsEditedAndCacheSealDeleted",
                                    [](const fs::path& d) {
                                      MoreHearts(d);
                                      DropCacheField(d, "Guard");
                                    },
                                    40},
                      BetweenStarts{"HeartsEditedAndChallenge1Deleted",
                                    [](const fs::path& d) {
                                      MoreHearts(d);
                                      DropCacheField(d, "Challenge1");
                                    },
                                    40},
                      BetweenStarts{"HeartsAndTheRecordsSealEdited",
                                    [](const fs::path& d) {
                                      EditTree(d / "myda.gsi", [](core::RecordTree& t) {
                                        t["fields"]["Hearts"] = 99999;
                                        // The counter and the number in the record's own seal now
                                        // agree with each other, so comparing just these two would
                                        // find nothing. The expected 40 shows that this agreement
                                        // is not enough.
                                        t["fields"]["Guard"]["fields"]["Hearts"] = 99999;
                                      });
                                    },
                                    40},
                      BetweenStarts{"HeartsEditedAndBothSealsDeleted",
                                    [](const fs::path& d) {
                                      MoreHearts(d);
                                      DropCacheField(d, "Guard");
                                      // With neither seal left nothing vouches for any count, so
                                      // the expected result is 0 and not the edited number.
                                      EditTree(d / "myda.gsi", [](core::RecordTree& t) { t["fields"].erase("Guard"); });
                                    },
                                    0},
                      BetweenStarts{"CacheLost", [](const fs::path& d) { fs::remove(d / "mychac.gsi"); }, 40},
                      BetweenStarts{"KilledAfterTheRecordWasRenamed",
                                    [](const fs::path& d) {
                                      // The progress record of the next save is in place, the cache still the old one.
                                      core::GeneralData next =
                                          core::SaveSystem::Load<core::GeneralData>("myda").value();
                                      next.Hearts = 60;
                                      // Sealed properly with its new count, unlike the edits
                                      // above. The cache's seal still says 40, yet 60 must stay,
                                      // because a game killed between writing the two files leaves
                                      // exactly this pair.
                                      next.Guard = core::SealCounters(next.Highscore, next.WeeklyHighscore, next.Hearts,
                                                                      next.Leafs, next.PlayerId);
                                      core::SaveSystem::Save(next, "myda");
                                    },
                                    60}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, ALoadingBarOfNoSegmentsIsRefusedNamingTheFileAndTheField) {
  StartupAssetsOptions options;
  options.patchStart = [](nlohmann::json& scene) {
    // Zero is refused while the scene is loading, so the exception comes out of Start itself and
    // not from a later frame.
    startup_tests::ObjectIn(scene, "Canvas")["behaviours"][0]["SliderSegments"] = 0;
  };
  try {
    Start(options);
    // Reached only if the load did not throw. Without it the test would pass with no check made.
    ADD_FAILURE() << "a bar of no segments loaded";
  } catch (const engine::SceneError& e) {
    EXPECT_THAT(e.what(), HasSubstr("scenes/Start.json"));
    EXPECT_THAT(e.what(), HasSubstr("LoadingUIManager.SliderSegments"));
    EXPECT_THAT(e.what(), HasSubstr("above 0"));
  }
}

TEST_F(StartupTest, KeyTagsShorterThanSixteenCharactersFailTheStartup) {
  StartupAssetsOptions options;
  options.patchStart = [](nlohmann::json& scene) {
    // Nine characters here and four in "moss" make the 13 that the log must name, three short of
    // the required 16.
    startup_tests::ObjectIn(scene, "Fern")["tag"] = "Fern-7q2K";
    startup_tests::ObjectIn(scene, "Sprout")["tag"] = "moss";  // 13 together
  };
  Start(options);
  tw_.Step(30);
  EXPECT_THAT(core::SaveSystem::LoadLogs(), HasSubstr("13 characters"));
  EXPECT_FALSE(LoadService::instance->GoHome);
  EXPECT_FALSE(AnyRecordFile());  // the records come after the key
  EXPECT_TRUE(tw_.Active("Canvas/ErrorPanel"));
}

TEST_F(StartupTest, AFirstSceneThatCannotLoadShowsTheErrorPanel) {
  StartupAssetsOptions options;
  // Leaves the "Game" scene out of the assets. An empty folder leads to that scene, so the failure
  // comes after the startup's own work is done.
  options.withGame = false;
  Start(options);
  tw_.Step(60);
  EXPECT_EQ(tw_->activeScene(), "Start");
  EXPECT_TRUE(LoadService::instance->GoHome);  // the startup itself went through
  EXPECT_THAT(core::SaveSystem::LoadLogs(), HasSubstr("\"Game\" cannot be loaded"));
  EXPECT_TRUE(tw_.Active("Canvas/ErrorPanel"));
}

TEST_F(StartupTest, WaitsForTheAccountCheckWhateverItsOutcome) {
  auto accounts = std::make_shared<FakeAccounts>();
  core::Services::SetAccounts(accounts);
  Start();
  // The check is still open, so these frames must pass without a record being written or the
  // loader being told to go on.
  tw_.Step(20);
  EXPECT_FALSE(AnyRecordFile());
  EXPECT_FALSE(LoadService::instance->GoHome);
  // A failed check releases the startup just as a good one does. The log stays empty, and the
  // coordinator still takes the service.
  accounts->check.SetException(std::make_exception_ptr(std::runtime_error("service components missing")));
  ASSERT_TRUE(StepUntilScene("Game"));
  EXPECT_EQ(core::SaveSystem::LoadLogs(), "");
  EXPECT_EQ(Coordinator().auth, accounts.get());
}

TEST_F(StartupTest, ABackendRoutineRunsToItsEndBeforeTheStartupGoesOn) {
  auto charts = std::make_shared<SlowFailingLeaderboards>();
  core::Services::SetLeaderboards(charts);
  Start();
  // Half of the routine's one second, so the startup must still be waiting for it.
  tw_.StepSeconds(0.5);
  EXPECT_FALSE(charts->ended);
  EXPECT_FALSE(LoadService::instance->GoHome);
  // Allows more than the usual 30 frames, because half a second of the routine's wait is still to
  // come.
  ASSERT_TRUE(StepUntilScene("Game", 120));
  EXPECT_TRUE(charts->ended);
  EXPECT_EQ(core::SaveSystem::LoadLogs(), "");  // its failure ended only that routine
}

TEST_F(StartupTest, AnAccountThatNeverChoseAUserNameIsSignedOutAndTheGuestsProgressStays) {
  SaveExistingPlayer([](core::GeneralData& d) {
    d.Language = core::Language::Deutsch;
    d.GamesPlayed = 4;
    d.Hearts = 70;
  });
  // Read before the start, so that a player id replaced during the startup would be noticed.
  const std::string oldPlayer = core::SaveSystem::Load<core::GeneralData>("myda")->PlayerId;
  auto accounts = std::make_shared<FakeAccounts>();
  accounts->check.SetResult();
  accounts->current = kAlice;
  // Installed before the start, with a user already signed in. The saved record has no user name,
  // which is what makes the startup sign the account out.
  core::Services::SetAccounts(accounts);

  StartInto("Home");  // the scene chosen from the old record stays
  GeneralManager& gm = Coordinator();
  EXPECT_EQ(accounts->signOuts, 1);
  EXPECT_FALSE(gm.IsSigned);
  EXPECT_FALSE(gm.user);
  // The progress is the guest's own (a registration that stopped before the name, or a
  // sign-in whose read failed): nothing of it is lost.
  EXPECT_EQ(gm.data.Language, core::Language::Deutsch);
  EXPECT_EQ(gm.data.GamesPlayed, 4);
  EXPECT_EQ(gm.data.Hearts, 70);
  EXPECT_EQ(gm.data.PlayerId, oldPlayer);
  EXPECT_EQ(SavedData(), gm.data);
  // The seal is checked against the player id as well as the counters, so it holds only if the
  // guest kept the id.
  EXPECT_TRUE(core::IsSealIntact(*SavedCache().Guard, gm.data.PlayerId));
}

TEST_F(StartupTest, SignInStateFollowsTheAccountService) {
  auto accounts = std::make_shared<FakeAccounts>();
  accounts->check.SetResult();
  core::Services::SetAccounts(accounts);
  StartInto("Game");
  GeneralManager& gm = Coordinator();
  EXPECT_FALSE(gm.IsSigned);

  accounts->SignIn(kAlice);
  EXPECT_TRUE(gm.IsSigned);
  EXPECT_EQ(gm.user, kAlice);

  // The flag is cleared by hand to detect a handler that acts: one that set it again for the same
  // user would turn it back to true.
  gm.IsSigned = false;  // an event with the same user changes nothing
  accounts->Raise();
  EXPECT_FALSE(gm.IsSigned);
  // Put back to true, so that the false after signing out can only come from the handler.
  gm.IsSigned = true;

  accounts->SignOut();
  EXPECT_FALSE(gm.IsSigned);
  EXPECT_FALSE(gm.user);
}

// --- operations on the records ------------------------------------------------------------

TEST_F(StartupTest, CurrencyChangesKeepTheTamperGuardInStepWithoutSaving) {
  StartInto("Game");
  GeneralManager& gm = Coordinator();
  // Without the startup's files, any save by the calls below would show as a new file.
  RemoveRecordFiles();
  gm.AddHearts(30);
  gm.AddLeafes(12);
  gm.RemoveLeafes(5);
  // 30 - 45 leaves -15, since there is no floor at zero here. The leaves come to 12 - 5 = 7.
  gm.RemoveHearts(45);  // more than the balance: the shop checks before, nobody here
  EXPECT_EQ(gm.data.Hearts, -15);
  EXPECT_EQ(gm.data.Leafs, 7);
  EXPECT_FALSE(AnyRecordFile());
  core::GuardCheck check = core::CheckSavedCounters(gm.data, gm.cache);
  EXPECT_TRUE(check.SealIntact);
  EXPECT_TRUE(check.Repaired.empty());
  EXPECT_EQ(gm.data.Hearts, -15);

  // A counter edited behind the guard's back is still put back after a legitimate change.
  gm.data.Leafs += 1000;
  // The guard moves its own number by the change, 7 + 3 = 10, and does not copy the record's 1010.
  // The check then puts the record back to 10, so the extra 1000 is lost and the honest 3 stay.
  gm.AddLeafes(3);
  core::CheckSavedCounters(gm.data, gm.cache);
  EXPECT_EQ(gm.data.Leafs, 10);
}

struct WeekCase {
  const char* name;
  engine::DateTime now;
  // Zero can mark the current week because it is no real week number: counting starts at 1.
  int storedWeek;  // 0: the current week
  bool newWeek;
};

class CheckWeekTest : public StartupTest, public ::testing::WithParamInterface<WeekCase> {};

TEST_P(CheckWeekTest, ClearsOnlyTheWeeklyBestInANewWeek) {
  StartInto("Game");
  GeneralManager& gm = Coordinator();
  // Set after the startup, so the new date takes effect in the call under test. The current week
  // has to be read after this line.
  tw_.SetClock(GetParam().now);
  const int current = core::GetCurrentWeek();
  gm.data.WeekNo = GetParam().storedWeek ? GetParam().storedWeek : current;
  gm.data.Highscore = 900;
  gm.data.WeeklyHighscore = 400;
  gm.data.Hearts = 25;
  // The counters above were set directly, so the seal is brought into line with them first.
  // Otherwise the final check would report repairs that have nothing to do with the week.
  gm.UpdateCacheAndSave();
  RemoveRecordFiles();

  gm.CheckWeek();
  // In the same week nothing may change, and not even a save may happen.
  if (!GetParam().newWeek) {
    EXPECT_EQ(gm.data.WeeklyHighscore, 400);
    EXPECT_FALSE(AnyRecordFile());
    return;
  }
  EXPECT_EQ(gm.data.WeekNo, current);
  EXPECT_EQ(gm.data.WeeklyHighscore, 0);
  EXPECT_EQ(gm.data.Highscore, 900);
  EXPECT_EQ(gm.data.Hearts, 25);
  // The seal must follow the reset. If it still held 400, the next check would take the cleared
  // weekly best for an edit and put it back.
  EXPECT_EQ(gm.cache.Guard->WeeklyHighscore, 0);
  EXPECT_EQ(gm.cache.Guard->Highscore, 900);
  EXPECT_TRUE(core::CheckSavedCounters(gm.data, gm.cache).Repaired.empty());
  EXPECT_EQ(SavedData(), gm.data);
  EXPECT_EQ(SavedCache(), gm.cache);
}

// 10 June 2026 lies in week 23: the first Monday is 5 January, and 156 days later makes 22 whole
// weeks plus one. A stored 22 is last week, while 30 lies ahead and still counts as a new week,
// since any difference does. 4 January 2027 is that year's first Monday, so week 1 follows 52.
INSTANTIATE_TEST_SUITE_P(Weeks, CheckWeekTest,
                         ::testing::Values(WeekCase{"SameWeek", engine::MakeUtc(2026, 6, 10, 12), 0, false},
                                           WeekCase{"NextWeek", engine::MakeUtc(2026, 6, 10, 12), 22, true},
                                           WeekCase{"ClockSetBack", engine::MakeUtc(2026, 6, 10, 12), 30, true},
                                           WeekCase{"NewYear", engine::MakeUtc(2027, 1, 4, 9), 52, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, ToggleSoundSavesAtOnce) {
  StartInto("Game");
  GeneralManager& gm = Coordinator();
  // One call has to reach three places: the record in memory, the sound player and the file on
  // disk.
  gm.ToggleSound();
  EXPECT_FALSE(gm.data.SoundActive);
  EXPECT_FALSE(frontend::AudioManager::instance->IsAudioActive);
  EXPECT_FALSE(SavedData().SoundActive);
  gm.ToggleSound();
  EXPECT_TRUE(SavedData().SoundActive);
  EXPECT_TRUE(frontend::AudioManager::instance->IsAudioActive);
}

// --- connectivity and sync ---------------------------------------------------------------

struct ProbeCase {
  const char* name;
  // No value means the request itself fails, which must count as offline and not stop the startup.
  std::optional<int> status;
  bool online;
};

class ProbeTest : public StartupTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTest, OnlineOnlyForAResponseBelow400) {
  auto probe = std::make_shared<FixedProbe>();
  probe->status = GetParam().status;
  core::Services::SetProbe(probe);
  StartInto("Game");
  EXPECT_EQ(Coordinator().IsOnline, GetParam().online);
  // The startup probes once. More than one request would leave it open which answer set the flag.
  ASSERT_EQ(probe->urls.size(), 1u);
  EXPECT_EQ(probe->urls[0], engine::SettingString("ConnectivityProbeUrl"));
  EXPECT_EQ(probe->timeout, std::chrono::seconds(5));

  // The one that answers last decides.
  probe->status = GetParam().online ? std::optional<int>(503) : std::optional<int>(204);
  Coordinator().SetConnectionValiability();
  // Gives the answer time to arrive, since the call above only starts the probe.
  tw_.Step(2);
  EXPECT_EQ(Coordinator().IsOnline, !GetParam().online);
}

// 301 counts as online although it is no success, because some server answered below 400. 404 and
// 500 are answers too, but count as offline.
INSTANTIATE_TEST_SUITE_P(Answers, ProbeTest,
                         ::testing::Values(ProbeCase{"Ok", 200, true}, ProbeCase{"Redirect", 301, true},
                                           ProbeCase{"NotFound", 404, false}, ProbeCase{"ServerError", 500, false},
                                           ProbeCase{"NoAnswer", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// No probe is installed, so the game is offline. Even a forced call must leave the pending flag
// set and the last upload's time alone, or the upload still owed would be forgotten.
TEST_F(StartupTest, SyncDataOfflineDoesNothingAtAll) {
  auto uploads = std::make_shared<RecordingUploads>();
  core::Services::SetUploads(uploads);
  StartInto("Game");
  GeneralManager& gm = Coordinator();
  ASSERT_FALSE(gm.IsOnline);
  const engine::DateTime lastSync = gm.cache.LastDataSync;
  gm.cache.SyncData = true;
  RemoveRecordFiles();
  gm.SyncData(true);
  EXPECT_TRUE(uploads->generalData.empty());
  EXPECT_EQ(gm.cache.LastDataSync, lastSync);
  EXPECT_TRUE(gm.cache.SyncData);
  EXPECT_FALSE(AnyRecordFile());
}

TEST_F(StartupTest, SyncDataOnlineUploadsOnceADayUnlessForced) {
  auto uploads = std::make_shared<RecordingUploads>();
  core::Services::SetUploads(uploads);
  auto probe = std::make_shared<FixedProbe>();
  probe->status = 200;
  core::Services::SetProbe(probe);
  StartInto("Game");
  GeneralManager& gm = Coordinator();
  ASSERT_TRUE(gm.IsOnline);
  const engine::DateTime t0 = tw_.clock().UtcNow();

  // Two days is more than the daily interval, so this uploads without force.
  gm.SyncData(false);  // a new cache's last upload lies two days back
  ASSERT_EQ(uploads->generalData.size(), 1u);
  EXPECT_EQ(uploads->generalData[0].UpdatedOnDate, t0);
  EXPECT_EQ(uploads->generalData[0].UpdatedOn, "2026-06-10 12:00:00");
  // The time of the upload is saved too, so the interval also holds across a restart.
  EXPECT_EQ(SavedCache().LastDataSync, t0);

  // 23 hours fall short of the interval, so the next call saves but does not upload.
  tw_.clock().Advance(std::chrono::hours(23));
  RemoveRecordFiles();
  gm.SyncData(false);
  EXPECT_EQ(uploads->generalData.size(), 1u);
  EXPECT_TRUE(fs::exists(File("myda")));  // saved whether or not it uploaded

  gm.SyncData(true);  // a new weekly best
  EXPECT_EQ(uploads->generalData.size(), 2u);
  // Now 46 hours after the first upload but 23 after the forced one, so an upload here would mean
  // that the interval was still counted from the first.
  tw_.clock().Advance(std::chrono::hours(23));
  gm.SyncData(false);
  EXPECT_EQ(uploads->generalData.size(), 2u);  // the forced upload restarted the interval
  // The flag asks for one upload ahead of time and is cleared once it is done.
  gm.cache.SyncData = true;
  gm.SyncData(false);
  EXPECT_EQ(uploads->generalData.size(), 3u);
  EXPECT_FALSE(gm.cache.SyncData);
  // A second past the full day, so the test does not depend on how exactly 24 hours is treated.
  tw_.clock().Advance(std::chrono::hours(24) + std::chrono::seconds(1));
  gm.SyncData(false);
  EXPECT_EQ(uploads->generalData.size(), 4u);
}

TEST_F(StartupTest, RegistrationCompletedOfflineKeepsTheBackdatedTimes) {
  auto uploads = std::make_shared<RecordingUploads>();
  core::Services::SetUploads(uploads);
  StartInto("Game");
  GeneralManager& gm = Coordinator();
  gm.RegistrationCompleted("fernrunner");
  core::GeneralData saved = SavedData();
  EXPECT_EQ(saved.Username, "fernrunner");
  EXPECT_TRUE(saved.Registered);
  // One day before the test's clock. With no upload made, the record must not carry the present
  // time.
  EXPECT_EQ(saved.UpdatedOnDate, engine::MakeUtc(2026, 6, 9, 12));
  EXPECT_EQ(saved.UpdatedOn, "2026-06-09 12:00:00");
  EXPECT_TRUE(SavedCache().RefreshChart);
  EXPECT_TRUE(uploads->generalData.empty());
}

TEST_F(StartupTest, RegistrationCompletedOnlineUploadsAtOnce) {
  auto uploads = std::make_shared<RecordingUploads>();
  core::Services::SetUploads(uploads);
  auto probe = std::make_shared<FixedProbe>();
  probe->status = 200;
  core::Services::SetProbe(probe);
  StartInto("Game");
  GeneralManager& gm = Coordinator();
  gm.SyncData(false);  // the daily upload is done, so only the force can upload now
  gm.RegistrationCompleted("fernrunner");
  // The first upload is the daily one, the second comes from the registration and already carries
  // the new name.
  ASSERT_EQ(uploads->generalData.size(), 2u);
  EXPECT_EQ(uploads->generalData[1].Username, "fernrunner");
  EXPECT_EQ(SavedData().UpdatedOnDate, tw_.clock().UtcNow());
}

TEST_F(StartupTest, CheckMigrateAnnouncesTheUserNameOnceAndOnlyWithAnAccount) {
  auto uploads = std::make_shared<RecordingUploads>();
  core::Services::SetUploads(uploads);
  StartInto("Game");
  GeneralManager& gm = Coordinator();

  gm.data.Username = "oldtimer";
  gm.data.Migrated = true;
  // Without an account there is no address to announce the name with, but the migration mark is
  // still cleared and saved.
  gm.CheckMigrate();  // no account
  EXPECT_TRUE(uploads->usernames.empty());
  EXPECT_FALSE(SavedData().Migrated);
  EXPECT_TRUE(SavedCache().RefreshChart);

  // The call before cleared the mark, so it is set again to try the same step with an account.
  gm.data.Migrated = true;
  gm.user = kAlice;
  gm.CheckMigrate();
  // The first call cleared the mark, so this one must announce nothing.
  gm.CheckMigrate();
  ASSERT_EQ(uploads->usernames.size(), 1u);
  EXPECT_EQ(uploads->usernames[0], std::make_pair(std::string("oldtimer"), kAlice.Email));
  EXPECT_FALSE(gm.data.Migrated);
}

TEST_F(StartupTest, SaveAllDataIsReachableThroughTheRecordsHook) {
  StartInto("Game");
  Coordinator().tournament.Highscore = 77;
  // Saves without naming the coordinator, so the new tournament score reaches the disk only if the
  // startup connected the hook to it.
  core::SaveAllDataThroughHook();
  EXPECT_EQ(core::SaveSystem::Load<core::TournamentData>("Tournament")->Highscore, 77);
}

}  // namespace
