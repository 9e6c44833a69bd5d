// The web build's HttpClient: the browser owns HTTP and TLS, and its fetch transport is not
// written yet, so every post fails cleanly at the next pump (status 0, an error text), exactly
// as an unreachable server fails natively. No thread, no libcurl.

#include <chrono>
#include <exception>
#include <utility>

#include "platform/net/http_client.h"

namespace Engine {

namespace detail {
struct Transfer {
  std::shared_ptr<WebRequest> request;
  std::string endpoint;
  std::size_t requestBytes = 0;
  std::chrono::steady_clock::time_point posted;
};
class TransferQueue {};
}  // namespace detail

namespace {
constexpr const char* kNoTransport = "no HTTP transport in the web build yet";

// The path of an https URL, for the trace; empty when there is none.
std::string EndpointOf(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  const auto path = url.find('/', scheme + 3);
  if (path == std::string::npos) return "/";
  const auto end = url.find_first_of("?#", path);
  return url.substr(path, end == std::string::npos ? std::string::npos : end - path);
}
}  // namespace

HttpClient::HttpClient() : HttpClient(HttpClientSettings{}) {}

HttpClient::HttpClient(HttpClientSettings settings)
    : settings_(std::move(settings)), caFile_(std::make_shared<const std::string>(settings_.caFile)) {}

HttpClient::~HttpClient() { Stop(); }

void HttpClient::SetCaFile(std::string caFile) {
  settings_.caFile = std::move(caFile);
  caFile_ = std::make_shared<const std::string>(settings_.caFile);
}

void HttpClient::SetTraceObserver(HttpTraceObserver observer) { traceObserver_ = std::move(observer); }

std::shared_ptr<WebRequest> HttpClient::Post(std::string url, const WebForm& form, WebRequestOptions) {
  auto transfer = std::make_unique<detail::Transfer>();
  transfer->endpoint = EndpointOf(url);
  transfer->requestBytes = form.Encode().size();
  transfer->request = std::make_shared<WebRequest>(std::move(url));
  transfer->posted = std::chrono::steady_clock::now();
  std::shared_ptr<WebRequest> request = transfer->request;
  ++inFlight_;
  failed_.push_back(std::move(transfer));  // fails at the next pump, like a refused connection
  return request;
}

std::size_t HttpClient::PumpCompleted() {
  std::vector<std::unique_ptr<detail::Transfer>> done;
  done.swap(failed_);
  std::exception_ptr firstFailure;
  for (auto& transfer : done) {
    --inFlight_;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - transfer->posted).count();
    if (traceObserver_) {
      traceObserver_(HttpTraceEntry{.endpoint = transfer->endpoint,
                                    .status = 0,
                                    .milliseconds = ms,
                                    .requestBytes = transfer->requestBytes,
                                    .answerBytes = 0});
    }
    try {
      transfer->request->Finish(0, kNoTransport, {});
    } catch (...) {
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  if (firstFailure) std::rethrow_exception(firstFailure);
  return done.size();
}

void HttpClient::Stop() {
  // Requests not yet pumped are abandoned, never completed, as natively at shutdown.
  inFlight_ -= failed_.size();
  failed_.clear();
}

}  // namespace Engine
