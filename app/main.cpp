// The tumblefern executable: the game in a window, or headless for demos, tests and bots.
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "app/options.h"
#include "app/replay_window.h"
#include "app/startup_clock.h"
#include "core/coordinator.h"
#include "core/print_records.h"
#include "core/save_store.h"
#include "desktop/clipboard.h"
#include "desktop/renderers.h"
#include "desktop/window.h"
#include "engine/device.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "frontend/texts.h"
#include "gameplay/replay.h"
#include "meta/charts.h"
#include "meta/tournaments.h"
#include "online/account_client.h"
#include "online/backend_client.h"
#include "platform/notifications.h"
#include "platform/replay_viewer.h"
#include "platform/share_sheet.h"
#include "tools/bot/bot.h"

namespace {

const char* kStartScene = "Start";

// The backend options replace their settings for this run.
void ApplyBackendOptions(const app::Options& opt) {
  if (opt.backendUrl.empty() && opt.backendCert.empty() && opt.probeUrl.empty()) return;
  nlohmann::json settings = engine::Settings();
  if (!opt.backendUrl.empty()) {
    std::string url = opt.backendUrl;
    if (url.back() != '/') url += '/';
    settings["BackendBaseUrl"] = url;
  }
  if (!opt.backendCert.empty()) settings["BackendCertificateFile"] = opt.backendCert;
  if (!opt.probeUrl.empty()) settings["ConnectivityProbeUrl"] = opt.probeUrl;
  engine::OverrideSettings(settings);
}

// The interface language of the saved progress, read without changing anything (the game
// holding the folder may be writing it); English when there is none to read.
core::Language SavedLanguage() {
  try {
    if (auto data = core::SaveSystem::Load<core::GeneralData>(core::CollectionNames::GeneralData))
      return data->Language;
  } catch (const std::exception&) {
  }
  return core::Language::English;
}

int RunHeadless(const app::Options& opt) {
  // Unpaced frames would outrun the network's answers: each frame waits for those under way,
  // so a headless run comes out the same however fast the machine is.
  engine::WorldOptions options;
  options.waitForBackgroundWork = true;
  engine::World world(options);
  gameplay::RunRecorder::Attach(world);
  if (!opt.screenshot.empty()) desktop::InstallOffscreenRenderer(world);
  world.LoadSceneNow(opt.scene.empty() ? kStartScene : opt.scene);
  int frames = opt.frames.value_or(600);
  world.RunFrames(frames);
  std::printf("headless: %d frames, %.1f s of game time, scene \"%s\", %zu objects\n", frames, world.time(),
              world.activeScene().c_str(), world.objectCount());
  if (!opt.screenshot.empty()) {
    engine::WritePng(world.renderer().Capture(), opt.screenshot);
    std::printf("screenshot: %s\n", opt.screenshot.c_str());
  }
  if (auto* manager = core::GeneralManager::instance.get(); manager && manager->StartupFailed()) {
    std::fprintf(stderr, "tumblefern: the start-up failed; the reason is the last line of %s\n",
                 (engine::Paths::PersistentData() / "Logs.txt").c_str());
    return app::kExitFailed;
  }
  return app::kExitOk;
}

void PrintEnd(const char* how, const gameplay::PlaybackEnd& end, const gameplay::RunRecording& rec) {
  std::printf("%s: score %d, hearts %d, leaves %d, death at frame %d, ended at frame %d\n", how, end.Score, end.Hearts,
              end.Leafes, end.DeathFrame, end.EndFrame);
  std::printf("recorded: score %d, hearts %d, leaves %d, death at frame %d, ended at frame %d: %s\n", rec.Score,
              rec.Hearts, rec.Leafes, rec.DeathFrame, rec.EndFrame, end.SameAs(rec) ? "the same" : "DIFFERENT");
  if (end.DivergedSecond >= 0)
    std::printf("the replay leaves the recording at second %d of game time (frame %d): its state hash differs\n",
                end.DivergedSecond, end.DivergedFrame);
}

// Plays a recording back, in the window when there is one (and --headless is not given).
int RunReplay(const app::Options& opt) {
  gameplay::RunRecording rec = gameplay::LoadRecording(opt.replay);
  // A revival saves the records: a replay keeps them away from the player's.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tumblefern-replay-data-" + std::to_string(::getpid()));
  if (opt.headless || !desktop::CanOpenWindow()) {
    gameplay::PlaybackEnd end = gameplay::PlayHeadless(rec);
    PrintEnd("replayed headless", end, rec);
    return end.SameAs(rec) ? app::kExitOk : app::kExitFailed;
  }
  // The replay speaks the language of the game whose data folder keeps the recording.
  engine::Paths::Override(std::filesystem::absolute(opt.replay).parent_path());
  const core::Language language = SavedLanguage();
  engine::Paths::Override(dir);
  std::unique_ptr<gameplay::Playback> playback;
  app::ReplayScreen screen;
  engine::World world;
  desktop::RunOptions ro;
  ro.setup = [&](engine::World& w) {
    playback = std::make_unique<gameplay::Playback>(w, rec);
    // Panels translate themselves when first shown, so all but the first frame's texts follow.
    if (auto* records = core::GeneralManager::instance.get()) records->data.Language = language;
    screen.Show(w);
  };
  ro.step = [&](engine::World& w) { return screen.Step(w, *playback); };
  int code = desktop::RunWindowed(world, ro);
  if (playback) PrintEnd("replayed", playback->End(), rec);
  playback.reset();
  std::filesystem::remove_all(dir);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  app::Options opt;
  try {
    opt = app::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tumblefern: %s\n%s", e.what(), app::kUsage);
    return app::kExitUsage;
  }
  if (opt.help) {
    std::fputs(app::kUsage, stdout);
    return app::kExitOk;
  }
  try {
    if (!opt.dataDir.empty()) engine::Paths::Override(opt.dataDir);
    if (opt.printRecords) {
      // Only reads: a folder that is not there is not made.
      core::PrintRecords(engine::Paths::PersistentDataLocation(), std::cout);
      return app::kExitOk;
    }
    // A replay plays offline in a folder of its own: nothing it does reaches a server or the
    // player's records, so it may run beside the game that asked for it.
    if (!opt.replay.empty()) return RunReplay(opt);
    // One game per data folder, for as long as this process lives.
    std::optional<core::DataFolderLock> lock;
    try {
      lock.emplace(engine::Paths::PersistentData());
    } catch (const core::DataFolderInUse& e) {
      std::fprintf(stderr, "tumblefern: %s\n", e.what());
      // Started from a menu, the terminal is nowhere to be seen: say it in a window too.
      if (!opt.headless && !opt.bot && desktop::CanOpenWindow())
        desktop::ShowMessageWindow("Tumblefern", frontend::Texts::Get(frontend::TextKey::AlreadyRunning,
                                                                      SavedLanguage(), frontend::TextInputs{}));
      return app::kExitAlreadyRunning;
    }
    engine::SetRandomSeed(opt.seed);
    ApplyBackendOptions(opt);
    if (opt.bot) {
      engine::World world;
      gameplay::RunRecorder::Attach(world);
      bot::Options bo;
      bo.minutes = opt.botMinutes;
      bo.seed = opt.seed;
      if (!opt.screenshot.empty()) desktop::InstallOffscreenRenderer(world);
      bot::Summary s = bot::Play(world, bo, std::cout);
      if (!opt.screenshot.empty()) {
        engine::WritePng(world.renderer().Capture(), opt.screenshot);
        std::fprintf(stderr, "screenshot: %s\n", opt.screenshot.c_str());
      }
      std::fprintf(stderr, "bot: %d runs finished in %.0f s of game time; at most %zu objects alive\n", s.runs,
                   s.seconds, s.peakObjects);
      if (s.inProgress)
        std::fprintf(stderr, "bot: a run still going when the time ran out: score %d, %d hearts, %d leaves, %.0f s\n",
                     s.score, s.hearts, s.leaves, s.runSeconds);
      return 0;
    }
    // The bot plays offline, so its runs never reach a server's charts.
    online::InstallBackendServices();
    core::Services::SetAccounts(online::MakeServerAccountService());
    meta::InstallChartsService();
    meta::InstallTournamentUploads();
    if (!opt.headless && desktop::CanOpenWindow()) {
      // Reminders go to the desktop; headless runs keep the recording service.
      platform::SetNotifications(std::make_shared<platform::DesktopNotifications>());
      // Shares go through the sheet drawn over the game.
      platform::SetShareSheet(std::make_shared<platform::DesktopShareSheet>());
      platform::SetClipboard(std::make_shared<desktop::SdlClipboard>());
      // The best run plays back in a window of its own.
      platform::SetReplayViewer(std::make_shared<platform::DesktopReplayViewer>());
      engine::World world;
      gameplay::RunRecorder::Attach(world);
      desktop::RunOptions ro;
      ro.scene = opt.scene.empty() ? kStartScene : opt.scene;
      ro.frames = opt.frames;
      ro.screenshot = opt.screenshot;
      ro.shown = app::StartupTimingPrinter(ro.scene);
      return desktop::RunWindowed(world, ro);
    }
    return RunHeadless(opt);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tumblefern: %s\n", e.what());
    return app::kExitFailed;
  }
}
