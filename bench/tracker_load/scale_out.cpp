#include "bench/tracker_load/scale_out.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/common/interleaved.h"
#include "bench/tracker_load/load_tools.h"
#include "tests/fixtures/tracker/postgres_cluster.h"

namespace TrackerLoad {
namespace {

constexpr int kRounds = 3;      // interleaved runs of 1, 2 and 4 trackers
constexpr int kRunSeconds = 4;  // one wrk run
// Client connections through the balancer, the same for every tracker count. Each client waits
// for its answer, and an answer waits for a durable commit, so a load that is to show what more
// trackers give must keep more requests in flight than one tracker can answer in that time.
constexpr int kConnections = 256;
constexpr int kMaxTrackers = 4;
constexpr double kGoalTwo = 1.7;
constexpr double kGoalFour = 3.0;

/// Where everything runs: the database on two cores of its own, each tracker on one, nginx and
/// wrk on others; on a machine with fewer than 13 cores nothing is pinned.
struct Layout {
  std::string database, nginx, load;
  std::vector<std::string> trackers;  // per tracker
  int loadThreads = 4;
  int nginxWorkers = 3;
};

Layout ChooseLayout() {
  Layout layout;
  if (std::thread::hardware_concurrency() < 13) {
    layout.trackers.assign(kMaxTrackers, "");
    layout.loadThreads = 2;
    return layout;
  }
  layout.database = "0,1";
  for (int i = 0; i < kMaxTrackers; ++i) layout.trackers.push_back(std::to_string(2 + i));
  layout.nginx = "6-8";
  layout.load = "9-12";
  return layout;
}

// Rows of the posts table once the posts still in flight when wrk stopped are stored: the count
// read until it holds still for 200 ms (at most 3 s), so a run's tail is not counted in the next.
long long SettledRows(const TestFixtures::TrackerProcess& tracker) {
  long long rows = Rows(tracker, "legacy_sessions");
  for (int i = 0; i < 15; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long long now = Rows(tracker, "legacy_sessions");
    if (now == rows) break;
    rows = now;
  }
  return rows;
}

}  // namespace

ScaleOutFigures MeasureScaleOut(const TestFixtures::DevCertificate& cert, const std::string& config) {
  const Layout layout = ChooseLayout();
  TestFixtures::PostgresCluster database(TestFixtures::PostgresOptions{.durable = true, .cpuList = layout.database});
  int postmaster = 0;
  {
    std::ifstream pidFile(database.DataDir() + "/postmaster.pid");
    pidFile >> postmaster;
  }
  if (postmaster <= 0) throw std::runtime_error("no postmaster.pid in " + database.DataDir());
  std::vector<std::unique_ptr<TestFixtures::TrackerProcess>> trackers;
  for (int i = 0; i < kMaxTrackers; ++i) {
    trackers.push_back(std::make_unique<TestFixtures::TrackerProcess>(
        TestFixtures::TrackerOptions{.configFile = config,
                                     .certificate = cert,
                                     .dbFile = database.Uri(),
                                     .extraArgs = {"--threads", "1", "--trusted-proxy", "127.0.0.1"}}));
    if (!layout.trackers[i].empty()) {
      Capture("taskset -a -p -c " + layout.trackers[i] + " " + std::to_string(trackers.back()->Pid()) +
              " >/dev/null 2>&1");
    }
  }
  Engine::HttpClient client(Engine::HttpClientSettings{.caFile = trackers[0]->CaFile()});
  const std::string script = WrkScriptFor(Initialize(client, *trackers[0], "wrk-scale-out"), "scale-out");
  // One balancer per tracker count, all running; only the measured one gets load.
  std::vector<std::unique_ptr<Nginx>> balancers;
  for (int n : ScaleOutFigures::kTrackers) {
    NginxSettings settings{.cpus = layout.nginx, .workers = layout.nginxWorkers, .upstreamCaFile = cert.caFile};
    for (int i = 0; i < n; ++i) settings.upstreamPorts.push_back(trackers[i]->Port());
    balancers.push_back(std::make_unique<Nginx>(cert, settings));
  }
  auto url = [&](std::size_t k) {
    return "https://127.0.0.1:" + std::to_string(balancers[k]->Port()) + "/tracker/updateSession";
  };
  for (std::size_t k = 0; k < balancers.size(); ++k) {
    RunWrk(layout.load, layout.loadThreads, kConnections, url(k), script, 1);  // warm-up
  }
  ScaleOutFigures figures;
  figures.databaseCpus = layout.database;
  figures.trackerCpus = layout.trackers[0].empty() ? "" : "2-" + std::to_string(1 + kMaxTrackers);
  figures.nginxCpus = layout.nginx;
  figures.loadCpus = layout.load;
  figures.connections = kConnections;
  std::array<std::vector<double>, 3> rate, dbCores, trackerCores, nginxCores, trackerBusy, dbBusy, nginxBusy, loadBusy;
  auto trackersCpu = [&] {
    double sum = 0;
    for (const auto& t : trackers) sum += CpuSeconds(t->Pid());
    return sum;
  };
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t k = 0; k < balancers.size(); ++k) {
      const long long rowsBefore = SettledRows(*trackers[0]);
      const double db0 = CpuSeconds(postmaster, true), tr0 = trackersCpu(), ng0 = CpuSeconds(balancers[k]->Pid(), true);
      const CpuTicks ticks0 = ReadCpuTicks();
      const auto start = std::chrono::steady_clock::now();
      const WrkResult r = RunWrk(layout.load, layout.loadThreads, kConnections, url(k), script, kRunSeconds);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double db1 = CpuSeconds(postmaster, true), tr1 = trackersCpu(), ng1 = CpuSeconds(balancers[k]->Pid(), true);
      const CpuTicks ticks1 = ReadCpuTicks();
      const long long stored = SettledRows(*trackers[0]) - rowsBefore;
      const std::string used =
          layout.trackers[0].empty() ? "" : "2-" + std::to_string(1 + ScaleOutFigures::kTrackers[k]);
      trackerBusy[k].push_back(BusyCores(ticks0, ticks1, used));
      dbBusy[k].push_back(BusyCores(ticks0, ticks1, layout.database));
      nginxBusy[k].push_back(BusyCores(ticks0, ticks1, layout.nginx));
      loadBusy[k].push_back(BusyCores(ticks0, ticks1, layout.load));
      rate[k].push_back(r.requestsPerSecond);
      dbCores[k].push_back((db1 - db0) / seconds);
      trackerCores[k].push_back((tr1 - tr0) / seconds);
      nginxCores[k].push_back((ng1 - ng0) / seconds);
      figures.bad += r.bad;
      // wrk stops with up to one post per connection in flight, and gives up on slow ones: those
      // may be stored without being counted answered.
      if (stored < r.answered || stored > r.answered + kConnections + r.timeouts) {
        figures.answeredIsStored = false;
        std::fprintf(stderr, "tracker_load: scale-out with %d trackers: answered %ld, stored %lld, timed out %ld\n",
                     ScaleOutFigures::kTrackers[k], r.answered, stored, r.timeouts);
      }
    }
  }
  for (std::size_t k = 0; k < balancers.size(); ++k) {
    figures.postsPerSecond[k] = Bench::Median(rate[k]);
    figures.databaseCores[k] = Bench::Median(dbCores[k]);
    figures.trackerCores[k] = Bench::Median(trackerCores[k]);
    figures.nginxCores[k] = Bench::Median(nginxCores[k]);
    figures.trackerCoresBusy[k] = Bench::Median(trackerBusy[k]);
    figures.databaseCoresBusy[k] = Bench::Median(dbBusy[k]);
    figures.nginxCoresBusy[k] = Bench::Median(nginxBusy[k]);
    figures.loadCoresBusy[k] = Bench::Median(loadBusy[k]);
  }
  std::filesystem::remove(script);
  balancers.clear();
  for (auto& t : trackers) t->Stop();
  return figures;
}

