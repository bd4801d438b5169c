#include "core/save_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "core/calendar.h"
#include "core/tamper_guard.h"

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

std::function<void()>& SavedHook() {
  static std::function<void()> hook;
  return hook;
}

void SyncFolder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) throw std::runtime_error(SystemError("could not flush the folder"));
}

// Keeps the record about to be replaced as its previous generation: a second name for the
// same file, so no bytes are copied and the record stays in place throughout. Best effort:
// when it fails the older previous generation stays, which is still a good one.
void KeepPrevious(const std::filesystem::path& record) {
  std::filesystem::path prev = SaveSystem::PreviousPath(record);
  std::filesystem::path prevTmp = prev;
  prevTmp += ".tmp";
  ::unlink(prevTmp.c_str());
  if (::link(record.c_str(), prevTmp.c_str()) != 0) return;  // no record yet, or no hard links here
  if (::rename(prevTmp.c_str(), prev.c_str()) != 0) ::unlink(prevTmp.c_str());
}

// What this process last wrote to each record file, and the file it left there. A save that
// would write the same bytes over the same, untouched file is skipped: the home screen saves
// every two seconds, and most of those saves change nothing.
struct Written {
  std::vector<std::uint8_t> bytes;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
};

std::map<std::filesystem::path, Written>& LastWritten() {
  static std::map<std::filesystem::path, Written> written;
  return written;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether `path` still holds exactly `bytes` as this process wrote them.
bool Unchanged(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto it = LastWritten().find(path);
  if (it == LastWritten().end()) return false;
  const Written& w = it->second;
  if (!std::equal(w.bytes.begin(), w.bytes.end(), bytes.begin(), bytes.end())) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return st.st_dev == w.dev && st.st_ino == w.ino && st.st_size == w.size && SameTime(st.st_mtim, w.mtime) &&
         SameTime(st.st_ctim, w.ctime);
}

void RememberWritten(const std::filesystem::path& path, std::vector<std::uint8_t> bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    LastWritten().erase(path);
    return;
  }
  LastWritten()[path] = Written{std::move(bytes), st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Logs a step the store took on its own; a log that cannot be written must not stop a start.
void LogQuietly(const std::string& text) {
  try {
    SaveSystem::Log(text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s (not logged: %s)\n", text.c_str(), e.what());
  }
}

std::string Reason(std::exception_ptr cause) {
  try {
    std::rethrow_exception(cause);
  } catch (const std::bad_alloc&) {
    return "its content needs more memory than is available";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unreadable content";
  }
}

// The record of type T in `path` if it holds a good one; nothing otherwise, never throwing.
template <Record T>
std::optional<T> TryLoadGood(const std::filesystem::path& path) {
  try {
    auto bytes = SaveSystem::ReadRecordFile(path);
    if (!bytes) return std::nullopt;
    return DecodeRecordFile<T>(*bytes);
  } catch (...) {
    return std::nullopt;
  }
}

// Load for the load-or-create steps (see the header): nothing for a missing file or one of
// another type (moved aside), the previous generation for a damaged one.
template <Record T>
std::optional<T> LoadForStartup(std::string_view fileName) {
  auto path = SaveSystem::RecordPath(fileName);
  std::exception_ptr damage;
  try {
    auto bytes = SaveSystem::ReadRecordFile(path);
    if (!bytes) return std::nullopt;
    RecordTree tree = ParseRecordTree(*bytes);
    if (!IsRecordNode(tree)) throw RecordFormatError("not a record file (no type and fields)");
    const std::string& type = tree["type"].get_ref<const std::string&>();
    if (type != RecordTraits<T>::Name) {
      auto aside = SaveSystem::SetAside(path, "other-record");
      LogQuietly("record file " + path.filename().string() + " held a " + type + " record where a " +
                 std::string(RecordTraits<T>::Name) + " belongs; moved aside to " + aside.filename().string() +
                 ", a new record takes its place");
      return std::nullopt;
    }
    return DecodeRecord<T>(tree);
  } catch (const DamagedRecordError&) {
    throw;
  } catch (...) {
    damage = std::current_exception();
  }
  auto prevPath = SaveSystem::PreviousPath(path);
  std::optional<T> previous = TryLoadGood<T>(prevPath);
  if (!previous) SaveSystem::ThrowDamaged(path, damage);
  auto aside = SaveSystem::SetAside(path, "damaged");
  LogQuietly("record file " + path.filename().string() + " is damaged (" + Reason(damage) + "); moved aside to " +
             aside.filename().string() + " and loaded its previous generation " + prevPath.filename().string());
  return previous;
}

}  // namespace

RecordFileError::RecordFileError(std::filesystem::path file, const std::string& message)
    : std::runtime_error("record file " + file.string() + ": " + message), file_(std::move(file)) {}

std::filesystem::path SaveSystem::RecordPath(std::string_view fileName) {
  return engine::Paths::PersistentData() / (std::string(fileName) + std::string(kRecordExtension));
}

std::filesystem::path SaveSystem::PreviousPath(const std::filesystem::path& recordFile) {
  std::filesystem::path prev = recordFile;
  prev.replace_extension(".prev" + std::string(kRecordExtension));
  return prev;
}

namespace {
// Moves without replacing: 0, or -1 with errno. The WebAssembly build's file system has no
// such rename (ENOSYS); the caller then checks and renames, which is safe there because the
// page is the only writer of its storage.
int RenameNoReplace(const char* from, const char* to) {
#ifdef __EMSCRIPTEN__
  (void)from;
  (void)to;
  errno = ENOSYS;
  return -1;
#else
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#endif
}
}  // namespace

std::filesystem::path SaveSystem::SetAside(const std::filesystem::path& file, std::string_view why) {
  std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(engine::GetClock().UtcNow()));
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char when[32];
  std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &utc);
  std::string base = file.stem().string() + "." + std::string(why) + "-" + when;
  for (int n = 1; n < 1000; ++n) {
    auto target = file.parent_path() / (base + (n > 1 ? "-" + std::to_string(n) : "") + std::string(kRecordExtension));
    if (RenameNoReplace(file.c_str(), target.c_str()) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {  // a file system without the no-replace rename
      std::error_code ec;
      if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) continue;
      if (::rename(file.c_str(), target.c_str()) == 0) return target;
    }
    throw RecordFileError(file, SystemError("could not be moved aside"));
  }
  throw RecordFileError(file, "could not be moved aside: too many files of that name");
}

