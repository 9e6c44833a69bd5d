#pragma once
/// The runtime's random numbers: one seeded generator per runtime, so a run is repeatable.

#include <cstdint>
#include <random>

#include "platform/core/runtime_service.h"

namespace Engine {

/// Random numbers of one runtime (Runtime::GetService<Random>()). Seeded with kDefaultSeed
/// unless SetSeed is called, so two runs of one script draw the same numbers. Main thread only.
class Random : public RuntimeService {
 public:
  /// Seed of a fresh runtime.
  static constexpr std::uint32_t kDefaultSeed = 20240601u;

  Random() : engine_(kDefaultSeed) {}

  /// Restarts the sequence from `seed`.
  void SetSeed(std::uint32_t seed) { engine_.seed(seed); }

  /// A whole number drawn uniformly from minInclusive .. maxExclusive - 1; minInclusive when the
  /// range is empty.
  int Range(int minInclusive, int maxExclusive) {
    if (maxExclusive <= minInclusive) return minInclusive;
    return std::uniform_int_distribution<int>(minInclusive, maxExclusive - 1)(engine_);
  }

  /// A float drawn uniformly from minInclusive .. maxInclusive.
  float Range(float minInclusive, float maxInclusive) {
    if (maxInclusive <= minInclusive) return minInclusive;
    return std::uniform_real_distribution<float>(minInclusive, maxInclusive)(engine_);
  }

  /// A float drawn uniformly from 0 .. 1.
  float Value() { return Range(0.0f, 1.0f); }

 private:
  std::mt19937 engine_;
};

}  // namespace Engine
