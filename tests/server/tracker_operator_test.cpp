// What an operator relies on, against the real tracker on loopback: wrong dashboard tokens are
// throttled per client address, the same for the login form and for Bearer, and never refuse
// the admin elsewhere; /healthz answers without authentication and shows no data; /metrics
// speaks the Prometheus text format behind the admin token and counts what happened.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/http_client.h"
#include "tests/fixtures/tracker/https_fetch.h"
#include "tests/fixtures/tracker/tracker_process.h"
#include "tests/fixtures/tracker/tracker_suite.h"

namespace {

using TestFixtures::Fetch;
using TestFixtures::FetchReply;

constexpr const char* kAdminToken = "dashboard-test-admin-token-7f3a91";
const std::string kConfig = std::string(TOL_FIXTURES_DIR) + "/tracker/dashboard_games.json";
// Wrong tokens one address may send in a minute before it waits.
constexpr int kAllowedWrongTokens = 10;

class TrackerOperatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<TestFixtures::TrackerProcess>(TestFixtures::TrackerOptions{.configFile = kConfig});
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(server_->Stop(), 0) << "tracker exit status";
    server_.reset();
  }
  static FetchReply Get(const std::string& path, std::vector<std::string> headers = {}, std::string from = {}) {
    return Fetch(server_->Url(path),
                 {.headers = std::move(headers), .caFile = server_->CaFile(), .localAddress = std::move(from)});
  }
  static FetchReply Login(const std::string& token, const std::string& from) {
    return Fetch(server_->Url("/dashboard/login"),
                 {.method = "POST", .body = "token=" + token, .caFile = server_->CaFile(), .localAddress = from});
  }
  static FetchReply Bearer(const std::string& token, const std::string& from) {
    return Get("/api/games", {"Authorization: Bearer " + token}, from);
  }
  static inline std::unique_ptr<TestFixtures::TrackerProcess> server_;
};

TEST_F(TrackerOperatorTest, WrongTokensAreThrottledPerAddressForTheLoginFormAndForBearer) {
  struct Way {
    const char* name;
    FetchReply (*send)(const std::string& token, const std::string& from);
    long wrong;  // the answer to a wrong token
    long right;  // the answer to the admin token
    const char* guesser;
    const char* admin;
  };
  // Loopback is 127.0.0.0/8: each address a client of its own.
  const Way ways[] = {
      {"login form", &Login, 403, 303, "127.0.0.2", "127.0.0.3"},
      {"Bearer", &Bearer, 401, 200, "127.0.0.4", "127.0.0.5"},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    for (int i = 0; i < kAllowedWrongTokens; ++i) {
      ASSERT_EQ(way.send("wrong-token-" + std::to_string(i), way.guesser).status, way.wrong) << "guess " << i;
    }
    const FetchReply throttled = way.send("wrong-token-again", way.guesser);
    EXPECT_EQ(throttled.status, 429);
    const std::string wait = throttled.Header("retry-after");
    EXPECT_FALSE(wait.empty());
    EXPECT_LE(std::stoi(wait.empty() ? "0" : wait), 60);
    EXPECT_EQ(way.send(kAdminToken, way.guesser).status, 429) << "the guesser's address waits, right token or not";
    EXPECT_EQ(way.send(kAdminToken, way.admin).status, way.right) << "the admin elsewhere is not refused";
    EXPECT_EQ(way.send(kAdminToken, "127.0.0.1").status, way.right);
  }
  // One throttle for both ways: the login guesser is refused on the API too.
  EXPECT_EQ(Bearer(kAdminToken, "127.0.0.2").status, 429);
}

TEST_F(TrackerOperatorTest, HealthzAnswersAnyoneAndShowsNoData) {
  const FetchReply health = Get("/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  EXPECT_EQ(Get("/healthz", {}, "127.0.0.9").status, 200) << "no authentication";
  const FetchReply post = Fetch(server_->Url("/healthz"), {.method = "POST", .caFile = server_->CaFile()});
  EXPECT_EQ(post.status, 405);
}

// The value of the metric line `series` (name with labels, exactly as printed), or -1.
double Metric(const std::string& text, const std::string& series) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 && line[series.size()] == ' ') {
      return std::stod(line.substr(series.size() + 1));
    }
  }
  return -1;
}

