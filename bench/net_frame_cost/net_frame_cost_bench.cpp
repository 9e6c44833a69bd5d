// Main-thread cost of the network as the game feels it: a headless runtime of 10,000 components
// with a per-frame hook, its frames paced to 120 Hz (each frame starts on its 8.33 ms tick and
// the thread sleeps until the next, as under vsync), while posts are always in flight to a
// tracker that answers at once (each completion posts the next one from its continuation, as
// the GM library does); against the same runtime idle. So that most sampled frames complete at
// least one request, the posts in flight are as many as the tracker answers within a frame;
// the benchmark prints the share of frames that completed one. Printed: the median frame time
// of both (the Step, without the sleep), their ratio (goal <= 1.03), and the 99th-percentile
// time of the network pump itself as a share of the 8.33 ms frame (goal < 2 %).
//
// Equal work on both sides: both are the same runtime (the same components at the same
// addresses, the same services: the HTTP client with its I/O thread and the pump brackets) at
// the same frame pacing, in alternating rounds of frames. A busy round starts the posts; an
// idle round stops posting and, once the last answer is in, times its frames. The only
// difference is the posts in flight, and so the main thread's share of them: completing the
// answers, running their continuations and handing the next posts to the I/O thread. The main
// thread runs on a core of its own (where the machine has more than one), the I/O thread and
// the tracker on the others, as on a phone.
//
// Two more rows measure the I/O thread itself, as the kernel counts it (its voluntary context
// switches, i.e. the times it went to sleep and was woken, and its CPU time from schedstat), so
// that they read the same for any implementation of the client:
// - stalled: one post to a tracker that holds its answer past the post's 3 s time-out; wake-ups
//   a second from the post to its time-out (goal <= 10/s);
// - spaced: a post every 200 ms to a tracker that answers at once, over a kept connection, the
//   main thread pumping at 120 Hz; wake-ups per post (goal <= 3) and CPU ms a second (goal <= 5).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/interleaved.h"
#include "platform/core/runtime.h"
#include "platform/net/http_client.h"
#include "tests/fixtures/tracker/tracker_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kComponents = 10000;
constexpr int kInFlight = 2;
constexpr int kFramesPerRound = 10;
constexpr int kRounds = 75;                          // 750 paced frames a side, about 13 s in all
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
  // Steps `frames` frames paced to 120 Hz; keeps each frame's Step time in `frameSeconds` (and
  // its pump's in `pumps`) unless null, and counts in `withCompletions` the frames during which
  // `answered` grew.
  void Frames(int frames, std::vector<double>* frameSeconds, std::vector<double>* pumps, const long& answered,
              long* withCompletions = nullptr) {
    auto tick = Clock::now();
    for (int f = 0; f < frames; ++f) {
      const long before = answered;
      pumpSeconds.clear();
      const auto start = Clock::now();
      runtime.Step(kFrameBudgetSeconds);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (frameSeconds) frameSeconds->push_back(seconds);
      if (pumps) pumps->insert(pumps->end(), pumpSeconds.begin(), pumpSeconds.end());
      if (withCompletions && answered != before) ++*withCompletions;
      tick += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kFrameBudgetSeconds));
      std::this_thread::sleep_until(tick);
    }
  }
};

struct Setup {
  TestFixtures::TrackerProcess server;
  std::unique_ptr<World> world;
  const std::string url = server.BaseUrl() + "/performance";
  bool posting = false;
  long answered = 0;

