// The engine's random source: a seed fixes the sequence, ranges stay in bounds and reach every
// value, an empty range gives its lower end.

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/random.h"
#include "platform/core/runtime.h"

namespace Engine {
namespace {

TEST(Random, ASeedRepeatsItsSequence) {
  auto draws = [](std::uint64_t seed) {
    Random source;
    source.SetSeed(seed);
    std::vector<int> out;
    for (int i = 0; i < 50; ++i) out.push_back(source.Range(0, 1000));
    return out;
  };
  EXPECT_EQ(draws(42), draws(42));
  EXPECT_NE(draws(42), draws(43));
  // The sequence is the standard 64-bit Mersenne twister's, the same on every build.
  Random source;
  source.SetSeed(5489);
  std::uint64_t last = 0;
  for (int i = 0; i < 10000; ++i) last = source.Next();
  EXPECT_EQ(last, 9981545732273789042ULL);
}

struct RangeCase {
  int min;
  int maxExclusive;
};

class RandomRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RandomRangeTest, StaysInsideAndReachesEveryValue) {
  const RangeCase c = GetParam();
  Runtime runtime;
  runtime.GetService<Random>().SetSeed(1);
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    const int v = runtime.GetService<Random>().Range(c.min, c.maxExclusive);
    if (c.maxExclusive <= c.min) {
      ASSERT_EQ(v, c.min);
      continue;
    }
    ASSERT_GE(v, c.min);
    ASSERT_LT(v, c.maxExclusive);
    seen.insert(v);
  }
  if (c.maxExclusive > c.min) EXPECT_EQ(static_cast<int>(seen.size()), c.maxExclusive - c.min);
}

INSTANTIATE_TEST_SUITE_P(Random, RandomRangeTest,
                         ::testing::Values(RangeCase{0, 1}, RangeCase{0, 3}, RangeCase{-5, 5}, RangeCase{4, 4},
                                           RangeCase{7, 2}));

TEST(Random, ValueSpansZeroToOne) {
  Random source;
  source.SetSeed(3);
  float lo = 1, hi = 0;
  for (int i = 0; i < 5000; ++i) {
    const float v = source.Value();
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_LT(lo, 0.01f);
  EXPECT_GT(hi, 0.99f);
}

}  // namespace
}  // namespace Engine
