// Feeds arbitrary bytes to the recording decoder, as a tournament recording upload reaches
// it. The decoder may refuse bytes only with std::invalid_argument; whatever it accepts must
// encode and decode back to the same recording.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "gameplay/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  gameplay::RunRecording r;
  try {
    r = gameplay::DecodeRecording(bytes);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  std::string again = gameplay::EncodeRecording(r);
  if (gameplay::EncodeRecording(gameplay::DecodeRecording(again)) != again) std::abort();
  return 0;
}
