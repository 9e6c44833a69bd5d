// The tracker's request handling in process: raw bytes as a connection would receive them, cut
// in two reads at a point the input chooses, through the request parser (which takes absolute
// targets for https://localhost:8443 and https://127.0.0.1:8443), the routing and the service over
// a SQLite store in a temporary folder. Every complete request gets exactly one answer; refused
// framing ends the connection.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "server/fault_injector.h"
#include "server/http_request_parser.h"
#include "server/tracker_config.h"
#include "server/tracker_http.h"
#include "server/tracker_service.h"
#include "server/tracker_store.h"
#include "temp_folder.h"

namespace {

struct Tracker {
  std::filesystem::path folder;
  ::Tracker::TrackerConfig config;
  std::unique_ptr<::Tracker::TrackerStore> store;
  ::Tracker::FaultInjector faults;
  std::unique_ptr<::Tracker::TrackerService> service;

  Tracker() : config(::Tracker::TrackerConfig::Load(TOL_FIXTURES_DIR "/tracker/two_games.json")) {
    folder = FuzzSupport::TempFolder("tracker");
    store = ::Tracker::TrackerStore::Open("sqlite:" + (folder / "tracker.db").string());
    service = std::make_unique<::Tracker::TrackerService>(config, *store, faults,
                                                          [] { return std::int64_t{1'900'000'000'000}; });
  }
  ~Tracker() {
    service->Stop();
    service.reset();
    store.reset();
  }
};

Tracker& SharedTracker() {
  static Tracker tracker;
  return tracker;
}

/// Routes one request and waits for its answer.
void Answer(::Tracker::Http::Request&& request) {
  Tracker& tracker = SharedTracker();
  std::promise<::Tracker::Http::Response> answered;
  auto answer = answered.get_future();
  bool called = false;
  // A peer from outside: the admin fault routes stay closed (a fault could order a delay).
  ::Tracker::RouteRequest(std::move(request), ::Tracker::Http::Peer{"203.0.113.7", false}, *tracker.service,
                          tracker.faults, [&](::Tracker::Http::Response response) {
                            if (called) {
                              std::fprintf(stderr, "tracker_request: a second answer\n");
                              std::abort();
                            }
                            called = true;
                            answered.set_value(std::move(response));
                          });
  const auto response = answer.get();
  if (response.status < 100 || response.status > 599) std::abort();
  // TOL_FUZZ_VERBOSE=1: each answer on standard error, to see where an input got to.
  static const bool verbose = std::getenv("TOL_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "answer %d %s\n", response.status, response.body.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SharedTracker();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cut = std::size_t{data[0]} * (size - 1) / 255 + 1;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  ::Tracker::Http::RequestLimits limits;
  limits.maxHeaderBytes = 4096;
  limits.maxHeaderCount = 32;
  limits.maxBodyBytes = 64 * 1024;
  static const ::Tracker::Http::ServerAuthority authority{{"localhost", "127.0.0.1", "*.tracker.test"}, 8443};
  ::Tracker::Http::RequestParser parser(limits, &authority);
  std::string buffer;
  for (int read = 0; read < 2; ++read) {
    buffer += read == 0 ? bytes.substr(0, cut - 1) : bytes.substr(cut - 1);
    for (int requests = 0; requests < 16; ++requests) {
      const auto step = parser.Parse(buffer);
      if (step == ::Tracker::Http::RequestParser::Step::Failed) {
        const auto& error = parser.Error();
        if (std::getenv("TOL_FUZZ_VERBOSE") != nullptr)
          std::fprintf(stderr, "refused %d %s\n", error.status, error.text.c_str());
        if (error.status < 400 || error.status > 599) std::abort();
        return 0;
      }
      // The server answers "100 Continue" and reads on.
      if (step == ::Tracker::Http::RequestParser::Step::WantContinue) continue;
      if (step != ::Tracker::Http::RequestParser::Step::Complete) break;
      Answer(parser.Take());
    }
  }
  return 0;
}
