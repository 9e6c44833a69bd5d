#pragma once
/// The tracker's HTTPS front: the tracker's own HTTPS server serving the endpoints under
/// "/tracker", the loopback-only fault routes under "/admin" and, when given one, the dashboard
/// ("/dashboard", "/api/").

#include <functional>
#include <memory>
#include <string>

#include "server/dashboard.h"
#include "server/fault_injector.h"
#include "server/https_server.h"
#include "server/tracker_service.h"

namespace Tracker {

/// Loopback-only route that orders a fault (form fields as in ParseFault).
inline constexpr const char* kAdminFaultPath = "/admin/fault";
/// Loopback-only route that drops every pending fault.
inline constexpr const char* kAdminClearFaultsPath = "/admin/clear-faults";

/// Loopback-only GET route with the writers' counts as JSON: {"requests", "commits", "syncs",
/// "syncMicros", "writerWakeups", "roundTrips"} since start (round trips: statements sent to a database server).
inline constexpr const char* kAdminStatsPath = "/admin/stats";

/// Routes one parsed request: POSTs under kBasePath to `service`, the admin routes (loopback
/// peers only) to `faults`, anything else 404. `respond` is called once, possibly later on the
/// service's writer thread. The HTTPS server calls this; fuzzing calls it in process.
void RouteRequest(Http::Request&& req, const Http::Peer& peer, TrackerService& service, FaultInjector& faults,
                  Http::Responder respond);

/// Where and how to serve.
struct HttpSettings {
  std::string host = "127.0.0.1";
  int port = 8443;  ///< 0 picks a free port
  std::string certFile;
  std::string keyFile;
  bool accessLog = true;  ///< one line per request on stderr: method, path, status, ms
  int threads = 2;        ///< event-loop threads
  Http::ServerLimits limits{};
};

/// The HTTPS server. Serve() blocks until Stop().
class TrackerHttp {
 public:
  /// `service`, `faults` and `dashboard` (may be null) must outlive the server. Throws
  /// std::runtime_error when the certificate or key cannot be loaded.
  TrackerHttp(const HttpSettings& settings, TrackerService& service, FaultInjector& faults,
              Dashboard* dashboard = nullptr);
  ~TrackerHttp();
  TrackerHttp(const TrackerHttp&) = delete;
  TrackerHttp& operator=(const TrackerHttp&) = delete;

  /// Binds the port; returns the port bound (the free one chosen for port 0). Throws on failure.
  int Bind();
  /// Serves until Stop(); returns false when serving failed.
  bool Serve();
  /// Stops serving; callable from any thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Tracker
