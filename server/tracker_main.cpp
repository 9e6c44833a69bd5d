// tolgm-tracker: the local stand-in for the publisher's tracker service.
//
//   tolgm-tracker [--listen HOST:PORT] --cert FILE --key FILE --config FILE [--db LOCATION] [options]
//   tolgm-tracker dump --db LOCATION
//   tolgm-tracker --help
//
// The dump prints every table and, under "per_player", each player's session records with their
// summed seconds, progress steps with their upload ids, and payments.
//
// With "dashboard": {"adminToken": ...} in its config it serves a dashboard at /dashboard (see
// server/dashboard.h) and its metrics at /metrics, behind the same token; /healthz tells anyone
// whether the database answers.
//
// A PostgreSQL outage needs no restart: while the database cannot be reached the report routes
// answer 503 with Retry-After, and the writers' connections are re-opened as soon as it is back.
//
// When it listens it prints one line "listening on HOST:PORT" on standard output (with the port
// actually bound, also for port 0). SIGINT and SIGTERM stop it cleanly.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/cors.h"
#include "server/fault_injector.h"
#include "server/health_probe.h"
#include "server/tracker_config.h"
#include "server/tracker_http.h"
#include "server/tracker_metrics.h"
#include "server/tracker_service.h"
#include "server/tracker_store.h"

// Release builds allocate through jemalloc: freed pages go back to the system within a second,
// from a thread of jemalloc's own, so the memory of a burst of connections is returned also while
// the tracker then sits idle. The sanitized builds do not read this.
extern "C" const char* malloc_conf;
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";

