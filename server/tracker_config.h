#pragma once
/// The games a tracker serves, read from its JSON config file:
///
///   {"games": [{"gameId": 1001, "secretKey": "...", "gameSettings": {...},
///               "settings": {...}, "abTest": {"abTestId": 3, "abTestGroup": 1},
///               "qualitySetting": 7}],
///    "dashboard": {"adminToken": "..."}}
///
/// "settings", "abTest" and "qualitySetting" are optional. The secret key is kept only as its
/// SHA-256 digest, which is what requests are compared against. "dashboard" is optional: without
/// it the dashboard is off; its admin token (at least 16 characters, never a game's secret key)
/// is also kept only as its digest.
///
/// Optional for the browser build: "playDir": "FOLDER" (served under "/play/") and
/// "corsOrigins": ["https://game.example", ...] (origins whose pages may post reports; each
/// scheme://host[:port], exact, no wildcard). The command line's --play-dir and --cors-origin
/// take precedence.
///
/// Optional behind a load balancer: "trustedProxies": ["127.0.0.1", "10.0.0.0/8", "fd00::/8"]
/// (addresses or blocks whose "X-Forwarded-For" names the client; default none). The command
/// line's --trusted-proxy takes precedence.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/trusted_proxies.h"

namespace Tracker {

/// A config file that cannot be used; the text names the file and the place in it.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// SHA-256 digest of a secret.
using SecretDigest = std::array<unsigned char, 32>;

/// Digest of `secret`.
SecretDigest DigestSecret(std::string_view secret);

/// One game served by the tracker.
struct GameEntry {
  std::int64_t gameId = 0;
  SecretDigest secretDigest{};
  nlohmann::json gameSettings = nlohmann::json::object();  ///< sent as JSON text in "gameSettings"
  std::optional<nlohmann::json> settings;                  ///< sent as JSON text in "settings"
  std::optional<std::int64_t> abTestId;
  std::optional<std::int64_t> abTestGroup;
  std::optional<std::int64_t> qualitySetting;

  /// Compares `secret` with the game's secret in time independent of where they differ.
  bool SecretMatches(std::string_view secret) const;
};

/// The tracker's configuration.
class TrackerConfig {
 public:
  /// Reads and checks the config file at `path`. Throws ConfigError.
  static TrackerConfig Load(const std::string& path);
  /// Reads and checks config text; `origin` names it in error messages. Throws ConfigError.
  static TrackerConfig Parse(std::string_view text, const std::string& origin);

  /// The game with `gameId`, or null.
  const GameEntry* Find(std::int64_t gameId) const;

  const std::vector<GameEntry>& Games() const { return games_; }

  /// True when the config names a dashboard admin token.
  bool HasAdminToken() const { return adminTokenDigest_.has_value(); }
  /// Compares `token` with the admin token in time independent of where they differ; false
  /// when there is none.
  bool AdminTokenMatches(std::string_view token) const;

  /// The browser build's folder, or empty.
  const std::string& PlayDir() const { return playDir_; }
  /// Allowed cross-origin origins, canonical.
  const std::vector<std::string>& CorsOrigins() const { return corsOrigins_; }
  /// Proxies whose forwarding header is believed; empty: none.
  const std::vector<Http::AddressRange>& TrustedProxies() const { return trustedProxies_; }

 private:
  std::vector<GameEntry> games_;
  std::optional<SecretDigest> adminTokenDigest_;
  std::string playDir_;
  std::vector<std::string> corsOrigins_;
  std::vector<Http::AddressRange> trustedProxies_;
};

}  // namespace Tracker
