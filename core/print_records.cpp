/*
 * Turns the record files of a folder into one JSON line each. A file's bytes are parsed, decoded
 * once on trial as the known record types, and then rendered, with nested records reduced to their
 * fields and date-times to text. A failure while reading or decoding one file becomes an error
 * line in its place, so the loop goes on to the next file.
 */
#include "core/print_records.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "core/save_store.h"

namespace core {
namespace {

std::string DateTimeText(engine::DateTime t) {
  std::string text = engine::FormatDateTime(t);
  // Rounding down, not toward zero, keeps the fraction between 0 and 999999 for times before 1970
  // too: one microsecond before the epoch gives 999999. A fraction of 1500 prints as ".001500",
  // seven characters that with the terminator just fill the buffer.
  auto fraction = (t - std::chrono::floor<std::chrono::seconds>(t)).count();
  if (fraction != 0) {
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(fraction));
    text += digits;
  }
  return text;
}

// The order of the tests matters, since date-times and records are objects too and would otherwise
// print as plain maps. The path in `where` grows as in "a.b[2]" and serves error messages only.
RecordTree Render(const RecordTree& node, const std::string& where) {
  if (IsDateTimeNode(node)) return DateTimeText(DecodeDateTime(node, where));
  if (IsRecordNode(node)) return Render(node["fields"], where);
  if (node.is_object()) {
    RecordTree out = RecordTree::object();
    for (auto it = node.begin(); it != node.end(); ++it)
      out[it.key()] = Render(it.value(), where.empty() ? it.key() : where + "." + it.key());
    return out;
  }
  if (node.is_array()) {
    RecordTree out = RecordTree::array();
    for (std::size_t i = 0; i < node.size(); ++i) out.push_back(Render(node[i], where + "[" + std::to_string(i) + "]"));
    return out;
  }
  return node;
}

// The record types this build knows are also decoded as the game would, so that a file the
// game refuses shows as an error here too.
void CheckAsGameWould(const RecordTree& tree) {
  // Each call returns nothing when the file names another type, so an unknown type passes. The
  // results are dropped because only a thrown error counts.
  DecodeRecord<GeneralData>(tree);
  DecodeRecord<CacheData>(tree);
  DecodeRecord<TournamentData>(tree);
  DecodeRecord<PlayerData>(tree);
}

RecordTree ErrorLine(const std::filesystem::path& file, const std::string& message) {
  RecordTree line = RecordTree::object();
  line["file"] = file.stem().string();
  line["error"] = message;
  return line;
}

RecordTree Describe(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  RecordTree line = RecordTree::object();
  line["file"] = file.stem().string();
  try {
    RecordTree tree = ParseRecordTree(bytes);
    if (!IsRecordNode(tree)) throw RecordFormatError("not a record file (no type and fields)");
    CheckAsGameWould(tree);
    RecordTree fields = Render(tree["fields"], "");
    line["type"] = tree["type"];
    line["fields"] = std::move(fields);
  } catch (...) {
    try {
      // This has to throw: the error line is built from what it throws, while a normal return
      // would fall through to the unfinished line below.
      SaveSystem::ThrowDamaged(file, std::current_exception());
    } catch (const std::exception& e) {
      return ErrorLine(file, e.what());
    }
  }
  return line;
}

// File names and error messages may hold invalid UTF-8, which the default handler would answer
// with an exception; here such bytes are replaced.
std::string Dump(const RecordTree& line) { return line.dump(-1, ' ', false, RecordTree::error_handler_t::replace); }

}  // namespace

void PrintRecords(const std::filesystem::path& dir, std::ostream& out) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) throw std::runtime_error(dir.string() + " is not a folder");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == SaveSystem::kRecordExtension) files.push_back(entry.path());
  }
  // The directory iterator gives no particular order.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    try {
      auto bytes = SaveSystem::ReadRecordFile(file);
      if (!bytes) throw RecordFileError(file, "vanished while being read");
      out << RecordLine(file, *bytes) << '\n';
    } catch (const std::exception& e) {
      out << Dump(ErrorLine(file, e.what())) << '\n';
    }
  }
}

std::string RecordLine(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  return Dump(Describe(file, bytes));
}

}  // namespace core