  Setup() { world = std::make_unique<World>(server.CaFile()); }
  // While posting, keeps kInFlight posts in flight: each completion posts the next one from its
  // continuation.
  void StartPosts() {
    posting = true;
    for (int i = 0; i < kInFlight; ++i) Post();
  }
  void Post() {
    // Built field by field, as the GM library builds its forms.
    Engine::WebForm form;
    form.AddField("clientApiVersion", "1.2");
    form.AddField("secretKey", TestFixtures::kExampleSecret);
    form.AddField("gameId", std::to_string(TestFixtures::kExampleGameId));
    form.AddField("deviceModel", "Bench PC");
    form.AddField("deviceOs", "Linux");
    form.AddField("qualitySetting", "7");
    form.AddField("initialFps", "58");
    form.AddField("finalFps", "60");
    auto request = world->client->Post(url, form, {.timeoutSeconds = 30});
    request->OnCompleted([this] {
      ++answered;
      if (posting) Post();
    });
  }
  // Stops posting and steps untimed frames until the last answer is in.
  void Drain() {
    posting = false;
    while (world->client->InFlight() > 0) world->Frames(1, nullptr, nullptr, answered);
  }
};

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

// The CPUs this process may use.
cpu_set_t AllowedCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  return cpus;
}

// Thread ids of this process.
std::set<int> Threads() {
  std::set<int> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ids.insert(std::atoi(entry->d_name));
    }
    closedir(dir);
  }
  return ids;
}

// What the kernel counts of one thread: times it slept and was woken, and its CPU seconds.
struct ThreadCounters {
  long wakeups = 0;
  double cpuSeconds = 0;
};
ThreadCounters Read(int tid) {
  ThreadCounters counters;
  const std::string base = "/proc/self/task/" + std::to_string(tid);
  std::ifstream status(base + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) counters.wakeups = std::atol(line.c_str() + 24);
  }
  std::ifstream schedstat(base + "/schedstat");
  double ns = 0;
  schedstat >> ns;
  counters.cpuSeconds = ns * 1e-9;
  return counters;
}

// A standalone client and the id of its I/O thread (the one thread its construction added).
struct WatchedClient {
  std::unique_ptr<Engine::HttpClient> client;
  int ioThread = -1;
  explicit WatchedClient(const std::string& caFile) {
    const std::set<int> before = Threads();
    client = std::make_unique<Engine::HttpClient>(Engine::HttpClientSettings{.caFile = caFile});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it reach its first wait
    for (int tid : Threads())
      if (!before.count(tid)) ioThread = tid;
  }
  ThreadCounters Now() const { return Read(ioThread); }
};

Engine::WebForm ReportForm() {
  Engine::WebForm form = TestFixtures::CommonForm();
  form.AddField("keys", "1_1");
  return form;
}

// Pumps `client` at 120 Hz until `done` or `limit`.
template <class Done>
void PumpPaced(Engine::HttpClient& client, Done done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  auto tick = Clock::now();
  while (!done() && Clock::now() < end) {
    client.PumpCompleted();
    tick += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kFrameBudgetSeconds));
    std::this_thread::sleep_until(tick);
  }
}

// One post held past its 3 s time-out: the I/O thread's wake-ups a second from post to
// time-out. The tracker holds the answer 6 s.
void StalledRow(Setup& setup) {
  WatchedClient watched(setup.server.CaFile());
  setup.server.OrderFault({{"endpoint", "/updateSessionDataSuccess"}, {"delayMs", "6000"}});
  const ThreadCounters before = watched.Now();
  const auto start = Clock::now();
  auto request =
      watched.client->Post(setup.server.BaseUrl() + "/updateSessionDataSuccess", ReportForm(), {.timeoutSeconds = 3});
  PumpPaced(
      *watched.client, [&] { return request->IsDone(); }, std::chrono::seconds(10));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const ThreadCounters after = watched.Now();
  std::printf(
      "net_frame_cost stalled post: %.1f wake-ups/s of the I/O thread (goal <= 10), %.2f ms CPU/s, over %.2f s "
      "until the time-out (status %ld)\n",
      static_cast<double>(after.wakeups - before.wakeups) / seconds,
      (after.cpuSeconds - before.cpuSeconds) * 1e3 / seconds, seconds, request->Status());
}

