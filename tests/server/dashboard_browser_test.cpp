// The tracker's dashboard end to end: a tracker filled by a scripted GM run of the game's first
// scene and by the reports a game sends, its access rules over HTTPS, and the page itself opened
// in headless Chromium (through chromedriver), whose plots must hold the stored numbers. The
// test's screenshot of the page is written to test-tmp/ and, when TOL_DASHBOARD_SCREENSHOT names
// a file, there too (docs/dashboard.png is made that way).

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/net/http_client.h"
#include "tests/fixtures/common/temp_folder.h"
#include "tests/fixtures/tracker/tracker_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kAdminToken = "dashboard-test-admin-token-7f3a91";
constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kChromedriver = "/usr/bin/chromedriver";
const std::string kConfig = std::string(TOL_FIXTURES_DIR) + "/tracker/dashboard_games.json";

// ---- HTTPS without the game's client: GET and POST with headers, for the access rules ----------

struct Reply {
  long status = 0;
  std::string headers;  // lower-cased
  std::string body;
};

size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

Reply Fetch(const std::string& url, const std::vector<std::string>& headers = {}, const std::string* postBody = nullptr,
            const std::string& caFile = {}, const std::string& method = {}) {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> listOwner(list, curl_slist_free_all);
  Reply reply;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &Append);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
  if (!caFile.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.c_str());
  if (postBody) {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, postBody->c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
  }
  if (!method.empty()) curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) throw std::runtime_error(url + ": " + curl_easy_strerror(code));
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  for (char& c : reply.headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return reply;
}

// ---- A WebDriver session of chromedriver driving Debian's headless Chromium ---------------------

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class Browser {
 public:
  explicit Browser(const fs::path& profile) {
    port_ = FreePort();
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    const std::string portArg = "--port=" + std::to_string(port_);
    std::vector<std::string> args = {kChromedriver, portArg, "--log-level=SEVERE"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int spawned = posix_spawn(&pid_, kChromedriver, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) throw std::runtime_error("cannot start chromedriver");
    // chromedriver says when it listens; nothing else is waited for.
    std::string said;
    char buffer[512];
    while (said.find("started successfully") == std::string::npos) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("chromedriver ended before it listened: " + said);
      said.append(buffer, static_cast<std::size_t>(n));
    }
    stdout_ = out[0];
    const nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"browserName", "chrome"},
            // The tracker's certificate comes from the test's own CA, which Chromium does not know.
            {"acceptInsecureCerts", true},
            {"goog:chromeOptions",
             {{"binary", kChromium},
              {"args",
               {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                "--window-size=1280,1700", "--hide-scrollbars", "--user-data-dir=" + profile.string()}}}}}}}}};
    const nlohmann::json answer = Call("POST", "/session", capabilities);
    session_ = answer.at("value").at("sessionId");
    Call("POST", Session("/timeouts"), {{"script", 30000}, {"pageLoad", 30000}});
  }
  ~Browser() {
    try {
      if (!session_.empty()) Call("DELETE", Session(""), nullptr);
    } catch (const std::exception&) {
    }
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  void Open(const std::string& url) { Call("POST", Session("/url"), {{"url", url}}); }
  std::string Element(const std::string& css) {
    const nlohmann::json answer = Call("POST", Session("/element"), {{"using", "css selector"}, {"value", css}});
    return answer.at("value").begin().value();
  }
  void Type(const std::string& css, const std::string& text) {
    Call("POST", Session("/element/" + Element(css) + "/value"), {{"text", text}});
  }
  void Click(const std::string& css) {
    Call("POST", Session("/element/" + Element(css) + "/click"), nlohmann::json::object());
  }
  nlohmann::json Run(const std::string& script, bool async = false) {
    return Call("POST", Session(async ? "/execute/async" : "/execute/sync"),
                {{"script", script}, {"args", nlohmann::json::array()}})
        .at("value");
  }
  std::string ScreenshotPng() {
    const std::string encoded = Call("GET", Session("/screenshot"), nullptr).at("value");
    std::string png(encoded.size() / 4 * 3 + 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                        reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
    if (n < 0) throw std::runtime_error("screenshot is not base64");
    png.resize(static_cast<std::size_t>(n) - (encoded.ends_with("==") ? 2 : encoded.ends_with("=") ? 1 : 0));
    return png;
  }

 private:
  std::string Session(const std::string& path) const { return "/session/" + session_ + path; }
  nlohmann::json Call(const std::string& method, const std::string& path, const nlohmann::json& body) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
    const std::string text = body.is_null() ? std::string() : body.dump();
    const Reply reply = Fetch(url, {"Content-Type: application/json"}, method == "POST" ? &text : nullptr, {}, method);
    nlohmann::json answer = nlohmann::json::parse(reply.body, nullptr, false);
    if (reply.status != 200 || answer.is_discarded()) {
      throw std::runtime_error("WebDriver " + method + " " + path + ": " + std::to_string(reply.status) + " " +
                               reply.body.substr(0, 600));
    }
    return answer;
  }

  pid_t pid_ = -1;
  int stdout_ = -1;
  int port_ = 0;
  std::string session_;
};

