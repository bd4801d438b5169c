// Feeds arbitrary bytes to the record file reader as every record type, and to the record
// printer. The reader may refuse bytes only with RecordFormatError; whatever it accepts must
// save and load back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/print_records.h"
#include "core/record_fields.h"

namespace {

template <class T>
void LoadAs(std::span<const std::uint8_t> bytes) {
  std::optional<T> record;
  try {
    record = core::DecodeRecordFile<T>(bytes);
  } catch (const core::RecordFormatError&) {
    return;
  }
  if (!record) return;
  auto saved = core::EncodeRecordFile(*record);
  auto again = core::DecodeRecordFile<T>(saved);
  if (!again || core::EncodeRecordFile(*again) != saved) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  LoadAs<core::GeneralData>(bytes);
  LoadAs<core::CacheData>(bytes);
  LoadAs<core::TournamentData>(bytes);
  LoadAs<core::PlayerData>(bytes);
  (void)core::RecordLine("fuzz.gsi", bytes);
  return 0;
}
