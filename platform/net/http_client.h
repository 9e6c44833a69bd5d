#pragma once
/// HTTPS form posts through libcurl's multi interface on one I/O thread.
///
/// Name resolution, TLS and sockets run on the client's own I/O thread; finished requests wait
/// there until the main thread's network pump (frame step 4) completes them, which resumes
/// whoever awaits them. Connections and TLS sessions to the same server are kept and reused.
/// The I/O thread sleeps in epoll until one of libcurl's sockets is ready, libcurl's timer is
/// due or a post is handed over; it never polls, so a post that waits on a slow server costs
/// no wake-ups beyond its own time-out timer. While answers' continuations keep posting
/// follow-ups, it looks for them by itself a few milliseconds after handing the answers over,
/// so that those posts cost the main thread no wake-up call (see http_client.cpp).
/// Only https URLs are accepted, and every peer is verified (see certificate_check.h).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/core/runtime_service.h"
#include "platform/net/web_form.h"
#include "platform/net/web_request.h"

namespace Engine {

/// What the trace learns of one finished exchange: never a field value or a body.
struct HttpTraceEntry {
  std::string endpoint;          ///< path of the URL, e.g. "/tracker/initialize"
  long status = 0;               ///< HTTP status, 0 when no answer
  double milliseconds = 0;       ///< wall-clock time from Post to the answer's end
  std::size_t requestBytes = 0;  ///< form body bytes sent
  std::size_t answerBytes = 0;   ///< answer body bytes received
};

/// Receives one entry per completed request, on the main thread, inside the pump.
using HttpTraceObserver = std::function<void(const HttpTraceEntry&)>;

/// Settings of a client; designated initializers.
struct HttpClientSettings {
  /// PEM file of the CAs to trust; empty: the system's CA store.
  std::string caFile{};
  /// Off: every post opens a fresh connection with a full TLS handshake (for measurements, and
  /// for tests whose faults act on a connection's handshake).
  bool reuseConnections = true;
  /// Every request's time-outs (whole and connection) are multiplied by this (0.02: 10 s become 200 ms), so tests can
  /// meet time-outs without waiting for them. 1 in the game; a request without a time-out keeps
  /// none.
  double timeoutScale = 1.0;
};

/// What the I/O thread has used so far, for measurements and tests.
struct HttpIoThreadUsage {
  long wakeups = 0;       ///< returns from its wait (sockets, timer, hand-overs), not counting its start
  double cpuSeconds = 0;  ///< CPU time of the thread, user and system
};

namespace detail {
/// What a post needs to know of its URL, worked out once per URL.
struct ParsedUrl {
  std::string error;     ///< empty: the URL may be posted to
  std::string host;      ///< for the certificate's name check, without IPv6 brackets
  std::string endpoint;  ///< URL path, for the trace
};
struct Transfer;
class TransferQueue;
}  // namespace detail

/// The network service of a runtime (GetService<HttpClient>()), or a standalone client driven
/// by PumpCompleted(). Its methods are main-thread only.
class HttpClient : public RuntimeService {
 public:
  HttpClient();
  explicit HttpClient(HttpClientSettings settings);
  /// Stops the I/O thread; requests still pending are abandoned, never completed.
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Starts a POST of `form` (URL-encoded) to `url`. The returned request completes at a later
  /// pump; the client keeps it alive until then, so dropping the pointer does not cancel it.
  std::shared_ptr<WebRequest> Post(std::string url, const WebForm& form, WebRequestOptions options = {});

  /// Completes every request that has finished since the last call, in finishing order, and
  /// reports each to the trace observer. Never blocks on the network nor waits for the I/O
  /// thread (answers it is handing over at that moment complete at the next call). Returns
  /// how many.
  std::size_t PumpCompleted();
  /// Requests posted and not yet completed by a pump.
  std::size_t InFlight() const { return inFlight_; }
  /// Wake-ups and CPU time of the I/O thread since the client was made.
  HttpIoThreadUsage IoThreadUsage() const;

  /// CA file for requests posted from now on (the runner's --ca-file); empty: system store.
  void SetCaFile(std::string caFile);
  /// Connection reuse and time-out scale (see HttpClientSettings) for requests posted from now on.
  void SetReuseConnections(bool reuse) { settings_.reuseConnections = reuse; }
  void SetTimeoutScale(double scale) { settings_.timeoutScale = scale; }
  /// Observer of completed requests (the runner's `http` trace lines); empty: none.
  void SetTraceObserver(HttpTraceObserver observer);

  void Pump(Runtime&) override { PumpCompleted(); }
  void Shutdown(Runtime&) override { Stop(); }

 private:
  void Stop();
  void RunIoThread();
  /// Moves the posts made since the last hand-over to the I/O thread and wakes it (once until
  /// it takes them) unless they are `followUps` (made by the pump's continuations) that it
  /// expects and looks for by itself; call with the queue held.
  void HandOverLocked(bool followUps);
  /// The URL's host and path, or why it cannot be posted to; parsed on its first post only.
  const detail::ParsedUrl& Parse(const std::string& url);
  static constexpr std::size_t kParsedUrlsKept = 64;

  HttpClientSettings settings_;
  std::shared_ptr<const std::string> caFile_;  // settings_.caFile, shared by the posts made with it
  HttpTraceObserver traceObserver_;
  std::size_t inFlight_ = 0;
  std::unique_ptr<detail::TransferQueue> queue_;  // hand-over between the two threads
  // Main thread only: posts not yet handed to the I/O thread, and posts that failed at once.
  std::vector<std::unique_ptr<detail::Transfer>> outbox_;
  std::vector<std::unique_ptr<detail::Transfer>> failed_;
  bool completing_ = false;  // inside the pump's continuations: posts wait in outbox_ until they end
  std::vector<std::unique_ptr<detail::Transfer>> spareList_;  // an empty list's buffer, kept for the next pump
  // Completed transfers kept for the next posts: as many as a game keeps in flight.
  static constexpr std::size_t kPooledTransfers = 8;
  std::vector<std::unique_ptr<detail::Transfer>> pool_;
  std::unordered_map<std::string, detail::ParsedUrl> parsedUrls_;
  std::thread ioThread_;
};

}  // namespace Engine
