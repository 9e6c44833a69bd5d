// Posts per second over HTTPS on loopback to the real tracker: one client keeping its
// connection and TLS session, against a client that opens a fresh connection with a full TLS
// handshake for every post. Prints the ratio (goal >= 5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>

#include "bench/common/interleaved.h"
#include "platform/net/http_client.h"
#include "tests/fixtures/tracker/tracker_process.h"

namespace {

constexpr int kPostsPerSample = 20;
constexpr int kRounds = 15;

struct Setup {
  TestFixtures::TrackerProcess server;
  Engine::HttpClient reusing{Engine::HttpClientSettings{.caFile = server.CaFile()}};
  Engine::HttpClient fresh{Engine::HttpClientSettings{.caFile = server.CaFile(), .reuseConnections = false}};
  Engine::WebForm form;
  std::string url = server.BaseUrl() + "/updateSessionDataSuccess";
  long failures = 0;

  Setup() {
    form = TestFixtures::CommonForm();
    form.AddField("keys", "1_1700000000");
  }
  // One post, waited for by spinning on the pump (the answer is what is measured).
  void PostOne(Engine::HttpClient& client) {
    auto request = client.Post(url, form, {.timeoutSeconds = 10, .chunkedTransfer = false, .expectContinue = false});
    while (!request->IsDone()) {
      if (client.PumpCompleted() == 0) std::this_thread::yield();
    }
    failures += request->Status() != 200;
  }
  void Posts(Engine::HttpClient& client) {
    for (int i = 0; i < kPostsPerSample; ++i) PostOne(client);
  }
};

Setup* shared = nullptr;

void BM_PostReusingConnection(benchmark::State& state) {
  for (auto _ : state) shared->PostOne(shared->reusing);
}
void BM_PostFreshConnection(benchmark::State& state) {
  for (auto _ : state) shared->PostOne(shared->fresh);
}
BENCHMARK(BM_PostReusingConnection)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_PostFreshConnection)->Unit(benchmark::kMicrosecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
  Setup setup;
  shared = &setup;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const auto m = Bench::Interleaved([&] { setup.Posts(setup.reusing); }, [&] { setup.Posts(setup.fresh); }, kRounds);
  const double reusedRate = kPostsPerSample / m.a;
  const double freshRate = kPostsPerSample / m.b;
  std::printf(
      "net_reuse: %.0f posts/s reusing connection and TLS session, %.0f posts/s fresh connection (%ld failed)\n",
      reusedRate, freshRate, setup.failures);
  std::printf("net_reuse ratio (reused / fresh posts per second): %.2f (goal >= 5)\n", reusedRate / freshRate);
  benchmark::Shutdown();
  return setup.failures == 0 ? 0 : 1;
}