TEST_F(TrackerOperatorTest, MetricsNeedTheAdminTokenAndCountRequestsBatchesAndConnections) {
  EXPECT_EQ(Get("/metrics").status, 401);
  EXPECT_EQ(Get("/metrics", {"Authorization: Bearer not-the-admin-token"}, "127.0.0.20").status, 401);

  const FetchReply before = Get("/metrics", {std::string("Authorization: Bearer ") + kAdminToken});
  ASSERT_EQ(before.status, 200) << before.body;
  const std::string series = R"(tolgm_requests_total{route="/tracker/initialize",status="200"})";
  const double initializedBefore = std::max(0.0, Metric(before.body, series));
  Engine::HttpClient client(Engine::HttpClientSettings{.caFile = server_->CaFile()});
  constexpr int kInitializes = 5;
  for (int i = 0; i < kInitializes; ++i) {
    auto request = TestFixtures::PostAndWait(client, server_->BaseUrl() + "/initialize",
                                             TestFixtures::InitializeForm("metrics-" + std::to_string(i)));
    ASSERT_EQ(request->Status(), 200) << request->Body();
  }
  Get("/api/games");
  Get("/no/such/route-9f2c");
  Fetch(server_->BaseUrl() + "/no-such-endpoint-9f2c", {.method = "POST", .body = "a=1", .caFile = server_->CaFile()});

  const FetchReply after = Get("/metrics", {std::string("Authorization: Bearer ") + kAdminToken});
  ASSERT_EQ(after.status, 200);
  EXPECT_NE(after.Header("content-type").find("text/plain; version=0.0.4"), std::string::npos);
  const std::string& text = after.body;
  EXPECT_EQ(Metric(text, series), initializedBefore + kInitializes);
  EXPECT_GE(Metric(text, R"(tolgm_request_duration_seconds_count{route="/tracker/initialize"})"),
            initializedBefore + kInitializes);
  EXPECT_GE(Metric(text, R"(tolgm_batch_size_count)"), kInitializes) << "each handshake went through a batch";
  EXPECT_GE(Metric(text, "tolgm_open_connections"), 1);
  EXPECT_EQ(Metric(text, "tolgm_database_up"), 1);
  EXPECT_EQ(Metric(text, "tolgm_database_errors_total"), 0);
  EXPECT_EQ(Metric(text, "tolgm_database_reconnects_total"), 0);
  EXPECT_GE(Metric(text, R"(tolgm_requests_total{route="/api/games",status="401"})"), 1);
  EXPECT_GE(Metric(text, R"(tolgm_requests_total{route="other",status="404"})"), 1);
  EXPECT_GE(Metric(text, R"(tolgm_requests_total{route="/tracker/other",status="404"})"), 1);
  EXPECT_EQ(text.find("9f2c"), std::string::npos) << "request text never becomes a label";
  EXPECT_EQ(text.find(kAdminToken), std::string::npos);

  // Every line is a comment (# HELP, # TYPE) or a sample: name, optional labels, a number.
  const std::regex sample(R"(^[a-z_]+(\{([a-z_]+="[^"]*",?)+\})? -?[0-9.e+]+$)");
  std::istringstream lines(text);
  int samples = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) continue;
    EXPECT_TRUE(std::regex_match(line, sample)) << line;
    ++samples;
  }
  EXPECT_GT(samples, 20);
  // Histogram buckets are cumulative and end at the count.
  const std::string bucket = R"(tolgm_request_duration_seconds_bucket{route="/tracker/initialize",le=")";
  EXPECT_EQ(Metric(text, bucket + "+Inf\"}"),
            Metric(text, R"(tolgm_request_duration_seconds_count{route="/tracker/initialize"})"));
  EXPECT_LE(Metric(text, bucket + "0.001\"}"), Metric(text, bucket + "0.01\"}"));
}

}  // namespace
