/*
 * Serves the admin dashboard: its pages, the login that guards them and a JSON API over the
 * tracker's database. Requests pass from Dashboard::Handle to Impl::Handle, which routes by path;
 * API calls must first get past ApiRefusal, by session cookie or Bearer token. Database queries
 * are queued for one reader thread that owns the store, and the answer is sent from there through
 * the responder. Sessions and the queue each have their own mutex. Once Stop is called, queued and
 * later queries are answered with 503 instead of being run.
 */
#include "server/dashboard.h"

#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "server/dashboard_queries.h"
#include "server/form_codec.h"
#include "server/login_throttle.h"
#include "server/tracker_store.h"

namespace Tracker {

namespace detail {
/// One file of the page, built into the program from server/dashboard/.
struct DashboardAsset {
  // Compared exactly by FindAsset, without a leading slash: "login.html".
  const char* name;
  const char* contentType;
  // Copied into a response body as a C string, so it must end in a null character and hold none
  // before it.
  const char* text;
};
/// The page's files (generated at build time).
extern const DashboardAsset kDashboardAssets[];
extern const std::size_t kDashboardAssetCount;
}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPagePath = "/dashboard";
constexpr std::string_view kApiPrefix = "/api/";
constexpr auto kSessionLifetime = std::chrono::hours(12);
// When this many sessions are live, a new login pushes out the oldest one.
constexpr std::size_t kMaxSessions = 256;
constexpr int kRefusalLimit = 20;
// Seconds a client is told to wait while the database cannot be read.
constexpr int kUnavailableRetryAfterSeconds = 1;
constexpr const char* kOffText = "the dashboard is off: the tracker's configuration names no dashboard.adminToken";
// Placeholder in a page's text that Asset replaces with a message, or with nothing when the
// message is empty.
constexpr const char* kLoginMessageMark = "<!--message-->";

const detail::DashboardAsset* FindAsset(std::string_view name) {
  for (std::size_t i = 0; i < detail::kDashboardAssetCount; ++i) {
    if (name == detail::kDashboardAssets[i].name) return &detail::kDashboardAssets[i];
  }
  return nullptr;
}

// Json, Asset, Redirect and OffAnswer finish with this, so a new kind of answer should too.
// Headers such as "Allow" or "Retry-After" are appended afterwards by the callers.
Http::Response Secured(Http::Response response) {
  response.headers.emplace_back("Content-Security-Policy", kDashboardPolicy);
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("X-Frame-Options", "DENY");
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

Http::Response Json(int status, const nlohmann::ordered_json& body) {
  Http::Response response;
  response.status = status;
  response.contentType = "application/json";
  // The `replace` handler turns invalid UTF-8 into the replacement character; by default dump
  // would throw on such text coming from the database.
  response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return Secured(std::move(response));
}

Http::Response JsonError(int status, const std::string& text) { return Json(status, {{"error", text}}); }

// A route that takes only `allowed`.
Http::Response NotAllowed(const char* allowed, const std::string& text) {
  Http::Response response = JsonError(405, text);
  response.headers.emplace_back("Allow", allowed);
  return response;
}

// The answer while the database cannot be read (or the tracker is stopping).
Http::Response Unavailable() {
  Http::Response response = JsonError(503, "the database is unavailable; the tracker reconnects by itself");
  response.headers.emplace_back("Retry-After", std::to_string(kUnavailableRetryAfterSeconds));
  return response;
}

Http::Response Asset(int status, const detail::DashboardAsset& asset, std::string_view message = {}) {
  Http::Response response;
  response.status = status;
  response.contentType = std::string(asset.contentType) + "; charset=utf-8";
  response.body = asset.text;
  // Only the first mark is replaced, and the message goes in unescaped, so callers must pass
  // finished markup, never text taken from a request.
  if (const auto at = response.body.find(kLoginMessageMark); at != std::string::npos) {
    response.body.replace(at, std::string_view(kLoginMessageMark).size(), message);
  }
  return Secured(std::move(response));
}

Http::Response Redirect(const std::string& cookie) {
  Http::Response response;
  // 303 makes the browser fetch the page with GET after the login or logout POST, so a reload does
  // not send the form again.
  response.status = 303;
  response.contentType = "text/plain; charset=utf-8";
  response.headers.emplace_back("Location", std::string(kPagePath));
  response.headers.emplace_back("Set-Cookie", cookie);
  return Secured(std::move(response));
}

// Two lower-case characters per byte, high half first: 0x3f gives "3f", and 32 bytes give 64
// characters.
std::string Hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// The value of cookie `name` in a Cookie header, or empty.
std::string CookieValue(const std::string* header, std::string_view name) {
  if (!header) return {};
  std::string_view rest = *header;
  while (!rest.empty()) {
    const auto end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    // For "a=1; b=2" the first round takes "a=1" and leaves " b=2", whose leading space is
    // stripped below. After the last pair the rest is empty and the loop ends.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const auto eq = pair.find('=');
    // The first cookie of that name wins. Only the first '=' splits the pair, so a value may
    // contain more of them.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
  }
  return {};
}

}  // namespace

struct Dashboard::Impl {
  // Held by reference, so the configuration must outlive the dashboard.
  const TrackerConfig& config;
  std::string dbLocation;

