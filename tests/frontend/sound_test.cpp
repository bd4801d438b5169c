// The sound player on its own scene, and the home screen's sound switch after a real startup.
#include "frontend/sound.h"

#include <gtest/gtest.h>

#include "core/coordinator.h"
#include "core/save_store.h"
#include "engine/components.h"
#include "engine/scene.h"
#include "tests/core/startup_assets.h"
#include "tests/support/test_world.h"

namespace {

namespace fs = std::filesystem;
using engine::AudioEvent;
using frontend::AudioManager;

// Two sounds share the name "Heart"; only the first may ever be used.
const char* kSoundsScene = R"({"objects": [
  {"name": "AudioManager", "behaviours": [{"type": "AudioManager", "Sounds": [
    {"Name": "Home", "AudioClip": "music/home", "Volume": 0.6, "Loop": true},
    {"Name": "Heart", "AudioClip": "sfx/heart", "Volume": 0.7},
    {"Name": "Heart", "AudioClip": "sfx/heart-second"},
    {"Name": "Jump", "AudioClip": "sfx/jump", "Volume": 0.8, "Loop": false}
  ]}]},
  {"name": "Other"}
]})";

// Loads a small scene with one AudioManager and reads the outcome from the world's log of audio
// events. audio_ stays usable across scene loads because the manager survives them.
class AudioManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    assets_ = test_support::MakeTempDir("tumblefern-sound-assets");
    fs::create_directories(assets_ / "scenes");
    Write("Sounds", kSoundsScene);
    // Contains no AudioManager, so an instance found after loading it must be the one that
    // survived.
    Write("Elsewhere", R"({"objects": [{"name": "Marker"}]})");
    tw_.UseAssets(assets_);
    tw_.Load("Sounds");
    audio_ = AudioManager::instance.get();
    ASSERT_NE(audio_, nullptr);
  }
  void TearDown() override {
    // The error_code overload keeps a failed clean-up from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(assets_, ec);
  }
  void Write(const std::string& scene, const std::string& text) {
    startup_tests::WriteJson(assets_ / "scenes" / (scene + ".json"), nlohmann::json::parse(text));
  }
  // A reference to the live log, not a copy, so each call sees the events recorded so far.
  std::vector<AudioEvent>& Events() { return tw_.audio().events; }
  // Channels follow the order of the Sounds list: 0 is Home, 1 and 2 are the two Hearts, 3 is
  // Jump. An index past the end throws.
  const engine::AudioChannel& Channel(size_t i) { return *audio_->object().audio().at(i); }

  test_support::TestWorld tw_;
  fs::path assets_;
  AudioManager* audio_ = nullptr;
};

TEST_F(AudioManagerTest, GivesEverySoundItsOwnChannelAsConfigured) {
  ASSERT_EQ(audio_->object().audio().size(), 4u);
  EXPECT_EQ(Channel(0).clip, "music/home");
  EXPECT_TRUE(Channel(0).loop);
  EXPECT_FLOAT_EQ(Channel(0).volume, 0.6f);
  EXPECT_EQ(Channel(2).clip, "sfx/heart-second");
  // The second Heart gives no volume in the scene, so it gets the default of 1.
  EXPECT_FLOAT_EQ(Channel(2).volume, 1.0f);
  EXPECT_FALSE(Channel(3).loop);
  // Addresses are compared: each entry must point at the object's own channel, not at an equal
  // copy.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(audio_->Sounds[i].AudioSource, &Channel(i));
  EXPECT_FALSE(audio_->IsAudioActive);  // until the startup says otherwise
}

TEST_F(AudioManagerTest, WithSoundOffNothingStartsButStopStillStops) {
  audio_->Play("Home");
  EXPECT_TRUE(Events().empty());

  audio_->IsAudioActive = true;
  audio_->Play("Home");
  // Clearing the flag does not itself stop what is playing. Jump is then refused while Stop still
  // works, so the log holds two events: Home's start and its stop.
  audio_->IsAudioActive = false;
  audio_->Play("Jump");
  audio_->Stop("Home");
  ASSERT_EQ(Events().size(), 2u);
  EXPECT_EQ(Events()[0].action, AudioEvent::Action::Play);
  EXPECT_EQ(Events()[1].action, AudioEvent::Action::Stop);
  EXPECT_EQ(Events()[1].clip, "music/home");
  EXPECT_FALSE(Channel(0).IsPlaying());
}

TEST_F(AudioManagerTest, OnlyTheFirstSoundOfANameIsEverUsedAndItRestarts) {
  audio_->IsAudioActive = true;
  audio_->Play("Heart");
  // A sound already playing is started again and logged again, which makes two starts and one
  // stop.
  audio_->Play("Heart");
  audio_->Stop("Heart");
  ASSERT_EQ(Events().size(), 3u);
  for (auto& e : Events()) {
    EXPECT_EQ(e.clip, "sfx/heart");
    EXPECT_EQ(e.channel, Channel(1).id());  // the same channel again, not a second copy
  }
  EXPECT_EQ(tw_.audio().Plays("sfx/heart-second"), 0);
}

TEST_F(AudioManagerTest, NamesAreExactAndUnknownOnesAreIgnored) {
  audio_->IsAudioActive = true;
  EXPECT_NO_THROW(audio_->Play("Nothing"));
  EXPECT_NO_THROW(audio_->Stop("Nothing"));
  // Differs from the configured "Home" only in its first letter, so the lookup is case-sensitive.
  audio_->Play("home");
  audio_->Play("");
  EXPECT_TRUE(Events().empty());
}

