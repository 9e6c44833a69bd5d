/*
 * Turns each HTTPS request into one answer. Handle() first wraps the responder for logging,
 * metrics and, on report routes, CORS headers, then lets the play folder, health probe, metrics
 * and dashboard claim the path; what none of them takes goes to RouteRequest(), which serves the
 * report endpoints, the admin routes and the 404. Answers travel back through the wrapped
 * responders, sometimes after the call that made them has returned, so those lambdas own copies of
 * the request data they need. The services, fault injector, dashboard and operator views are
 * borrowed and must outlive the server.
 */
#include "server/tracker_http.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "server/cors.h"
#include "server/endpoint_table.h"
#include "server/static_files.h"

namespace Tracker {
namespace {

constexpr const char* kJson = "application/json";

// A header the request lacks leaves its field at the default, so the service cannot tell a missing
// header from one that equals that default.
HeaderFacts ReadHeaderFacts(const Http::Request& req) {
  HeaderFacts facts;
  if (req.contentLength) facts.contentLength = *req.contentLength;
  auto copy = [&](const char* name, std::string& out) {
    if (const std::string* value = req.Header(name)) out = *value;
  };
  copy("transfer-encoding", facts.transferEncoding);
  copy("expect", facts.expect);
  copy("content-type", facts.contentType);
  return facts;
}

Http::Response JsonResponse(int status, std::string body) {
  Http::Response response;
  response.status = status;
  response.body = std::move(body);
  response.contentType = kJson;
  return response;
}

// The HTTP status and the return code inside the JSON body are chosen separately: a non-loopback
// admin call gets 403 outside and MalformedRequest inside.
Http::Response Refusal(int status, ReturnCode code, const std::string& text) {
  return JsonResponse(status, TrackerService::RefusalBody(code, text));
}

// A route that takes only `allowed`.
Http::Response NotAllowed(const char* allowed, const std::string& text) {
  Http::Response response = Refusal(405, ReturnCode::MalformedRequest, text);
  // HTTP requires a 405 to name the methods the route does take.
  response.headers.emplace_back("Allow", allowed);
  return response;
}

Http::Response PlainResponse(int status, std::string body) {
  Http::Response response;
  response.status = status;
  response.body = std::move(body);
  response.contentType = "text/plain; charset=utf-8";
  // Health and metrics describe one moment, so no cache may store them and replay an old state.
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

// The dashboard's API names, counted by name; anything else under "/api/" is "/api/other".
constexpr std::string_view kApiNames[] = {"games",           "refusals",     "players-per-day",
                                          "session-lengths", "level-funnel", "payments-per-day"};

}  // namespace

// Maps a path onto a fixed set of labels, which keeps the number of metric series bounded whatever
// clients ask for. The character after the base path must be a slash, so with "/tracker" as base,
// "/trackers" is not taken for a report route.
std::string RouteLabel(std::string_view path) {
  if (path.starts_with(kBasePath) && path.size() > kBasePath.size() && path[kBasePath.size()] == '/') {
    return FindEndpoint(path.substr(kBasePath.size())) ? std::string(path) : std::string(kBasePath) + "/other";
  }
  if (path.starts_with("/api/")) {
    for (std::string_view name : kApiNames) {
      // Skips the five characters of "/api/" and compares the whole rest, so "/api/games" keeps
      // its name while "/api/games/1" becomes "/api/other".
      if (path.substr(5) == name) return std::string(path);
    }
    return "/api/other";
  }
  if (Dashboard::Serves(path)) return "/dashboard";
  if (StaticFiles::Serves(path)) return std::string(kPlayPath);
  for (std::string_view known : {kAdminFaultPath, kAdminClearFaultsPath, kHealthPath, kMetricsPath}) {
    if (path == known) return std::string(known);
  }
  return "other";
}

void RouteRequest(Http::Request&& req, const Http::Peer& peer, TrackerService& service, FaultInjector& faults,
                  Http::Responder respond) {
  // A view into req.path, which must stay unmoved for as long as this is used; only the body is
  // moved out below.
  const std::string_view path = req.path;
  if (path.substr(0, kBasePath.size()) == kBasePath && path.size() > kBasePath.size() &&
      path[kBasePath.size()] == '/') {
    if (req.method != "POST") {
      respond(NotAllowed("POST", "endpoints take POST"));
      return;
    }
    // Braced initializers run left to right, so the body is already gone when the header facts are
    // read; that works because ReadHeaderFacts() looks only at the content length and the headers.
    TrackerRequest request{std::string(path.substr(kBasePath.size())), std::move(req.body), ReadHeaderFacts(req)};
    // The answer may come after this function has returned, so the callback holds its own copy of
    // the responder.
    service.HandleAsync(std::move(request), [respond](TrackerAnswer answer) {
      Http::Response response;
      // A dropped answer still needs a status line to send before the connection is cut, hence 200
      // here; the access log and metrics record it as 0.
      response.status = answer.drop ? 200 : answer.status;
      response.contentType = answer.contentType;
      response.body = std::move(answer.body);
      response.cutAfterHeaders = answer.drop;
      response.reset = answer.reset;
      if (answer.retryAfterSeconds > 0) {
        response.headers.emplace_back("Retry-After", std::to_string(answer.retryAfterSeconds));
      }
      respond(std::move(response));
    });
    return;
  }
  if (path == kAdminStatsPath) {
    // Checked before the method, so a remote caller gets 403 whichever method it used.
    if (!peer.loopback) {
      respond(Refusal(403, ReturnCode::MalformedRequest, "loopback only"));
      return;
    }
    if (req.method != "GET") {
      respond(NotAllowed("GET", "the stats route takes GET"));
      return;
    }
    const TrackerService::Counts counts = service.WriterCounts();
    const nlohmann::ordered_json body = {
        {"requests", counts.writer.jobs},         {"commits", counts.writer.commits},
        {"syncs", counts.writer.syncs},           {"syncMicros", counts.writer.syncMicros},
        {"writerWakeups", counts.writer.wakeups}, {"roundTrips", counts.roundTrips}};
    respond(JsonResponse(200, body.dump()));
    return;
  }
  if (path == kAdminFaultPath || path == kAdminClearFaultsPath) {
    if (!peer.loopback) {
      respond(Refusal(403, ReturnCode::MalformedRequest, "loopback only"));
      return;
    }
    if (req.method != "POST") {
      respond(NotAllowed("POST", "admin routes take POST"));
      return;
    }
    if (path == kAdminClearFaultsPath) {
      faults.Clear();
      respond(JsonResponse(200, R"({"ServerReturnCode":0})"));
      return;
    }
    // This text is reported when the body does not parse as a form; with a parsed form,
    // ParseFault() is handed the same string for its own reason.
    std::string error = "body is not a URL-encoded form";
    const auto fields = ParseForm(req.body);
    std::optional<Fault> fault = fields ? ParseFault(*fields, error) : std::nullopt;
    if (!fault) {
      respond(Refusal(400, ReturnCode::MalformedRequest, error));
      return;
    }
    faults.Add(std::move(*fault));
    respond(JsonResponse(200, R"({"ServerReturnCode":0})"));
    return;
  }
  respond(Refusal(404, ReturnCode::UnknownEndpoint, "no endpoint " + req.path));
}

struct TrackerHttp::Impl {
  HttpSettings settings;
  TrackerService& service;
  FaultInjector& faults;
  Dashboard* dashboard;
  OperatorViews views;
  // Null when no play folder is set; Handle() then passes "/play/" paths on to the later routes.
  std::unique_ptr<StaticFiles> play;
  CorsPolicy cors;
  // Declared last and therefore destroyed first, since its handler calls Handle(), which uses the
  // members above.
  std::unique_ptr<Http::HttpsServer> server;