// ---- The test ----------------------------------------------------------------------------------

class DashboardBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<TestFixtures::TrackerProcess>(TestFixtures::TrackerOptions{.configFile = kConfig});
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(server_->Stop(), 0) << "tracker exit status";
    server_.reset();
  }
  void SetUp() override {
    client_ = std::make_unique<Engine::HttpClient>(Engine::HttpClientSettings{.caFile = server_->CaFile()});
  }

  std::shared_ptr<Engine::WebRequest> Post(const std::string& endpoint, const Engine::WebForm& form) {
    return TestFixtures::PostAndWait(*client_, server_->BaseUrl() + endpoint, form,
                                     {.timeoutSeconds = 15, .chunkedTransfer = false, .expectContinue = false});
  }
  long long Initialize(const std::string& device) {
    auto request = Post("/initialize", TestFixtures::InitializeForm(device));
    EXPECT_EQ(request->Status(), 200) << request->Body();
    return nlohmann::json::parse(request->Body()).value("playerId", 0LL);
  }
  void Report(long long player, const std::string& endpoint, const Fields& fields, int status = 200) {
    Engine::WebForm form = TestFixtures::CommonForm();
    form.AddField("playerId", std::to_string(player));
    for (const auto& [n, v] : fields) form.AddField(n, v);
    auto request = Post(endpoint, form);
    EXPECT_EQ(request->Status(), status) << endpoint << ": " << request->Body();
  }
  // The game's first scene played headless on one device profile until the GM controller's handshake
  // is done (30 s at most: the answer takes network time, which a loaded machine stretches). The
  // install counts as having started its first level before, so opening level 1 closes no
  // "GameStart" step, whose upload would race the quit: the funnel holds only the reports below.
  void PlayScene0(const std::string& device) {
    std::ofstream(folder_ / "secret") << TestFixtures::kExampleSecret << "\n";
    const std::string command =
        std::string(TOL_BINARY_DIR) + "/apps/tolgame/tolgame --scenes " + TOL_ASSETS_DIR +
        "/scenes/scene_list.json --realtime --seconds 30 --until-gm-initialized --pref gmProgressGameStart=1 "
        "--trace " +
        (folder_ / (device + ".trace")).string() + " --data-dir " + (folder_ / device).string() + " --device " +
        TOL_ASSETS_DIR + "/devices/" + device + ".json --tracker-url " + server_->BaseUrl() + " --ca-file " +
        server_->CaFile() + " --gm-secret-file " + (folder_ / "secret").string() + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream trace(folder_ / (device + ".trace"));
    const std::string text((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
    ASSERT_NE(text.find(R"("status":"Initialized")"), std::string::npos) << device << ": no handshake\n" << text;
  }
  // What a game of two more players reports: sessions (impression-based and legacy), progress,
  // payments; and two refused requests.
  void FillReports() {
    const long long c = Initialize("dashboard-player-c");
    const long long d = Initialize("dashboard-player-d");
    const std::string pc = std::to_string(c);
    const std::string queue = nlohmann::json{{"impressionDataList",
                                              {{{"k", pc + "_1900000020"}, {"d", 20}, {"i", "{}"}},
                                               {{"k", pc + "_1900000115"}, {"d", 95}, {"i", "{}"}}}}}
                                  .dump();
    Report(c, "/updateSessionData", {{"sessionData", queue}});
    Report(d, "/updateSession",
           {{"duration", "400"}, {"rewardedWatched", "0"}, {"interstitialWatched", "1"}, {"bannerWatched", "0"}});
    Report(c, "/updatePlayerProgress",
           {{"progress", R"([{"stepName":"GameStart","stepCount":1,"stepDuration":4,"status":1},)"
                         R"({"stepName":"L001","stepCount":1,"stepDuration":30,"status":1},)"
                         R"({"stepName":"L002","stepCount":1,"stepDuration":50,"status":2}])"},
            {"uploadId", "dash-c-1"}});
    Report(d, "/updatePlayerProgress",
           {{"progress", R"([{"stepName":"GameStart","stepCount":1,"stepDuration":3,"status":1},)"
                         R"({"stepName":"L001","stepCount":2,"stepDuration":80,"status":2},)"
                         R"({"stepName":"L001","stepCount":1,"stepDuration":41,"status":1}])"},
            {"uploadId", "dash-d-1"}});
    for (const long long player : {c, d}) {
      Report(player, "/payment",
             {{"isSubscription", "0"},
              {"receipt", "receipt-" + std::to_string(player)},
              {"price", "1.99"},
              {"currency", "EUR"},
              {"userInitiated", "1"}});
    }
    auto wrongSecret = Post("/initialize", TestFixtures::InitializeForm("dashboard-intruder", 1001, "not-the-secret"));
    EXPECT_EQ(wrongSecret->Status(), 403);
    Report(999999, "/payment", {{"isSubscription", "0"}, {"receipt", "r"}, {"userInitiated", "1"}}, 403);
  }

  static inline std::unique_ptr<TestFixtures::TrackerProcess> server_;
  TestFixtures::TempFolder scratch_{"dashboard"};
  const fs::path folder_ = scratch_.Path();
  std::unique_ptr<Engine::HttpClient> client_;
};

TEST_F(DashboardBrowserTest, OnlyTheAdminTokenOpensItAndNoAnswerHoldsASecret) {
  const std::string api = server_->Url("/api/players-per-day");
  const std::string ca = server_->CaFile();
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    long status;
  };
  const Case cases[] = {
      {"NoToken", {}, 401},
      {"WrongToken", {"Authorization: Bearer not-the-admin-token-000"}, 401},
      {"TheGamesSecretKey", {std::string("Authorization: Bearer ") + TestFixtures::kExampleSecret}, 401},
      {"NotBearer", {std::string("Authorization: Basic ") + kAdminToken}, 401},
      {"AdminToken", {std::string("Authorization: Bearer ") + kAdminToken}, 200},
  };
  for (const Case& c : cases) EXPECT_EQ(Fetch(api, c.headers, nullptr, ca).status, c.status) << c.name;
  const std::vector<std::string> admin = {std::string("Authorization: Bearer ") + kAdminToken};
  EXPECT_EQ(Fetch(api + "?game=77", admin, nullptr, ca).status, 400) << "a game the tracker does not serve";
  EXPECT_EQ(Fetch(server_->Url("/api/nothing"), admin, nullptr, ca).status, 404);

  const Reply login = Fetch(server_->Url("/dashboard"), {}, nullptr, ca);
  EXPECT_EQ(login.status, 200);
  EXPECT_NE(login.headers.find("content-security-policy: default-src 'none'; script-src 'self'; style-src 'self';"),
            std::string::npos)
      << login.headers;
  EXPECT_NE(login.body.find("action=\"/dashboard/login\""), std::string::npos) << "the login form";
  EXPECT_EQ(login.body.find("data-plot"), std::string::npos) << "no dashboard before logging in";

  const std::string wrong = "token=not-the-admin-token-000";
  EXPECT_EQ(Fetch(server_->Url("/dashboard/login"), {}, &wrong, ca).status, 403);
  const std::string right = std::string("token=") + kAdminToken;
  const Reply session = Fetch(server_->Url("/dashboard/login"), {}, &right, ca);
  EXPECT_EQ(session.status, 303);
  const auto at = session.headers.find("set-cookie: tolgm_dashboard=");
  ASSERT_NE(at, std::string::npos) << session.headers;
  const std::string cookieLine = session.headers.substr(at, session.headers.find('\n', at) - at);
  for (const char* flag : {"; secure", "; httponly", "; samesite=strict", "; path=/"})
    EXPECT_NE(cookieLine.find(flag), std::string::npos) << flag;
  const std::string cookie = cookieLine.substr(std::string("set-cookie: ").size(), 16 + 64);
  const Reply page = Fetch(server_->Url("/dashboard"), {"Cookie: " + cookie}, nullptr, ca);
  EXPECT_NE(page.body.find("data-plot=\"players\""), std::string::npos) << "the dashboard with a session";
  EXPECT_EQ(Fetch(api, {"Cookie: " + cookie}, nullptr, ca).status, 200);
  EXPECT_EQ(Fetch(api, {"Cookie: tolgm_dashboard=" + std::string(64, '0')}, nullptr, ca).status, 401);

  const std::string none;
  EXPECT_EQ(Fetch(server_->Url("/dashboard/logout"), {"Cookie: " + cookie}, &none, ca).status, 303);
  EXPECT_EQ(Fetch(api, {"Cookie: " + cookie}, nullptr, ca).status, 401) << "a session ends at logout";

  for (const Reply& reply : {login, session, page}) {
    EXPECT_EQ(reply.body.find(kAdminToken), std::string::npos);
    EXPECT_EQ(reply.body.find(TestFixtures::kExampleSecret), std::string::npos);
  }
}

