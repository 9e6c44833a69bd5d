#pragma once
/// Faults that tests order for the next requests of an endpoint: an answer with a given status,
/// a given "ServerReturnCode", a given body or a body that is not JSON, a delay before answering,
/// a dropped or reset connection; or a failed TLS handshake of the next connections.
/// Thread-safe: request and loop threads take faults while the admin route adds them.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "server/form_codec.h"

namespace Tracker {

/// One ordered fault. Applies to the next `count` requests of `endpoint` ("*": any endpoint).
struct Fault {
  std::string endpoint;
  int count = 1;
  int delayMs = 0;                         ///< wait this long before anything else, 0..600000
  std::optional<int> status;               ///< answer with this HTTP status (100..599)
  std::optional<std::int64_t> returnCode;  ///< answer with this "ServerReturnCode"
  bool notJson = false;                    ///< answer with a body that is not JSON
  /// Answer with exactly this body (as JSON content), for answers a client must survive:
  /// members missing or of the wrong kind. The request is not processed, so nothing is stored.
  std::optional<std::string> body;
  bool drop = false;  ///< cut the connection after the answer's headers
  /// Reset the connection (TCP RST) after the request was read, with no answer at all.
  bool reset = false;
  /// Fail the TLS handshake of the next `count` connections (the server aborts it with an
  /// alert, so no request is read). Needs no endpoint: a handshake comes before any request.
  bool tls = false;
  /// Process and store the request as usual, then answer with the fault instead (a drop or a
  /// status): the client sees a failure for a report the server has kept.
  bool afterStore = false;

  /// True when the fault replaces the answer (after its delay) instead of only delaying it.
  bool ReplacesAnswer() const { return drop || reset || notJson || body || status || returnCode; }
  /// Short description for the exchange log, e.g. "status=500", "drop", "delay=2000".
  std::string Describe() const;
};

/// Reads a fault from the admin form (fields "endpoint", "count", "delayMs", "status",
/// "returnCode", "notJson", "body", "drop", "reset", "afterStore", "tls"). Returns nothing and sets
/// `error` when a field is invalid.
std::optional<Fault> ParseFault(const FormFields& fields, std::string& error);

/// The pending faults, applied in the order added.
class FaultInjector {
 public:
  /// Adds a fault behind those already pending.
  void Add(Fault fault);
  /// Drops every pending fault.
  void Clear();
  /// Takes the first pending request fault that matches `endpoint`, using up one of its requests.
  std::optional<Fault> Take(std::string_view endpoint);
  /// True (using up one of its connections) when a TLS fault is pending.
  bool TakeTls();
  /// Waits `ms` milliseconds; returns false at once when Stop() was called.
  bool Wait(int ms);
  /// Wakes every Wait() for shutdown.
  void Stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Fault> pending_;
  bool stopping_ = false;
};

}  // namespace Tracker
