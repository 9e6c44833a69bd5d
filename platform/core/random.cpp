/*
 * Turns raw 64-bit draws from Next() into bounded ints and floats, while SetSeed restarts the
 * engine and records the seed it was given.
 */
#include "platform/core/random.h"

#include <chrono>

namespace Engine {

void Random::SetSeed(std::uint64_t seed) {
  seed_ = seed;
  engine_.seed(seed);
}

std::uint64_t Random::ClockSeed() {
  return static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

int Random::Range(int minInclusive, int maxExclusive) {
  // An empty or reversed range returns before Next(), so it uses up no draw.
  if (maxExclusive <= minInclusive) return minInclusive;
  // Widened before subtracting, since -2000000000 to 2000000000 spans 4000000000, which overflows
  // int.
  const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(maxExclusive) - minInclusive);
  // Rejection keeps every value equally likely.
  const std::uint64_t limit = ~std::uint64_t{0} - (~std::uint64_t{0} % span);
  std::uint64_t draw = Next();
  while (draw >= limit) draw = Next();
  // The accepted draws number a multiple of span, so the remainder is unbiased.
  return static_cast<int>(static_cast<std::int64_t>(minInclusive) + static_cast<std::int64_t>(draw % span));
}

float Random::Value() {
  // 24 random bits over 2^24 - 1, so both ends can come up.
  return static_cast<float>(Next() >> 40) / static_cast<float>((1u << 24) - 1);
}

float Random::Range(float minInclusive, float maxInclusive) {
  if (maxInclusive <= minInclusive) return minInclusive;
  return minInclusive + (maxInclusive - minInclusive) * Value();
}

}  // namespace Engine