  Impl(const HttpSettings& s, TrackerService& svc, FaultInjector& f, Dashboard* d, OperatorViews v)
      : settings(s),
        service(svc),
        faults(f),
        dashboard(d),
        views(v),
        play(s.playDir.empty() ? nullptr : std::make_unique<StaticFiles>(s.playDir)),
        cors(s.corsOrigins) {}

  // The same test as in RouteRequest(); the two must agree, or CORS would cover other paths than
  // the service answers.
  static bool ReportRoute(std::string_view path) {
    return path.starts_with(kBasePath) && path.size() > kBasePath.size() && path[kBasePath.size()] == '/';
  }

  // The access log line and the metrics of each answer.
  Http::Responder Logged(const Http::Request& req, const Http::Peer& peer, Http::Responder respond) const {
    // Counted on arrival, before the early return and regardless of how the request is answered.
    if (views.metrics) views.metrics->CountClientAddress(peer.source);
    if (!settings.accessLog && !views.metrics) return respond;
    const auto start = std::chrono::steady_clock::now();
    // Method, path and client are copied because the request is moved onwards before the answer
    // exists.
    return
        [start, log = settings.accessLog, metrics = views.metrics, method = req.head ? std::string("HEAD") : req.method,
         path = req.path, client = settings.accessLog ? ClientText(peer) : std::string(),
         respond = std::move(respond)](Http::Response response) {
          const auto taken = std::chrono::steady_clock::now() - start;
          // Status 0 marks an answer that was cut or reset, whatever status the response carries.
          const int status = response.cutAfterHeaders || response.reset ? 0 : response.status;
          if (log) {
            std::fprintf(stderr, "tolgm-tracker: %s %s %d %lldms %s\n", method.c_str(), path.c_str(), status,
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(taken).count()),
                         client.c_str());
          }
          // The log truncates to whole milliseconds while the metrics keep fractions: 1900
          // microseconds are logged as 1ms and counted as 0.0019 seconds. Both are recorded before
          // the response is passed on, so sending it is not included.
          if (metrics) metrics->CountRequest(RouteLabel(path), status, std::chrono::duration<double>(taken).count());
          respond(std::move(response));
        };
  }

