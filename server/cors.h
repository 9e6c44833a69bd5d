#pragma once
/// Cross-origin access to the report routes for a game served from another origin. Only origins
/// listed by the operator are answered with CORS headers, each compared exactly with the
/// request's "Origin" (scheme://host[:port]); there is no wildcard, since a listed origin is
/// one the operator vouches for, and credentials are never allowed. Any other origin gets no
/// CORS headers at all, so the browser refuses its page the answer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/https_server.h"

namespace Tracker {

/// How long a browser may keep a preflight's answer, seconds.
inline constexpr int kCorsMaxAgeSeconds = 600;

/// `text` as a canonical origin ("https://game.example:8443": lower-case scheme http or https
/// and host, a port only when given, no path, no slash at the end), or nullopt with `error` set.
std::optional<std::string> ParseOrigin(std::string_view text, std::string& error);

/// The allowed origins and the headers they get.
class CorsPolicy {
 public:
  CorsPolicy() = default;
  /// `origins` must already be canonical (see ParseOrigin).
  explicit CorsPolicy(std::vector<std::string> origins) : origins_(std::move(origins)) {}

  /// The request's origin when it is one of the allowed, else null.
  const std::string* Allowed(const Http::Request& req) const;
  /// The answer to an OPTIONS request on a report route: 204 with the CORS headers for a
  /// preflight from an allowed origin; 403 without them from any other origin; 405 (Allow:
  /// POST) when there is no "Origin".
  Http::Response Preflight(const Http::Request& req) const;
  /// Adds "Access-Control-Allow-Origin" for `origin` and "Vary: Origin" to an actual answer.
  static void Decorate(Http::Response& response, const std::string& origin);

 private:
  std::vector<std::string> origins_;
};

}  // namespace Tracker