void SaveBatch::Stage(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  try {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) throw std::runtime_error(SystemError("could not create the temporary file"));
    staged_.push_back({path, tmp, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    WriteAll(fd.get(), bytes);
    // On disk before the rename, or a power cut could leave the new name on empty data.
    if (::fsync(fd.get()) != 0) throw std::runtime_error(SystemError("could not flush the file"));
    if (!fd.Close()) throw std::runtime_error(SystemError("could not close the file"));
  } catch (const std::exception& e) {
    throw RecordFileError(path, std::string("not saved: ") + e.what());
  }
}

void SetSavedHook(std::function<void()> hook) { SavedHook() = std::move(hook); }

void NotifySaved() {
  if (SavedHook()) SavedHook()();
}

void SaveBatch::Commit() {
  std::vector<std::filesystem::path> unflushed;  // one record per folder still to flush
  std::vector<Staged> placed;
  // Until the folders are flushed, nothing counts as written: a failed commit is saved again
  // in full by the next save.
  for (const Staged& s : staged_) LastWritten().erase(s.path);
  while (!staged_.empty()) {
    Staged next = staged_.front();
    KeepPrevious(next.path);
    if (::rename(next.tmp.c_str(), next.path.c_str()) != 0)
      throw RecordFileError(next.path, "not saved: " + SystemError("could not replace the file"));
    staged_.erase(staged_.begin());
    auto sameFolder = [&](const std::filesystem::path& p) { return p.parent_path() == next.path.parent_path(); };
    if (std::none_of(unflushed.begin(), unflushed.end(), sameFolder)) unflushed.push_back(next.path);
    placed.push_back(std::move(next));
  }
  // The renames are durable only once their folder is flushed.
  for (const auto& record : unflushed) {
    try {
      SyncFolder(record.parent_path());
    } catch (const std::exception& e) {
      throw RecordFileError(record, std::string("saved, but not flushed to disk: ") + e.what());
    }
  }
  for (Staged& s : placed) RememberWritten(s.path, std::move(s.bytes));
  if (!placed.empty()) NotifySaved();
}

bool SaveBatch::StageIfChanged(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (Unchanged(path, bytes)) return false;
  Stage(path, bytes);
  return true;
}

SaveBatch::~SaveBatch() {
  for (const auto& s : staged_) ::unlink(s.tmp.c_str());
}

void SaveSystem::SaveAll(const GeneralData& data, const CacheData& cache, const TournamentData& tournament) {
  SaveBatch batch;
  batch.AddIfChanged(data, CollectionNames::GeneralData)
      .AddIfChanged(cache, CollectionNames::Cache)
      .AddIfChanged(tournament, CollectionNames::Tournament);
  batch.Commit();
}

std::optional<std::vector<std::uint8_t>> SaveSystem::ReadRecordFile(const std::filesystem::path& path) {
  // Without blocking: a named pipe in a record's place must not hang the game.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw RecordFileError(path, SystemError("could not be opened"));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw RecordFileError(path, SystemError("could not be read"));
  if (!S_ISREG(st.st_mode)) throw RecordFileError(path, "is not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxRecordFileBytes)
    throw RecordFileError(
        path, "is damaged and was left as it is: larger than " + std::to_string(kMaxRecordFileBytes) + " bytes");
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
  throw DamagedRecordError(path, "is damaged and was left as it is: " + Reason(cause));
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
  auto saved = LoadForStartup<GeneralData>(CollectionNames::GeneralData);
  GeneralData data;
  if (saved) {
    data = std::move(*saved);
    data.Version = std::string(kAppVersion);
  } else {
    data.Language = GetSystemLanguage();
    std::optional<PlayerData> legacy;
    try {
      legacy = SaveSystem::Load<PlayerData>(CollectionNames::PlayerData);
    } catch (const std::exception& e) {
      // Only ever read: a damaged legacy file is left where it is and counts as absent.
      LogQuietly(std::string(e.what()) + "; no progress was carried over from it");
    }
    if (legacy) {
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
    // A record made here is genuine: sealed as it is made, so that counters no seal vouches
    // for can only have been edited (tamper_guard.h).
    data.Guard = SealCounters(data.Highscore, data.WeeklyHighscore, data.Hearts, data.Leafs, data.PlayerId);
  }
  SaveSystem::Save(data, CollectionNames::GeneralData);
  return data;
}

CacheData LoadOrCreateCache() {
  auto saved = LoadForStartup<CacheData>(CollectionNames::Cache);
  CacheData cache = saved && saved->Challenge1 ? std::move(*saved) : CacheData();
  if (!cache.Notifications) cache.Notifications = NotificationsDto();
  SaveSystem::Save(cache, CollectionNames::Cache);
  return cache;
}

TournamentData LoadOrCreateTournamentData() {
  auto saved = LoadForStartup<TournamentData>(CollectionNames::Tournament);
  TournamentData tournament = saved ? std::move(*saved) : TournamentData();
  SaveSystem::Save(tournament, CollectionNames::Tournament);
  return tournament;
}

void SetAsideDamaged(const std::filesystem::path& recordFile) {
  auto aside = SaveSystem::SetAside(recordFile, "damaged");
  LogQuietly("record file " + recordFile.filename().string() + " is damaged; moved aside to " +
             aside.filename().string() + " to start afresh");
}

namespace {
constexpr int kLockTries = 20;
constexpr useconds_t kLockRetryMicroseconds = 10000;
}  // namespace

DataFolderLock::DataFolderLock(const std::filesystem::path& folder) {
  auto path = folder / ".lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0)
    throw std::runtime_error("the data folder cannot be locked: " + path.string() + ": " + std::strerror(errno));
  // A reminder's check holds the lock for the moment it takes to try it: a game starting
  // then waits that moment out instead of taking it for another game.
  int err = 0;
  for (int tries = 1;; ++tries) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    err = errno;
    if ((err != EWOULDBLOCK && err != EINTR) || tries >= kLockTries) break;
    ::usleep(kLockRetryMicroseconds);
  }
  ::close(fd_);
  fd_ = -1;
  if (err == EWOULDBLOCK)
    throw DataFolderInUse("the game is already running with the data folder " + folder.string() +
                          "; close it first (nothing was changed)");
  throw std::runtime_error("the data folder cannot be locked: " + path.string() + ": " + std::strerror(err));
}

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace core
