#pragma once
/// The tracker's HTTPS front: the tracker's own HTTPS server serving the endpoints under
/// "/tracker", the loopback-only fault routes under "/admin", when given one, the dashboard
/// ("/dashboard", "/api/"), and for the operator "GET /healthz" (200 when the database answers,
/// 503 when not; no authentication, no data) and "GET /metrics" (the Prometheus text format,
/// behind the dashboard's admin token); with a play folder, the browser build under "/play/";
/// with allowed origins, CORS on the report routes for a game served elsewhere.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/dashboard.h"
#include "server/fault_injector.h"
#include "server/health_probe.h"
#include "server/https_server.h"
#include "server/tracker_metrics.h"
#include "server/tracker_service.h"

namespace Tracker {

/// Loopback-only route that orders a fault (form fields as in ParseFault).
inline constexpr const char* kAdminFaultPath = "/admin/fault";
/// Loopback-only route that drops every pending fault.
inline constexpr const char* kAdminClearFaultsPath = "/admin/clear-faults";
/// Whether the database answers; for load balancers and monitors.
inline constexpr const char* kHealthPath = "/healthz";
/// The operator's metrics, behind the dashboard's admin token.
inline constexpr const char* kMetricsPath = "/metrics";

/// What the operator sees of a running tracker; each may be null, and its route answers 404.
struct OperatorViews {
  TrackerMetrics* metrics = nullptr;
  HealthProbe* health = nullptr;
};

/// The label a request's path is counted under: a known route ("/tracker/initialize",
/// "/api/games", "/dashboard", "/healthz") or "other" of its area, never request text.
std::string RouteLabel(std::string_view path);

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
  /// One line per request on stderr: method, path, status, ms, the client's address (and how it
  /// was found when not from the socket: "via PROXY", or a header that was ignored or malformed).
  bool accessLog = true;
  int threads = 2;  ///< event-loop threads
  Http::ServerLimits limits{};
  /// The browser build's folder, served under "/play/" (see StaticFiles); empty: no such route.
  std::string playDir{};
  /// Origins whose pages may post to the report routes (canonical, see ParseOrigin); empty:
  /// same-origin only.
  std::vector<std::string> corsOrigins{};
  /// Load balancers whose "X-Forwarded-For" names the client (see Http::TrustedProxies); empty:
  /// the socket's peer is the client.
  Http::TrustedProxies trustedProxies{};
};

/// The HTTPS server. Serve() blocks until Stop().
class TrackerHttp {
 public:
  /// `service`, `faults`, `dashboard` (may be null) and what `views` names must outlive the
  /// server. Throws std::runtime_error when the certificate or key cannot be loaded.
  TrackerHttp(const HttpSettings& settings, TrackerService& service, FaultInjector& faults,
              Dashboard* dashboard = nullptr, OperatorViews views = {});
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
