// One frame of 10,000 components with an empty per-frame hook, against a plain loop calling one
// virtual function on the same 10,000 objects (so both sides touch the same memory). Prints the
// ratio (goal <= 1.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/common/interleaved.h"
#include "platform/core/runtime.h"

namespace {

constexpr int kCount = 10000;
constexpr int kFramesPerSample = 100;

struct Empty : Engine::Component {
  void Update() override { benchmark::ClobberMemory(); }
};

struct Setup {
  Engine::Runtime runtime;
  std::vector<Engine::Component*> plain;
  Setup() {
    for (int i = 0; i < kCount; ++i) runtime.CreateObject("o").AddComponent<Empty>();
    runtime.Step(1.0 / 60);  // before-first-frame hooks out of the way
    for (auto* c : runtime.FindObjectsOfType<Empty>()) plain.push_back(c);
  }
  void Frames() {
    for (int f = 0; f < kFramesPerSample; ++f) runtime.Step(1.0 / 60);
  }
  void Loops() {
    for (int f = 0; f < kFramesPerSample; ++f)
      for (auto* p : plain) p->Update();
  }
};

void BM_Frame(benchmark::State& state) {
  Setup s;
  for (auto _ : state) s.runtime.Step(1.0 / 60);
}
void BM_PlainLoop(benchmark::State& state) {
  Setup s;
  for (auto _ : state)
    for (auto* p : s.plain) p->Update();
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Setup s;
  const auto m = Bench::Interleaved([&] { s.Frames(); }, [&] { s.Loops(); }, 41);
  std::printf("core_frame: frame %.1f us, plain loop %.1f us per 10,000 components\n",
              m.a / kFramesPerSample * 1e6, m.b / kFramesPerSample * 1e6);
  std::printf("core_frame ratio (frame / plain virtual loop): %.2f (goal <= 1.5)\n", m.a / m.b);
  benchmark::Shutdown();
}