// A post every 200 ms over a kept connection: wake-ups per post and CPU a second.
void SpacedRow(Setup& setup) {
  constexpr int kPosts = 15;
  WatchedClient watched(setup.server.CaFile());
  const std::string url = setup.server.BaseUrl() + "/updateSessionDataSuccess";
  auto warm = watched.client->Post(url, ReportForm(), {.timeoutSeconds = 30});  // the connection made
  PumpPaced(
      *watched.client, [&] { return warm->IsDone(); }, std::chrono::seconds(10));
  const ThreadCounters before = watched.Now();
  const auto start = Clock::now();
  int ok = 0;
  for (int i = 0; i < kPosts; ++i) {
    const auto next = start + std::chrono::milliseconds(200 * (i + 1));
    auto request = watched.client->Post(url, ReportForm(), {.timeoutSeconds = 30});
    PumpPaced(
        *watched.client, [&] { return Clock::now() >= next; }, std::chrono::seconds(10));
    ok += request->IsDone() && request->Status() == 200;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const ThreadCounters after = watched.Now();
  std::printf(
      "net_frame_cost post every 200 ms: %.2f wake-ups a post of the I/O thread (goal <= 3), %.2f ms CPU/s (goal "
      "<= 5), %d of %d answered 200 within its 200 ms\n",
      static_cast<double>(after.wakeups - before.wakeups) / kPosts,
      (after.cpuSeconds - before.cpuSeconds) * 1e3 / seconds, ok, kPosts);
}

}  // namespace

int main() {
  // The tracker and the I/O threads inherit the other CPUs; the main thread then takes the last.
  const cpu_set_t all = AllowedCpus();
  int mainCpu = -1;
  if (CPU_COUNT(&all) > 1) {
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &all)) mainCpu = c;
    cpu_set_t rest = all;
    CPU_CLR(mainCpu, &rest);
    pthread_setaffinity_np(pthread_self(), sizeof rest, &rest);
  }
  Setup setup;
  if (mainCpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(mainCpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
  }
  // Warm-up: the connection opened and its TLS session made, the runtime stepped both ways.
  setup.StartPosts();
  setup.world->Frames(kFramesPerRound, nullptr, nullptr, setup.answered);
  setup.Drain();
  setup.world->Frames(kFramesPerRound, nullptr, nullptr, setup.answered);
  std::vector<double> busyFrames, idleFrames, busyPumps;
  long withCompletions = 0;
  long answers = 0;
  for (int round = 0; round < kRounds; ++round) {
    const long before = setup.answered;
    setup.StartPosts();
    setup.world->Frames(kFramesPerRound, &busyFrames, &busyPumps, setup.answered, &withCompletions);
    answers += setup.answered - before;
    setup.Drain();
    setup.world->Frames(kFramesPerRound, &idleFrames, nullptr, setup.answered);
  }
  const long frames = static_cast<long>(kRounds) * kFramesPerRound;
  const double busy = Bench::Median(busyFrames);
  const double idle = Bench::Median(idleFrames);
  std::printf(
      "net_frame_cost: %ld frames at 120 Hz a side, main thread on CPU %d; frame %.2f us with %d posts in flight, "
      "%.2f us idle (medians); %ld answers (%.2f a frame), %.1f %% of the frames completed at least one\n",
      frames, mainCpu, busy * 1e6, kInFlight, idle * 1e6, answers,
      static_cast<double>(answers) / static_cast<double>(frames),
      100.0 * static_cast<double>(withCompletions) / static_cast<double>(frames));
  const double p99 = Percentile(busyPumps, 0.99);
  const double worst = Percentile(busyPumps, 1.0);
  std::printf(
      "net_frame_cost pump p99: %.2f us = %.3f %% of an 8.33 ms frame (goal < 2 %%); median pump %.2f us, slowest "
      "%.1f us\n",
      p99 * 1e6, p99 / kFrameBudgetSeconds * 100, Bench::Median(busyPumps) * 1e6, worst * 1e6);
  std::printf("net_frame_cost ratio (frame with posts in flight / idle frame): %.3f (goal <= 1.03)\n", busy / idle);
  SpacedRow(setup);
  StalledRow(setup);  // last: the tracker holds one answer back
  return 0;
}
