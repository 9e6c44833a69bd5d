// Main-thread cost of the network: median frame time of a headless runtime (10,000 components
// with a per-frame hook) while eight posts are always in flight to a tracker that answers at
// once (each completion posts the next one from its continuation, as the GM library does), so
// that most sampled frames complete at least one request; against the same runtime idle; and
// the 99th-percentile time of the network pump itself. Prints the share of sampled frames
// that completed a request, the ratio (goal <= 1.05) and the pump's share of an 8.33 ms frame
// (goal < 2 %).
//
// Equal work on both sides: the two runtimes have the same components, the same services
// (an HTTP client each, with its I/O thread, and the pump brackets) and step with the same
// frame length, in alternating rounds; the only difference is the posts in flight, and so the
// main thread's share of them: completing the answers, running their continuations and posting
// the next requests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/common/interleaved.h"
#include "platform/core/runtime.h"
#include "platform/net/http_client.h"
#include "tests/fixtures/tracker/tracker_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kComponents = 10000;
constexpr int kInFlight = 8;
constexpr int kFramesPerSample = 200;
constexpr int kRounds = 301;  // a few seconds of wall time, so answers and new posts fall inside it
constexpr double kFrameBudgetSeconds = 1.0 / 120.0;  // 8.33 ms

struct Busy : Engine::Component {
  double value = 0;
  void Update() override {
    value += 1.0;
    benchmark::DoNotOptimize(value);
  }
};

// Brackets the network pump: services run in the order added, so a stamp service before and
// one after the HTTP client time exactly its Pump.
struct PumpClock : Engine::RuntimeService {
  Clock::time_point* start;
  std::vector<double>* samples;
  PumpClock(Clock::time_point* s, std::vector<double>* out) : start(s), samples(out) {}
  void Pump(Engine::Runtime&) override {
    if (samples) {
      samples->push_back(std::chrono::duration<double>(Clock::now() - *start).count());
    } else {
      *start = Clock::now();
    }
  }
};

struct World {
  Engine::Runtime runtime;
  Clock::time_point pumpStart;
  std::vector<double> pumpSeconds;
  Engine::HttpClient* client = nullptr;

  explicit World(const std::string& caFile) {
    for (int i = 0; i < kComponents; ++i) runtime.CreateObject("busy").AddComponent<Busy>();
    runtime.AddService<PumpClock>(&pumpStart, nullptr);
    client = &runtime.AddService<Engine::HttpClient>(Engine::HttpClientSettings{.caFile = caFile});
    runtime.AddService<PumpClock>(&pumpStart, &pumpSeconds);
    runtime.Step(1.0 / 60);
  }
  // Steps a round of frames; counts those during which `answered` grew.
  void Frames(const long* answered = nullptr) {
    for (int f = 0; f < kFramesPerSample; ++f) {
      const long before = answered ? *answered : 0;
      runtime.Step(1.0 / 60);
      if (answered && *answered != before) ++framesWithCompletions;
    }
  }
  long framesWithCompletions = 0;
};

struct Setup {
  TestFixtures::TrackerProcess server;
  std::unique_ptr<World> busy;
  std::unique_ptr<World> idle;
  std::vector<std::shared_ptr<Engine::WebRequest>> requests;
  long answered = 0;

  Setup() {
    busy = std::make_unique<World>(server.CaFile());
    idle = std::make_unique<World>(server.CaFile());
    for (int i = 0; i < kInFlight; ++i) Post();
  }
  // Keeps eight posts in flight: each completion posts the next one from its continuation.
  void Post() {
    Engine::WebForm form = TestFixtures::CommonForm();
    for (const auto& [n, v] : std::vector<std::pair<std::string, std::string>>{{"deviceModel", "Bench PC"},
                                                                               {"deviceOs", "Linux"},
                                                                               {"qualitySetting", "7"},
                                                                               {"initialFps", "58"},
                                                                               {"finalFps", "60"}}) {
      form.AddField(n, v);
    }
    auto request = busy->client->Post(server.BaseUrl() + "/performance", form, {.timeoutSeconds = 30});
    request->OnCompleted([this] {
      ++answered;
      Post();
    });
  }
};

Setup* shared = nullptr;

void BM_FrameWithPostsInFlight(benchmark::State& state) {
  for (auto _ : state) shared->busy->runtime.Step(1.0 / 60);
}
void BM_FrameIdle(benchmark::State& state) {
  for (auto _ : state) shared->idle->runtime.Step(1.0 / 60);
}
BENCHMARK(BM_FrameWithPostsInFlight)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameIdle)->Unit(benchmark::kMicrosecond);

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  Setup setup;
  shared = &setup;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  setup.busy->pumpSeconds.clear();
  const long answeredBefore = setup.answered;
  const auto m =
      Bench::Interleaved([&] { setup.busy->Frames(&setup.answered); }, [&] { setup.idle->Frames(); }, kRounds);
  const long sampledFrames = static_cast<long>(kRounds + 1) * kFramesPerSample;  // with the warm-up round
  const double p99 = Percentile(setup.busy->pumpSeconds, 0.99);
  const long answers = setup.answered - answeredBefore;
  std::printf(
      "net_frame_cost: frame %.2f us with %d posts in flight, %.2f us idle; %ld answers in %ld frames "
      "(%.2f a frame), %.1f %% of the frames completed at least one\n",
      m.a / kFramesPerSample * 1e6, kInFlight, m.b / kFramesPerSample * 1e6, answers, sampledFrames,
      static_cast<double>(answers) / static_cast<double>(sampledFrames),
      100.0 * static_cast<double>(setup.busy->framesWithCompletions) / static_cast<double>(sampledFrames));
  const double worst = Percentile(setup.busy->pumpSeconds, 1.0);
  std::printf("net_frame_cost pump p99: %.2f us = %.3f %% of an 8.33 ms frame (goal < 2 %%); slowest pump %.1f us\n",
              p99 * 1e6, p99 / kFrameBudgetSeconds * 100, worst * 1e6);
  std::printf("net_frame_cost ratio (frame with posts in flight / idle frame): %.3f (goal <= 1.05)\n", m.a / m.b);
  benchmark::Shutdown();
  return 0;
}
