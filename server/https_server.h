#pragma once
/// The tracker's HTTPS/1.1 server: a few event-loop threads (epoll, non-blocking OpenSSL), so an
/// open connection costs memory, never a thread. Slow clients are bounded by time-outs on the
/// handshake, the headers, the body, idle keep-alive and writing; by a cap of connections per
/// client address and in total (the total lowered to fit the process's descriptor limit, so a
/// client past it is reset at once); and by a bounded listen backlog.
///
/// Handlers are called on a loop thread with a complete, checked request and answer through the
/// Responder they get, at once or later from any thread. A request whose method the handler does
/// not implement is answered 501 by the server itself, HEAD as GET without the body; an absolute target is served when
/// it names a host of the server's certificate and the port it listens on.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/http_request_parser.h"
#include "server/trusted_proxies.h"

namespace Tracker::Http {

/// Time-outs and caps of the server. Times in milliseconds of the wall clock.
struct ServerLimits {
  RequestLimits request{};
  int headerTimeoutMs = 10000;  ///< from the first byte of a request (or the accept) to its blank line
  int bodyTimeoutMs = 30000;    ///< from the end of the headers to the end of the body
  int idleTimeoutMs = 15000;    ///< a kept-alive connection without a new request
  int writeTimeoutMs = 30000;   ///< an answer the client does not read
  int maxConnections = 4096;
  /// Per socket peer; a trusted proxy's connections carry many clients and count only in the
  /// total (the balancer caps its clients' connections itself).
  int maxConnectionsPerAddress = 64;
  int listenBacklog = 1024;  ///< kernel queue of accepted-but-not-yet-taken connections
};

/// One answer.
struct Response {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  ///< extra header fields
  /// Send the status line and headers of a chunked answer, then cut the connection (a client
  /// sees the connection lost mid-answer).
  bool cutAfterHeaders = false;
  /// Send nothing and reset the connection (TCP RST): the client loses it after its request
  /// was read.
  bool reset = false;
};

/// Where a request came from: its client, behind a trusted proxy the one the proxy names.
struct Peer {
  std::string address;  ///< numeric, e.g. "127.0.0.1" or "::1"
  bool loopback = false;
  /// The trusted proxy the request came through (the socket's peer), or empty.
  std::string proxy{};
  AddressSource source = AddressSource::Peer;
};

/// Answers one request; call it exactly once, from any thread. A connection closed meanwhile
/// drops the answer.
using Responder = std::function<void(Response)>;
/// Handles one complete request on a loop thread; must not block.
using Handler = std::function<void(Request&& request, const Peer& peer, Responder respond)>;

/// Settings of the server.
struct ServerSettings {
  std::string host = "127.0.0.1";
  int port = 0;  ///< 0 picks a free port
  std::string certFile;
  std::string keyFile;
  int threads = 2;  ///< event-loop threads
  ServerLimits limits{};
  /// Socket peers whose "X-Forwarded-For" names the request's client; empty: none.
  TrustedProxies trustedProxies{};
  /// Methods the handler implements (case-sensitive); any other gets 501 Not Implemented, and a
  /// route that does not take one of these answers 405 with "Allow". With GET, a HEAD request
  /// reaches the handler as GET (Request::head set) and is answered without the body.
  std::vector<std::string> methods{"GET", "POST"};
  /// Asked once per accepted connection, on a loop thread; true: its TLS handshake is aborted
  /// with an alert (a test's fault). Empty: never.
  std::function<bool()> failHandshake{};
};

/// Text of a status code ("OK", "Bad Request").
const char* ReasonPhrase(int status);

/// The server. Serve() blocks until Stop().
class HttpsServer {
 public:
  /// Throws std::runtime_error when the certificate or key cannot be loaded.
  HttpsServer(ServerSettings settings, Handler handler);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  /// Binds and listens; returns the port bound. Throws std::runtime_error.
  int Bind();
  /// Runs the loops until Stop(); returns false when they could not run.
  bool Serve();
  /// Stops serving; callable from any thread, also before Serve().
  void Stop();
  /// Client connections open now; callable from any thread.
  int OpenConnections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace Tracker::Http
