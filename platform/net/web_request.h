#pragma once
/// One HTTP form POST and its result. Awaitable from routines (yield the shared pointer) and
/// from C++20 coroutines (`co_await request`); both resume on the main thread at the frame's
/// network pump.

#include <coroutine>
#include <memory>
#include <string>
#include <utility>

#include "platform/core/async_operation.h"

namespace Engine {

/// Per-request switches; designated initializers.
struct WebRequestOptions {
  /// Whole request time-out in seconds of wall-clock time, 0 = none.
  int timeoutSeconds = 0;
  /// Time-out of the connection phase alone (name resolution, TCP connect, TLS handshake), in
  /// seconds of wall-clock time; 0 = the transport's default (libcurl: 300 s). A reused
  /// connection has no connection phase.
  int connectTimeoutSeconds = 0;
  /// On: the body goes with "Transfer-Encoding: chunked". Off: with its Content-Length.
  bool chunkedTransfer = true;
  /// On: "Expect: 100-continue" is sent and the body waits for the server's go-ahead.
  /// Off: no Expect header at all.
  bool expectContinue = true;
};

/// A form POST made by HttpClient::Post. Main thread only. Until IsDone() the result members
/// are empty.
class WebRequest : public AsyncOperation {
 public:
  /// HTTP status of the answer; 0 when no complete answer arrived (refused connection, time-out,
  /// rejected certificate, connection dropped before the answer ended).
  long Status() const { return status_; }
  /// The transport's error text; empty when an answer arrived.
  const std::string& Error() const { return error_; }
  /// The answer's body text (empty when none).
  const std::string& Body() const { return body_; }
  /// The URL posted to.
  const std::string& Url() const { return url_; }

  /// Made by HttpClient only.
  explicit WebRequest(std::string url) : url_(std::move(url)) {}

 private:
  friend class HttpClient;
  /// Stores the result and completes the operation (runs its continuations).
  void Finish(long status, std::string error, std::string body) {
    status_ = status;
    error_ = std::move(error);
    body_ = std::move(body);
    Complete();
  }

  std::string url_;
  long status_ = 0;
  std::string error_;
  std::string body_;
};

/// Awaiter of a request in a C++20 coroutine; the coroutine resumes inside the network pump, on
/// the main thread, with the request as the result of the co_await. The awaiting coroutine must
/// stay alive until then or never be resumed (HttpClient's shutdown abandons pending requests
/// without completing them).
struct WebRequestAwaiter {
  std::shared_ptr<WebRequest> request;

  bool await_ready() const { return request->IsDone(); }
  void await_suspend(std::coroutine_handle<> handle) const {
    request->OnCompleted([handle]() mutable { handle.resume(); });
  }
  std::shared_ptr<WebRequest> await_resume() const { return request; }
};

/// `co_await client.Post(...)` and `co_await request` yield the finished request.
inline WebRequestAwaiter operator co_await(std::shared_ptr<WebRequest> request) {
  return WebRequestAwaiter{std::move(request)};
}

}  // namespace Engine