namespace {

constexpr const char* kDefaultListen = "127.0.0.1:8443";
constexpr const char* kDefaultDb = "tracker.db";
constexpr const char* kReadyLine = "listening on ";
// The batch window on PostgreSQL, microseconds (see --batch-window-us).
constexpr int kPostgresBatchWindowUs = 1000;

constexpr const char* kUsage =
    "usage: tolgm-tracker [--listen HOST:PORT] --cert FILE --key FILE --config FILE [--db LOCATION]\n"
    "                     [--threads N] [--max-connections-per-address N] [--header-timeout-ms MS]\n"
    "                     [--writers N] [--batch-window-us US] [--play-dir DIR]\n"
    "                     [--cors-origin ORIGIN]... [--trusted-proxy ADDRESS[/PREFIX]]... [--quiet]\n"
    "       tolgm-tracker dump --db LOCATION\n"
    "       tolgm-tracker --help\n";

constexpr const char* kHelp =
    "\n"
    "The local HTTPS stand-in for the tracker service. It prints \"listening on HOST:PORT\" when\n"
    "ready and stops on SIGINT or SIGTERM.\n"
    "\n"
    "  --listen HOST:PORT     address to serve (default 127.0.0.1:8443; port 0 picks a free one)\n"
    "  --cert FILE, --key FILE  the server certificate (chain) and its key, PEM\n"
    "  --config FILE          the games served (see server/tracker.example.json); with\n"
    "                         \"dashboard\": {\"adminToken\": ...} it serves /dashboard\n"
    "  --db LOCATION          sqlite:PATH or PATH (default tracker.db), or a PostgreSQL URI\n"
    "                         postgresql://USER@HOST:PORT/DATABASE shared by several trackers\n"
    "  --threads N            event-loop threads (default 2)\n"
    "  --max-connections-per-address N  open connections one client address may hold (default 64)\n"
    "  --header-timeout-ms MS time a client has to send a request's headers (default 10000)\n"
    "  --writers N            PostgreSQL connections storing requests side by side (default 8;\n"
    "                         SQLite always stores through one)\n"
    "  --batch-window-us US   a batch takes what arrives within US microseconds of its first\n"
    "                         request (default 1000 on PostgreSQL, 0 on SQLite: what is queued)\n"
    "  --play-dir DIR         serve the browser build in DIR under /play/ (else the config's\n"
    "                         \"playDir\"; none: no /play/ route)\n"
    "  --cors-origin ORIGIN   let pages of ORIGIN (scheme://host[:port], exact) post reports;\n"
    "                         repeatable; given, it replaces the config's \"corsOrigins\"\n"
    "  --trusted-proxy ADDRESS[/PREFIX]  a load balancer whose X-Forwarded-For names the client\n"
    "                         (for throttling, the per-address cap, the log); repeatable; given,\n"
    "                         it replaces the config's \"trustedProxies\"; default: none\n"
    "  --quiet                no line per request on stderr (the client's address ends each)\n"
    "  dump                   print everything stored in the database as JSON\n"
    "  --help                 this text\n"
    "\n"
    "GET /healthz answers 200 when the database answers, else 503 (no authentication);\n"
    "GET /metrics gives Prometheus metrics behind the dashboard's admin token. While the\n"
    "database cannot be reached the report routes answer 503 with Retry-After, and the tracker\n"
    "reconnects by itself (docs/tracker-operations.md).\n";

struct Options {
  bool help = false;
  bool dump = false;
  int threads = 2;
  int maxPerAddress = 64;
  int headerTimeoutMs = 10000;
  int writers = 8;
  int batchWindowUs = -1;  // -1: the backend's default
  std::string listen = kDefaultListen;
  std::string cert;
  std::string key;
  std::string config;
  std::string db = kDefaultDb;
  std::string playDir;
  std::vector<std::string> corsOrigins;
  std::vector<Tracker::Http::AddressRange> trustedProxies;
  bool quiet = false;
};

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  int i = 1;
  if (argc > 1 && std::strcmp(argv[1], "dump") == 0) {
    options.dump = true;
    i = 2;
  }
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return true;
    }
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    auto number = [&](int& out, int low, int high) {
      std::string text;
      if (!value(text)) return false;
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
      if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || out < low || out > high) {
        error = arg + " needs a number from " + std::to_string(low) + " to " + std::to_string(high);
        return false;
      }
      return true;
    };
    bool ok = true;
    if (arg == "--db") {
      ok = value(options.db);
    } else if (!options.dump && arg == "--listen") {
      ok = value(options.listen);
    } else if (!options.dump && arg == "--cert") {
      ok = value(options.cert);
    } else if (!options.dump && arg == "--key") {
      ok = value(options.key);
    } else if (!options.dump && arg == "--config") {
      ok = value(options.config);
    } else if (!options.dump && arg == "--threads") {
      ok = number(options.threads, 1, 256);
    } else if (!options.dump && arg == "--max-connections-per-address") {
      ok = number(options.maxPerAddress, 1, 1000000);
    } else if (!options.dump && arg == "--header-timeout-ms") {
      ok = number(options.headerTimeoutMs, 100, 3600000);
    } else if (!options.dump && arg == "--writers") {
      ok = number(options.writers, 1, 64);
    } else if (!options.dump && arg == "--batch-window-us") {
      ok = number(options.batchWindowUs, 0, 100000);
    } else if (!options.dump && arg == "--play-dir") {
      ok = value(options.playDir);
    } else if (!options.dump && arg == "--cors-origin") {
      std::string text;
      ok = value(text);
      if (ok) {
        auto canonical = Tracker::ParseOrigin(text, error);
        if (!canonical) return false;
        options.corsOrigins.push_back(std::move(*canonical));
      }
    } else if (!options.dump && arg == "--trusted-proxy") {
      std::string text;
      ok = value(text);
      if (ok) {
        auto range = Tracker::Http::AddressRange::Parse(text, error);
        if (!range) {
          error = "--trusted-proxy: " + error;
          return false;
        }
        options.trustedProxies.push_back(*range);
      }
    } else if (!options.dump && arg == "--quiet") {
      options.quiet = true;
    } else {
      error = "unknown argument " + arg;
      return false;
    }
    if (!ok) return false;
  }
  if (!options.dump && (options.cert.empty() || options.key.empty() || options.config.empty())) {
    error = "--cert, --key and --config are required";
    return false;
  }
  return true;
}

