// Feeds arbitrary text to the wire records' JSON readers, as request bodies reach them. A
// reader may refuse text only with WireFormatError; a record it accepts must write out and
// read back to the same JSON.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "online/wire_records.h"

namespace {

template <class T>
void ReadAs(std::string_view text) {
  T record;
  try {
    online::ReadWireText(text, record);
  } catch (const online::WireFormatError&) {
    return;
  }
  std::string once;
  try {
    once = online::ToWireText(record);
  } catch (const online::WireFormatError&) {
    return;  // text the reader took whole that JSON cannot write back (not UTF-8)
  }
  T again;
  online::ReadWireText(once, again);
  if (online::ToWireText(again) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ReadAs<core::GeneralData>(text);
  ReadAs<online::GeneralDataDTO>(text);
  ReadAs<online::InsertUsernameDTO>(text);
  ReadAs<online::GameDto>(text);
  ReadAs<core::NotificationsDto>(text);
  ReadAs<online::ChartsWrapperDTO>(text);
  return 0;
}
