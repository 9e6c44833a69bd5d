/*
 * Collects request, batch and client address counts and renders them, along with the stores'
 * counters and two gauges, as one text page. Request and batch counts sit behind a mutex, while
 * address and store counters are atomics that need no lock. Text() walks this state metric by
 * metric, writing a header and then its samples, and resets nothing, so totals keep growing
 * between scrapes.
 */
#include "server/tracker_metrics.h"

#include <cstdio>

namespace Tracker {
namespace {

// Nine significant digits keep the bucket bounds readable: 0.0005 prints as "0.0005" and 512 as
// "512". Even an exponent form with a sign fits the 32 bytes.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Call it once per metric, ahead of its samples. `help` is written unescaped, so it must hold no
// newline or backslash.
void Header(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// Bucket lines, then _sum and _count, of one histogram; `labels` is empty or `name="value",`.
template <std::size_t N>
void Buckets(std::string& out, const char* name, const std::string& labels, const std::array<double, N>& bounds,
             const std::array<std::uint64_t, N>& counts, std::uint64_t count, double sum) {
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < N; ++i) {
    // The format wants each bucket to include all smaller ones: counts 2, 0, 3 are written as 2,
    // 2, 5.
    cumulative += counts[i];
    out += std::string(name) + "_bucket{" + labels + "le=\"" + Number(bounds[i]) + "\"} " + std::to_string(cumulative) +
           "\n";
  }
  // Uses `count` rather than the running total, because values above the last bound are in no
  // bucket.
  out += std::string(name) + "_bucket{" + labels + "le=\"+Inf\"} " + std::to_string(count) + "\n";
  // Drops the trailing comma: `route="x",` becomes `{route="x"}`. Empty labels give no braces,
  // which also keeps size() - 1 from wrapping.
  const std::string plain = labels.empty() ? "" : "{" + labels.substr(0, labels.size() - 1) + "}";
  out += std::string(name) + "_sum" + plain + " " + Number(sum) + "\n";
  out += std::string(name) + "_count" + plain + " " + std::to_string(count) + "\n";
}

}  // namespace

// Takes no lock itself; the callers hold mutex_.
template <std::size_t N>
void TrackerMetrics::Histogram<N>::Observe(const std::array<double, N>& bounds, double value) {
  ++count;
  sum += value;
  for (std::size_t i = 0; i < N; ++i) {
    // Bounds are inclusive and ascending, so the first match is the tightest: batches of 3 and 4
    // both land in the bucket for 4.
    if (value <= bounds[i]) {
      ++counts[i];
      return;
    }
  }
}

void TrackerMetrics::CountRequest(std::string_view route, int status, double seconds) {
  std::lock_guard lock(mutex_);
  auto found = routes_.find(route);
  // The transparent comparator lets find() take the view as it is; a string is built only for a
  // route's first request.
  if (found == routes_.end()) found = routes_.emplace(std::string(route), RouteStats{}).first;
  ++found->second.byStatus[status];
  found->second.latency.Observe(kLatencyBuckets, seconds);
}

void TrackerMetrics::CountClientAddress(Http::AddressSource source) {
  // Relaxed order is enough, as no other data is published through this counter. A new enumerator
  // needs a larger array and an entry in the list in Text().
  addressSources_[static_cast<std::size_t>(source)].fetch_add(1, std::memory_order_relaxed);
}

void TrackerMetrics::CountBatch(std::size_t requests) {
  std::lock_guard lock(mutex_);
  batches_.Observe(kBatchBuckets, static_cast<double>(requests));
}

std::string TrackerMetrics::Text(int openConnections, std::optional<bool> databaseUp) const {
  std::string out;
  // Held to the end, so a route's status counts add up to its latency count.
  std::lock_guard lock(mutex_);
  Header(out, "tolgm_requests_total", "counter", "Requests answered, by route and HTTP status (0: cut or reset).");
  for (const auto& [route, stats] : routes_) {
    for (const auto& [status, count] : stats.byStatus) {
      out += "tolgm_requests_total{route=\"" + route + "\",status=\"" + std::to_string(status) + "\"} " +
             std::to_string(count) + "\n";
    }
  }
  Header(out, "tolgm_request_duration_seconds", "histogram",
         "Seconds from a complete request to its answer, by route.");
  // A second pass over the routes, since the samples of one metric must stay together under its
  // header.
  for (const auto& [route, stats] : routes_) {
    Buckets(out, "tolgm_request_duration_seconds", "route=\"" + route + "\",", kLatencyBuckets, stats.latency.counts,
            stats.latency.count, stats.latency.sum);
  }
  Header(out, "tolgm_client_address_total", "counter",
         "Requests by how the client's address was found: the socket's peer, a trusted proxy's "
         "X-Forwarded-For, its last good hop when that header was malformed, or the socket's peer "
         "when an untrusted one sent the header.");
  for (const Http::AddressSource source : {Http::AddressSource::Peer, Http::AddressSource::Forwarded,
                                           Http::AddressSource::Malformed, Http::AddressSource::IgnoredHeader}) {
    out += std::string("tolgm_client_address_total{from=\"") + Http::AddressSourceName(source) + "\"} " +
           std::to_string(addressSources_[static_cast<std::size_t>(source)].load(std::memory_order_relaxed)) + "\n";
  }
  Header(out, "tolgm_batch_size", "histogram", "Requests per batch a writer committed (or tried to).");
  Buckets(out, "tolgm_batch_size", "", kBatchBuckets, batches_.counts, batches_.count, batches_.sum);
  Header(out, "tolgm_database_errors_total", "counter",
         "Failed database statements and failed attempts to connect, of the writers.");
  out += "tolgm_database_errors_total " + std::to_string(store_.errors.load(std::memory_order_relaxed)) + "\n";
  Header(out, "tolgm_database_reconnects_total", "counter", "Writer connections re-opened after they were lost.");
  out += "tolgm_database_reconnects_total " + std::to_string(store_.reconnects.load(std::memory_order_relaxed)) + "\n";
  Header(out, "tolgm_database_round_trips_total", "counter",
         "Waits of the writers for the database's answer (PostgreSQL: one per batch of plain reports).");
  out += "tolgm_database_round_trips_total " + std::to_string(store_.roundTrips.load(std::memory_order_relaxed)) + "\n";
  // Tests whether the state is known, not whether it is up: false still writes a 0.
  if (databaseUp) {
    Header(out, "tolgm_database_up", "gauge", "1 when the database answered the health probe, else 0.");
    out += "tolgm_database_up " + std::string(*databaseUp ? "1" : "0") + "\n";
  }
  Header(out, "tolgm_open_connections", "gauge", "Client connections open now.");
  out += "tolgm_open_connections " + std::to_string(openConnections) + "\n";
  return out;
}

}  // namespace Tracker
