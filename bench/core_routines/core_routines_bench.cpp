// Resuming N routines that wait one frame, against calling N std::function objects that do the
// same work (one increment of a shared counter) in the same order. The routine side is the
// runtime's whole routine pass over the N routines, minus the frame of a runtime that holds the
// same objects without routines (so the frame's fixed steps are not counted); the function side
// is a plain loop over a vector of the N functions. N is 1,000, 10,000 and 100,000; each sample
// runs about a million calls.
//
// Two rows per N: routines owned by no object (Runtime::StartRoutine), and routines started the
// way the game starts them, each by a component on its own scene object
// (Component::StartRoutine). Prints the ratio of each row (goals: unowned <= 3 at 10,000 and
// <= 4 at 100,000; owned <= 2 at 1,000 and 10,000 and <= 3 at 100,000).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "bench/common/interleaved.h"
#include "platform/core/runtime.h"

namespace {

struct Goal {
  int count;
  bool owned;
  double ratio;  // 0: none
};
constexpr Goal kGoals[] = {{1000, false, 0},  {10000, false, 3.0}, {100000, false, 4.0},
                           {1000, true, 2.0}, {10000, true, 2.0},  {100000, true, 3.0}};
constexpr int kCallsPerSample = 1000000;

Engine::Routine EveryFrame(long& counter) {
  for (;;) {
    ++counter;
    co_yield Engine::NextFrame{};
  }
}

/// A component with no per-frame hook that owns one routine, as a game behaviour does.
struct Holder : Engine::Component {};

struct Setup {
  Engine::Runtime runtime;
  Engine::Runtime idle;  // the same objects without routines, subtracted from the routine frame
  long counter = 0;
  std::vector<std::function<void()>> functions;
  int frames;
  Setup(int count, bool owned) : frames(kCallsPerSample / count) {
    if (owned) {
      std::vector<Holder*> holders;
      for (int i = 0; i < count; ++i) holders.push_back(&runtime.CreateObject("r").AddComponent<Holder>());
      for (int i = 0; i < count; ++i) idle.CreateObject("r").AddComponent<Holder>();
      for (auto* holder : holders) holder->StartRoutine(EveryFrame(counter));
    } else {
      for (int i = 0; i < count; ++i) runtime.StartRoutine(EveryFrame(counter));
    }
    runtime.Step(1.0 / 60);  // before-first-frame hooks out of the way
    idle.Step(1.0 / 60);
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
  Setup s(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) s.runtime.Step(1.0 / 60);
}
void BM_FunctionCalls(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)), false);
  for (auto _ : state)
    for (auto& fn : s.functions) fn();
}
BENCHMARK(BM_RoutineFrame)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"n", "owned"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FunctionCalls)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const Goal& goal : kGoals) {
    Setup s(goal.count, goal.owned);
    const char* row = goal.owned ? "owned" : "unowned";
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
    std::printf("core_routines: %d %s routines: resume pass %.1f us, std::function calls %.1f us\n", goal.count, row,
                resume / s.frames * 1e6, call / s.frames * 1e6);
    std::printf("core_routines ratio at %d %s (routine resumes / std::function calls): %.2f", goal.count, row,
                resume / call);
    if (goal.ratio > 0)
      std::printf(" (goal <= %.0f)\n", goal.ratio);
    else
      std::printf("\n");
  }
  benchmark::Shutdown();
}
