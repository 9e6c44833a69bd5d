#pragma once
/// The engine's one random source: every random choice of the game draws from it, so a run
/// started with a fixed seed (tolgame --seed N) makes the same choices every time.

#include <cstdint>
#include <random>

#include "platform/core/runtime_service.h"

namespace Engine {

class Runtime;

/// Random numbers of one runtime (Runtime::GetService<Random>()). A fresh runtime starts from
/// kDefaultSeed, so two runs of one test draw the same numbers; the runner seeds it from the
/// clock unless `--seed` gives one. The draws use fixed algorithms (the standard 64-bit
/// Mersenne twister, whose output the language fixes, and rejection for ranges rather than the
/// library's distributions), so a seed gives the same sequence on every machine and build.
/// Main thread only.
class Random final : public RuntimeService {
 public:
  /// Seed of a fresh runtime.
  static constexpr std::uint64_t kDefaultSeed = 20240601u;

  Random() { SetSeed(kDefaultSeed); }
  explicit Random(Runtime&) : Random() {}

  /// Restarts the sequence from `seed`.
  void SetSeed(std::uint64_t seed);
  /// The seed the current sequence started from.
  std::uint64_t Seed() const { return seed_; }
  /// A seed taken from the wall clock, for runs that should differ.
  static std::uint64_t ClockSeed();

  /// A whole number drawn uniformly from minInclusive .. maxExclusive - 1; minInclusive when
  /// the range is empty.
  int Range(int minInclusive, int maxExclusive);
  /// A number drawn uniformly from minInclusive .. maxInclusive (up to float rounding).
  float Range(float minInclusive, float maxInclusive);
  /// A number drawn uniformly from 0 .. 1.
  float Value();
  /// The next raw 64-bit draw.
  std::uint64_t Next() { return engine_(); }

 private:
  std::uint64_t seed_ = 0;
  std::mt19937_64 engine_;
};

}  // namespace Engine
