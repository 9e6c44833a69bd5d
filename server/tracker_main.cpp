// tolgm-tracker: the local stand-in for the publisher's tracker service.
//
//   tolgm-tracker [--listen HOST:PORT] --cert FILE --key FILE --config FILE [--db FILE] [--quiet]
//   tolgm-tracker dump --db FILE
//
// The dump prints every table and, under "per_player", each player's session records with their
// summed seconds, progress steps with their upload ids, and payments.
//
// When it listens it prints one line "listening on HOST:PORT" on standard output (with the port
// actually bound, also for port 0). SIGINT and SIGTERM stop it cleanly.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "server/fault_injector.h"
#include "server/tracker_config.h"
#include "server/tracker_http.h"
#include "server/tracker_service.h"
#include "server/tracker_store.h"

namespace {

constexpr const char* kDefaultListen = "127.0.0.1:8443";
constexpr const char* kDefaultDb = "tracker.db";
constexpr const char* kReadyLine = "listening on ";

constexpr const char* kUsage =
    "usage: tolgm-tracker [--listen HOST:PORT] --cert FILE --key FILE --config FILE "
    "[--db FILE] [--quiet]\n"
    "       tolgm-tracker dump --db FILE\n";

struct Options {
  bool dump = false;
  std::string listen = kDefaultListen;
  std::string cert;
  std::string key;
  std::string config;
  std::string db = kDefaultDb;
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
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      out = argv[++i];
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
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int Dump(const Options& options) {
  Tracker::TrackerStore store(options.db, /*readOnly=*/true);
  nlohmann::ordered_json dump = store.Dump();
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

  const Tracker::TrackerConfig config = Tracker::TrackerConfig::Load(options.config);
  Tracker::TrackerStore store(options.db);
  Tracker::FaultInjector faults;
  Tracker::TrackerService service(config, store, faults, NowMs);

  // Stop signals are taken by one thread with sigwait, so no handler runs on a request thread.
  // Threads made from here on inherit the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A peer that closes first must not kill the process through a write.
  signal(SIGPIPE, SIG_IGN);

  Tracker::TrackerHttp server(http, service, faults);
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
  try {
    return options.dump ? Dump(options) : Serve(options);
  } catch (const std::exception& e) {
    std::cerr << "tolgm-tracker: " << e.what() << "\n";
    return 1;
  }
}