  std::mutex sessionMutex;
  // Keyed by digest, so the map never holds a cookie value that could be used to log in.
  std::map<std::string, Clock::time_point> sessions;  // digest of the cookie value -> expiry
  LoginThrottle throttle;                             // wrong tokens per client address

  std::mutex queueMutex;
  std::condition_variable queueChanged;
  std::deque<std::function<void(TrackerStore*)>> queue;  // null store: stopping or no database
  bool stopping = false;
  std::thread reader;

  Impl(const TrackerConfig& c, std::string db) : config(c), dbLocation(std::move(db)) {
    // Started in the body, when all members, including those declared after `reader`'s
    // dependencies, are already constructed.
    reader = std::thread([this] { ReadLoop(); });
  }

  // Runs on the reader thread, and the store never leaves it. The database is opened at the first
  // task rather than at start-up; if that fails, the task gets a null store and the next one tries
  // again.
  void ReadLoop() {
    std::unique_ptr<TrackerStore> store;
    for (;;) {
      std::function<void(TrackerStore*)> task;
      {
        std::unique_lock lock(queueMutex);
        queueChanged.wait(lock, [this] { return stopping || !queue.empty(); });
        // The wait ends with an empty queue only when stopping, so the thread leaves only after
        // each queued task has been answered.
        if (queue.empty()) return;
        task = std::move(queue.front());
        queue.pop_front();
        if (stopping) {
          // The task runs without the lock, as it sends an answer and must not hold up threads
          // that are queuing.
          lock.unlock();
          task(nullptr);
          continue;
        }
      }
      if (!store) {
        try {
          store = TrackerStore::Open(dbLocation, /*readOnly=*/true);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "tolgm-tracker: dashboard: cannot open the database: %s\n", e.what());
        }
      }
      task(store.get());
    }
  }

  // Returns at once; `query` and `respond` run later on the reader thread, so whatever they
  // capture must outlive the request.
  void Read(std::function<nlohmann::ordered_json(TrackerStore&)> query, Http::Responder respond) {
    auto task = [query = std::move(query), respond = std::move(respond)](TrackerStore* store) {
      if (!store) {
        respond(Unavailable());
        return;
      }
      try {
        respond(Json(200, query(*store)));
      } catch (const StoreUnavailable& e) {
        std::fprintf(stderr, "tolgm-tracker: dashboard: %s\n", e.what());
        respond(Unavailable());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tolgm-tracker: dashboard: query failed: %s\n", e.what());
        respond(JsonError(500, "the query failed"));
      }
    };
    {
      std::lock_guard lock(queueMutex);
      if (!stopping) {
        queue.push_back(std::move(task));
        queueChanged.notify_one();
        return;
      }
    }
    // Reached only when stopping: the reader may already have left, and a queued task would never
    // be answered. The caller's own thread sends the 503 instead.
    task(nullptr);
  }

