// The tracker under load, on SQLite and on PostgreSQL:
//  1. valid "/updateSession" posts per second under wrk (keep-alive, HTTPS on 127.0.0.1) divided
//     by what nginx answering `return 204` reaches on the same certificate, TLS settings and
//     cores, loaded by the same wrk (goals >= 0.5 on SQLite, every commit synced to the disk,
//     and >= 0.3 on PostgreSQL), with beside it the posts per commit, per sync of the disk and
//     the time of one sync, the database round trips and writer wake-ups per post (the tracker's
//     /admin/stats), and in every run the posts answered against the rows stored;
//  2. exactly once under load: 16 clients x 2,000 posts with distinct record keys plus 10 %
//     retries of earlier keys; the dump must hold every key once (lost 0, duplicated 0);
//  3. memory: the tracker's resident size idle, with 500 held TLS connections (each has sent one
//     post), and 2 s after they closed;
//  4. scale-out: 1, 2 and 4 trackers behind nginx on one PostgreSQL under the same load, the
//     ratios 2/1 and 4/1 beside the cores the database used (scale_out.cpp).
// Medians of alternating runs. nginx runs from a configuration of its own in a temporary folder.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/interleaved.h"
#include "bench/tracker_load/load_tools.h"
#include "bench/tracker_load/scale_out.h"
#include "platform/net/http_client.h"
#include "server/tracker_store.h"
#include "tests/fixtures/tracker/postgres_cluster.h"
#include "tests/fixtures/tracker/tracker_process.h"

