// Sound: every clip the sound player is configured with is made by us, plays and stops;
// without a device the game stays silent instead of failing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "desktop/audio.h"
#include "engine/components.h"
#include "tests/desktop/desktop_support.h"
#include "tests/support/test_world.h"

namespace {

void CollectClips(const nlohmann::json& j, std::vector<std::string>& out) {
  if (j.is_object()) {
    for (auto& [k, v] : j.items()) {
      if (k == "AudioClip" && v.is_string())
        out.push_back(v.get<std::string>());
      else
        CollectClips(v, out);
    }
  } else if (j.is_array()) {
    for (auto& v : j) CollectClips(v, out);
  }
}

float Peak(const desktop::Clip& c) {
  int peak = 0;
  for (int16_t s : c.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return static_cast<float>(peak) / 32767.f;
}

TEST(Sound, EveryConfiguredClipIsMadeAndHeard) {
  auto clips = desktop::SynthesiseClips();
  // The names the game's sound player is configured with in the start scene.
  std::ifstream in(std::filesystem::path(TF_SOURCE_DIR) / "assets/scenes/Start.json");
  ASSERT_TRUE(in);
  std::vector<std::string> configured;
  CollectClips(nlohmann::json::parse(in), configured);
  ASSERT_FALSE(configured.empty());
  for (const std::string& name : configured) {
    ASSERT_TRUE(clips.count(name)) << name;
    EXPECT_GT(Peak(clips[name]), 0.2f) << name << " is (nearly) silent";
  }
  for (const char* name : {"music/home", "sfx/jump", "sfx/doublejump", "sfx/die", "sfx/heart", "sfx/leaf",
                           "sfx/powerup", "sfx/tyre", "sfx/timer", "sfx/purchase", "sfx/upgrade"})
    EXPECT_TRUE(clips.count(name)) << name;
  // The names known before the clips are made are exactly those made.
  for (const auto& [name, clip] : clips) EXPECT_TRUE(desktop::IsClipName(name)) << name;
  EXPECT_FALSE(desktop::IsClipName("sfx/no-such-sound"));
}

TEST(Sound, LoopsAreSeamless) {
  auto clips = desktop::SynthesiseClips();
  const desktop::Clip& music = clips["music/home"];
  EXPECT_GE(music.seconds(), 20);
  EXPECT_LE(music.seconds(), 30);
  EXPECT_NEAR(clips["sfx/timer"].seconds(), 1.0, 0.01);
  // The tails of the last notes are carried over to the start, so the wrap from the last
  // sample to the first is no bigger a step than the music takes anyway.
  for (const char* name : {"music/home", "sfx/timer"}) {
    const auto& s = clips[name].samples;
    int wrap = std::abs(static_cast<int>(s.front()) - static_cast<int>(s[s.size() - 2]));
    int steepest = 0;
    for (size_t i = 2; i < s.size(); i += 2) steepest = std::max(steepest, std::abs(s[i] - s[i - 2]));
    EXPECT_LE(wrap, steepest) << name;
  }
}

class Mixer : public ::testing::Test {
 protected:
  void SetUp() override { desktop_test::UseDummyDrivers(); }
  engine::AudioChannel& Channel(const std::string& clip, bool loop) {
    auto& ch = tw.Find("Sound")->AddAudioChannel();
    ch.clip = clip;
    ch.loop = loop;
    return ch;
  }
  test_support::TestWorld tw;
};

TEST_F(Mixer, ChannelsPlayStopAndIgnoreUnknownClips) {
  tw->CreateObject("Sound");
  tw->SetAudio(std::make_unique<desktop::MixerAudio>());
  auto& music = Channel("music/home", true);
  auto& unknown = Channel("sfx/no-such-sound", false);
  music.Play();
  EXPECT_TRUE(music.IsPlaying());
  music.Play();  // restarts, still one channel
  EXPECT_TRUE(music.IsPlaying());
  music.Stop();
  EXPECT_FALSE(music.IsPlaying());
  unknown.Play();
  unknown.Play();
  EXPECT_FALSE(unknown.IsPlaying());
}

TEST_F(Mixer, APlayAskedForWhileTheClipsAreMadeNeverWaitsAndStartsOnceTheyAre) {
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::atomic<bool> made{false};
  // Should a play wait for the clips, the gate opens by itself after a while and the test fails
  // instead of hanging.
  std::thread fallback([gate, &open] {
    if (gate.wait_for(std::chrono::seconds(5)) != std::future_status::ready) open.set_value();
  });
  tw->CreateObject("Sound");
  auto audio = std::make_unique<desktop::MixerAudio>([gate, &made] {
    gate.wait();
    made = true;
    return desktop::SynthesiseClips();
  });
  desktop::MixerAudio& mixer = *audio;
  tw->SetAudio(std::move(audio));
  auto& music = Channel("music/home", true);
  auto& jump = Channel("sfx/jump", false);
  auto& unknown = Channel("sfx/no-such-sound", false);
  music.Play();
  jump.Play();
  jump.Stop();
  unknown.Play();
  mixer.StartWaitingPlays();
  EXPECT_FALSE(made) << "a play waited for the clips";
  EXPECT_TRUE(music.IsPlaying());
  EXPECT_FALSE(jump.IsPlaying());
  EXPECT_FALSE(unknown.IsPlaying());

  if (!made) open.set_value();
  fallback.join();
  EXPECT_TRUE(mixer.HasClip("music/home"));  // waits for them
  mixer.StartWaitingPlays();
  EXPECT_TRUE(music.IsPlaying());
  EXPECT_FALSE(jump.IsPlaying()) << "a play stopped before the clips came must not start";
  music.Stop();
  EXPECT_FALSE(music.IsPlaying());
}

TEST_F(Mixer, WithoutADeviceTheGameRunsSilent) {
  const char* before = std::getenv("SDL_AUDIODRIVER");
  std::string saved = before ? before : "";
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  tw->CreateObject("Sound");
  auto audio = std::make_unique<desktop::MixerAudio>();
  EXPECT_TRUE(audio->silent());
  tw->SetAudio(std::move(audio));
  setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
  auto& timer = Channel("sfx/timer", true);
  auto& jump = Channel("sfx/jump", false);
  timer.Play();
  jump.Play();
  EXPECT_TRUE(timer.IsPlaying());
  EXPECT_TRUE(jump.IsPlaying()) << "a silent channel still lasts as long as its clip";
  timer.Stop();
  EXPECT_FALSE(timer.IsPlaying());
  tw.Step(10);
}

}  // namespace
