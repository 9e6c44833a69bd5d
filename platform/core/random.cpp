#include "platform/core/random.h"

#include <chrono>

#include "platform/core/runtime.h"

namespace Engine {

RandomSource::RandomSource() {
  Seed(static_cast<std::uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count()));
}

void RandomSource::Seed(std::uint64_t seed) {
  seed_ = seed;
  engine_.seed(seed);
}

std::uint64_t RandomSource::Next() { return engine_(); }

int RandomSource::Range(int min, int maxExclusive) {
  if (maxExclusive <= min) return min;
  const std::uint64_t span =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(maxExclusive) - min);
  // Rejection keeps every value equally likely.
  const std::uint64_t limit = ~std::uint64_t{0} - (~std::uint64_t{0} % span);
  std::uint64_t draw = Next();
  while (draw >= limit) draw = Next();
  return static_cast<int>(static_cast<std::int64_t>(min) + static_cast<std::int64_t>(draw % span));
}

float RandomSource::Value() {
  // 24 random bits over 2^24 - 1, so both ends can come up.
  return static_cast<float>(Next() >> 40) / static_cast<float>((1u << 24) - 1);
}

float RandomSource::Range(float min, float max) { return min + (max - min) * Value(); }

namespace Random {

int Range(int min, int maxExclusive) {
  return Runtime::Current().GetService<RandomSource>().Range(min, maxExclusive);
}
float Range(float min, float max) {
  return Runtime::Current().GetService<RandomSource>().Range(min, max);
}
float Value() { return Runtime::Current().GetService<RandomSource>().Value(); }

}  // namespace Random

}  // namespace Engine
