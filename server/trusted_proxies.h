#pragma once
/// The client address of a request that may have come through a load balancer. A balancer that
/// ends TLS opens its own connections to the tracker, so the socket's peer is the balancer and
/// the client is named in "X-Forwarded-For", which every proxy on the way appends its own peer
/// to. That header is believed only when the socket's peer is a configured trusted proxy (by
/// default none is), and then read from the right: trusted hops are skipped and the first
/// address that is not trusted is the client. What a client wrote into the header itself sits
/// left of that address and is never reached, so a client cannot choose the address it is
/// throttled, capped and logged under.
///
/// An element that is not a plain numeric address ("unknown", "1.2.3.4:80", "[::1]", a zone,
/// an empty element) ends the walk: the client is then the trusted hop that handed it on, the
/// most specific address that can still be vouched for, and the request is marked so the access
/// log and /metrics show the misconfigured proxy.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tracker::Http {

/// A block of addresses: "192.0.2.7", "10.0.0.0/8", "::1", "fd00::/8". IPv4 is kept as its
/// IPv4-mapped IPv6 form, so "::ffff:10.1.2.3" from a dual-stack socket falls into "10.0.0.0/8".
struct AddressRange {
  std::array<std::uint8_t, 16> bytes{};
  int prefixBits = 128;  ///< of the 128-bit form

  /// Parses "ADDRESS" or "ADDRESS/PREFIX"; null and `error` set when it is neither.
  static std::optional<AddressRange> Parse(std::string_view text, std::string& error);
  bool Contains(const std::array<std::uint8_t, 16>& address) const;
};

/// A numeric IPv4 or IPv6 address in its 128-bit form, or null when `text` is anything else.
std::optional<std::array<std::uint8_t, 16>> ParseAddress(std::string_view text);
/// The address's usual text: dotted IPv4 for an IPv4(-mapped) address, else RFC 5952 IPv6.
std::string AddressText(const std::array<std::uint8_t, 16>& address);
/// Whether the address is 127.0.0.0/8 or ::1.
bool IsLoopback(const std::array<std::uint8_t, 16>& address);

/// How a request's client address was found.
enum class AddressSource {
  Peer,           ///< the socket's peer, which sent no forwarding header
  Forwarded,      ///< from "X-Forwarded-For" of a trusted proxy
  Malformed,      ///< a trusted proxy's header held a malformed element: the last good hop
  IgnoredHeader,  ///< the socket's peer is not trusted and sent the header anyway: ignored
};

/// Text of `source` for the access log and metric labels ("peer", "forwarded", ...).
const char* AddressSourceName(AddressSource source);

/// The client behind a request.
struct ClientAddress {
  std::string address;  ///< numeric, canonical ("203.0.113.9", "2001:db8::1")
  bool loopback = false;
  AddressSource source = AddressSource::Peer;
};

/// The proxies whose forwarding header is believed. Immutable once built; thread-safe to read.
class TrustedProxies {
 public:
  /// Forwarding hops read from the right at most; a longer chain ends the walk as malformed.
  static constexpr std::size_t kMaxHops = 32;

  TrustedProxies() = default;
  explicit TrustedProxies(std::vector<AddressRange> ranges) : ranges_(std::move(ranges)) {}

  bool Empty() const { return ranges_.empty(); }
  /// Whether the numeric address `address` is a trusted proxy's.
  bool Trusts(std::string_view address) const;
  bool Trusts(const std::array<std::uint8_t, 16>& address) const;

  /// The client of a request whose socket peer is `peer` (numeric) and whose "X-Forwarded-For"
  /// header lines are `forwarded`, in arrival order (none: empty).
  ClientAddress Resolve(std::string_view peer, const std::vector<std::string_view>& forwarded) const;

 private:
  std::vector<AddressRange> ranges_;
};

}  // namespace Tracker::Http
