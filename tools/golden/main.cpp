// tumblefern-golden make|check DIR [--assets ASSETS] [--server EXE]: the golden recording.
//
// `make` has the bot play one run of the Game scene on ASSETS (the game's assets folder unless
// given), as a fixed player with leaves for a revival, and writes DIR/golden.replay and the end
// it came to, DIR/golden.end. `check` plays DIR/golden.replay back headless and compares its
// end with DIR/golden.end and with the end the recording states; with --server, the server's
// replay check (EXE replay-check) plays it too and must print the same end. Both builds (the
// normal one and the sanitizer one) run the check as a test. When the assets change, the
// recording is refused for its content identity: remake it with scripts/remake-recordings.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/coordinator.h"
#include "engine/device.h"
#include "engine/engine.h"
#include "gameplay/replay.h"
#include "tools/bot/bot.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRemake = "scripts/remake-recordings";

// The golden run's player: the same seed, the same run, every time it is made.
constexpr const char* kPlayerId = "00000000-0000-4000-8000-00000000901d";

std::map<std::string, std::string> ReadEnd(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::map<std::string, std::string> fields;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string key, value;
    words >> key >> value;
    fields[key] = value;
  }
  return fields;
}

std::map<std::string, std::string> EndFields(const gameplay::PlaybackEnd& e) {
  return {{"score", std::to_string(e.Score)},
          {"hearts", std::to_string(e.Hearts)},
          {"leaves", std::to_string(e.Leafes)},
          {"death_frame", std::to_string(e.DeathFrame)},
          {"end_frame", std::to_string(e.EndFrame)}};
}

int Make(const fs::path& dir) {
  fs::path data = fs::temp_directory_path() / ("tumblefern-golden-" + std::to_string(::getpid()));
  fs::create_directories(data);
  engine::Paths::Override(data);
  std::optional<gameplay::RunRecording> rec;
  {
    auto holder = std::make_unique<engine::Object>("GeneralManager");
    auto& gm = holder->AddBehaviour(std::make_unique<core::GeneralManager>(), "GeneralManager");
    gm.data.Leafs = 1000;  // a revival is paid
    gm.data.StarLevel = 2;
    gm.data.PlayerId = kPlayerId;
    core::GeneralManager::instance = gm.RefTo(&gm);
    gameplay::RunRecorder::OnRecorded([&](const gameplay::RunRecording& r) {
      if (!rec) rec = r;
    });
    engine::World world;
    gameplay::RunRecorder::Attach(world);
    bot::Options o;
    o.minutes = 10;
    o.seed = 11;
    o.startScene = "Game";
    o.lookAwayAfter = 25;  // the run ends, after a revival
    o.stopWhen = [&] { return rec.has_value(); };
    std::ostringstream lines;
    bot::Play(world, o, lines);
    gameplay::RunRecorder::Detach();
    gameplay::RunRecorder::OnRecorded(nullptr);
    core::GeneralManager::instance.reset();
  }
  engine::Paths::ClearOverride();
  fs::remove_all(data);
  if (!rec || rec->EndFrame < 0 || !rec->Valid) {
    std::cerr << "tumblefern-golden: the bot finished no valid run in ten minutes\n";
    return 1;
  }
  // What the recording plays back to is the golden end (it must be the recorded one).
  gameplay::PlaybackEnd end = gameplay::PlayHeadless(*rec);
  if (!end.SameAs(*rec)) {
    std::cerr << "tumblefern-golden: the new recording does not play back to its own end: " << gameplay::EndLine(end)
              << "\n";
    return 1;
  }
  fs::create_directories(dir);
  gameplay::SaveRecording(*rec, dir / "golden.replay");
  std::ofstream out(dir / "golden.end");
  out << "# The end tests/fixtures/replays/golden.replay plays back to (made by " << kRemake << ").\n"
      << "content " << gameplay::ContentName(rec->content) << "\n";
  for (auto& [k, v] : EndFields(end)) out << k << " " << v << "\n";
  out << "seconds " << rec->stateHashes.size() << "\n";
  if (!out) throw std::runtime_error("cannot write " + (dir / "golden.end").string());
  std::printf("golden: content %s, %s, %zu s of game time\n", gameplay::ContentName(rec->content).c_str(),
              gameplay::EndLine(end).c_str(), rec->stateHashes.size());
  return 0;
}

