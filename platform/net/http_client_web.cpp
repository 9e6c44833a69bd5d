// The web build's HttpClient: the browser owns HTTP and TLS, so each post is a `fetch` made by
// a small JavaScript bridge (below). The bridge keeps finished answers in a list of the
// client's own; the frame's network pump takes them from there and completes the requests on
// the main thread, as the native client's pump does. Nothing waits: fetch runs beside the page,
// and a pump that finds nothing returns at once.
//
// The request contract is the native one: status 0 and an error text when no complete answer
// came (refused, time-out, a certificate the browser rejects, an answer cut short), the body
// otherwise; a whole-request time-out in wall-clock seconds (an AbortController aborts the fetch,
// body reading included); a URL-encoded form body, posted with its Content-Length and no
// "Expect: 100-continue" (browsers never send one). docs/web.md lists the native options that
// mean nothing here.

#include <emscripten.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/net/http_client.h"

namespace {

// Largest answer body kept; a larger one fails its request instead of being cut short (as
// natively).
constexpr int kMaxAnswerBytes = 16 * 1024 * 1024;
// Bodies up to this size go with `keepalive`, so a post made as the page goes away (the pause
// of a closing tab) still reaches the server. Browsers allow 64 KiB of keepalive bodies in
// flight per page and refuse a fetch beyond that, so larger bodies go without it.
constexpr int kKeepaliveBytes = 16 * 1024;

// clang-format off
// The bridge: Module.tolFetch.clients[client] = {done: [...finished answers], live: Map(id ->
// AbortController)}. JavaScript inside macros: clang-format would split its arrows.
EM_JS(void, TolFetchStart, (int client, int id, const char* url, const char* body, int bodyBytes, int timeoutMs,
                            int maxAnswerBytes, int keepalive), {
  var bridge = Module.tolFetch || (Module.tolFetch = { clients: {} });
  var c = bridge.clients[client] || (bridge.clients[client] = { done: [], live: new Map() });
  var target = UTF8ToString(url);
  var text = UTF8ToString(body, bodyBytes);
  var controller = new AbortController();
  var timedOut = false;
  var timer = timeoutMs > 0 ? setTimeout(function() { timedOut = true; controller.abort(); }, timeoutMs) : 0;
  c.live.set(id, controller);
  var finish = function(status, bytes, error) {
    if (timer) clearTimeout(timer);
    if (!c.live.delete(id)) return;  // abandoned
    c.done.push({ id: id, status: status, bytes: bytes, error: error });
  };
  var failure = function(e) {
    if (timedOut) return 'time-out after ' + timeoutMs + ' ms';
    return 'fetch failed: ' + ((e && e.message) || String(e));
  };
  try {
    fetch(target, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: text,
      signal: controller.signal,
      cache: 'no-store',
      credentials: 'omit',
      redirect: 'error',
      keepalive: keepalive !== 0,
    }).then(function(response) {
      return response.arrayBuffer().then(function(buffer) {
        if (buffer.byteLength > maxAnswerBytes) {
          finish(0, null, 'answer larger than ' + maxAnswerBytes + ' bytes');
        } else {
          finish(response.status, new Uint8Array(buffer), '');
        }
      });
    }).catch(function(e) { finish(0, null, failure(e)); });
  } catch (e) {
    finish(0, null, failure(e));
  }
});

// The oldest finished answer of `client`: its id (-1: none), status and sizes.
EM_JS(int, TolFetchPeek, (int client, int* status, int* bodyBytes, int* errorBytes), {
  var c = Module.tolFetch && Module.tolFetch.clients[client];
  if (!c || c.done.length === 0) return -1;
  var d = c.done[0];
  HEAP32[status >> 2] = d.status;
  HEAP32[bodyBytes >> 2] = d.bytes ? d.bytes.length : 0;
  HEAP32[errorBytes >> 2] = lengthBytesUTF8(d.error);
  return d.id;
});

// Copies the oldest finished answer out (body: its size; error: its size + 1) and drops it.
EM_JS(void, TolFetchTake, (int client, char* body, char* error, int errorCapacity), {
  var d = Module.tolFetch.clients[client].done.shift();
  if (d.bytes && d.bytes.length > 0) HEAPU8.set(d.bytes, body);
  stringToUTF8(d.error, error, errorCapacity);
});

// Forgets every fetch of `client` still running: none is reported. They are not aborted: a
// fetch runs to its end (or its time-out) in the browser and its answer is dropped, so the
// upload that a closing tab's pause started still reaches the server after the run has ended.
EM_JS(void, TolFetchAbandon, (int client), {
  var c = Module.tolFetch && Module.tolFetch.clients[client];
  if (!c) return;
  delete Module.tolFetch.clients[client];
  c.live.clear();
});
// clang-format on

}  // namespace

namespace Engine {

namespace detail {
struct Transfer {
  std::shared_ptr<WebRequest> request;
  std::string endpoint;
  std::size_t requestBytes = 0;
  std::string error;  // set when the post could not even start
  std::chrono::steady_clock::time_point posted;
};
/// The client's posts that the bridge is running, by id.
class TransferQueue {
 public:
  TransferQueue() : client(NextClient()) {}
  ~TransferQueue() { TolFetchAbandon(client); }
  TransferQueue(const TransferQueue&) = delete;
  TransferQueue& operator=(const TransferQueue&) = delete;

  const int client;  // the bridge's name for this client
  int nextId = 0;
  std::unordered_map<int, std::unique_ptr<Transfer>> running;