  // May be called again, as the destructor does: after the first join the thread is no longer
  // joinable. It must not be called from a task, since the reader would then join itself.
  void Stop() {
    {
      // Setting the flag under the lock keeps it from falling between the reader's check and its
      // sleep, where the wake-up would be missed.
      std::lock_guard lock(queueMutex);
      stopping = true;
    }
    queueChanged.notify_all();
    if (reader.joinable()) reader.join();
  }

  static std::string SessionDigest(std::string_view value) {
    const SecretDigest digest = DigestSecret(value);
    return Hex(digest.data(), digest.size());
  }

  bool HasSession(const Http::Request& request) {
    const std::string value = CookieValue(request.Header("cookie"), kDashboardCookie);
    // NewSession makes values of 64 hex characters, so other lengths are turned away without
    // hashing or locking.
    if (value.size() != 64) return false;
    const std::string digest = SessionDigest(value);
    std::lock_guard lock(sessionMutex);
    const auto found = sessions.find(digest);
    if (found == sessions.end()) return false;
    // Expiry is fixed at login and not extended by use; an expired entry is removed when it is
    // next presented.
    if (found->second < Clock::now()) {
      sessions.erase(found);
      return false;
    }
    return true;
  }

  enum class Access { Granted, Refused, Throttled };

  // The admin's session cookie, or else a Bearer token: a wrong one counts against `peer`'s
  // address, and an address that sent too many is not even compared.
  Access Authorize(const Http::Request& request, const Http::Peer& peer, int& waitSeconds) {
    // The cookie comes first, so a logged-in admin is still let in when wrong tokens from the same
    // address have caused a wait.
    if (HasSession(request)) return Access::Granted;
    const std::string* header = request.Header("authorization");
    constexpr std::string_view kBearer = "Bearer ";
    // `<=` also refuses a header with nothing after "Bearer ". A missing or malformed header does
    // not count as a wrong token.
    if (!header || header->size() <= kBearer.size() || std::string_view(*header).substr(0, kBearer.size()) != kBearer) {
      return Access::Refused;
    }
    if ((waitSeconds = throttle.WaitSeconds(peer.address)) > 0) return Access::Throttled;
    if (config.AdminTokenMatches(std::string_view(*header).substr(kBearer.size()))) return Access::Granted;
    throttle.CountFailure(peer.address);
    return Access::Refused;
  }

  static Http::Response TooManyWrongTokens(Http::Response response, int waitSeconds) {
    response.headers.emplace_back("Retry-After", std::to_string(waitSeconds));
    return response;
  }

  // An empty result means the request may go ahead; otherwise it holds the finished answer to
  // send.
  std::optional<Http::Response> ApiRefusal(const Http::Request& request, const Http::Peer& peer) {
    int wait = 0;
    switch (Authorize(request, peer, wait)) {
      case Access::Granted:
        return std::nullopt;
      case Access::Throttled:
        return TooManyWrongTokens(JsonError(429, "too many wrong tokens from this address; wait"), wait);
      case Access::Refused:
        break;
    }
    Http::Response response = JsonError(401, "log in at /dashboard or send Authorization: Bearer with the admin token");
    response.headers.emplace_back("WWW-Authenticate", "Bearer");
    return response;
  }

  // A new session; the cookie that carries it.
  std::optional<std::string> NewSession() {
    std::array<unsigned char, 32> bytes{};
    // Without good random bytes no session is made, and Login answers 500.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
    const std::string value = Hex(bytes.data(), bytes.size());
    const auto now = Clock::now();
    std::lock_guard lock(sessionMutex);
    // Expired sessions go first, so a live one is pushed out only when 256 of them remain. All get
    // the same lifetime, so the earliest expiry marks the oldest login.
    std::erase_if(sessions, [now](const auto& entry) { return entry.second < now; });
    if (sessions.size() >= kMaxSessions) {
      auto oldest = sessions.begin();
      for (auto it = sessions.begin(); it != sessions.end(); ++it)
        if (it->second < oldest->second) oldest = it;
      sessions.erase(oldest);
    }
    // The server's expiry and the cookie's Max-Age both come from kSessionLifetime: 12 hours, sent
    // as 43200 seconds.
    sessions[SessionDigest(value)] = now + kSessionLifetime;
    return std::string(kDashboardCookie) + "=" + value +
           "; Path=/; Max-Age=" + std::to_string(std::chrono::seconds(kSessionLifetime).count()) +
           "; Secure; HttpOnly; SameSite=Strict";
  }

