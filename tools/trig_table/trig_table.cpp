/*
 * Writes and checks a bit-exact table of sin, cos and atan2 results. Write takes its inputs from
 * Angles and Points, which give the same lists at each call because their random part comes from
 * Lcg with fixed seeds. Check does not rebuild those lists: it recomputes whatever inputs it
 * reads, so a shorter table can be checked too. Floats travel as bit patterns through Bits,
 * FromBits and Hex, so no decimal rounding comes in.
 */
#include "tools/trig_table/trig_table.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>

#include "engine/det_math.h"

namespace trig_table {

namespace {

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

float FromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

std::string Hex(float f) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08" PRIx32, Bits(f));
  return buf;
}

// A 64-bit linear congruential generator: the table's spread must not depend on a library.
struct Lcg {
  uint64_t s;
  // The state wraps modulo 2^64. The upper half is returned because the low bits of such a
  // generator repeat after short periods.
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 32);
  }
  // The shift leaves 24 bits, which a float holds exactly, and 16777216 is 2^24. A draw of
  // 0x80000000 gives 8388608, one half, so In(-7, 7) returns 0.
  float In(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Next() >> 8) / 16777216.f; }
};

std::vector<float> Angles() {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> v = {0.f,        -0.f,      1e-45f,     -1e-45f,
                          1e-38f,     1e-20f,    1e-7f,      1.2e-4f,
                          1.23e-4f,   0.5f,      1.f,        -1.f,
                          2.f,        3.f,       3.1415927f, -3.1415927f,
                          1.5707964f, 4.712389f, 6.2831855f, 100.f,
                          1e4f,       99999.f,   1e5f,       -1e5f,
                          1.6e6f,     1e7f,      1e20f,      -1e30f,
                          3.4e38f,    inf,       -inf,       std::numeric_limits<float>::quiet_NaN()};
  // The floats next to the first few hundred multiples of pi/4, where reduction is hardest.
  for (int k = 1; k <= 400; ++k) {
    // Multiplied in double and rounded once. For positive finite floats, adjacent bit patterns are
    // adjacent values, so b - 1 and b + 1 are the neighbours.
    float m = static_cast<float>(k * 0.78539816339744830962);
    uint32_t b = Bits(m);
    for (int d = -1; d <= 1; ++d) {
      v.push_back(FromBits(b + d));
      v.push_back(-FromBits(b + d));
    }
  }
  Lcg g{20260610};
  for (int i = 0; i < 1500; ++i) v.push_back(g.In(-7.f, 7.f));
  for (int i = 0; i < 500; ++i) v.push_back(g.In(-1e5f, 1e5f));
  // Any bit pattern at all, NaNs and huge values included.
  for (int i = 0; i < 300; ++i) v.push_back(FromBits(g.Next()));
  return v;
}

std::vector<std::pair<float, float>> Points() {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {0.f, -0.f, 1e-45f, -1e-45f, 1.f, -1.f, 3.f, -2.5f, 1e30f, -1e30f, inf, -inf, nan};
  std::vector<std::pair<float, float>> v;
  for (float y : specials)
    for (float x : specials) v.push_back({y, x});
  Lcg g{61020262};
  // A braced list is evaluated left to right, so y is drawn before x; plain function arguments
  // would leave that order open. The loops share one generator, so changing a count shifts all
  // later draws.
  for (int i = 0; i < 1500; ++i) v.push_back({g.In(-10.f, 10.f), g.In(-10.f, 10.f)});
  for (int i = 0; i < 300; ++i) v.push_back({g.In(-1.f, 1.f) * 1e-3f, g.In(-1.f, 1.f) * 1e3f});
  for (int i = 0; i < 300; ++i) v.push_back({FromBits(g.Next()), FromBits(g.Next())});
  return v;
}

}  // namespace

void Write(std::ostream& out) {
  out << "# engine::Sin, Cos, Atan2: inputs and result as float bits. Made by tumblefern-trig-table.\n";
  for (float a : Angles()) {
    out << "sin " << Hex(a) << ' ' << Hex(engine::Sin(a)) << '\n';
    out << "cos " << Hex(a) << ' ' << Hex(engine::Cos(a)) << '\n';
  }
  for (auto [y, x] : Points()) out << "atan2 " << Hex(y) << ' ' << Hex(x) << ' ' << Hex(engine::Atan2(y, x)) << '\n';
}

std::vector<std::string> Check(std::istream& in) {
  std::vector<std::string> faults;
  std::string line;
  int lineNo = 0, checked = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string fn;
    uint32_t a = 0, b = 0, want = 0;
    // The hex setting stays on the stream for the later fields, and a failed read stays failed, so
    // one test after the last field covers them all.
    fields >> fn >> std::hex >> a;
    bool two = fn == "atan2";
    if (two) fields >> b;
    fields >> want;
    if (!fields || (fn != "sin" && fn != "cos" && !two)) {
      faults.push_back("line " + std::to_string(lineNo) + " does not parse: " + line);
      continue;
    }
    float got = fn == "sin"   ? engine::Sin(FromBits(a))
                : fn == "cos" ? engine::Cos(FromBits(a))
                              : engine::Atan2(FromBits(a), FromBits(b));
    ++checked;
    // Compared as bits, because as floats NaN would differ from itself and -0 would equal 0.
    if (Bits(got) != want) faults.push_back("line " + std::to_string(lineNo) + ": " + line + " but got " + Hex(got));
  }
  if (checked == 0) faults.push_back("the table has no lines to check");
  return faults;
}

}  // namespace trig_table