  // The access log's client: "203.0.113.9", "203.0.113.9 via 10.0.0.2", "10.0.0.2 via 10.0.0.2
  // (malformed X-Forwarded-For)", "198.51.100.7 (X-Forwarded-For ignored: not a trusted proxy)".
  static std::string ClientText(const Http::Peer& peer) {
    std::string text = peer.address;
    if (!peer.proxy.empty() && peer.source != Http::AddressSource::Peer) text += " via " + peer.proxy;
    if (peer.source == Http::AddressSource::Malformed) text += " (malformed X-Forwarded-For)";
    if (peer.source == Http::AddressSource::IgnoredHeader) text += " (X-Forwarded-For ignored: not a trusted proxy)";
    return text;
  }

  // Needs views.health, which Handle() checks before calling. The responder moves into the check's
  // callback, so the request need not outlive this call.
  void Health(const Http::Request& req, Http::Responder respond) {
    if (req.method != "GET") {
      Http::Response response = PlainResponse(405, "/healthz takes GET\n");
      response.headers.emplace_back("Allow", "GET, HEAD");
      respond(std::move(response));
      return;
    }
    views.health->Check([respond = std::move(respond)](bool up) {
      if (up) {
        respond(PlainResponse(200, "ok\n"));
        return;
      }
      Http::Response response = PlainResponse(503, "the database is unavailable\n");
      response.headers.emplace_back("Retry-After", std::to_string(kUnavailableRetryAfterSeconds));
      respond(std::move(response));
    });
  }

