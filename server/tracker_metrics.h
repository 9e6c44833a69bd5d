#pragma once
/// What the tracker counts for its operator, and the Prometheus text exposition of it served at
/// "GET /metrics": requests by route and status, request latency, how clients' addresses were
/// found, database errors and reconnects, batch sizes and open connections.
///
/// Thread-safe: loop threads count requests, writer threads count batches and store errors.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "server/tracker_store.h"
#include "server/trusted_proxies.h"

namespace Tracker {

class TrackerMetrics {
 public:
  /// Upper bounds (seconds) of the request latency histogram's buckets.
  static constexpr std::array<double, 14> kLatencyBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                             0.1,    0.25,  0.5,    1,     2.5,  5,     10};
  /// Upper bounds (requests) of the batch size histogram's buckets; the largest batch is 512.
  static constexpr std::array<double, 10> kBatchBuckets = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};

  /// One answered request. `route` is one of a bounded set of labels (never request text);
  /// `status` 0 for a connection cut or reset instead of an answer; `seconds` from the
  /// complete request to its answer.
  void CountRequest(std::string_view route, int status, double seconds);
  /// How one request's client address was found (behind a balancer: from its header).
  void CountClientAddress(Http::AddressSource source);
  /// One batch a writer took, of `requests` requests.
  void CountBatch(std::size_t requests);
  /// The counters the tracker's stores count their errors and reconnects into.
  StoreCounters& Store() { return store_; }

  /// The exposition (text format 0.0.4). `openConnections` and `databaseUp` (unknown: left
  /// out) are the gauges' values now.
  std::string Text(int openConnections, std::optional<bool> databaseUp) const;

 private:
  template <std::size_t N>
  struct Histogram {
    std::array<std::uint64_t, N> counts{};  // per bucket, not cumulative
    std::uint64_t count = 0;
    double sum = 0;
    void Observe(const std::array<double, N>& bounds, double value);
  };
  struct RouteStats {
    std::map<int, std::uint64_t> byStatus;
    Histogram<kLatencyBuckets.size()> latency;
  };

  mutable std::mutex mutex_;
  std::map<std::string, RouteStats, std::less<>> routes_;
  Histogram<kBatchBuckets.size()> batches_;
  std::array<std::atomic<std::uint64_t>, 4> addressSources_{};  // by Http::AddressSource
  StoreCounters store_;
};

}  // namespace Tracker