  void EndSession(const Http::Request& request) {
    const std::string value = CookieValue(request.Header("cookie"), kDashboardCookie);
    // Needs no check of the session: erasing a digest that is not in the map does nothing.
    if (value.empty()) return;
    const std::string digest = SessionDigest(value);
    std::lock_guard lock(sessionMutex);
    sessions.erase(digest);
  }

  Http::Response LoginPage(int status, std::string_view message) {
    // The lookup is dereferenced unchecked, so "login.html" must be among the built-in assets, as
    // must "index.html" in Handle.
    return Asset(status, *FindAsset("login.html"), message);
  }

  void Login(const Http::Request& request, const Http::Peer& peer, const Http::Responder& respond) {
    // Checked before the token is compared, so even the right token is refused during the wait.
    if (const int wait = throttle.WaitSeconds(peer.address); wait > 0) {
      respond(TooManyWrongTokens(
          LoginPage(429, "<p class=\"error\">Too many wrong tokens from here; wait a minute.</p>"), wait));
      return;
    }
    const auto fields = ParseForm(request.body);
    // `token` is a view into these fields, so they must stay alive until the comparison. If the
    // form repeats "token", the last one counts.
    std::string_view token;
    if (fields) {
      for (const auto& [name, value] : *fields)
        if (name == "token") token = value;
    }
    // A form that cannot be parsed also ends here, and neither case counts as a wrong token.
    if (token.empty()) {
      respond(LoginPage(400, "<p class=\"error\">Enter the admin token.</p>"));
      return;
    }
    if (!config.AdminTokenMatches(token)) {
      throttle.CountFailure(peer.address);
      respond(LoginPage(403, "<p class=\"error\">That is not the admin token.</p>"));
      return;
    }
    const auto cookie = NewSession();
    if (!cookie) {
      respond(LoginPage(500, "<p class=\"error\">No session could be made.</p>"));
      return;
    }
    respond(Redirect(*cookie));
  }