  void Metrics(const Http::Request& req, const Http::Peer& peer, Http::Responder respond) {
    // The token check comes first, so a caller without access does not get as far as the method
    // check. Handle() guarantees that the dashboard and views.metrics are set.
    if (auto refusal = dashboard->Refusal(req, peer)) {
      respond(std::move(*refusal));
      return;
    }
    if (req.method != "GET") {
      Http::Response response = PlainResponse(405, "/metrics takes GET\n");
      response.headers.emplace_back("Allow", "GET, HEAD");
      respond(std::move(response));
      return;
    }
    // Uses this object when the health check answers, so no check may still be pending when the
    // server is destroyed. The status stays 200 with the database down, because that state is part
    // of the metrics text.
    auto text = [this, respond](std::optional<bool> up) {
      Http::Response response = PlainResponse(200, views.metrics->Text(server->OpenConnections(), up));
      response.contentType = "text/plain; version=0.0.4; charset=utf-8";
      respond(std::move(response));
    };
    if (!views.health) {
      // Without a probe the database state is unknown, which is passed on as no value instead of
      // as down.
      text(std::nullopt);
      return;
    }
    views.health->Check([text](bool up) { text(up); });
  }

  void Handle(Http::Request&& req, const Http::Peer& peer, Http::Responder respond) {
    // Wrapped before any routing, so early answers such as the 501 and the preflight are logged
    // and counted too.
    respond = Logged(req, peer, std::move(respond));
    // OPTIONS is taken for the report routes' CORS preflight only.
    if (req.method == "OPTIONS") {
      if (!ReportRoute(req.path)) {
        respond(JsonResponse(501, R"({"ServerReturnCode":1,"error":"method not implemented"})"));
        return;
      }
      respond(cors.Preflight(req));
      return;
    }
    if (ReportRoute(req.path)) {
      if (const std::string* origin = cors.Allowed(req)) {
        // The origin is copied because the answer may come after this call. Headers are added
        // before the logging responder runs. A request whose origin is not allowed is still
        // handled, only without these headers.
        respond = [origin = *origin, respond = std::move(respond)](Http::Response response) {
          CorsPolicy::Decorate(response, origin);
          respond(std::move(response));
        };
      }
    }
    if (play && StaticFiles::Serves(req.path)) {
      respond(play->Answer(req));
      return;
    }
    if (req.path == kHealthPath && views.health) {
      Health(req, std::move(respond));
      return;
    }
    // Needs the dashboard as well, since its admin token guards this route; without either one the
    // path falls through.
    if (req.path == kMetricsPath && views.metrics && dashboard) {
      Metrics(req, peer, std::move(respond));
      return;
    }
    if (dashboard && Dashboard::Serves(req.path)) {
      dashboard->Handle(std::move(req), peer, std::move(respond));
      return;
    }
    RouteRequest(std::move(req), peer, service, faults, std::move(respond));
  }
};

TrackerHttp::TrackerHttp(const HttpSettings& settings, TrackerService& service, FaultInjector& faults,
                         Dashboard* dashboard, OperatorViews views)
    : impl_(std::make_unique<Impl>(settings, service, faults, dashboard, views)) {
  Http::ServerSettings server;
  server.host = settings.host;
  server.port = settings.port;
  server.certFile = settings.certFile;
  server.keyFile = settings.keyFile;
  server.threads = settings.threads;
  server.limits = settings.limits;
  server.trustedProxies = settings.trustedProxies;
  server.failHandshake = [&faults] { return faults.TakeTls(); };
  server.methods = {"GET", "POST", "OPTIONS"};
  // The handler keeps this raw pointer. It stays valid because Impl lives on the heap and
  // TrackerHttp cannot be copied.
  Impl* impl = impl_.get();
  impl_->server = std::make_unique<Http::HttpsServer>(
      server, [impl](Http::Request&& req, const Http::Peer& peer, Http::Responder respond) {
        impl->Handle(std::move(req), peer, std::move(respond));
      });
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
TrackerHttp::~TrackerHttp() = default;

int TrackerHttp::Bind() { return impl_->server->Bind(); }

bool TrackerHttp::Serve() { return impl_->server->Serve(); }

void TrackerHttp::Stop() { impl_->server->Stop(); }

}  // namespace Tracker
