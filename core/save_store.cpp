#include "core/save_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/calendar.h"

namespace core {
namespace {

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the failure of close itself (a late write error shows here).
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

void WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(SystemError("write failed"));
    }
    done += static_cast<std::size_t>(n);
  }
}

void SyncFolder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) throw std::runtime_error(SystemError("could not flush the folder"));
}

}  // namespace

RecordFileError::RecordFileError(std::filesystem::path file, const std::string& message)
    : std::runtime_error("record file " + file.string() + ": " + message), file_(std::move(file)) {}

std::filesystem::path SaveSystem::RecordPath(std::string_view fileName) {
  return engine::Paths::PersistentData() / (std::string(fileName) + std::string(kRecordExtension));
}

void SaveBatch::Stage(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  try {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) throw std::runtime_error(SystemError("could not create the temporary file"));
    staged_.push_back({path, tmp});
    WriteAll(fd.get(), bytes);
    // On disk before the rename, or a power cut could leave the new name on empty data.
    if (::fsync(fd.get()) != 0) throw std::runtime_error(SystemError("could not flush the file"));
    if (!fd.Close()) throw std::runtime_error(SystemError("could not close the file"));
  } catch (const std::exception& e) {
    throw RecordFileError(path, std::string("not saved: ") + e.what());
  }
}

void SaveBatch::Commit() {
  std::vector<std::filesystem::path> unflushed;  // one record per folder still to flush
  while (!staged_.empty()) {
    Staged next = staged_.front();
    if (::rename(next.tmp.c_str(), next.path.c_str()) != 0)
      throw RecordFileError(next.path, "not saved: " + SystemError("could not replace the file"));
    staged_.erase(staged_.begin());
    auto sameFolder = [&](const std::filesystem::path& p) { return p.parent_path() == next.path.parent_path(); };
    if (std::none_of(unflushed.begin(), unflushed.end(), sameFolder)) unflushed.push_back(next.path);
  }
  // The renames are durable only once their folder is flushed.
  for (const auto& record : unflushed) {
    try {
      SyncFolder(record.parent_path());
    } catch (const std::exception& e) {
      throw RecordFileError(record, std::string("saved, but not flushed to disk: ") + e.what());
    }
  }
}

SaveBatch::~SaveBatch() {
  for (const auto& s : staged_) ::unlink(s.tmp.c_str());
}

void SaveSystem::SaveAll(const GeneralData& data, const CacheData& cache, const TournamentData& tournament) {
  SaveBatch()
      .Add(data, CollectionNames::GeneralData)
      .Add(cache, CollectionNames::Cache)
      .Add(tournament, CollectionNames::Tournament)
      .Commit();
}

std::optional<std::vector<std::uint8_t>> SaveSystem::ReadRecordFile(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw RecordFileError(path, SystemError("could not be opened"));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw RecordFileError(path, SystemError("could not be read"));
  if (!S_ISREG(st.st_mode)) throw RecordFileError(path, "is not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxRecordFileBytes)
    throw RecordFileError(path, "is damaged and was left as it is: larger than " +
                                    std::to_string(kMaxRecordFileBytes) + " bytes");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw RecordFileError(path, SystemError("could not be read"));
    if (n == 0) break;  // shrank while we read; decoding will judge what is there
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

void SaveSystem::ThrowDamaged(const std::filesystem::path& path, std::exception_ptr cause) {
  std::string why;
  try {
    std::rethrow_exception(cause);
  } catch (const std::bad_alloc&) {
    why = "its content needs more memory than is available";
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unreadable content";
  }
  throw RecordFileError(path, "is damaged and was left as it is: " + why);
}

void SaveSystem::Log(std::string_view log) {
  auto path = engine::Paths::PersistentData() / (std::string(CollectionNames::Logs) + std::string(kLogExtension));
  std::string line = engine::FormatDateTime(engine::GetClock().LocalNow()) + " - " + std::string(log) + "\n";
  std::ofstream out(path, std::ios::app | std::ios::binary);
  if (!out) throw std::runtime_error("log file " + path.string() + " could not be opened for appending");
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.close();
  if (!out) throw std::runtime_error("log file " + path.string() + ": the line could not be written");
}

std::string SaveSystem::LoadLogs() {
  auto path = engine::Paths::PersistentData() / (std::string(CollectionNames::Logs) + std::string(kLogExtension));
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (!std::filesystem::exists(path)) return "";
    throw std::runtime_error("log file " + path.string() + " could not be opened");
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("log file " + path.string() + " could not be read");
  return text.str();
}

GeneralData LoadOrCreateGeneralData() {
  auto saved = SaveSystem::Load<GeneralData>(CollectionNames::GeneralData);
  GeneralData data;
  if (saved) {
    data = std::move(*saved);
    data.Version = std::string(kAppVersion);
  } else {
    data.Language = GetSystemLanguage();
    if (auto legacy = SaveSystem::Load<PlayerData>(CollectionNames::PlayerData)) {
      data.GamesPlayed = legacy->GamesPlayed;
      data.Username = legacy->Username;
      data.Registered = legacy->Registered;
      data.Language = legacy->Language;
      data.Highscore = legacy->Highscore;
      data.WeeklyHighscore = legacy->WeeklyHighscore;
      data.Hearts = legacy->Hearts;
      data.Leafs = legacy->Leafs;
      data.StarLevel = legacy->StarLevel;
      data.ShieldLevel = legacy->ShieldLevel;
      data.MultiplierLevel = legacy->MultiplierLevel;
      data.MagnetLevel = legacy->MagnetLevel;
      data.SoundActive = legacy->SoundActive;
      // PlayerId stays the fresh one of the new record: the legacy record had none.
      data.Migrated = true;
    }
  }
  SaveSystem::Save(data, CollectionNames::GeneralData);
  return data;
}

CacheData LoadOrCreateCache() {
  auto saved = SaveSystem::Load<CacheData>(CollectionNames::Cache);
  CacheData cache = saved && saved->Challenge1 ? std::move(*saved) : CacheData();
  if (!cache.Notifications) cache.Notifications = NotificationsDto();
  SaveSystem::Save(cache, CollectionNames::Cache);
  return cache;
}

TournamentData LoadOrCreateTournamentData() {
  auto saved = SaveSystem::Load<TournamentData>(CollectionNames::Tournament);
  TournamentData tournament = saved ? std::move(*saved) : TournamentData();
  SaveSystem::Save(tournament, CollectionNames::Tournament);
  return tournament;
}

}  // namespace core
