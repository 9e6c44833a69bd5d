#pragma once
/// The tracker's dashboard in the browser: "GET /dashboard" serves a page that plots what the
/// tracker stored, read from JSON endpoints under "/api/".
///
/// Access needs the admin token of the tracker's configuration ("dashboard.adminToken"): the
/// login form posts it to "/dashboard/login", which, when it matches (compared as digests in
/// constant time), sets a session cookie (random, HttpOnly, Secure, SameSite=Strict, 12 hours);
/// scripts may instead send "Authorization: Bearer TOKEN" to "/api/". The token never travels in
/// a URL, so the access log never sees it, and no page holds it. Wrong tokens, through the
/// login form or as Bearer, are throttled per client address (LoginThrottle): a client that
/// sent too many waits (429 with Retry-After), a client elsewhere is not refused. Every answer
/// carries a strict content security policy (no inline script or style, nothing from elsewhere).
/// While the database cannot be reached the API answers 503 and the page says so.
///
/// Database reads run on one thread of the dashboard's own, over a read-only connection of its
/// own, so neither the event loops nor the tracker's writer wait for them.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/https_server.h"
#include "server/tracker_config.h"

namespace Tracker {

/// Name of the session cookie.
inline constexpr const char* kDashboardCookie = "tolgm_dashboard";
/// The content security policy of every dashboard answer.
inline constexpr const char* kDashboardPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

class Dashboard {
 public:
  /// `config` must outlive the dashboard; `dbLocation` is the tracker's --db.
  Dashboard(const TrackerConfig& config, std::string dbLocation);
  ~Dashboard();
  Dashboard(const Dashboard&) = delete;
  Dashboard& operator=(const Dashboard&) = delete;

  /// True for the paths the dashboard answers: "/dashboard", "/dashboard/..." and "/api/...".
  static bool Serves(std::string_view path);
  /// Answers one request of such a path from `peer`; never blocks.
  void Handle(Http::Request&& request, const Http::Peer& peer, Http::Responder respond);
  /// Nothing when `request` carries the admin's session or Bearer token; else the answer that
  /// refuses it (404 while the dashboard is off, 401, or 429 for a throttled address). For
  /// other routes behind the admin token.
  std::optional<Http::Response> Refusal(const Http::Request& request, const Http::Peer& peer);
  /// Answers what is queued and stops the reader thread. Idempotent.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Tracker
