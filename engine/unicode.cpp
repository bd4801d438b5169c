#include "engine/unicode.h"

#include <unicode/ucasemap.h>

#include <memory>

namespace engine {

std::string ToUpperCase(std::string_view utf8) {
  if (utf8.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &err), ucasemap_close);
  if (U_FAILURE(err)) return std::string(utf8);
  const auto length = static_cast<int32_t>(utf8.size());
  // Upper case can grow a text (ß gives SS): ask for the length first when it does not fit.
  std::string out(utf8.size() + 8, '\0');
  int32_t need =
      ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()), utf8.data(), length, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    err = U_ZERO_ERROR;
    out.assign(static_cast<size_t>(need), '\0');
    need = ucasemap_utf8ToUpper(map.get(), out.data(), need, utf8.data(), length, &err);
  }
  if (U_FAILURE(err)) return std::string(utf8);
  out.resize(static_cast<size_t>(need));
  return out;
}

}  // namespace engine
