/*
 * Keeps a JSON list of runs waiting to be sent, beside a separate file with the week's best
 * recording. Each public function that touches the list takes one shared lock, reads the whole
 * list from disk and, if it changes it, writes the whole list back. Nothing is cached in memory
 * between calls. Write failures surface as exceptions, which the public functions log and do not
 * pass on.
 */
#include "core/board_runs.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/device.h"
#include "platform/cipher.h"

namespace core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWaitingFile = "BoardRuns.json";
constexpr const char* kWeekBestName = "WeekBestRun.replay";

// Not recursive: the public functions take it, so Read, Write and WriteFile must not. It also
// guards the fixed ".new" name, which two writers would otherwise share.
std::mutex& FileLock() {
  static std::mutex m;
  return m;
}

fs::path WaitingPath() { return engine::Paths::PersistentData() / kWaitingFile; }

// A damaged or missing file holds nothing waiting: the next best is sent all the same.
std::vector<WaitingRun> Read() {
  std::vector<WaitingRun> out;
  std::ifstream in(WaitingPath());
  if (!in) return out;
  try {
    nlohmann::json j = nlohmann::json::parse(in);
    for (const auto& e : j.at("waiting")) {
      WaitingRun w;
      w.PlayerId = e.at("PlayerId").get<std::string>();
      w.RunId = e.at("RunId").get<std::string>();
      w.Week = e.at("Week").get<int>();
      w.Seconds = e.at("Seconds").get<int>();
      w.Score = e.at("Score").get<int>();
      w.AllTime = e.at("AllTime").get<bool>();
      w.Weekly = e.at("Weekly").get<bool>();
      w.Recording = platform::Base64Decode(e.at("Recording").get<std::string>());
      out.push_back(std::move(w));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s is damaged and is started afresh: %s\n", WaitingPath().c_str(), e.what());
    // One bad entry drops the entries already parsed too.
    out.clear();
  }
  return out;
}

void WriteFile(const fs::path& file, const std::string& bytes) {
  fs::path temp = file;
  temp += ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing brings buffered write errors out before the check, so a failed write throws and the
    // rename never replaces the old file.
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, file);
}

// Recordings are raw bytes, and dump() throws on strings that are not UTF-8, hence the Base64.
void Write(const std::vector<WaitingRun>& runs) {
  nlohmann::json list = nlohmann::json::array();
  for (const WaitingRun& w : runs)
    list.push_back({{"PlayerId", w.PlayerId},
                    {"RunId", w.RunId},
                    {"Week", w.Week},
                    {"Seconds", w.Seconds},
                    {"Score", w.Score},
                    {"AllTime", w.AllTime},
                    {"Weekly", w.Weekly},
                    {"Recording", platform::Base64Encode(w.Recording)}});
  WriteFile(WaitingPath(), nlohmann::json{{"waiting", list}}.dump());
}

}  // namespace

fs::path WeekBestRunFile() { return engine::Paths::PersistentData() / kWeekBestName; }

void KeepBoardRun(std::string bytes, int score, const std::string& playerId, int week, const std::string& runId,
                  int seconds, bool allTime) {
  std::lock_guard lock(FileLock());
  try {
    WriteFile(WeekBestRunFile(), bytes);
    std::vector<WaitingRun> runs = Read();
    // The new run replaces what it is a newer best of.
    for (WaitingRun& w : runs) {
      // At most two runs remain. If A waits as both bests and B is only a weekly best, A stays for
      // all-time beside B; a later all-time best C then clears both.
      w.Weekly = false;
      if (allTime) w.AllTime = false;
    }
    std::erase_if(runs, [](const WaitingRun& w) { return !w.Weekly && !w.AllTime; });
    runs.push_back({playerId, runId, week, seconds, score, allTime, true, std::move(bytes)});
    Write(runs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the recording of the new best could not be kept: %s\n", e.what());
  }
}

std::vector<WaitingRun> WaitingBoardRuns() {
  std::lock_guard lock(FileLock());
  return Read();
}

void BoardRunDelivered(const std::string& runId) {
  std::lock_guard lock(FileLock());
  try {
    // Reads the list again, since a new best may have been added while the caller was sending.
    std::vector<WaitingRun> runs = Read();
    auto before = runs.size();
    std::erase_if(runs, [&](const WaitingRun& w) { return w.RunId == runId; });
    // A run already replaced by a newer best matches nothing, and the file is left alone.
    if (runs.size() != before) Write(runs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", WaitingPath().c_str(), e.what());
  }
}

}  // namespace core
