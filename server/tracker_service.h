#pragma once
/// The tracker's request handling, independent of the HTTP server: every endpoint's checks,
/// its storage and its answer, plus the ordered faults and the exchange log.
///
/// Thread-safe: request threads call HandleAsync() concurrently. Form decoding and every check
/// that needs no database run on the calling thread; the storage of each request runs on one
/// writer thread that commits many requests per transaction (the exchange log in the same
/// transaction), each in a savepoint of its own, so a refused request stores nothing and an
/// accepted one all of its report. An answer is given only after its request is committed.
/// While the database cannot be reached every request that needs it is answered 503 with
/// Retry-After (also one whose commit outcome is unknown: the client's retry and the unique
/// constraints keep it once), and the service serves again as soon as the database is back.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/delay_queue.h"
#include "server/fault_injector.h"
#include "server/form_codec.h"
#include "server/group_commit.h"
#include "server/tracker_config.h"
#include "server/tracker_store.h"

namespace Tracker {

/// "ServerReturnCode" values of the tracker's answers.
enum class ReturnCode : int {
  Ok = 0,
  MalformedRequest = 1,  ///< a field is missing, repeated or does not read as its kind
  UnsupportedApi = 2,    ///< "clientApiVersion" is not one this server speaks
  UnknownGame = 3,       ///< "gameId" names no configured game
  WrongSecret = 4,       ///< "secretKey" does not match the game's
  UnknownPlayer = 5,     ///< "playerId" was not given to this game
  UnknownEndpoint = 6,   ///< no such endpoint
  ServerError = 7,       ///< storage failed
  InjectedFault = 8,     ///< an ordered fault answered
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
  std::string body;  ///< JSON text, or the not-JSON body of an ordered fault
  std::string contentType = "application/json";
  bool drop = false;          ///< close the connection instead of answering
  bool reset = false;         ///< reset the connection, with no answer at all
  int retryAfterSeconds = 0;  ///< > 0: send Retry-After with this many seconds
};

/// Seconds a client is told to wait (Retry-After) while the database cannot be reached: about
/// the longest wait between the store's attempts to reconnect.
inline constexpr int kUnavailableRetryAfterSeconds = 1;

struct PreparedRequest;

/// The tracker's endpoints over a config and a store.
class TrackerService {
 public:
  /// `nowMs` gives the server's Unix time in milliseconds. Config, store and faults must
  /// outlive the service; the store is used by the service's writer thread only.
  TrackerService(const TrackerConfig& config, TrackerStore& store, FaultInjector& faults,
                 std::function<std::int64_t()> nowMs);
  /// The same with one writer thread per store, all on one database (several only for
  /// PostgreSQL, whose transactions commit side by side).
  /// `batching` says how the writers batch (and who learns each batch's size).
  TrackerService(const TrackerConfig& config, const std::vector<TrackerStore*>& writers, FaultInjector& faults,
                 std::function<std::int64_t()> nowMs, GroupCommitter::Settings batching = {});
  ~TrackerService();
  TrackerService(const TrackerService&) = delete;
  TrackerService& operator=(const TrackerService&) = delete;

  /// Handles one request: ordered faults first, then the checks, storage and answer. `done`
  /// is called once, on the writer or timer thread, after the request's storage committed.
  void HandleAsync(TrackerRequest request, std::function<void(TrackerAnswer)> done);
  /// HandleAsync() waiting for its answer.
  TrackerAnswer Handle(const TrackerRequest& request);
  /// Answers what is still pending (delayed answers as dropped connections) and stores every
  /// queued request. Idempotent; the service answers later requests with 503 and Retry-After.
  void Stop();

  /// What the writers did since start, and the statements they sent to a database server.
  struct Counts {
    GroupCommitter::Counts writer;
    std::uint64_t roundTrips = 0;
  };
  /// Callable from any thread.
  Counts WriterCounts() const;

  /// JSON refusal body: {"ServerReturnCode": code, "error": text}.
  static std::string RefusalBody(ReturnCode code, const std::string& text);

 private:
  void Continue(std::shared_ptr<PreparedRequest> prepared, std::function<void(TrackerAnswer)> done);
  void Prepare(PreparedRequest& prepared) const;
  TrackerAnswer Apply(PreparedRequest& prepared, TrackerStore& store) const;
  /// The kept answer of an earlier request with the same request id, if any.
  std::optional<TrackerAnswer> FirstAnswer(TrackerStore& store, const PreparedRequest& prepared) const;
  /// Stores the report and, with a request id, the id with its answer; throws Refused.
  TrackerAnswer Store(PreparedRequest& prepared, TrackerStore& store) const;
  TrackerAnswer StoreReport(PreparedRequest& prepared, TrackerStore& store) const;
  void LogExchange(TrackerStore& store, const PreparedRequest& prepared, int status,
                   std::optional<std::int64_t> returnCode) const;

  const TrackerConfig& config_;
  FaultInjector& faults_;
  std::function<std::int64_t()> nowMs_;
  std::vector<TrackerStore*> stores_;
  GroupCommitter writer_;
  DelayQueue delays_;
};

}  // namespace Tracker