// The dashboard of a tracker on PostgreSQL reads through its own connection as on SQLite.
TEST(DashboardPostgres, TheApiReadsWhatATrackerOnPostgresStored) {
  if (const std::string why = TestFixtures::PostgresCluster::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  TestFixtures::TrackerProcess server(TestFixtures::TrackerOptions{.configFile = kConfig, .postgres = true});
  Engine::HttpClient client(Engine::HttpClientSettings{.caFile = server.CaFile()});
  for (const char* device : {"pg-device-1", "pg-device-2"}) {
    ASSERT_EQ(TestFixtures::PostAndWait(client, server.BaseUrl() + "/initialize", TestFixtures::InitializeForm(device))
                  ->Status(),
              200);
  }
  const Reply reply = Fetch(server.Url("/api/players-per-day?game=1001"),
                            {std::string("Authorization: Bearer ") + kAdminToken}, nullptr, server.CaFile());
  ASSERT_EQ(reply.status, 200) << reply.body;
  const nlohmann::json days = nlohmann::json::parse(reply.body);
  long long installs = 0;
  for (const auto& day : days) installs += day["installs"].get<long long>();
  EXPECT_EQ(installs, 2) << days;
  EXPECT_EQ(server.Stop(), 0) << "tracker exit status";
}

TEST_F(DashboardBrowserTest, ThePlotsInChromiumHoldTheStoredNumbers) {
  if (!fs::exists(kChromium) || !fs::exists(kChromedriver)) {
    GTEST_SKIP() << "needs Debian's chromium and chromium-driver (scripts/setup.sh installs both)";
  }
  PlayScene0("android_phone");
  PlayScene0("linux_desktop");
  FillReports();

  Browser browser(folder_ / "chromium-profile");
  browser.Open(server_->Url("/dashboard"));
  browser.Type("#token", kAdminToken);
  browser.Click("button[type=submit]");
  // The submit navigates; a wait started in the login page dies with it (chromedriver answers
  // "script timeout" at once), so it is started again in the next page, for at most 30 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  nlohmann::json ready;
  for (;;) {
    try {
      ready = browser.Run(R"(
          const done = arguments[arguments.length - 1];
          const check = () => {
            const state = document.documentElement.dataset.ready;
            if (location.pathname === "/dashboard" && state) done(state); else setTimeout(check, 25);
          };
          check();)",
                          /*async=*/true);
      break;
    } catch (const std::runtime_error& e) {
      if (std::string(e.what()).find("script timeout") == std::string::npos ||
          std::chrono::steady_clock::now() > deadline)
        throw;
    }
  }
  ASSERT_EQ(ready, "1") << "the page did not load its data";

  // Every bar: plot, series, label, value.
  const nlohmann::json bars = browser.Run(R"(
      return [...document.querySelectorAll("[data-plot] rect[data-value]")].map((bar) => [
        bar.closest("[data-plot]").dataset.plot, bar.dataset.series, bar.dataset.label, Number(bar.dataset.value)]);)");
  std::map<std::pair<std::string, std::string>, long long> perLabel;  // (plot/series, label) -> value
  std::map<std::string, long long> perSeries;                         // plot/series -> sum over labels
  for (const auto& bar : bars) {
    const std::string series = bar[0].get<std::string>() + "/" + bar[1].get<std::string>();
    perLabel[{series, bar[2]}] = bar[3];
    perSeries[series] += bar[3].get<long long>();
  }
  // Everything was stored today (the sums hold also across midnight).
  EXPECT_EQ(perSeries["players/installs"], 4) << bars;
  EXPECT_EQ(perSeries["players/active players"], 4);
  EXPECT_EQ(perSeries["payments/payments"], 2);
  // Player c's two records of one stretch of play (20 s, then 95 s more) are one session.
  const std::map<std::string, long long> sessions = {{"< 30 s", 0},    {"30–60 s", 0},  {"1–2 min", 1},
                                                     {"2–5 min", 0},   {"5–10 min", 1}, {"10–20 min", 0},
                                                     {"20–30 min", 0}, {"≥ 30 min", 0}};
  for (const auto& [label, value] : sessions) EXPECT_EQ((perLabel[{"sessions/sessions", label}]), value) << label;
  const std::map<std::pair<std::string, std::string>, long long> funnel = {
      {{"funnel/completed (status 1)", "GameStart"}, 2},
      {{"funnel/completed (status 1)", "L001"}, 2},
      {{"funnel/completed (status 1)", "L002"}, 0},
      {{"funnel/status 2", "GameStart"}, 0},
      {{"funnel/status 2", "L001"}, 1},
      {{"funnel/status 2", "L002"}, 1}};
  for (const auto& [key, value] : funnel) EXPECT_EQ(perLabel[key], value) << key.first << " " << key.second;
  const nlohmann::json steps = browser.Run(R"(
      return [...document.querySelectorAll('[data-plot="funnel"] rect[data-value]')].map((bar) => bar.dataset.label)
          .filter((label, i, all) => all.indexOf(label) === i);)");
  EXPECT_EQ(steps, nlohmann::json::parse(R"(["GameStart", "L001", "L002"])"));

  const nlohmann::json refusals = browser.Run(R"(
      return [...document.querySelectorAll('[data-plot="refusals"] tbody tr[data-endpoint]')].slice(0, 2).map(
          (row) => [row.dataset.endpoint, Number(row.dataset.status), row.dataset.reason]);)");
  EXPECT_EQ(refusals, nlohmann::json::parse(
                          R"([["/payment", 403, "unknown player"], ["/initialize", 403, "wrong secret key"]])"));

  const std::string html = browser.Run("return document.documentElement.outerHTML;");
  EXPECT_EQ(html.find(kAdminToken), std::string::npos);
  EXPECT_EQ(html.find(TestFixtures::kExampleSecret), std::string::npos);
  const nlohmann::json violations = browser.Run(R"(
      return performance.getEntriesByType("resource").map((entry) => entry.name)
          .filter((name) => !name.startsWith(location.origin));)");
  EXPECT_EQ(violations, nlohmann::json::array()) << "the page loads nothing from elsewhere";

  const std::string png = browser.ScreenshotPng();
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  if (const char* target = std::getenv("TOL_DASHBOARD_SCREENSHOT")) std::ofstream(target, std::ios::binary) << png;
}

}  // namespace
