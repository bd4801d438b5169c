/*
 * Turns a UTF-8 name into a comparison key by passing it through UTF-16 buffers: decode,
 * upper-case, skeleton, lower-case, skeleton, encode. Convert runs all but the last step and
 * reports failure as an empty buffer, which NameSkeleton answers by returning the name unchanged.
 * Both skeleton passes share the calling thread's spoof checker.
 */
#include "server/name_skeleton.h"

#include <unicode/uspoof.h>
#include <unicode/ustring.h>

#include <memory>
#include <vector>

namespace server {

namespace {

using U16 = std::vector<UChar>;

// Runs an ICU conversion into a buffer, growing it once when ICU asks for more.
template <class F>
U16 Convert(F f, int32_t guess) {
  U16 out(static_cast<std::size_t>(guess > 0 ? guess : 1));
  UErrorCode e = U_ZERO_ERROR;
  int32_t n = f(out.data(), static_cast<int32_t>(out.size()), &e);
  // After an overflow n holds the full length needed. The error must be cleared before the second
  // run, since ICU calls do nothing when handed a failure code.
  if (e == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(n));
    e = U_ZERO_ERROR;
    n = f(out.data(), n, &e);
  }
  if (U_FAILURE(e)) return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct CheckerClose {
  void operator()(USpoofChecker* c) const { uspoof_close(c); }
};

// One checker per thread, opened at its first name.
USpoofChecker* Checker() {
  // A failed open leaves null here for the thread's life; it is not tried again.
  thread_local std::unique_ptr<USpoofChecker, CheckerClose> checker = [] {
    UErrorCode e = U_ZERO_ERROR;
    std::unique_ptr<USpoofChecker, CheckerClose> c(uspoof_open(&e));
    if (U_FAILURE(e)) c.reset();
    return c;
  }();
  return checker.get();
}

U16 Skeleton(USpoofChecker* c, const U16& text) {
  return Convert(
      [&](UChar* out, int32_t cap, UErrorCode* e) {
        return uspoof_getSkeleton(c, 0, text.data(), static_cast<int32_t>(text.size()), out, cap, e);
      },
      static_cast<int32_t>(text.size()) * 4 + 8);
}

}  // namespace

std::string NameSkeleton(std::string_view username) {
  USpoofChecker* checker = Checker();
  if (!checker) return std::string(username);
  U16 text = Convert(
      [&](UChar* out, int32_t cap, UErrorCode* e) {
        int32_t n = 0;
        u_strFromUTF8(out, cap, &n, username.data(), static_cast<int32_t>(username.size()), e);
        return n;
      },
      static_cast<int32_t>(username.size()) + 1);
  // Covers an empty name as well as bytes that are not UTF-8.
  if (text.empty()) return std::string(username);
  U16 upper = Convert(
      [&](UChar* out, int32_t cap, UErrorCode* e) {
        return u_strToUpper(out, cap, text.data(), static_cast<int32_t>(text.size()), "", e);
      },
      static_cast<int32_t>(text.size()) * 2 + 8);
  U16 skeleton = Skeleton(checker, upper);
  U16 lower = Convert(
      [&](UChar* out, int32_t cap, UErrorCode* e) {
        return u_strToLower(out, cap, skeleton.data(), static_cast<int32_t>(skeleton.size()), "", e);
      },
      static_cast<int32_t>(skeleton.size()) * 2 + 8);
  U16 key = Skeleton(checker, lower);
  // A UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair takes four for its two
  // units, so 5 units get 16 bytes, terminator included.
  std::string out(key.size() * 3 + 1, '\0');
  UErrorCode e = U_ZERO_ERROR;
  int32_t n = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n, key.data(), static_cast<int32_t>(key.size()), &e);
  if (U_FAILURE(e) || key.empty()) return std::string(username);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace server