void PrintScaleOut(const ScaleOutFigures& f) {
  auto where = [](const std::string& cpus) { return cpus.empty() ? std::string("any") : cpus; };
  std::printf(
      "tracker_load: scale-out  one PostgreSQL on cores %s, trackers on %s (one core each), nginx on %s, wrk on %s, "
      "%d connections through nginx, %d runs of %d s\n",
      where(f.databaseCpus).c_str(), where(f.trackerCpus).c_str(), where(f.nginxCpus).c_str(),
      where(f.loadCpus).c_str(), f.connections, kRounds, kRunSeconds);
  for (std::size_t k = 0; k < ScaleOutFigures::kTrackers.size(); ++k) {
    const int n = ScaleOutFigures::kTrackers[k];
    std::printf("tracker_load: scale-out  %d tracker%s %8.0f posts/s", n, n == 1 ? " " : "s", f.postsPerSecond[k]);
    if (k > 0) {
      std::printf(", %d/1 %.2f (goal >= %.1f until the database is saturated)", n,
                  f.postsPerSecond[k] / f.postsPerSecond[0], n == 2 ? kGoalTwo : kGoalFour);
    } else {
      std::printf("%44s", "");
    }
    std::printf("; database %.2f cores, trackers %.2f, nginx %.2f", f.databaseCores[k], f.trackerCores[k],
                f.nginxCores[k]);
    if (f.trackerCoresBusy[k] >= 0) {
      std::printf(
          " (busy by anything: the database's 2 cores %.2f, the trackers' %d %.2f, nginx's 3 %.2f, wrk's 4 %.2f)",
          f.databaseCoresBusy[k], n, f.trackerCoresBusy[k], f.nginxCoresBusy[k], f.loadCoresBusy[k]);
    }
    std::printf("\n");
  }
  std::printf("tracker_load: scale-out  %s%s\n",
              f.answeredIsStored ? "answered = stored in every run (up to the posts in flight when wrk stopped)"
                                 : "MISMATCH between posts answered and rows stored",
              f.bad ? "; some answers were not 200" : "");
}

}  // namespace TrackerLoad
