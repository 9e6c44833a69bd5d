#include "server/tracker_http.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "server/endpoint_table.h"

namespace Tracker {
namespace {

constexpr const char* kJson = "application/json";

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

Http::Response Refusal(int status, ReturnCode code, const std::string& text) {
  return JsonResponse(status, TrackerService::RefusalBody(code, text));
}

// A route that takes only `allowed`.
Http::Response NotAllowed(const char* allowed, const std::string& text) {
  Http::Response response = Refusal(405, ReturnCode::MalformedRequest, text);
  response.headers.emplace_back("Allow", allowed);
  return response;
}

}  // namespace

void RouteRequest(Http::Request&& req, const Http::Peer& peer, TrackerService& service, FaultInjector& faults,
                  Http::Responder respond) {
  const std::string_view path = req.path;
  if (path.substr(0, kBasePath.size()) == kBasePath && path.size() > kBasePath.size() &&
      path[kBasePath.size()] == '/') {
    if (req.method != "POST") {
      respond(NotAllowed("POST", "endpoints take POST"));
      return;
    }
    TrackerRequest request{std::string(path.substr(kBasePath.size())), std::move(req.body), ReadHeaderFacts(req)};
    service.HandleAsync(std::move(request), [respond](TrackerAnswer answer) {
      Http::Response response;
      response.status = answer.drop ? 200 : answer.status;
      response.contentType = answer.contentType;
      response.body = std::move(answer.body);
      response.cutAfterHeaders = answer.drop;
      response.reset = answer.reset;
      respond(std::move(response));
    });
    return;
  }
  if (path == kAdminStatsPath) {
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
  std::unique_ptr<Http::HttpsServer> server;

  Impl(const HttpSettings& s, TrackerService& svc, FaultInjector& f, Dashboard* d)
      : settings(s), service(svc), faults(f), dashboard(d) {}

  Http::Responder Logged(const Http::Request& req, Http::Responder respond) const {
    if (!settings.accessLog) return respond;
    const auto start = std::chrono::steady_clock::now();
    return [start, method = req.head ? std::string("HEAD") : req.method, path = req.path,
            respond = std::move(respond)](Http::Response response) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      std::fprintf(stderr, "tolgm-tracker: %s %s %d %lldms\n", method.c_str(), path.c_str(),
                   response.cutAfterHeaders || response.reset ? 0 : response.status, static_cast<long long>(ms));
      respond(std::move(response));
    };
  }

  void Handle(Http::Request&& req, const Http::Peer& peer, Http::Responder respond) {
    respond = Logged(req, std::move(respond));
    if (dashboard && Dashboard::Serves(req.path)) {
      dashboard->Handle(std::move(req), std::move(respond));
      return;
    }
    RouteRequest(std::move(req), peer, service, faults, std::move(respond));
  }
};

TrackerHttp::TrackerHttp(const HttpSettings& settings, TrackerService& service, FaultInjector& faults,
                         Dashboard* dashboard)
    : impl_(std::make_unique<Impl>(settings, service, faults, dashboard)) {
  Http::ServerSettings server;
  server.host = settings.host;
  server.port = settings.port;
  server.certFile = settings.certFile;
  server.keyFile = settings.keyFile;
  server.threads = settings.threads;
  server.limits = settings.limits;
  server.failHandshake = [&faults] { return faults.TakeTls(); };
  Impl* impl = impl_.get();
  impl_->server = std::make_unique<Http::HttpsServer>(
      server, [impl](Http::Request&& req, const Http::Peer& peer, Http::Responder respond) {
        impl->Handle(std::move(req), peer, std::move(respond));
      });
}

TrackerHttp::~TrackerHttp() = default;

int TrackerHttp::Bind() { return impl_->server->Bind(); }

bool TrackerHttp::Serve() { return impl_->server->Serve(); }

void TrackerHttp::Stop() { impl_->server->Stop(); }

}  // namespace Tracker
