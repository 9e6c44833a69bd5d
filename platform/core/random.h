#pragma once
/// The engine's one random source: every random choice of the game draws from it, so a run
/// started with a fixed seed (tolgame --seed N) makes the same choices every time.

#include <cstdint>
#include <random>

#include "platform/core/runtime_service.h"

namespace Engine {

class Runtime;

/// The runtime's random source (Runtime::GetService<RandomSource>()). Seeded from the clock
/// when created; Seed restarts it on a fixed sequence. The draws use fixed algorithms (the
/// standard 64-bit Mersenne twister, whose output the language fixes, and rejection for
/// ranges rather than the library's distributions), so a seed gives the same sequence on every
/// machine and build.
class RandomSource final : public RuntimeService {
 public:
  RandomSource();
  explicit RandomSource(Runtime&) : RandomSource() {}

  /// Restarts the sequence from `seed`.
  void Seed(std::uint64_t seed);
  /// The seed the current sequence started from (the clock's, unless Seed was called).
  std::uint64_t CurrentSeed() const { return seed_; }

  /// A whole number uniformly from `min` up to but excluding `maxExclusive`; `min` when the
  /// range is empty.
  int Range(int min, int maxExclusive);
  /// A number uniformly from `min` to `max` (both included, up to float rounding).
  float Range(float min, float max);
  /// A number uniformly from 0 to 1.
  float Value();
  /// The next raw 64-bit draw.
  std::uint64_t Next();

 private:
  std::uint64_t seed_ = 0;
  std::mt19937_64 engine_;
};

/// Shorthands on the current runtime's random source (Runtime::Current()).
namespace Random {
/// RandomSource::Range(int, int) on the current runtime.
int Range(int min, int maxExclusive);
/// RandomSource::Range(float, float) on the current runtime.
float Range(float min, float max);
/// RandomSource::Value on the current runtime.
float Value();
}  // namespace Random

}  // namespace Engine