TEST_F(AudioManagerTest, SurvivesSceneLoadsAndALaterCopyGivesWay) {
  audio_->IsAudioActive = true;
  audio_->Play("Home");
  tw_.Load("Elsewhere");
  tw_.Step();
  EXPECT_EQ(AudioManager::instance.get(), audio_);
  EXPECT_TRUE(Channel(0).IsPlaying());

  tw_.Load("Sounds");  // brings a second AudioManager, which destroys itself
  // The copy is counted only after a frame has passed, which gives its destruction time to take
  // effect.
  tw_.Step();
  EXPECT_EQ(AudioManager::instance.get(), audio_);
  int players = 0;
  // The test scenes set no tags, so their objects are looked up under the default one. Each object
  // carrying an AudioManager adds 1.
  for (auto* o : tw_->FindWithTag("Untagged")) players += o->GetBehaviour<AudioManager>() != nullptr;
  EXPECT_EQ(players, 1);
  // Still four channels: the second copy added none of its own to the survivor.
  EXPECT_EQ(audio_->object().audio().size(), 4u);
}

TEST(AudioManagerScene, RejectsMalformedSounds) {
  // Each entry breaks one rule: an unknown field, a volume above the range, a missing clip, and a
  // name that is not a string.
  const char* bad[] = {
      R"({"Name": "Jump", "AudioClip": "sfx/jump", "Pitch": 2})",
      R"({"Name": "Jump", "AudioClip": "sfx/jump", "Volume": 1.5})",
      R"({"Name": "Jump"})",
      R"({"Name": 3, "AudioClip": "sfx/jump"})",
  };
  for (const char* sound : bad) {
    nlohmann::json scene =
        nlohmann::json::parse(R"({"objects": [{"name": "A", "behaviours": [{"type": "AudioManager"}]}]})");
    // The entry goes into a scene that is otherwise well formed, so the error can be put down to
    // the sound alone.
    scene["objects"][0]["behaviours"][0]["Sounds"] = nlohmann::json::array({nlohmann::json::parse(sound)});
    EXPECT_THROW(engine::SceneBuilder::BuildScene(scene, "test.json"), engine::SceneError) << sound;
  }
}

// --- the sound switch --------------------------------------------------------------------

class SoundSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::Services::Reset();
    core::GeneralData player;
    player.GamesPlayed = 1;  // so the startup goes to the home scene, which has the switch
    // Must be stored before the Start scene loads, since the startup decides from this record
    // where to go. SavedSoundActive reads the same record back.
    core::SaveSystem::Save(player, "myda");
    assets_ = startup_tests::MakeStartupAssets();
    tw_.UseAssets(assets_);
    tw_.Load("Start");
    ASSERT_TRUE(tw_.StepUntil([&] { return tw_->activeScene() == "Home"; }, 30));
  }
  void TearDown() override {
    // The hook is global and would otherwise outlast the world of this test.
    core::SetSaveAllDataHook({});
    std::error_code ec;
    fs::remove_all(assets_, ec);
  }
  // The controls come in opposite pairs, so a half-finished switch that shows both or neither is
  // caught as well.
  void ExpectControls(bool on) {
    EXPECT_EQ(tw_.Active("HomeCanvas/SoundOn"), on);
    EXPECT_EQ(tw_.Active("HomeCanvas/ToggleOn"), on);
    EXPECT_EQ(tw_.Active("HomeCanvas/SoundOff"), !on);
    EXPECT_EQ(tw_.Active("HomeCanvas/ToggleOff"), !on);
  }
  // Reads the stored record rather than the coordinator's data, so it shows what a restart would
  // find. SetUp has saved one, so there is a record to dereference.
  bool SavedSoundActive() { return core::SaveSystem::Load<core::GeneralData>("myda")->SoundActive; }

  test_support::TestWorld tw_;
  fs::path assets_;
};

TEST_F(SoundSwitchTest, TurnsTheMusicOffAndOnAgainFromTheStart) {
  ExpectControls(true);
  auto& events = tw_.audio().events;
  // The startup has already begun the music once; the count at the end builds on this.
  ASSERT_EQ(tw_.audio().Plays("music/home"), 1);

  // SoundOn is the control visible while the sound is on, so pressing it turns the sound off.
  // SoundOff works the other way round.
  ASSERT_TRUE(tw_.Press("HomeCanvas/SoundOn"));
  ExpectControls(false);
  EXPECT_FALSE(AudioManager::instance->IsAudioActive);
  EXPECT_FALSE(SavedSoundActive());
  EXPECT_EQ(events.back().clip, "music/home");
  EXPECT_EQ(events.back().action, AudioEvent::Action::Stop);
  AudioManager::instance->Play("Jump");  // no new effect starts while off
  EXPECT_EQ(tw_.audio().Plays("sfx/jump"), 0);

  ASSERT_TRUE(tw_.Press("HomeCanvas/SoundOff"));
  ExpectControls(true);
  EXPECT_TRUE(AudioManager::instance->IsAudioActive);
  EXPECT_TRUE(SavedSoundActive());
  EXPECT_EQ(events.back().clip, "music/home");
  EXPECT_EQ(events.back().action, AudioEvent::Action::Play);
  // The startup's start plus one from the switch: the music is played anew, not resumed.
  EXPECT_EQ(tw_.audio().Plays("music/home"), 2);
}

}  // namespace
