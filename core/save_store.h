// The local save store: one record per file in the persistent data folder
// (engine::Paths::PersistentData()), named NAME.gsi, plus the log file Logs.txt.
//
// Writes never leave a half-written record: the bytes go to NAME.gsi.tmp in the same folder,
// are flushed to disk, and the temporary file is renamed over NAME.gsi; a crash at any moment
// leaves either the old record or the new one. A file that exists but cannot be read as a
// record raises RecordFileError naming it, and is never changed by the read.
//
// Each save keeps the record it replaces as NAME.prev.gsi (the previous good generation).
// When startup finds NAME.gsi damaged it loads that generation instead and moves the damaged
// file aside untouched; a file holding another record type is moved aside too before a new
// record takes its name. Aside names say why and when: NAME.damaged-20261223T081502Z.gsi,
// NAME.other-record-20261223T081502Z.gsi. Every such step is logged.
//
// Main thread only; no state between calls. Byte form: record_codec.h.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/record_codec.h"
#include "core/record_fields.h"
#include "core/records.h"

namespace core {

// The names of the files in the persistent data folder.
struct CollectionNames {
  static constexpr std::string_view PlayerData = "PlayerData";  // legacy progress; only read
  static constexpr std::string_view Logs = "Logs";              // the log, Logs.txt
  static constexpr std::string_view Chart = "mychar";           // cached leaderboards
  static constexpr std::string_view Usernames = "Usernames";    // reserved, nothing written
  static constexpr std::string_view Cache = "mychac";
  static constexpr std::string_view Tournament = "Tournament";
  static constexpr std::string_view GeneralData = "myda";
  static constexpr std::string_view DataLoad = "mydalo";  // reserved, nothing written
};

// A record file that could not be written, read or decoded. The message names the file.
class RecordFileError : public std::runtime_error {
 public:
  RecordFileError(std::filesystem::path file, const std::string& message);
  const std::filesystem::path& File() const { return file_; }

 private:
  std::filesystem::path file_;
};

// A record file that exists but is not a readable record of ours (damaged, truncated, not a
// regular file), with no good previous generation to fall back on.
class DamagedRecordError : public RecordFileError {
 public:
  using RecordFileError::RecordFileError;
};

struct SaveSystem {
  static constexpr std::string_view kRecordExtension = ".gsi";
  static constexpr std::string_view kLogExtension = ".txt";

  // PersistentData()/fileName.gsi
  static std::filesystem::path RecordPath(std::string_view fileName);
  // The previous generation kept beside a record file: NAME.gsi -> NAME.prev.gsi.
  static std::filesystem::path PreviousPath(const std::filesystem::path& recordFile);
  // Moves `file` aside as NAME.<why>-<UTC time>Z.gsi in its folder, never over another
  // file, and returns the new path. Throws RecordFileError.
  static std::filesystem::path SetAside(const std::filesystem::path& file, std::string_view why);

  // Writes `data` as the whole content of fileName.gsi. Throws RecordFileError.
  template <Record T>
  static void Save(const T& data, std::string_view fileName);

  // SaveAllData's three records, "myda", "mychac" and "Tournament" in that order, with one
  // folder flush for those written. A record whose file still holds exactly what this process
  // last wrote there is not written again (nothing at all when none changed). Throws
  // RecordFileError; records replaced before the failing one stay replaced.
  static void SaveAll(const GeneralData& data, const CacheData& cache, const TournamentData& tournament);

  // The record in fileName.gsi; nothing when there is no such file or it holds another
  // record type. Throws RecordFileError when the file exists but is damaged or unreadable.
  template <Record T>
  static std::optional<T> Load(std::string_view fileName) {
    auto path = RecordPath(fileName);
    auto bytes = ReadRecordFile(path);
    if (!bytes) return std::nullopt;
    try {
      return DecodeRecordFile<T>(*bytes);
    } catch (...) {
      ThrowDamaged(path, std::current_exception());
    }
  }

