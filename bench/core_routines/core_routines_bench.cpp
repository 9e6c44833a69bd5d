// Resuming N routines that wait one frame, against calling N std::function objects that do the
// same work (one increment of a shared counter) in the same order. The routine side is the
// runtime's whole routine pass over the N routines, minus an idle runtime's frame (so the frame's
// fixed steps are not counted); the function side is a plain loop over a vector of the N
// functions. N is 1,000, 10,000 and 100,000; each sample runs about a million calls. Prints the
// ratio for each N (goals: <= 3 at 10,000 and <= 4 at 100,000).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "bench/common/interleaved.h"
#include "platform/core/runtime.h"

namespace {

struct Goal {
  int count;
  double ratio;  // 0: none
};
constexpr Goal kCounts[] = {{1000, 0}, {10000, 3.0}, {100000, 4.0}};
constexpr int kCallsPerSample = 1000000;

Engine::Routine EveryFrame(long& counter) {
  for (;;) {
    ++counter;
    co_yield Engine::NextFrame{};
  }
}

struct Setup {
  Engine::Runtime runtime;
  Engine::Runtime idle;  // the same frame without routines, subtracted from the routine frame
  long counter = 0;
  std::vector<std::function<void()>> functions;
  int frames;
  explicit Setup(int count) : frames(kCallsPerSample / count) {
    for (int i = 0; i < count; ++i) runtime.StartRoutine(EveryFrame(counter));
    for (int i = 0; i < count; ++i) functions.emplace_back([this] { ++counter; });
  }
  void Frames() {
    for (int f = 0; f < frames; ++f) runtime.Step(1.0 / 60);
  }
  void Idle() {
    for (int f = 0; f < frames; ++f) idle.Step(1.0 / 60);
  }
  void Calls() {
    for (int f = 0; f < frames; ++f)
      for (auto& fn : functions) fn();
    benchmark::DoNotOptimize(counter);
  }
};

void BM_RoutineFrame(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  for (auto _ : state) s.runtime.Step(1.0 / 60);
}
void BM_FunctionCalls(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (auto& fn : s.functions) fn();
}
BENCHMARK(BM_RoutineFrame)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FunctionCalls)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const Goal& goal : kCounts) {
    Setup s(goal.count);
    // The three sides in turn, so drift of the machine hits each alike.
    std::vector<double> frames, idle, calls;
    s.Frames(), s.Idle(), s.Calls();
    for (int round = 0; round < 41; ++round) {
      frames.push_back(Bench::TimeOnce([&] { s.Frames(); }));
      idle.push_back(Bench::TimeOnce([&] { s.Idle(); }));
      calls.push_back(Bench::TimeOnce([&] { s.Calls(); }));
    }
    const double resume = Bench::Median(frames) - Bench::Median(idle);
    const double call = Bench::Median(calls);
    std::printf("core_routines: %d routines: resume pass %.1f us, std::function calls %.1f us\n", goal.count,
                resume / s.frames * 1e6, call / s.frames * 1e6);
    std::printf("core_routines ratio at %d (routine resumes / std::function calls): %.2f", goal.count, resume / call);
    if (goal.ratio > 0)
      std::printf(" (goal <= %.0f)\n", goal.ratio);
    else
      std::printf("\n");
  }
  benchmark::Shutdown();
}
