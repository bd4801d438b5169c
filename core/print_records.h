// A read-only look at the record files of a data folder, for players' bug reports and for
// us: `tumblefern --print-records --data-dir DIR`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>

namespace core {

// Writes one JSON line per record file (*.gsi) in `dir`, in name order:
//   {"file": "myda", "type": "GeneralData", "fields": {...}}
// Fields stand as stored, in file order: enumerations as numbers, date-times as
// "yyyy-MM-dd HH:mm:ss" (with ".ffffff" only when the fraction is not zero), nested records
// as objects. A file that cannot be read gives {"file": ..., "error": "..."} and the rest
// still print. Never writes to `dir`. Throws std::runtime_error when `dir` is not a folder.
void PrintRecords(const std::filesystem::path& dir, std::ostream& out);

// The line PrintRecords writes for the file `file` holding `bytes` (no line break). Never
// throws for any content.
std::string RecordLine(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

}  // namespace core
