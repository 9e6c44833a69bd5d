#pragma once
/// The tracker's request handling, independent of the HTTP server: every endpoint's checks,
/// its storage and its answer, plus the ordered faults and the exchange log.
///
/// Thread-safe: request threads call Handle() concurrently; checks and storage of one request
/// run under one lock, so a refused request stores nothing and an accepted one all of its report.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "server/fault_injector.h"
#include "server/form_codec.h"
#include "server/tracker_config.h"
#include "server/tracker_store.h"

namespace Tracker {

/// "ServerReturnCode" values of the tracker's answers.
enum class ReturnCode : int {
  Ok = 0,
  MalformedRequest = 1,   ///< a field is missing, repeated or does not read as its kind
  UnsupportedApi = 2,     ///< "clientApiVersion" is not one this server speaks
  UnknownGame = 3,        ///< "gameId" names no configured game
  WrongSecret = 4,        ///< "secretKey" does not match the game's
  UnknownPlayer = 5,      ///< "playerId" was not given to this game
  UnknownEndpoint = 6,    ///< no such endpoint
  ServerError = 7,        ///< storage failed
  InjectedFault = 8,      ///< an ordered fault answered
};

/// Name of the answer member holding the return code.
inline constexpr const char* kServerReturnCodeKey = "ServerReturnCode";
/// Name of the answer member holding a refusal's text.
inline constexpr const char* kErrorKey = "error";

/// The request headers the exchange log keeps (nothing else of the request's headers is kept).
struct HeaderFacts {
  std::optional<std::int64_t> contentLength;
  std::string transferEncoding;
  std::string expect;
  std::string contentType;
};

/// One request to an endpoint, as the HTTP server received it.
struct TrackerRequest {
  std::string endpoint;  ///< path under the base path, e.g. "/initialize"
  std::string body;      ///< the URL-encoded form
  HeaderFacts headers;
};

/// What to answer.
struct TrackerAnswer {
  int status = 200;
  std::string body;         ///< JSON text, or the not-JSON body of an ordered fault
  std::string contentType = "application/json";
  bool drop = false;        ///< close the connection instead of answering
};

/// The tracker's endpoints over a config and a store.
class TrackerService {
 public:
  /// `nowMs` gives the server's Unix time in milliseconds. Config, store and faults must
  /// outlive the service.
  TrackerService(const TrackerConfig& config, TrackerStore& store, FaultInjector& faults,
                 std::function<std::int64_t()> nowMs);

  /// Handles one request: ordered faults first, then the checks, storage and answer.
  TrackerAnswer Handle(const TrackerRequest& request);

  /// JSON refusal body: {"ServerReturnCode": code, "error": text}.
  static std::string RefusalBody(ReturnCode code, const std::string& text);

 private:
  TrackerAnswer Process(const TrackerRequest& request, const FormFields& fields,
                        std::int64_t& returnCode);
  void LogExchange(const TrackerRequest& request, const FormFields* fields, int status,
                   std::optional<std::int64_t> returnCode, const std::string& fault);

  const TrackerConfig& config_;
  TrackerStore& store_;
  FaultInjector& faults_;
  std::function<std::int64_t()> nowMs_;
  std::mutex mutex_;  // guards store_
};

}  // namespace Tracker
