// The engine's own sine, cosine and arc tangent: the same bits as the committed table (the
// WebAssembly build checks the same table), and within one unit in the last place of the
// true value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "engine/det_math.h"
#include "tools/trig_table/trig_table.h"

namespace {

// Checks the engine's Sin, Cos and Atan2 against the standard library, and runs the table checker
// on the committed table and on small tables written in place. The accuracy tests sweep many
// arguments and keep only the worst Ulps distance, which goes through Ordered, so a failure
// reports the size of the error but not the argument that caused it. Signed zeros, infinities and
// NaN get exact checks of their own, as a distance cannot judge them.
int64_t Ordered(float f) {
  int32_t i;
  std::memcpy(&i, &f, sizeof i);
  // Neighbouring floats become neighbouring integers, also across zero: 0x3f800000 and 0x3f800001
  // differ by 1, and the smallest negative and positive floats map to -1 and 1. Both zeros map to
  // 0, so Ulps cannot tell -0 from +0.
  return i < 0 ? -static_cast<int64_t>(i & 0x7fffffff) : i;
}

// Distance in floats between `got` and the double reference rounded to float.
int64_t Ulps(float got, double reference) {
  int64_t d = Ordered(got) - Ordered(static_cast<float>(reference));
  return d < 0 ? -d : d;
}

TEST(TrigTable, EveryCommittedResultComesOutBitForBit) {
  std::ifstream in(TF_SOURCE_DIR "/tests/fixtures/trig_table.txt");
  ASSERT_TRUE(in) << "tests/fixtures/trig_table.txt is missing";
  auto faults = trig_table::Check(in);
  // Prints at most 20 faults; the expectation below gives the full count.
  for (size_t i = 0; i < faults.size() && i < 20; ++i) ADD_FAILURE() << faults[i];
  EXPECT_TRUE(faults.empty()) << faults.size()
                              << " lines differ; docs/determinism.md says when the table may be made anew";
}

TEST(TrigTable, CheckFindsAChangedBitAndAnEmptyTable) {
  std::istringstream changed("sin 3f800000 3f576aa5\n");
  EXPECT_EQ(trig_table::Check(changed).size(), 1u);
  std::istringstream right("sin 3f800000 3f576aa4\ncos 00000000 3f800000\n");
  EXPECT_TRUE(trig_table::Check(right).empty());
  // A table holding only comments must count as a fault, or a file that lost its entries would
  // pass.
  std::istringstream empty("# nothing\n");
  EXPECT_EQ(trig_table::Check(empty).size(), 1u);
  std::istringstream garbage("tan 1 2\n");
  EXPECT_FALSE(trig_table::Check(garbage).empty());
}

TEST(DetMath, SineAndCosineAreWithinOneUlpOverTheUsefulRange) {
  int64_t worstSin = 0, worstCos = 0;
  // Dense near zero, then out to 1e5 radians.
  for (float x = -20.f; x <= 20.f; x += 0.000731f) {
    worstSin = std::max(worstSin, Ulps(engine::Sin(x), std::sin(static_cast<double>(x))));
    worstCos = std::max(worstCos, Ulps(engine::Cos(x), std::cos(static_cast<double>(x))));
  }
  // Steps grow with x, so about 28,000 of them reach 1e5.
  for (float x = 20.f; x <= 1e5f; x *= 1.0003f) {
    for (float s : {x, -x}) {
      worstSin = std::max(worstSin, Ulps(engine::Sin(s), std::sin(static_cast<double>(s))));
      worstCos = std::max(worstCos, Ulps(engine::Cos(s), std::cos(static_cast<double>(s))));
    }
  }
  EXPECT_LE(worstSin, 1);
  EXPECT_LE(worstCos, 1);
}

TEST(DetMath, ArcTangentIsWithinOneUlpInEveryQuadrantAndScale) {
  int64_t worst = 0;
  for (float y = -10.f; y <= 10.f; y += 0.0137f)
    for (float x = -10.f; x <= 10.f; x += 0.113f)
      worst = std::max(worst, Ulps(engine::Atan2(y, x), std::atan2(static_cast<double>(y), static_cast<double>(x))));
  // Some products leave float's range on purpose: 3e38 times 7 is infinite and 1e-40 times 1e-30
  // is zero.
  for (float s : {1e-40f, 1e-20f, 1e20f, 3e38f})
    for (float r : {1e-30f, 0.3f, 1.f, 7.f, 1e30f}) {
      for (auto [y, x] : {std::pair{s, s * r}, {-s, s * r}, {s, -s * r}, {-s, -s * r}})
        worst = std::max(worst, Ulps(engine::Atan2(y, x), std::atan2(static_cast<double>(y), static_cast<double>(x))));
    }
  EXPECT_LE(worst, 1);
}

TEST(DetMath, SpecialValuesFollowTheCStandard) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float vals[] = {0.f, -0.f, 1.f, -1.f, inf, -inf};
  for (float y : vals)
    for (float x : vals) {
      float got = engine::Atan2(y, x), want = std::atan2(y, x);
      EXPECT_EQ(got, want) << "atan2(" << y << ", " << x << ")";
      // The equality above takes -0 and +0 as equal, so the sign needs its own check.
      EXPECT_EQ(std::signbit(got), std::signbit(want)) << "atan2(" << y << ", " << x << ")";
    }
  EXPECT_TRUE(std::isnan(engine::Atan2(nan, 1.f)));
  EXPECT_TRUE(std::isnan(engine::Atan2(1.f, nan)));
  for (float x : {inf, -inf, nan}) {
    EXPECT_TRUE(std::isnan(engine::Sin(x)));
    EXPECT_TRUE(std::isnan(engine::Cos(x)));
  }
  // Box2D's bodies sit at angle 0: these must be exact.
  EXPECT_EQ(engine::Sin(0.f), 0.f);
  EXPECT_TRUE(std::signbit(engine::Sin(-0.f)));
  EXPECT_EQ(engine::Cos(-0.f), 1.f);
  for (float x : {1e6f, 1e20f, -3.4e38f}) {
    // Only the bound is checked at these sizes; a NaN would fail it too.
    EXPECT_LE(std::fabs(engine::Sin(x)), 1.f);
    EXPECT_LE(std::fabs(engine::Cos(x)), 1.f);
  }
}

}  // namespace