bool SplitListen(const std::string& listen, std::string& host, int& port) {
  const std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  try {
    std::size_t used = 0;
    port = std::stoi(listen.substr(colon + 1), &used);
    return used == listen.size() - colon - 1 && port >= 0 && port <= 65535;
  } catch (const std::exception&) {
    return false;
  }
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int Dump(const Options& options) {
  auto store = Tracker::TrackerStore::Open(options.db, /*readOnly=*/true);
  nlohmann::ordered_json dump = store->Dump();
  dump["per_player"] = Tracker::PerPlayer(dump);
  std::cout << dump.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return 0;
}

int Serve(const Options& options) {
  Tracker::HttpSettings http;
  if (!SplitListen(options.listen, http.host, http.port)) {
    std::cerr << "tolgm-tracker: --listen must be HOST:PORT, got " << options.listen << "\n";
    return 2;
  }
  http.certFile = options.cert;
  http.keyFile = options.key;
  http.accessLog = !options.quiet;
  http.threads = options.threads;
  http.limits.maxConnectionsPerAddress = options.maxPerAddress;
  http.limits.headerTimeoutMs = options.headerTimeoutMs;

  // Stop signals are taken by one thread with sigwait, so no handler runs on a request thread.
  // Threads made from here on (the writer, the timer, the loops) inherit the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A peer that closes first must not kill the process through a write.
  signal(SIGPIPE, SIG_IGN);
  // Every open connection holds a descriptor: the soft limit goes up to the hard one (the
  // server keeps its connection cap below what is left).
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  const Tracker::TrackerConfig config = Tracker::TrackerConfig::Load(options.config);
  http.playDir = options.playDir.empty() ? config.PlayDir() : options.playDir;
  http.corsOrigins = options.corsOrigins.empty() ? config.CorsOrigins() : options.corsOrigins;
  http.trustedProxies =
      Tracker::Http::TrustedProxies(options.trustedProxies.empty() ? config.TrustedProxies() : options.trustedProxies);
  Tracker::TrackerMetrics metrics;
  auto store = Tracker::TrackerStore::Open(options.db);
  store->CountInto(&metrics.Store());
  // SQLite has one writer at a time; PostgreSQL commits several connections' batches at once.
  std::vector<std::unique_ptr<Tracker::TrackerStore>> moreWriters;
  std::vector<Tracker::TrackerStore*> writers = {store.get()};
  if (std::string_view(store->Backend()) == "postgresql") {
    for (int i = 1; i < options.writers; ++i) {
      moreWriters.push_back(Tracker::TrackerStore::Open(options.db));
      moreWriters.back()->CountInto(&metrics.Store());
      writers.push_back(moreWriters.back().get());
    }
  }
  Tracker::FaultInjector faults;
  // On PostgreSQL a batch waits a little for company: eight writers that each took what was
  // queued at that instant committed 1.7 requests per transaction.
  const bool postgres = std::string_view(store->Backend()) == "postgresql";
  const int windowUs = options.batchWindowUs >= 0 ? options.batchWindowUs : postgres ? kPostgresBatchWindowUs : 0;
  Tracker::TrackerService service(config, writers, faults, NowMs,
                                  {.onBatch = [&metrics](std::size_t requests) { metrics.CountBatch(requests); },
                                   .window = std::chrono::microseconds(windowUs)});
  Tracker::Dashboard dashboard(config, options.db);
  Tracker::HealthProbe health(options.db);

  Tracker::TrackerHttp server(http, service, faults, &dashboard, {.metrics = &metrics, .health = &health});
  const int port = server.Bind();
  std::thread stopper([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    faults.Stop();
    server.Stop();
  });
  std::cout << kReadyLine << http.host << ":" << port << std::endl;
  const bool served = server.Serve();
  faults.Stop();
  service.Stop();
  dashboard.Stop();
  health.Stop();
  pthread_kill(stopper.native_handle(), SIGTERM);  // ends the sigwait when Serve() failed
  stopper.join();
  if (!served) {
    std::cerr << "tolgm-tracker: serving failed\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    std::cerr << "tolgm-tracker: " << error << "\n" << kUsage;
    return 2;
  }
  if (options.help) {
    std::cout << kUsage << kHelp;
    return 0;
  }
  try {
    return options.dump ? Dump(options) : Serve(options);
  } catch (const std::exception& e) {
    std::cerr << "tolgm-tracker: " << e.what() << "\n";
    return 1;
  }
}