 private:
  static int NextClient() {
    static int next = 0;
    return ++next;
  }
};
}  // namespace detail

namespace {

// "https://host[:port]/path?query": the path for the trace and why the URL cannot be posted to
// (empty: it can). The browser parses the rest.
std::pair<std::string, std::string> CheckUrl(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {"", "malformed URL"};
  std::string name(url.substr(0, scheme));
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (name != "https") return {"", "only https URLs are posted"};
  const auto hostStart = scheme + 3;
  const auto path = url.find_first_of("/?#", hostStart);
  if (path == hostStart || hostStart >= url.size()) return {"", "URL without a host"};
  if (path == std::string_view::npos || url[path] != '/') return {"/", ""};
  const auto end = url.find_first_of("?#", path);
  return {std::string(url.substr(path, end == std::string_view::npos ? std::string_view::npos : end - path)), ""};
}

}  // namespace

HttpClient::HttpClient() : HttpClient(HttpClientSettings{}) {}

HttpClient::HttpClient(HttpClientSettings settings)
    : settings_(std::move(settings)),
      caFile_(std::make_shared<const std::string>(settings_.caFile)),
      queue_(std::make_unique<detail::TransferQueue>()) {}

HttpClient::~HttpClient() { Stop(); }

void HttpClient::SetCaFile(std::string caFile) {
  // Kept for the runner's --ca-file; the browser trusts what it trusts.
  settings_.caFile = std::move(caFile);
  caFile_ = std::make_shared<const std::string>(settings_.caFile);
}

void HttpClient::SetTraceObserver(HttpTraceObserver observer) { traceObserver_ = std::move(observer); }

HttpIoThreadUsage HttpClient::IoThreadUsage() const { return {}; }

std::shared_ptr<WebRequest> HttpClient::Post(std::string url, const WebForm& form, WebRequestOptions options) {
  auto transfer = std::make_unique<detail::Transfer>();
  auto [endpoint, error] = CheckUrl(url);
  transfer->endpoint = std::move(endpoint);
  transfer->error = std::move(error);
  transfer->requestBytes = form.Encode().size();
  transfer->request = std::make_shared<WebRequest>(std::move(url));
  transfer->posted = std::chrono::steady_clock::now();
  std::shared_ptr<WebRequest> request = transfer->request;
  ++inFlight_;
  if (!queue_) {
    transfer->error = "HTTP client is shut down";
  }
  if (!transfer->error.empty()) {
    failed_.push_back(std::move(transfer));  // fails at the next pump, like any other
    return request;
  }
  // The connection phase has no time-out of its own in the browser: the whole-request one
  // covers it.
  int timeoutMs = 0;
  if (options.timeoutSeconds > 0) {
    timeoutMs = static_cast<int>(std::max(1L, std::lround(options.timeoutSeconds * 1000.0 * settings_.timeoutScale)));
  }
  const int id = queue_->nextId++;
  const std::string& body = form.Encode();
  const int bodyBytes = static_cast<int>(body.size());
  TolFetchStart(queue_->client, id, request->Url().c_str(), body.data(), bodyBytes, timeoutMs, kMaxAnswerBytes,
                bodyBytes <= kKeepaliveBytes ? 1 : 0);
  queue_->running.emplace(id, std::move(transfer));
  return request;
}

std::size_t HttpClient::PumpCompleted() {
  // The lists trade buffers; `done` is a local so that a continuation may pump again.
  std::vector<std::unique_ptr<detail::Transfer>> done = std::move(spareList_);
  done.swap(failed_);
  struct Answer {
    long status = 0;
    std::string error;
    std::string body;
  };
  std::vector<Answer> answers(done.size());
  for (std::size_t i = 0; i < done.size(); ++i) answers[i].error = std::move(done[i]->error);
  if (queue_) {
    int status = 0, bodyBytes = 0, errorBytes = 0;
    for (int id; (id = TolFetchPeek(queue_->client, &status, &bodyBytes, &errorBytes)) >= 0;) {
      Answer answer{.status = status};
      answer.body.resize(static_cast<std::size_t>(bodyBytes));
      std::string error(static_cast<std::size_t>(errorBytes) + 1, '\0');
      TolFetchTake(queue_->client, answer.body.data(), error.data(), errorBytes + 1);
      error.resize(static_cast<std::size_t>(errorBytes));
      answer.error = std::move(error);
      auto found = queue_->running.find(id);
      if (found == queue_->running.end()) continue;
      done.push_back(std::move(found->second));
      queue_->running.erase(found);
      answers.push_back(std::move(answer));
    }
  }
  const std::size_t count = done.size();
  std::exception_ptr firstFailure;
  for (std::size_t i = 0; i < count; ++i) {
    auto& transfer = done[i];
    Answer& answer = answers[i];
    --inFlight_;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - transfer->posted).count();
    if (traceObserver_) {
      traceObserver_(HttpTraceEntry{.endpoint = transfer->endpoint,
                                    .status = answer.status,
                                    .milliseconds = ms,
                                    .requestBytes = transfer->requestBytes,
                                    .answerBytes = answer.body.size()});
    }
    // Every finished request completes even when an earlier continuation throws; the first
    // exception is passed on afterwards.
    try {
      transfer->request->Finish(answer.status, std::move(answer.error), std::move(answer.body));
    } catch (...) {
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  done.clear();
  spareList_ = std::move(done);
  if (firstFailure) std::rethrow_exception(firstFailure);
  return count;
}

void HttpClient::Stop() {
  // Requests not yet completed are abandoned, never completed, as natively at shutdown; the
  // bridge drops their answers.
  inFlight_ -= failed_.size();
  failed_.clear();
  if (queue_) {
    inFlight_ -= queue_->running.size();
    queue_.reset();
  }
}

}  // namespace Engine
