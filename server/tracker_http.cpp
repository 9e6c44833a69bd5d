#include "server/tracker_http.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "server/endpoint_table.h"

namespace Tracker {
namespace {

// Request threads. Every kept-alive connection holds one while it is open, and a delayed
// answer holds one for its delay, so this is well above what a test keeps open at once.
constexpr std::size_t kWorkerThreads = 64;
// Largest request body accepted; a session queue of many records stays far below it.
constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;
constexpr time_t kKeepAliveSeconds = 15;
constexpr std::size_t kKeepAliveRequests = 100000;
constexpr time_t kReadTimeoutSeconds = 15;

bool IsLoopback(const std::string& address) {
  return address == "127.0.0.1" || address == "::1" || address.rfind("::ffff:127.", 0) == 0 ||
         address.rfind("127.", 0) == 0;
}

// Sends the status line and headers of a chunked answer, then closes the connection before any
// byte of its body: the client sees the connection cut mid-answer. (Closing before the status
// line would let HTTP clients re-send the request on a fresh connection when the first one was a
// reused one, so one ordered drop would not be one failed request.)
void DropConnection(const httplib::Request& req, httplib::Response& res) {
  const int fd = req.ssl ? SSL_get_fd(req.ssl) : -1;
  res.status = 200;
  res.set_chunked_content_provider("application/json", [fd](std::size_t, httplib::DataSink&) {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    return false;  // ends the connection
  });
}

HeaderFacts ReadHeaderFacts(const httplib::Request& req) {
  HeaderFacts facts;
  if (req.has_header("Content-Length")) {
    const std::string text = req.get_header_value("Content-Length");
    try {
      facts.contentLength = std::stoll(text);
    } catch (const std::exception&) {
    }
  }
  facts.transferEncoding = req.get_header_value("Transfer-Encoding");
  facts.expect = req.get_header_value("Expect");
  facts.contentType = req.get_header_value("Content-Type");
  return facts;
}

}  // namespace

struct TrackerHttp::Impl {
  HttpSettings settings;
  TrackerService& service;
  FaultInjector& faults;
  httplib::SSLServer server;

  Impl(const HttpSettings& s, TrackerService& svc, FaultInjector& f)
      : settings(s), service(svc), faults(f), server(s.certFile.c_str(), s.keyFile.c_str()) {}

  void LogLine(const httplib::Request& req, int status, std::chrono::steady_clock::time_point start) {
    if (!settings.accessLog) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::fprintf(stderr, "tolgm-tracker: %s %s %d %lldms\n", req.method.c_str(), req.path.c_str(),
                 status, static_cast<long long>(ms));
  }

  void Install() {
    // cpp-httplib takes ownership of the queue it is handed and deletes it at shutdown.
    server.new_task_queue = [] { return std::make_unique<httplib::ThreadPool>(kWorkerThreads).release(); };
    server.set_keep_alive_max_count(kKeepAliveRequests);
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    server.set_read_timeout(kReadTimeoutSeconds);
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_tcp_nodelay(true);

    for (const EndpointRule& rule : EndpointTable()) {
      const std::string endpoint(rule.path);
      server.Post(std::string(kBasePath) + endpoint,
                  [this, endpoint](const httplib::Request& req, httplib::Response& res) {
                    const auto start = std::chrono::steady_clock::now();
                    TrackerRequest request{endpoint, req.body, ReadHeaderFacts(req)};
                    TrackerAnswer answer = service.Handle(request);
                    if (answer.drop) {
                      DropConnection(req, res);
                      LogLine(req, 0, start);
                      return;
                    }
                    res.status = answer.status;
                    res.set_content(answer.body, answer.contentType.c_str());
                    LogLine(req, answer.status, start);
                  });
    }
    server.Post(kAdminFaultPath, [this](const httplib::Request& req, httplib::Response& res) {
      if (!IsLoopback(req.remote_addr)) {
        res.status = 403;
        res.set_content(TrackerService::RefusalBody(ReturnCode::MalformedRequest, "loopback only"),
                        "application/json");
        return;
      }
      std::string error = "body is not a URL-encoded form";
      const auto fields = ParseForm(req.body);
      std::optional<Fault> fault = fields ? ParseFault(*fields, error) : std::nullopt;
      if (!fault) {
        res.status = 400;
        res.set_content(TrackerService::RefusalBody(ReturnCode::MalformedRequest, error),
                        "application/json");
        return;
      }
      faults.Add(std::move(*fault));
      res.set_content(R"({"ServerReturnCode":0})", "application/json");
    });
    server.Post(kAdminClearFaultsPath, [this](const httplib::Request& req, httplib::Response& res) {
      if (!IsLoopback(req.remote_addr)) {
        res.status = 403;
        res.set_content(TrackerService::RefusalBody(ReturnCode::MalformedRequest, "loopback only"),
                        "application/json");
        return;
      }
      faults.Clear();
      res.set_content(R"({"ServerReturnCode":0})", "application/json");
    });
    // Refusals made by the HTTP layer itself (unknown path, wrong method, body too large) get
    // the same JSON shape as every other refusal.
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
      if (!res.body.empty()) return;
      const ReturnCode code = res.status == 404 ? ReturnCode::UnknownEndpoint : ReturnCode::MalformedRequest;
      const std::string text = res.status == 404 ? "no endpoint " + req.path
                               : res.status == 413 ? std::string("request body too large")
                                                   : "request refused with HTTP " + std::to_string(res.status);
      res.set_content(TrackerService::RefusalBody(code, text), "application/json");
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      res.status = 500;
      res.set_content(TrackerService::RefusalBody(ReturnCode::ServerError, "internal error"),
                      "application/json");
    });
  }
};

TrackerHttp::TrackerHttp(const HttpSettings& settings, TrackerService& service, FaultInjector& faults)
    : impl_(std::make_unique<Impl>(settings, service, faults)) {
  if (!impl_->server.is_valid()) {
    throw std::runtime_error("cannot load the TLS certificate " + settings.certFile + " or key " +
                             settings.keyFile);
  }
  impl_->Install();
}

TrackerHttp::~TrackerHttp() = default;

int TrackerHttp::Bind() {
  const HttpSettings& s = impl_->settings;
  if (s.port == 0) {
    const int port = impl_->server.bind_to_any_port(s.host);
    if (port <= 0) throw std::runtime_error("cannot listen on " + s.host + ":0");
    return port;
  }
  if (!impl_->server.bind_to_port(s.host, s.port)) {
    throw std::runtime_error("cannot listen on " + s.host + ":" + std::to_string(s.port));
  }
  return s.port;
}

bool TrackerHttp::Serve() { return impl_->server.listen_after_bind(); }

void TrackerHttp::Stop() { impl_->server.stop(); }

}  // namespace Tracker
