/*
 * Works out which client address a request comes from when it may have passed through proxies.
 * Every address is parsed into one 16-byte form, with IPv4 held as IPv4-mapped IPv6, so range
 * checks, the loopback test and printing share a single representation. Configured ranges are
 * parsed into the same form, and Resolve() tests the socket peer against them before reading any
 * forwarded header. It then walks the header elements from right to left, moving the client
 * address one hop further for as long as the current hop is in a trusted range.
 */
#include "server/trusted_proxies.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace Tracker::Http {
namespace {

using Bytes = std::array<std::uint8_t, 16>;

// ::ffff:0:0/96, where IPv4 addresses live in the 128-bit form.
constexpr Bytes kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};

bool IsMapped(const Bytes& a) { return std::memcmp(a.data(), kMappedPrefix.data(), 12) == 0; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Splits the header lines' values into elements, in order, keeping empty ones (a malformed
// element to the walk).
std::vector<std::string_view> Elements(const std::vector<std::string_view>& lines) {
  // The views point into the caller's header text, so they must not outlive it. "a,,b" yields "a",
  // "" and "b", and an empty line yields one empty element.
  std::vector<std::string_view> out;
  for (std::string_view line : lines) {
    for (;;) {
      const std::size_t comma = line.find(',');
      out.push_back(Trim(line.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      line.remove_prefix(comma + 1);
    }
  }
  return out;
}

}  // namespace

std::optional<Bytes> ParseAddress(std::string_view text) {
  // inet_pton wants a terminated string; addresses are short, anything long is not one.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buffer[INET6_ADDRSTRLEN] = {};
  std::memcpy(buffer, text.data(), text.size());
  Bytes out{};
  in_addr v4{};
  if (inet_pton(AF_INET, buffer, &v4) == 1) {
    out = kMappedPrefix;
    // inet_pton writes network byte order, so a plain copy puts the most significant byte first,
    // as the prefix comparison needs.
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, buffer, &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

std::string AddressText(const Bytes& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (IsMapped(address)) {
    inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, address.data(), text, sizeof text);
  }
  return text;
}

bool IsLoopback(const Bytes& address) {
  // The whole IPv4 block with first byte 127 counts as loopback, while IPv6 has just the one
  // address.
  if (IsMapped(address)) return address[12] == 127;
  static constexpr Bytes kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return address == kLoopback6;
}

const char* AddressSourceName(AddressSource source) {
  switch (source) {
    case AddressSource::Peer:
      return "peer";
    case AddressSource::Forwarded:
      return "forwarded";
    case AddressSource::Malformed:
      return "malformed";
    case AddressSource::IgnoredHeader:
      return "ignored_header";
  }
  return "peer";
}

std::optional<AddressRange> AddressRange::Parse(std::string_view text, std::string& error) {
  const std::size_t slash = text.find('/');
  const std::string_view address = text.substr(0, slash);
  const auto bytes = ParseAddress(address);
  if (!bytes) {
    error = "\"" + std::string(text) + "\" is not an IPv4 or IPv6 address, with or without /PREFIX";
    return std::nullopt;
  }
  // The spelling decides, not the parsed bytes: an IPv4-mapped address written with colons takes a
  // prefix out of 128.
  const bool v4 = address.find(':') == std::string_view::npos;
  const int maxBits = v4 ? 32 : 128;
  int bits = maxBits;
  if (slash != std::string_view::npos) {
    const std::string_view prefix = text.substr(slash + 1);
    const auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
    // The end check refuses trailing characters such as "24x", and ec covers an empty or
    // overflowing number. from_chars accepts a minus sign, hence the lower bound.
    if (prefix.empty() || ec != std::errc() || end != prefix.data() + prefix.size() || bits < 0 || bits > maxBits) {
      error = "\"" + std::string(text) + "\": the prefix must be 0 to " + std::to_string(maxBits);
      return std::nullopt;
    }
  }
  AddressRange range;
  range.bytes = *bytes;
  // An IPv4 prefix counts from after the 96 mapped bits, so /12 is stored as 108 and /0 still
  // matches IPv4 only.
  range.prefixBits = v4 ? 96 + bits : bits;
  return range;
}

bool AddressRange::Contains(const Bytes& address) const {
  const int whole = prefixBits / 8;
  if (std::memcmp(address.data(), bytes.data(), static_cast<std::size_t>(whole)) != 0) return false;
  const int rest = prefixBits % 8;
  // Returning here also keeps a 128-bit prefix, where whole is 16, from indexing past the array.
  if (rest == 0) return true;
  // For 108 bits, whole is 13 and rest is 4, so the mask is 0xf0 and a byte 0x1f matches 0x10.
  // Masking both sides lets a range be written with host bits set.
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (address[whole] & mask) == (bytes[whole] & mask);
}

bool TrustedProxies::Trusts(const Bytes& address) const {
  for (const AddressRange& range : ranges_) {
    if (range.Contains(address)) return true;
  }
  return false;
}

bool TrustedProxies::Trusts(std::string_view address) const {
  const auto bytes = ParseAddress(address);
  // Text that does not parse is not trusted.
  return bytes && Trusts(*bytes);
}

ClientAddress TrustedProxies::Resolve(std::string_view peer, const std::vector<std::string_view>& forwarded) const {
  const auto peerBytes = ParseAddress(peer);
  ClientAddress client;
  if (!peerBytes) {  // not an IP socket: taken as it is
    client.address = std::string(peer);
    return client;
  }
  client.address = AddressText(*peerBytes);
  client.loopback = IsLoopback(*peerBytes);
  if (forwarded.empty()) return client;
  // An untrusted peer could have written anything in the header, so its own address stands and the
  // source records that a header was ignored.
  if (!Trusts(*peerBytes)) {
    client.source = AddressSource::IgnoredHeader;
    return client;
  }
  const std::vector<std::string_view> hops = Elements(forwarded);
  // From the right: each trusted hop vouches for the element left of it.
  for (std::size_t walked = 0; walked < hops.size(); ++walked) {
    // Reached only when more than kMaxHops elements exist and all those walked were trusted; the
    // last one walked stays as the address.
    if (walked == kMaxHops) {
      client.source = AddressSource::Malformed;
      return client;
    }
    const auto hop = ParseAddress(hops[hops.size() - 1 - walked]);
    if (!hop) {
      client.source = AddressSource::Malformed;
      return client;  // the trusted hop that handed the bad element on
    }
    client.address = AddressText(*hop);
    client.loopback = IsLoopback(*hop);
    client.source = AddressSource::Forwarded;
    // The first untrusted hop is the client. Elements further left are not read, since no trusted
    // hop vouches for them.
    if (!Trusts(*hop)) return client;
  }
  // Every hop is trusted: the left-most one is the client as far as anyone can tell.
  return client;
}

}  // namespace Tracker::Http