  // Appends "yyyy-MM-dd HH:mm:ss - log" (local time) and a line break to Logs.txt.
  // Throws std::runtime_error when the line cannot be written.
  static void Log(std::string_view log);
  // The whole log, or "" when nothing has been logged yet.
  static std::string LoadLogs();

  // The bytes of `path`; nothing when it does not exist. Refuses files larger than
  // kMaxRecordFileBytes.
  static std::optional<std::vector<std::uint8_t>> ReadRecordFile(const std::filesystem::path& path);
  // Raises DamagedRecordError for `path`, saying it is damaged and why (the failure `cause`).
  [[noreturn]] static void ThrowDamaged(const std::filesystem::path& path, std::exception_ptr cause);
};

// Called after every commit that put record files in place and flushed their folder, and
// after other files of the data folder were written (NotifySaved): the browser build copies
// the data folder to the page's persistent storage then. Null for none.
void SetSavedHook(std::function<void()> hook);
// Runs the hook: a file of the data folder was written or removed outside the records.
void NotifySaved();

// Records written together: each is staged in its flushed temporary file, and Commit renames
// them over their records in the order added and then flushes the folder once. Each file is
// replaced atomically; the set is not (a crash inside Commit may leave the first records new
// and the rest old). Staged files that are never committed are removed.
class SaveBatch {
 public:
  SaveBatch() = default;
  SaveBatch(const SaveBatch&) = delete;
  SaveBatch& operator=(const SaveBatch&) = delete;
  ~SaveBatch();

  // Writes and flushes fileName.gsi.tmp. Throws RecordFileError.
  template <Record T>
  SaveBatch& Add(const T& data, std::string_view fileName) {
    Stage(SaveSystem::RecordPath(fileName), EncodeRecordFile(data));
    return *this;
  }
  // Stages fileName.gsi only when its file does not already hold this record as this
  // process last wrote it (compared byte for byte, and the file untouched since).
  template <Record T>
  SaveBatch& AddIfChanged(const T& data, std::string_view fileName) {
    StageIfChanged(SaveSystem::RecordPath(fileName), EncodeRecordFile(data));
    return *this;
  }
  // Writes and flushes path + ".tmp" holding `bytes`.
  void Stage(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
  // Stage, unless `path` holds `bytes` as this process last committed them; whether staged.
  bool StageIfChanged(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
  // Puts every staged file in place. Throws RecordFileError.
  void Commit();

 private:
  struct Staged {
    std::filesystem::path path, tmp;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Staged> staged_;
};

template <Record T>
void SaveSystem::Save(const T& data, std::string_view fileName) {
  SaveBatch().Add(data, fileName).Commit();
}

// The load-or-create steps of startup. Each repairs what it finds, creates what is missing,
// writes the result back at once and returns it. A file of another record type is moved
// aside and counts as missing. A damaged file is moved aside when its previous generation is
// good, which is then used; without one it raises DamagedRecordError and stays as it is
// (SetAsideDamaged lets the player start afresh).

// "myda": the saved progress with this build's Version; or a new record in the device
// language, migrated from the legacy "PlayerData" when that exists (once: from then on
// "myda" exists).
GeneralData LoadOrCreateGeneralData();
// "mychac": the saved cache; a new one when none is saved or the saved one has lost
// Challenge1; the default reminder list added when it has none.
CacheData LoadOrCreateCache();
// "Tournament": the saved tournament entry, or a new one.
TournamentData LoadOrCreateTournamentData();
// Moves a damaged record file aside (start afresh after DamagedRecordError), and logs it.
void SetAsideDamaged(const std::filesystem::path& recordFile);

// Holds an exclusive lock on a data folder for as long as it lives, so that two games never
// write the same files. The lock is the file ".lock" in the folder, locked with flock.
class DataFolderLock {
 public:
  // Takes the lock. Throws DataFolderInUse when another process holds it, and
  // std::runtime_error when the lock file cannot be opened.
  explicit DataFolderLock(const std::filesystem::path& folder);
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  ~DataFolderLock();

 private:
  int fd_ = -1;
};

class DataFolderInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace core
