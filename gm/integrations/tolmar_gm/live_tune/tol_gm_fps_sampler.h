#pragma once
/// Frame-rate sampling for live tuning: a routine that takes the instantaneous frame rate
/// (1 / the real duration of the current frame, on the runtime's frame clock) at a fixed rate
/// of real time, drops the samples farther than one standard deviation from the mean, and
/// averages the rest.

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "platform/core/routine.h"

namespace TolmarGM {

/// The sampler of one live-tuning service. Main thread only.
class TolGmFpsSampler {
 public:
  /// Gets the average frame rate of a finished sampling.
  using Callback = std::function<void(float averageFps)>;

  /// Clears the samples and starts the sampling routine (keyed by its own name, so a second
  /// sampling started while one runs is refused, after the list has been cleared).
  void TakeSample(int sampleCount, int sampleRate, Callback callback);

  /// The samples of the current or last sampling.
  const std::vector<float>& Samples() const { return *_snapshots; }

  /// The elements of `sequence` whose selected value lies within k standard deviations of the
  /// mean (population deviation), in order. All equal values: nothing is dropped.
  template <class T, class Selector>
  static std::vector<T> SkipOutliers(const std::vector<T>& sequence, double k, Selector selector) {
    double mean = 0;
    for (const T& item : sequence) mean += static_cast<double>(selector(item));
    if (!sequence.empty()) mean /= static_cast<double>(sequence.size());
    const double delta = StandardDeviation(sequence, selector) * k;
    std::vector<T> kept;
    for (const T& item : sequence)
      if (std::abs(static_cast<double>(selector(item)) - mean) <= delta) kept.push_back(item);
    return kept;
  }

  /// Population standard deviation of the selected values; 0 for an empty sequence.
  template <class T, class Selector>
  static double StandardDeviation(const std::vector<T>& sequence, Selector selector) {
    if (sequence.empty()) return 0;
    double mean = 0;
    for (const T& item : sequence) mean += static_cast<double>(selector(item));
    mean /= static_cast<double>(sequence.size());
    double squares = 0;
    for (const T& item : sequence) {
      const double d = static_cast<double>(selector(item)) - mean;
      squares += d * d;
    }
    return std::sqrt(squares / static_cast<double>(sequence.size()));
  }

 private:
  static Engine::Routine FpsSampler(std::shared_ptr<std::vector<float>> snapshots, int targetSampleCount,
                                    int sampleRate, Callback callback);

  // Shared with a running sampling routine, which may outlive the sampler.
  std::shared_ptr<std::vector<float>> _snapshots = std::make_shared<std::vector<float>>();
};

}  // namespace TolmarGM
