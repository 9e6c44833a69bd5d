// One frame of N components with an empty per-frame hook, against a plain loop calling one
// virtual function on the same N objects in the same order (so both sides touch the same
// memory and make the same calls; the frame adds only its own bookkeeping). N is 1,000, 10,000
// and 100,000; each sample runs about a million hook calls. Prints the ratio for each N
// (goal <= 1.5 at every N).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/common/interleaved.h"
#include "platform/core/runtime.h"

namespace {

constexpr int kCounts[] = {1000, 10000, 100000};
constexpr int kCallsPerSample = 1000000;
constexpr double kGoal = 1.5;

struct Empty : Engine::Component {
  void Update() override { benchmark::ClobberMemory(); }
};

struct Setup {
  Engine::Runtime runtime;
  std::vector<Engine::Component*> plain;
  int frames;
  explicit Setup(int count) : frames(kCallsPerSample / count) {
    for (int i = 0; i < count; ++i) runtime.CreateObject("o").AddComponent<Empty>();
    runtime.Step(1.0 / 60);  // before-first-frame hooks out of the way
    for (auto* c : runtime.FindObjectsOfType<Empty>()) plain.push_back(c);
  }
  void Frames() {
    for (int f = 0; f < frames; ++f) runtime.Step(1.0 / 60);
  }
  void Loops() {
    for (int f = 0; f < frames; ++f)
      for (auto* p : plain) p->Update();
  }
};

void BM_Frame(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  for (auto _ : state) s.runtime.Step(1.0 / 60);
}
void BM_PlainLoop(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (auto* p : s.plain) p->Update();
}
BENCHMARK(BM_Frame)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoop)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const int count : kCounts) {
    Setup s(count);
    const auto m = Bench::Interleaved([&] { s.Frames(); }, [&] { s.Loops(); }, 41);
    const double ratio = m.a / m.b;
    std::printf("core_frame: %d components: frame %.1f us, plain loop %.1f us\n", count, m.a / s.frames * 1e6,
                m.b / s.frames * 1e6);
    std::printf("core_frame ratio at %d (frame / plain virtual loop): %.2f (goal <= %.1f)\n", count, ratio, kGoal);
  }
  benchmark::Shutdown();
}
