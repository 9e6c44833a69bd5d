// Resuming 10,000 routines that wait one frame, against calling 10,000 std::function objects.
// Prints the ratio (goal <= 4).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "bench/common/interleaved.h"
#include "platform/core/runtime.h"

namespace {

constexpr int kCount = 10000;
constexpr int kFramesPerSample = 50;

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
  Setup() {
    for (int i = 0; i < kCount; ++i) runtime.StartRoutine(EveryFrame(counter));
    for (int i = 0; i < kCount; ++i) functions.emplace_back([this] { ++counter; });
  }
  void Frames() {
    for (int f = 0; f < kFramesPerSample; ++f) runtime.Step(1.0 / 60);
  }
  void Idle() {
    for (int f = 0; f < kFramesPerSample; ++f) idle.Step(1.0 / 60);
  }
  void Calls() {
    for (int f = 0; f < kFramesPerSample; ++f)
      for (auto& fn : functions) fn();
    benchmark::DoNotOptimize(counter);
  }
};

void BM_RoutineFrame(benchmark::State& state) {
  Setup s;
  for (auto _ : state) s.runtime.Step(1.0 / 60);
}
void BM_FunctionCalls(benchmark::State& state) {
  Setup s;
  for (auto _ : state)
    for (auto& fn : s.functions) fn();
}
BENCHMARK(BM_RoutineFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FunctionCalls)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Setup s;
  const auto m = Bench::Interleaved([&] { s.Frames(); }, [&] { s.Calls(); }, 41);
  const auto idle = Bench::Interleaved([&] { s.Idle(); }, [] {}, 41);
  const double resume = m.a - idle.a;
  std::printf("core_routines: resume pass %.1f us, std::function calls %.1f us per 10,000\n",
              resume / kFramesPerSample * 1e6, m.b / kFramesPerSample * 1e6);
  std::printf("core_routines ratio (routine resumes / std::function calls): %.2f (goal <= 4)\n",
              resume / m.b);
  benchmark::Shutdown();
}
