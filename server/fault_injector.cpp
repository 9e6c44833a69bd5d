/*
 * Parses ordered faults, checks that their parts fit together, and hands them out to matching
 * requests or connections. ParseFault builds a fault, Add queues it, and Take or TakeTls uses it
 * up one count at a time, first added first. One mutex guards the queue and the stop flag, which
 * also ends the waits of delayed answers.
 */
#include "server/fault_injector.h"

#include <charconv>
#include <chrono>

#include "server/endpoint_table.h"

namespace Tracker {
namespace {

// Limits of an ordered fault, so a typo cannot park request threads for hours.
constexpr int kMaxDelayMs = 600000;
constexpr int kMaxCount = 1000000;

// Accepts the text only when all of it is a number in the range of T: "12x", "+5", " 5" and an
// empty text fail.
template <class T>
bool ParseNumber(const std::string& text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return !text.empty() && ec == std::errc() && ptr == end;
}

}  // namespace

// Joins the parts with commas, as in "delay=2000,status=500". An ordered body shows only as the
// word, not its content.
std::string Fault::Describe() const {
  std::string text;
  auto add = [&](const std::string& part) { text += (text.empty() ? "" : ",") + part; };
  if (delayMs > 0) add("delay=" + std::to_string(delayMs));
  if (afterStore) add("afterStore");
  if (drop) add("drop");
  if (reset) add("reset");
  if (tls) add("tls");
  if (notJson) add("notJson");
  if (body) add("body");
  if (status) add("status=" + std::to_string(*status));
  if (returnCode) add("returnCode=" + std::to_string(*returnCode));
  return text;
}

std::optional<Fault> ParseFault(const FormFields& fields, std::string& error) {
  Fault fault;
  for (const auto& [name, value] : fields) {
    bool ok = true;
    if (name == "endpoint") {
      fault.endpoint = value;
      ok = value == "*" || FindEndpoint(value) != nullptr;
    } else if (name == "count") {
      ok = ParseNumber(value, fault.count) && fault.count >= 1 && fault.count <= kMaxCount;
    } else if (name == "delayMs") {
      ok = ParseNumber(value, fault.delayMs) && fault.delayMs >= 0 && fault.delayMs <= kMaxDelayMs;
    } else if (name == "status") {
      int status = 0;
      ok = ParseNumber(value, status) && status >= 100 && status <= 599;
      // Set even when the check failed, which does no harm: the fault is then discarded below.
      fault.status = status;
    } else if (name == "returnCode") {
      std::int64_t code = 0;
      ok = ParseNumber(value, code);
      fault.returnCode = code;
    } else if (name == "body") {
      // An empty value still sets the optional, so an empty body can be ordered.
      fault.body = value;
    } else if (name == "notJson" || name == "drop" || name == "reset" || name == "afterStore" || name == "tls") {
      ok = value == "0" || value == "1";
      // Picks the member to set. A flag name added to the condition above needs its own branch
      // here, or it would set afterStore.
      bool& flag = name == "drop"      ? fault.drop
                   : name == "notJson" ? fault.notJson
                   : name == "reset"   ? fault.reset
                   : name == "tls"     ? fault.tls
                                       : fault.afterStore;
      flag = value == "1";
    } else {
      ok = false;
    }
    if (!ok) {
      error = "invalid fault field \"" + name + "\"";
      return std::nullopt;
    }
  }
  // Comes before the endpoint check, since a TLS fault has none to name.
  if (fault.tls) {
    if (!fault.endpoint.empty() || fault.delayMs > 0 || fault.afterStore || fault.ReplacesAnswer()) {
      error = "a tls fault takes only \"count\"";
      return std::nullopt;
    }
    return fault;
  }
  if (fault.endpoint.empty()) {
    error = "a fault needs \"endpoint\"";
    return std::nullopt;
  }
  if (fault.afterStore && !fault.ReplacesAnswer()) {
    error = "afterStore needs an answer to replace: a status, a return code, a body, notJson, drop or reset";
    return std::nullopt;
  }
  // A delay alone is enough, but an order with just an endpoint and a count would do nothing and
  // is refused.
  if (fault.delayMs == 0 && !fault.ReplacesAnswer()) {
    error = "a fault needs a delay, a status, a return code, a body, notJson, drop, reset or tls";
    return std::nullopt;
  }
  return fault;
}

void FaultInjector::Add(Fault fault) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(fault));
}

void FaultInjector::Clear() {
  std::lock_guard lock(mutex_);
  pending_.clear();
}

std::optional<Fault> FaultInjector::Take(std::string_view endpoint) {
  std::lock_guard lock(mutex_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->tls || (it->endpoint != "*" && it->endpoint != endpoint)) continue;
    // Copied before the count drops, as erase() destroys the element. A fault with count 2 stays
    // queued with 1 after the first call and is gone after the second.
    Fault taken = *it;
    if (--it->count <= 0) pending_.erase(it);
    return taken;
  }
  return std::nullopt;
}

bool FaultInjector::TakeTls() {
  std::lock_guard lock(mutex_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    // Request faults queued ahead are passed over and keep their counts.
    if (!it->tls) continue;
    if (--it->count <= 0) pending_.erase(it);
    return true;
  }
  return false;
}

bool FaultInjector::Wait(int ms) {
  std::unique_lock lock(mutex_);
  // The mutex is released while waiting, so other threads can still add and take faults. The
  // predicate ignores spurious wake-ups and returns at once when the stop came earlier.
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void FaultInjector::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Wakes all, since several threads may be waiting out a delay.
  wake_.notify_all();
}

}  // namespace Tracker
