/*
 * Decides which other web origins may read the tracker's answers, and writes the headers that tell
 * a browser so. ParseOrigin turns configured text into the one spelling that the policy compares.
 * Allowed then looks up a request's "Origin" header by exact match, and Preflight builds on it to
 * answer OPTIONS requests. Decorate adds the headers shared by preflights and actual answers, so
 * both name the origin alike.
 */
#include "server/cors.h"

#include <algorithm>
#include <cctype>

namespace Tracker {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Brackets and colons are let through for IPv6 hosts and ports. '/', '*' and '@' are not, which
// keeps out paths, wildcards and user names.
bool HostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '[' || c == ']' || c == ':';
}

Http::Response Refused(int status, std::string text) {
  Http::Response response;
  response.status = status;
  response.contentType = "text/plain; charset=utf-8";
  response.body = std::move(text);
  return response;
}

}  // namespace

std::optional<std::string> ParseOrigin(std::string_view text, std::string& error) {
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) {
    error = "origin \"" + std::string(text) + "\" must read scheme://host[:port]";
    return std::nullopt;
  }
  const std::string scheme = Lower(text.substr(0, sep));
  if (scheme != "http" && scheme != "https") {
    error = "origin \"" + std::string(text) + "\": scheme must be http or https";
    return std::nullopt;
  }
  const std::string_view rest = text.substr(sep + 3);
  if (rest.empty() || !std::all_of(rest.begin(), rest.end(), HostCharacter)) {
    error = "origin \"" + std::string(text) +
            "\": only a host and port may follow the scheme (no path, no slash, no wildcard)";
    return std::nullopt;
  }
  // A port, when given, is 1..65535 digits after the last colon outside brackets.
  const std::size_t bracket = rest.rfind(']');
  // Colons inside brackets belong to an IPv6 host: "[::1]" has no port, while "[::1]:8443" has
  // port 8443.
  const std::size_t colon = rest.rfind(':');
  std::string_view host = rest;
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const std::string_view port = rest.substr(colon + 1);
    host = rest.substr(0, colon);
    int value = 0;
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
      value = value * 10 + (c - '0');
    }
    if (!digits || value < 1 || value > 65535) {
      error = "origin \"" + std::string(text) + "\": port must be 1..65535";
      return std::nullopt;
    }
  }
  // A colon still left in an unbracketed host means there were several: "a:b:80" leaves the host
  // "a:b" and is refused.
  if (host.empty() || (host.find(':') != std::string_view::npos && bracket == std::string_view::npos)) {
    error = "origin \"" + std::string(text) + "\": needs a host";
    return std::nullopt;
  }
  return scheme + "://" + Lower(rest);
}

// The result points into `origins_`, so it is valid only as long as this policy lives unchanged.
const std::string* CorsPolicy::Allowed(const Http::Request& req) const {
  const std::string* origin = req.Header("origin");
  if (!origin) return nullptr;
  for (const std::string& allowed : origins_) {
    if (allowed == *origin) return &allowed;
  }
  return nullptr;
}

Http::Response CorsPolicy::Preflight(const Http::Request& req) const {
  const std::string* origin = Allowed(req);
  if (!origin) {
    if (!req.Header("origin")) {
      Http::Response response = Refused(405, "report routes take POST\n");
      response.headers.emplace_back("Allow", "POST");
      return response;
    }
    return Refused(403, "cross-origin requests from this origin are not allowed\n");
  }
  Http::Response response;
  response.status = 204;
  // A 204 answer has no body, so it should name no content type either.
  response.contentType.clear();
  Decorate(response, *origin);
  response.headers.emplace_back("Access-Control-Allow-Methods", "POST");
  response.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
  response.headers.emplace_back("Access-Control-Max-Age", std::to_string(kCorsMaxAgeSeconds));
  return response;
}

void CorsPolicy::Decorate(Http::Response& response, const std::string& origin) {
  response.headers.emplace_back("Access-Control-Allow-Origin", origin);
  // Tells caches that the answer depends on the request's origin, so that one origin's copy is not
  // reused for another.
  response.headers.emplace_back("Vary", "Origin");
  // The client waits as long as a busy tracker asks it to.
  response.headers.emplace_back("Access-Control-Expose-Headers", "Retry-After");
}

}  // namespace Tracker
