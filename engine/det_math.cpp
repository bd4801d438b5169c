#include "engine/det_math.h"

#include <cmath>
#include <cstdint>

// Only IEEE operations that every platform does exactly: + - * /, sqrt, conversions, and the
// bit operations fabs, copysign, signbit. No call reaches the C library's transcendental
// functions, and -ffp-contract=off keeps the compiler from fusing a multiply and an add.

namespace engine {

namespace {

constexpr double kPi = 3.141592653589793116;
constexpr double kHalfPi = 1.570796326794896558;
constexpr double kTwoOverPi = 0.636619772367581382;
// pi/2 in two parts: the first holds 33 bits, so k * kHalfPiHigh is exact for k < 2^20 and
// the reduction keeps its accuracy up to about 1.6e6 radians.
constexpr double kHalfPiHigh = 1.57079632673412561417;
constexpr double kHalfPiLow = 6.07710050650619224932e-11;
// Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 in size to an integer.
constexpr double kRoundMagic = 6755399441055744.0;
// Below this size sin x rounds to x and cos x to 1 as floats.
constexpr double kTiny = 1.0 / 8192.0;

// Taylor series, exact enough in double on [-pi/4, pi/4] (the next terms are below 1e-13).
double SinKernel(double r) {
  double r2 = r * r;
  double p = 1.0 / 6227020800.0;
  p = p * r2 - 1.0 / 39916800.0;
  p = p * r2 + 1.0 / 362880.0;
  p = p * r2 - 1.0 / 5040.0;
  p = p * r2 + 1.0 / 120.0;
  p = p * r2 - 1.0 / 6.0;
  return r + r * r2 * p;
}

double CosKernel(double r) {
  double r2 = r * r;
  double p = -1.0 / 87178291200.0;
  p = p * r2 + 1.0 / 479001600.0;
  p = p * r2 - 1.0 / 3628800.0;
  p = p * r2 + 1.0 / 40320.0;
  p = p * r2 - 1.0 / 720.0;
  p = p * r2 + 1.0 / 24.0;
  p = p * r2 - 0.5;
  return 1.0 + r2 * p;
}

// sin(x) for quadrant offset 0, cos(x) for offset 1: x = k*pi/2 + r, and the result is the
// kernel of r picked and signed by (k + offset) mod 4.
float Trig(float xf, unsigned offset) {
  double x = xf;
  if (x != x || std::fabs(x) == INFINITY) return static_cast<float>(x - x);  // NaN
  if (std::fabs(x) < kTiny) return offset == 0 ? xf : 1.f;
  double t = x * kTwoOverPi;
  double k = std::fabs(t) < 4503599627370496.0 ? (t + kRoundMagic) - kRoundMagic : t;
  double r = (x - k * kHalfPiHigh) - k * kHalfPiLow;
  // Far beyond the accurate range the remainder is no longer small; keep it bounded so the
  // result stays a sine or cosine of something.
  if (r > 1.0) r = 1.0;
  if (r < -1.0) r = -1.0;
  uint64_t q = std::fabs(k) < 4611686018427387904.0 ? static_cast<uint64_t>(static_cast<int64_t>(k)) : 0;
  double v;
  switch ((q + offset) & 3u) {
    case 0: v = SinKernel(r); break;
    case 1: v = CosKernel(r); break;
    case 2: v = -SinKernel(r); break;
    default: v = -CosKernel(r); break;
  }
  return static_cast<float>(v);
}

// atan(a) for 0 < a <= 1: two half-angle steps, atan(a) = 2 atan(a / (1 + sqrt(1 + a^2))),
// bring the argument below tan(pi/16) = 0.199, where nine terms of the series suffice.
double AtanUnit(double a) {
  double h = a / (1.0 + std::sqrt(1.0 + a * a));
  h = h / (1.0 + std::sqrt(1.0 + h * h));
  double h2 = h * h;
  double p = 1.0 / 17.0;
  p = p * h2 - 1.0 / 15.0;
  p = p * h2 + 1.0 / 13.0;
  p = p * h2 - 1.0 / 11.0;
  p = p * h2 + 1.0 / 9.0;
  p = p * h2 - 1.0 / 7.0;
  p = p * h2 + 1.0 / 5.0;
  p = p * h2 - 1.0 / 3.0;
  return 4.0 * (h + h * h2 * p);
}

}  // namespace

float Sin(float radians) { return Trig(radians, 0); }

float Cos(float radians) { return Trig(radians, 1); }

float Atan2(float yf, float xf) {
  double y = yf, x = xf;
  if (y != y || x != x) return static_cast<float>(x + y);  // NaN
  double ax = std::fabs(x), ay = std::fabs(y);
  double angle;
  if (ay == 0) {
    angle = std::signbit(x) ? kPi : 0.0;
  } else if (ax == 0) {
    angle = kHalfPi;
  } else if (ax == INFINITY || ay == INFINITY) {
    if (ax == INFINITY && ay == INFINITY)
      angle = x > 0 ? kPi / 4 : 3 * kPi / 4;
    else if (ax == INFINITY)
      angle = x > 0 ? 0.0 : kPi;
    else
      angle = kHalfPi;
  } else {
    angle = ay > ax ? kHalfPi - AtanUnit(ax / ay) : AtanUnit(ay / ax);
    if (x < 0) angle = kPi - angle;
  }
  return static_cast<float>(std::copysign(angle, y));
}

}  // namespace engine