// The standard output of `exe replay-check FILE --assets ASSETS`, run without a shell; throws
// when it cannot be run or fails.
std::string RunReplayCheck(const std::string& exe, const fs::path& file, const fs::path& assets) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("no pipe for the replay check");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot start the replay check");
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    std::string f = file.string(), a = assets.string();
    const char* argv[] = {exe.c_str(), "replay-check", f.c_str(), "--assets", a.c_str(), nullptr};
    ::execv(exe.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(exe + " replay-check failed (status " + std::to_string(status) + ")");
  return out;
}

int Check(const fs::path& dir, const std::string& server) {
  const fs::path file = dir / "golden.replay";
  gameplay::RunRecording rec;
  try {
    rec = gameplay::LoadRecording(file);
  } catch (const std::invalid_argument& e) {
    std::cerr << file.string() << ": " << e.what() << "\nRemake the golden recording: " << kRemake << "\n";
    return 1;
  }
  const gameplay::ContentId here = gameplay::ContentIdentity();
  if (here != rec.content) {
    std::cerr << file.string() << ": " << gameplay::ContentMismatch(rec.content, here) << " ("
              << engine::Paths::Assets().string() << ").\nThe assets that shape a run have changed: remake the "
              << "golden recording and the end it plays to with " << kRemake << " and commit " << dir.string() << "\n";
    return 1;
  }
  std::map<std::string, std::string> want = ReadEnd(dir / "golden.end");
  gameplay::PlaybackEnd end = gameplay::PlayHeadless(rec);
  int faults = 0;
  if (end.DivergedSecond >= 0) {
    std::cerr << "the replay leaves the golden recording at second " << end.DivergedSecond << " of game time (frame "
              << end.DivergedFrame << ")\n";
    ++faults;
  }
  for (auto& [k, v] : EndFields(end))
    if (want[k] != v) {
      std::cerr << "golden " << k << ": the replay gives " << v << ", " << (dir / "golden.end").string() << " says "
                << (want[k].empty() ? "nothing" : want[k]) << "\n";
      ++faults;
    }
  if (!end.SameAs(rec)) {
    std::cerr << "the replay does not reach the end the recording states\n";
    ++faults;
  }
  if (!server.empty()) {
    gameplay::PlaybackEnd checked;
    std::string out = RunReplayCheck(server, file, engine::Paths::Assets());
    if (!gameplay::ParseEndLine(out, checked)) {
      std::cerr << "the server's replay check printed no end: " << out << "\n";
      ++faults;
    } else if (gameplay::EndLine(checked) != gameplay::EndLine(end)) {
      std::cerr << "the server's replay check ends with " << gameplay::EndLine(checked) << ", the game's playback with "
                << gameplay::EndLine(end) << "\n";
      ++faults;
    } else {
      std::printf("golden: the server's replay check ends the same\n");
    }
  }
  std::printf("golden: %s: %s\n", gameplay::EndLine(end).c_str(), faults ? "DIFFERENT" : "the committed end");
  return faults ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string assets, server;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--assets" && i + 1 < args.size())
      assets = args[++i];
    else if (args[i] == "--server" && i + 1 < args.size())
      server = args[++i];
    else
      rest.push_back(args[i]);
  }
  if (rest.size() != 2 || (rest[0] != "make" && rest[0] != "check")) {
    std::cerr << "usage: tumblefern-golden make|check DIR [--assets ASSETS] [--server EXE]\n";
    return 2;
  }
  if (!assets.empty()) engine::Paths::OverrideAssets(assets);
  try {
    return rest[0] == "make" ? Make(rest[1]) : Check(rest[1], server);
  } catch (const std::exception& e) {
    std::cerr << "tumblefern-golden: " << e.what() << "\n";
    return 1;
  }
}