  // The game of a request's "game" parameter, the first configured game without one.
  std::optional<std::int64_t> GameOf(const Http::Request& request, std::string& error) const {
    const auto fields = ParseForm(request.query);
    if (!fields) {
      error = "the query is not URL-encoded";
      return std::nullopt;
    }
    for (const auto& [name, value] : *fields) {
      if (name != "game") continue;
      std::int64_t id = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
      // The end pointer must reach the end of the value, so "12x" is refused although from_chars
      // reads 12 from it.
      if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || !config.Find(id)) {
        error = "game must be the id of a game this tracker serves";
        return std::nullopt;
      }
      return id;
    }
    // Needs at least one configured game, since front() on an empty list is undefined.
    return config.Games().front().gameId;
  }

  void Api(const Http::Request& request, const Http::Peer& peer, const Http::Responder& respond) {
    // Comes before the method and name checks, so only an admitted caller can learn which
    // endpoints exist.
    if (auto refusal = ApiRefusal(request, peer)) {
      respond(std::move(*refusal));
      return;
    }
    if (request.method != "GET") {
      respond(NotAllowed("GET, HEAD", "the API takes GET"));
      return;
    }
    const std::string_view name = std::string_view(request.path).substr(kApiPrefix.size());
    if (name == "games") {
      nlohmann::ordered_json games = nlohmann::ordered_json::array();
      for (const GameEntry& game : config.Games()) games.push_back({{"gameId", game.gameId}});
      respond(Json(200, games));
      return;
    }
    if (name == "refusals") {
      Read([](TrackerStore& store) { return LatestRefusals(store, kRefusalLimit); }, respond);
      return;
    }
    using Query = nlohmann::ordered_json (*)(TrackerStore&, std::int64_t);
    // Endpoints that take a game id. A new one needs only a function of the Query signature and an
    // entry here.
    static const std::map<std::string_view, Query> kPerGame = {{"players-per-day", &PlayersPerDay},
                                                               {"session-lengths", &SessionLengths},
                                                               {"level-funnel", &LevelFunnel},
                                                               {"payments-per-day", &PaymentsPerDay}};
    const auto found = kPerGame.find(name);
    if (found == kPerGame.end()) {
      respond(JsonError(404, "no such API endpoint"));
      return;
    }
    std::string error;
    const auto game = GameOf(request, error);
    if (!game) {
      respond(JsonError(400, error));
      return;
    }
    // The function pointer and id are captured by value, because the query runs after this call,
    // and with it `found` and `game`, is gone.
    Read([query = found->second, id = *game](TrackerStore& store) { return query(store, id); }, respond);
  }

  static Http::Response OffAnswer(bool json) {
    if (json) return JsonError(404, kOffText);
    Http::Response response;
    response.status = 404;
    response.contentType = "text/plain; charset=utf-8";
    response.body = std::string(kOffText) + "\n";
    return Secured(std::move(response));
  }

  void Handle(Http::Request&& request, const Http::Peer& peer, const Http::Responder& respond) {
    const std::string& path = request.path;
    // Without an admin token nothing could be checked against it, so this comes before all
    // routing, login included.
    if (!config.HasAdminToken()) {
      respond(OffAnswer(path.starts_with(kApiPrefix)));
      return;
    }
    if (path.starts_with(kApiPrefix)) {
      Api(request, peer, respond);
      return;
    }
    // Relies on Serves having accepted the path: "/dashboard/login" leaves "/login", while substr
    // would throw on a path shorter than "/dashboard".
    const std::string_view page = std::string_view(path).substr(kPagePath.size());
    if (page == "/login" || page == "/logout") {
      if (request.method != "POST") {
        respond(NotAllowed("POST", std::string(page) + " takes POST"));
        return;
      }
      if (page == "/login") {
        Login(request, peer, respond);
      } else {
        EndSession(request);
        // Max-Age=0 makes the browser drop the cookie; name and path must match those set at login
        // for it to be the same cookie.
        respond(Redirect(std::string(kDashboardCookie) + "=; Path=/; Max-Age=0; Secure; HttpOnly; SameSite=Strict"));
      }
      return;
    }
    if (request.method != "GET") {
      respond(NotAllowed("GET, HEAD", "the dashboard's pages take GET"));
      return;
    }
    if (page.empty() || page == "/") {
      respond(HasSession(request) ? Asset(200, *FindAsset("index.html")) : LoginPage(200, ""));
      return;
    }
    // The page's script and style sheet hold no data; they are served to anyone.
    const detail::DashboardAsset* asset = page.size() > 1 ? FindAsset(page.substr(1)) : nullptr;
    // Pages are refused by name, so "/dashboard/index.html" cannot get round the session check
    // made for "/dashboard".
    if (!asset || page.ends_with(".html")) {
      respond(JsonError(404, "no such page"));
      return;
    }
    respond(Asset(200, *asset));
  }
};

Dashboard::Dashboard(const TrackerConfig& config, std::string dbLocation)
    : impl_(std::make_unique<Impl>(config, std::move(dbLocation))) {}

// The reader must be joined before Impl goes, since destroying a joinable std::thread terminates
// the program.
Dashboard::~Dashboard() { Stop(); }

// The character after the prefix must be '/', so "/dashboard/login" is served but "/dashboards" is
// not. "/api" without its final slash is not served either.
bool Dashboard::Serves(std::string_view path) {
  return path == kPagePath ||
         (path.starts_with(kPagePath) && path.size() > kPagePath.size() && path[kPagePath.size()] == '/') ||
         path.starts_with(kApiPrefix);
}

void Dashboard::Handle(Http::Request&& request, const Http::Peer& peer, Http::Responder respond) {
  impl_->Handle(std::move(request), peer, respond);
}

// Applies the API's admission check to a request that Handle does not answer; wrong tokens sent
// here count in the same throttle.
std::optional<Http::Response> Dashboard::Refusal(const Http::Request& request, const Http::Peer& peer) {
  if (!impl_->config.HasAdminToken()) return Impl::OffAnswer(/*json=*/false);
  return impl_->ApiRefusal(request, peer);
}

void Dashboard::Stop() { impl_->Stop(); }

}  // namespace Tracker
