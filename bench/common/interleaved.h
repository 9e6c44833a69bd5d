#pragma once
// Shared by the benchmarks: time two workloads in alternation and compare their medians, so
// that drift of the machine (frequency, other load) hits both sides alike.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace Bench {

/// Median of `samples` (copied, not reordered).
inline double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  return n == 0 ? 0.0 : (n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2);
}

/// Seconds one call of `fn` takes.
inline double TimeOnce(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Medians {
  double a = 0;
  double b = 0;
};

/// Runs `a` and `b` alternately `rounds` times (after one warm-up each) and returns the median
/// seconds per call of each.
inline Medians Interleaved(const std::function<void()>& a, const std::function<void()>& b, int rounds) {
  TimeOnce(a);
  TimeOnce(b);
  std::vector<double> ta, tb;
  for (int i = 0; i < rounds; ++i) {
    ta.push_back(TimeOnce(a));
    tb.push_back(TimeOnce(b));
  }
  return {Median(ta), Median(tb)};
}

}  // namespace Bench