namespace {

namespace fs = std::filesystem;
using namespace TrackerLoad;

constexpr int kRounds = 3;             // alternating measured runs per server
constexpr int kRunSeconds = 4;         // one wrk run
constexpr int kConnections = 64;       // wrk keep-alive connections
constexpr int kClients = 16;           // exactly-once clients
constexpr int kPostsPerClient = 2000;  // distinct keys per client
constexpr int kRetryEvery = 10;        // every 10th post is a retry of an earlier key
constexpr double kSqliteGoal = 0.5;
constexpr double kPostgresGoal = 0.3;
constexpr int kHeldConnections = 500;
// The admin token of the benchmark's tracker configuration, for its /metrics.
constexpr const char* kAdminToken = "tracker-load-bench-admin-token";

std::string MetricsConfig() {
  std::ifstream in(std::string(TOL_SOURCE_DIR) + "/server/tracker.example.json");
  nlohmann::json config = nlohmann::json::parse(in);
  config["dashboard"] = {{"adminToken", kAdminToken}};
  const fs::path path = fs::temp_directory_path() / ("tolgm-bench-config-" + std::to_string(getpid()) + ".json");
  std::ofstream(path) << config.dump(2);
  return path.string();
}

/// The tracker's /admin/stats.
nlohmann::json Stats(const TestFixtures::TrackerProcess& tracker) {
  return nlohmann::json::parse(Capture("curl -s --cacert " + tracker.CaFile() + " " + tracker.Url("/admin/stats")));
}

/// What the writers did per post over the measured runs.
struct WriterFigures {
  double postsPerCommit = 0, postsPerSync = 0, syncMs = 0, roundTripsPerPost = 0, wakeupsPerPost = 0;
  double commitsPerSecond = 0, syncsPerSecond = 0;  // over the tracker's measured runs
  double probeMs = 0;                               // one fdatasync beside the database
  long answered = 0, stored = 0;                    // over the measured runs
  bool answeredIsStored = true;                     // in every run, up to the posts in flight when wrk stopped
};

/// Throughput ratio of one backend; returns the tracker's median posts per second.
double Throughput(const char* backend, TestFixtures::TrackerProcess& tracker, const Nginx& nginx, const Cores& cores,
                  double& nginxMedian, long& bad, WriterFigures& writer) {
  Engine::HttpClient client(Engine::HttpClientSettings{.caFile = tracker.CaFile()});
  const long long player = Initialize(client, tracker, std::string("wrk-") + backend);
  const fs::path script = WrkScriptFor(player, backend);
  const std::string trackerUrl = tracker.BaseUrl() + "/updateSession";
  const std::string nginxUrl = "https://127.0.0.1:" + std::to_string(nginx.Port()) + "/tracker/updateSession";
  RunWrk(cores.load, cores.loadThreads, kConnections, trackerUrl, script.string(), 1);  // warm-up
  RunWrk(cores.load, cores.loadThreads, kConnections, nginxUrl, script.string(), 1);
  std::vector<double> t, n;
  bad = 0;
  // PostgreSQL's own log syncs, from pg_stat_wal (the tracker counts SQLite's).
  const bool postgres = tracker.DbFile().rfind("postgresql:", 0) == 0;
  // Timing them needs track_wal_io_timing (set for the whole server; without psql the sync time
  // is left out and the probe's stands in for it).
  if (postgres && Have("psql")) {
    Capture("psql '" + tracker.DbFile() +
            "' -q -c 'ALTER SYSTEM SET track_wal_io_timing = on' -c 'SELECT pg_reload_conf()' >/dev/null 2>&1");
  }
  struct Wal {
    double syncs = 0, syncMs = 0;
  };
  auto walSyncs = [&] {
    auto store = Tracker::TrackerStore::Open(tracker.DbFile(), /*readOnly=*/true);
    const auto row = store->Query("SELECT wal_sync, wal_sync_time FROM pg_stat_wal")[0];
    return Wal{row["wal_sync"].get<double>(), row["wal_sync_time"].get<double>()};
  };
  const Wal walBefore = postgres ? walSyncs() : Wal{};
  double trackerSeconds = 0;
  const nlohmann::json before = Stats(tracker);
  for (int i = 0; i < kRounds; ++i) {
    const long long rowsBefore = Rows(tracker, "legacy_sessions");
    const auto start = std::chrono::steady_clock::now();
    const WrkResult a = RunWrk(cores.load, cores.loadThreads, kConnections, trackerUrl, script.string(), kRunSeconds);
    trackerSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long long stored = Rows(tracker, "legacy_sessions") - rowsBefore;
    const WrkResult b = RunWrk(cores.load, cores.loadThreads, kConnections, nginxUrl, script.string(), kRunSeconds);
    t.push_back(a.requestsPerSecond);
    n.push_back(b.requestsPerSecond);
    bad += a.bad;
    writer.answered += a.answered;
    writer.stored += static_cast<long>(stored);
    // wrk stops with up to one post per connection in flight: stored, but not counted answered.
    if (stored < a.answered || stored > a.answered + kConnections) writer.answeredIsStored = false;
  }
  const nlohmann::json after = Stats(tracker);
  const Wal walAfter = postgres ? walSyncs() : Wal{};
  auto delta = [&](const char* name) {
    return static_cast<double>(after[name].get<long long>() - before[name].get<long long>());
  };
  const double posts = delta("requests");
  writer.postsPerCommit = posts / std::max(1.0, delta("commits"));
  writer.postsPerSync = delta("syncs") > 0 ? posts / delta("syncs") : 0;
  writer.syncMs = delta("syncs") > 0 ? delta("syncMicros") / delta("syncs") / 1000 : 0;
  writer.roundTripsPerPost = delta("roundTrips") / std::max(1.0, posts);
  writer.wakeupsPerPost = delta("writerWakeups") / std::max(1.0, posts);
  writer.commitsPerSecond = delta("commits") / trackerSeconds;
  if (postgres) {
    const double syncs = walAfter.syncs - walBefore.syncs;
    writer.postsPerSync = syncs > 0 ? posts / syncs : 0;
    writer.syncMs = syncs > 0 ? (walAfter.syncMs - walBefore.syncMs) / syncs : 0;
    writer.syncsPerSecond = syncs / trackerSeconds;
  } else {
    writer.syncsPerSecond = delta("syncs") / trackerSeconds;
  }
  fs::remove(script);
  nginxMedian = Bench::Median(n);
  return Bench::Median(t);
}

/// 16 clients, each 2,000 posts of one new record plus a retry of an earlier key every 10th post;
/// a post that fails is sent again until it is answered 200. Returns {lost, duplicated}.
std::pair<long, long> ExactlyOnce(TestFixtures::TrackerProcess& tracker, double& postsPerSecond) {
  // All 16 lanes share this client and this thread, each with at most one post in flight.
  Engine::HttpClient client(Engine::HttpClientSettings{.caFile = tracker.CaFile()});
  struct Lane {
    long long player = 0;
    int next = 0;  // posts sent, retries included (a failed post sent again counts once)
    int keys = 0;  // new keys sent
    std::shared_ptr<Engine::WebRequest> inFlight;
  };
  std::vector<Lane> lanes(kClients);
  // A set, so a retried key adds nothing and the size is the number of distinct keys sent.
  std::set<std::string> expected;
  for (int i = 0; i < kClients; ++i) lanes[i].player = Initialize(client, tracker, "exactly-once-" + std::to_string(i));
  std::mt19937 random(12345);
  const Engine::WebRequestOptions options{.timeoutSeconds = 30, .chunkedTransfer = false, .expectContinue = false};
  // The form depends only on the player and the key index, so a retry carries the same record as
  // the first post. Player 7 with index 3 gives the key "7_1700000003".
  auto formFor = [&](const Lane& lane, int keyIndex) {
    const std::string key = std::to_string(lane.player) + "_" + std::to_string(1700000000 + keyIndex);
    expected.insert(key);
    nlohmann::json list = nlohmann::json::array({{{"k", key}, {"d", 30}, {"i", "{}"}}});
    Engine::WebForm form = TestFixtures::CommonForm();
    form.AddField("playerId", std::to_string(lane.player));
    form.AddField("sessionData", nlohmann::json{{"impressionDataList", list}}.dump());
    return form;
  };
  // Holds each lane's last form, so a failed post can be repeated without drawing another key.
  std::vector<Engine::WebForm> pending(kClients);
  const std::string url = tracker.BaseUrl() + "/updateSessionData";
  long posts = 0;
  const auto start = std::chrono::steady_clock::now();
  auto sendNext = [&](int i) {
    Lane& lane = lanes[i];
    // Every tenth post repeats an earlier key of the lane; the other nine carry new keys.
    const bool retry = lane.keys == kPostsPerClient || (lane.keys > 0 && lane.next % kRetryEvery == kRetryEvery - 1);
    const int key = retry ? static_cast<int>(random() % lane.keys) : lane.keys++;
    pending[i] = formFor(lane, key);
    ++lane.next;
    lane.inFlight = client.Post(url, pending[i], options);
    ++posts;
  };
  // 2,000 new keys and a retry after every nine of them: 2,222 posts, 222 of them retries.
  const int perLane = kPostsPerClient + kPostsPerClient / (kRetryEvery - 1);
  for (int i = 0; i < kClients; ++i) sendNext(i);
  int open = kClients;
  while (open > 0) {
    if (client.PumpCompleted() == 0) std::this_thread::yield();
    for (int i = 0; i < kClients; ++i) {
      Lane& lane = lanes[i];
      // An empty inFlight marks a lane that has finished.
      if (!lane.inFlight || !lane.inFlight->IsDone()) continue;
      if (lane.inFlight->Status() != 200) {  // a failed post is sent again, unchanged
        lane.inFlight = client.Post(url, pending[i], options);
        ++posts;
        continue;
      }
      // Tested only after a 200, so a lane closes once its last post has been answered, not merely
      // sent.
      if (lane.next == perLane) {
        lane.inFlight.reset();
        --open;
        continue;
      }
      sendNext(i);
    }
  }
  // posts includes the repeats of failed posts, so this is the rate of requests sent, not of new
  // records.
  postsPerSecond =
      static_cast<double>(posts) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const nlohmann::json dump = tracker.Dump();
  std::map<std::string, int> seen;
  for (const auto& row : dump["session_records"]) ++seen[row["record_key"].get<std::string>()];
  long lost = 0, duplicated = 0;
  // Checks the benchmark itself: 16 x 2,000 must give 32,000 distinct keys. Two lanes with the
  // same player id would send the same keys and fall short, making the lost and duplicated counts
  // meaningless.
  if (expected.size() != static_cast<std::size_t>(kClients * kPostsPerClient)) {
    throw std::runtime_error("the exactly-once run sent " + std::to_string(expected.size()) + " distinct keys");
  }
  for (const std::string& key : expected) lost += seen.count(key) == 0;
  // A key stored three times adds 2, one stored once adds 0.
  for (const auto& [key, count] : seen) duplicated += count - 1;
  return {lost, duplicated};
}

/// Resident memory of process `pid`, in KiB.
long ResidentKb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

/// The tracker's resident size idle, with kHeldConnections TLS connections held open (each sent
/// one post and read its answer), and 2 s after they closed. KiB.
struct MemoryFigures {
  long idle = 0, held = 0, closed = 0;
};

MemoryFigures HeldConnectionsMemory(const TestFixtures::TrackerProcess& tracker, const std::string& body) {
  MemoryFigures m;
  m.idle = ResidentKb(tracker.Pid());
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  SSL_CTX_load_verify_locations(ctx.get(), tracker.CaFile().c_str(), nullptr);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  struct Held {
    int fd = -1;
    SSL* ssl = nullptr;
  };
  std::vector<Held> held;
  const std::string request =
      "POST /tracker/updateSession HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(tracker.Port()) +
      "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  for (int i = 0; i < kHeldConnections; ++i) {
    Held h;
    h.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(tracker.Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(h.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    h.ssl = SSL_new(ctx.get());
    SSL_set_fd(h.ssl, h.fd);
    SSL_set1_host(h.ssl, "127.0.0.1");
    if (SSL_connect(h.ssl) != 1) throw std::runtime_error("TLS handshake with the tracker failed");
    SSL_write(h.ssl, request.data(), static_cast<int>(request.size()));
    char answer[4096];
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos || got.find("}") == std::string::npos) {
      const int n = SSL_read(h.ssl, answer, sizeof answer);
      if (n <= 0) throw std::runtime_error("no answer on a held connection");
      got.append(answer, static_cast<std::size_t>(n));
    }
    held.push_back(h);
  }
  m.held = ResidentKb(tracker.Pid());
  for (Held& h : held) {
    SSL_free(h.ssl);
    close(h.fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  m.closed = ResidentKb(tracker.Pid());
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    for (const char* tool : {"nginx", "wrk", "taskset", "curl", "python3"}) {
      if (!Have(tool)) {
        std::printf("tracker_load: %s is missing (scripts/setup.sh installs it); nothing measured\n", tool);
        return 0;
      }
    }
    const Cores cores = ChooseCores();
    const TestFixtures::DevCertificate cert = TestFixtures::EnsureDevCertificate();
    Nginx nginx(cert, {.cpus = cores.servers});
    struct Figure {
      std::string backend;
      double tracker = 0, nginx = 0, eoRate = 0;
      long bad = 0, lost = 0, duplicated = 0;
      WriterFigures writer;
      MemoryFigures memory;
    };
    std::vector<Figure> figures;
    // "tracker_load_bench sqlite" (or "postgresql", or "scale-out") measures that row only.
    const std::string only = argc > 1 ? argv[1] : "";
    std::vector<std::string> backends;
    if (only.empty() || only == "sqlite") backends.push_back("sqlite");
    const std::string why = only == "sqlite" ? "" : TestFixtures::PostgresCluster::Unavailable();
    if (why.empty() && (only.empty() || only == "postgresql")) backends.push_back("postgresql");
    const bool scaleOut = why.empty() && (only.empty() || only == "scale-out");
    const std::string config = MetricsConfig();
    for (const std::string& backend : backends) {
      std::unique_ptr<TestFixtures::PostgresCluster> database;
      TestFixtures::TrackerOptions options{.configFile = config,
                                           .certificate = cert,
                                           .extraArgs = {"--threads", "2", "--max-connections-per-address", "1024"}};
      // TRACKER_LOAD_ARGS adds tracker options, e.g. "--batch-window-us 0 --writers 4".
      if (const char* more = std::getenv("TRACKER_LOAD_ARGS")) {
        std::istringstream words(more);
        for (std::string word; words >> word;) options.extraArgs.push_back(word);
      }
      if (backend == "postgresql") {
        database = std::make_unique<TestFixtures::PostgresCluster>(
            TestFixtures::PostgresOptions{.durable = true, .cpuList = cores.servers});
        options.dbFile = database->Uri();
      }
      TestFixtures::TrackerProcess tracker(options);
      if (!cores.servers.empty()) {
        Capture("taskset -a -p -c " + cores.servers + " " + std::to_string(tracker.Pid()) + " >/dev/null 2>&1");
      }
      Figure f;
      f.backend = backend;
      f.tracker = Throughput(backend.c_str(), tracker, nginx, cores, f.nginx, f.bad, f.writer);
      f.writer.probeMs =
          FdatasyncMs(database ? database->DataDir() : fs::path(tracker.DbFile()).parent_path().string());
      const auto [lost, duplicated] = ExactlyOnce(tracker, f.eoRate);
      f.lost = lost;
      f.duplicated = duplicated;
      if (backend == "sqlite") {
        Engine::WebForm form = TestFixtures::CommonForm();
        form.AddField("playerId", "1");
        form.AddField("duration", "30");
        form.AddField("rewardedWatched", "1");
        form.AddField("interstitialWatched", "0");
        form.AddField("bannerWatched", "2");
        f.memory = HeldConnectionsMemory(tracker, form.Encode());
      }
      figures.push_back(f);
      tracker.Stop();
    }
    std::printf("tracker_load: servers on cores %s, wrk on %s (%d threads, %d connections), %d runs of %d s each\n",
                cores.servers.empty() ? "all" : cores.servers.c_str(), cores.load.empty() ? "all" : cores.load.c_str(),
                cores.loadThreads, kConnections, kRounds, kRunSeconds);
    for (const Figure& f : figures) {
      const bool sqlite = f.backend == "sqlite";
      std::printf(
          "tracker_load: %-10s valid /updateSession %8.0f posts/s, nginx return 204 %8.0f req/s, ratio %.3f (goal >= "
          "%.1f%s)%s\n",
          f.backend.c_str(), f.tracker, f.nginx, f.tracker / f.nginx, sqlite ? kSqliteGoal : kPostgresGoal,
          sqlite ? ", every commit synced" : "", f.bad ? " [some answers were not 200]" : "");
      const WriterFigures& w = f.writer;
      if (w.postsPerSync > 0) {
        std::printf("tracker_load: %-10s   %.1f posts per commit, %.1f per sync of the log (%.2f ms per sync), ",
                    f.backend.c_str(), w.postsPerCommit, w.postsPerSync, w.syncMs);
      } else {
        std::printf("tracker_load: %-10s   %.1f posts per commit, ", f.backend.c_str(), w.postsPerCommit);
      }
      std::printf("%.2f round trips and %.3f writer wake-ups per post; answered %ld, stored %ld: %s\n",
                  w.roundTripsPerPost, w.wakeupsPerPost, w.answered, w.stored,
                  w.answeredIsStored ? "answered = stored in every run (up to the posts in flight when wrk stopped)"
                                     : "MISMATCH");
      // The disk's bound: every post waits for a sync of the log, so at most posts per sync
      // times syncs back to back (one sync as long as the probe's fdatasync).
      const double syncMs = w.syncMs > 0 ? w.syncMs : w.probeMs;
      std::printf(
          "tracker_load: %-10s   disk: fdatasync %.2f ms (probe beside the database); %.0f commits/s, %.0f log "
          "syncs/s (%s), %.1f posts per sync: ceiling posts per sync / sync time = %.0f posts/s\n",
          f.backend.c_str(), w.probeMs, w.commitsPerSecond, w.syncsPerSecond,
          sqlite ? "the tracker's syncer" : "PostgreSQL's pg_stat_wal", w.postsPerSync,
          syncMs > 0 ? w.postsPerSync * 1000 / syncMs : 0.0);
    }
    for (const Figure& f : figures) {
      if (f.memory.idle == 0) continue;
      std::printf(
          "tracker_load: %-10s memory: idle %.1f MB, %d held connections %.1f MB (%.1f KB each), 2 s after they "
          "closed %.1f MB\n",
          f.backend.c_str(), f.memory.idle / 1024.0, kHeldConnections, f.memory.held / 1024.0,
          static_cast<double>(f.memory.held - f.memory.idle) / kHeldConnections, f.memory.closed / 1024.0);
    }
    for (const Figure& f : figures) {
      std::printf(
          "tracker_load: %-10s exactly once: %d clients x %d keys + %d %% retries at %.0f posts/s: lost %ld, "
          "duplicated %ld (goal 0, 0)\n",
          f.backend.c_str(), kClients, kPostsPerClient, 100 / kRetryEvery, f.eoRate, f.lost, f.duplicated);
    }
    if (!why.empty()) std::printf("tracker_load: postgresql not measured: %s\n", why.c_str());
    std::optional<ScaleOutFigures> scaled;
    if (scaleOut) {
      std::fflush(stdout);
      scaled = MeasureScaleOut(cert, config);
      PrintScaleOut(*scaled);
    }
    fs::remove(config);
    if (scaled && !scaled->answeredIsStored) return 1;
    bool met = true;
    for (const Figure& f : figures) {
      if (f.lost || f.duplicated || !f.writer.answeredIsStored) return 1;
      met = met && f.tracker / f.nginx >= (f.backend == "sqlite" ? kSqliteGoal : kPostgresGoal);
    }
    return met ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tracker_load: %s\n", e.what());
    return 1;
  }
}
