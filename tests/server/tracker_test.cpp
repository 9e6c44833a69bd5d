// The tracker against the real client over TLS on loopback: the handshake answer, refusals that
// store nothing, every endpoint's storage, idempotent session uploads, ordered faults, and
// input that must neither crash it nor leak the secret key.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "platform/net/http_client.h"
#include "tests/fixtures/tracker/https_fetch.h"
#include "tests/fixtures/tracker/tracker_process.h"

namespace {

using TestFixtures::TrackerProcess;
using Clock = std::chrono::steady_clock;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr long long kSecondGame = 2002;
constexpr const char* kSecondSecret = "second-game-secret-91d0";
const std::string kTwoGamesConfig = std::string(TOL_FIXTURES_DIR) + "/tracker/two_games.json";

/// The storage backends every case runs against.
enum class Backend { Sqlite, Postgres };

class TrackerTest : public ::testing::TestWithParam<Backend> {
 protected:
  static void TearDownTestSuite() {
    for (auto& [backend, server] : servers_) {
      EXPECT_EQ(server->Stop(), 0) << "tracker exit status (sanitizers report through it)";
    }
    servers_.clear();
  }
  void SetUp() override {
    if (GetParam() == Backend::Postgres) {
      if (const std::string why = TestFixtures::PostgresCluster::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    }
    // One tracker per backend, started by the first case that needs it.
    std::unique_ptr<TrackerProcess>& server = servers_[GetParam()];
    if (!server) {
      server = std::make_unique<TrackerProcess>(
          TestFixtures::TrackerOptions{.configFile = kTwoGamesConfig, .postgres = GetParam() == Backend::Postgres});
    }
    server_ = server.get();
    client_ = std::make_unique<Engine::HttpClient>(Engine::HttpClientSettings{.caFile = server_->CaFile()});
  }

  std::shared_ptr<Engine::WebRequest> Post(const std::string& endpoint, const Engine::WebForm& form) {
    return TestFixtures::PostAndWait(*client_, server_->BaseUrl() + endpoint, form,
                                     {.timeoutSeconds = 15, .chunkedTransfer = false, .expectContinue = false});
  }
  static nlohmann::json Answer(const Engine::WebRequest& request) {
    return nlohmann::json::parse(request.Body(), nullptr, false);
  }
  long long Initialize(const std::string& device, long long game = TestFixtures::kExampleGameId,
                       const std::string& secret = TestFixtures::kExampleSecret) {
    auto request = Post("/initialize", TestFixtures::InitializeForm(device, game, secret));
    EXPECT_EQ(request->Status(), 200) << request->Body();
    return Answer(*request).value("playerId", 0LL);
  }
  Engine::WebForm PlayerForm(long long player, const Fields& fields, long long game = TestFixtures::kExampleGameId,
                             const std::string& secret = TestFixtures::kExampleSecret) {
    Engine::WebForm form = TestFixtures::CommonForm(game, secret);
    form.AddField("playerId", std::to_string(player));
    for (const auto& [n, v] : fields) form.AddField(n, v);
    return form;
  }
  // Everything stored except the exchange log.
  nlohmann::json StoredData() const {
    nlohmann::json dump = server_->Dump();
    dump.erase("exchanges");
    return dump;
  }

  static inline std::map<Backend, std::unique_ptr<TrackerProcess>> servers_;
  TrackerProcess* server_ = nullptr;
  std::unique_ptr<Engine::HttpClient> client_;
};

INSTANTIATE_TEST_SUITE_P(Backends, TrackerTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

TEST_P(TrackerTest, InitializeGivesOnePlayerPerDeviceAndTheConfiguredAnswer) {
  const long long first = Initialize("device-A");
  EXPECT_NE(first, 0);
  EXPECT_EQ(Initialize("device-A"), first);
  EXPECT_NE(Initialize("device-B"), first);
  EXPECT_NE(Initialize("device-A", kSecondGame, kSecondSecret), first) << "player ids are per game";

  struct Expected {
    long long game;
    const char* secret;
    nlohmann::json gameSettings;
    nlohmann::json settings;  // null: absent
    nlohmann::json abTestId, abTestGroup, qualitySetting;
  };
  const Expected cases[] = {
      {TestFixtures::kExampleGameId,
       TestFixtures::kExampleSecret,
       {{"trackProgress", true}, {"liveTuneEnabled", true}, {"minClientVersion", 1.0}},
       {{"idfaAuthorizationEnabled", true}},
       3,
       1,
       nullptr},
      {kSecondGame,
       kSecondSecret,
       {{"trackProgress", false}, {"legacyMarketingEnabled", true}},
       nullptr,
       nullptr,
       nullptr,
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game);
    const auto before = std::chrono::system_clock::now();
    auto request = Post("/initialize", TestFixtures::InitializeForm("device-answer", c.game, c.secret));
    ASSERT_EQ(request->Status(), 200);
    const nlohmann::json answer = Answer(*request);
    EXPECT_EQ(answer["ServerReturnCode"], 0);
    EXPECT_TRUE(answer["playerId"].is_number_integer());
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
    EXPECT_NEAR(answer["serverTime"].get<double>(), static_cast<double>(nowMs), 60000.0);
    ASSERT_TRUE(answer["gameSettings"].is_string());
    EXPECT_EQ(nlohmann::json::parse(answer["gameSettings"].get<std::string>()), c.gameSettings);
    if (c.settings.is_null()) {
      EXPECT_FALSE(answer.contains("settings"));
    } else {
      ASSERT_TRUE(answer["settings"].is_string());
      EXPECT_EQ(nlohmann::json::parse(answer["settings"].get<std::string>()), c.settings);
    }
    EXPECT_EQ(answer.value("abTestId", nlohmann::json()), c.abTestId);
    EXPECT_EQ(answer.value("abTestGroup", nlohmann::json()), c.abTestGroup);
    EXPECT_EQ(answer.value("qualitySetting", nlohmann::json()), c.qualitySetting);
  }
}

struct RefusalCase {
  const char* name;
  std::string endpoint;
  std::function<Engine::WebForm(long long player, long long foreignPlayer)> form;
  long status;
  int returnCode;
};

TEST_P(TrackerTest, RefusedRequestsGet4xxWithAReturnCodeAndStoreNothing) {
  const long long player = Initialize("refusal-player");
  const long long foreign = Initialize("refusal-foreign", kSecondGame, kSecondSecret);
  auto push = [this](long long p, Fields extra, long long game = TestFixtures::kExampleGameId,
                     std::string secret = TestFixtures::kExampleSecret) {
    Fields fields = {{"pushToken", "token-1"}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    return PlayerForm(p, fields, game, secret);
  };
  auto custom = [](Fields fields) {
    Engine::WebForm form;
    for (const auto& [n, v] : fields) form.AddField(n, v);
    return form;
  };
  const std::vector<RefusalCase> cases = {
      {"wrong secret", "/updatePlayerPushAttributes",
       [&](long long p, long long) { return push(p, {}, TestFixtures::kExampleGameId, "wrong-secret-xyz"); }, 403, 4},
      {"secret of the other game", "/updatePlayerPushAttributes",
       [&](long long p, long long) { return push(p, {}, TestFixtures::kExampleGameId, kSecondSecret); }, 403, 4},
      {"unknown game", "/initialize",
       [&](long long, long long) { return TestFixtures::InitializeForm("x", 777, TestFixtures::kExampleSecret); }, 403,
       3},
      {"foreign player", "/updatePlayerPushAttributes", [&](long long, long long f) { return push(f, {}); }, 403, 5},
      {"player never given", "/updatePlayerPushAttributes", [&](long long, long long) { return push(987654321, {}); },
       403, 5},
      {"missing secret", "/initialize",
       [&](long long, long long) {
         return custom({{"clientApiVersion", "1.2"}, {"gameId", "1001"}, {"deviceId", "d"}});
       },
       403, 4},
      {"missing api version", "/initialize",
       [&](long long, long long) {
         return custom({{"secretKey", TestFixtures::kExampleSecret}, {"gameId", "1001"}});
       },
       400, 1},
      {"unsupported api version", "/initialize",
       [&](long long, long long) {
         return custom({{"clientApiVersion", "9.9"}, {"secretKey", TestFixtures::kExampleSecret}, {"gameId", "1001"}});
       },
       400, 2},
      {"game id not a number", "/initialize",
       [&](long long, long long) { return TestFixtures::InitializeForm("x", 0, TestFixtures::kExampleSecret); }, 403,
       3},
      {"missing required field", "/payment",
       [&](long long p, long long) {
         return PlayerForm(p, {{"isSubscription", "0"}, {"userInitiated", "1"}});
       },
       400, 1},
      {"empty required text", "/updatePlayerPushAttributes",
       [&](long long p, long long) {
         return PlayerForm(p, {{"pushToken", ""}});
       },
       400, 1},
      {"flag not 0 or 1", "/payment",
       [&](long long p, long long) {
         return PlayerForm(p, {{"isSubscription", "yes"}, {"receipt", "r"}, {"userInitiated", "1"}});
       },
       400, 1},
      {"integer with text", "/updatePlayerAbTestAttributes",
       [&](long long p, long long) {
         return PlayerForm(p, {{"abTestId", "3x"}, {"abTestGroup", "1"}});
       },
       400, 1},
      {"decimal with a comma", "/payment",
       [&](long long p, long long) {
         return PlayerForm(p, {{"isSubscription", "0"}, {"receipt", "r"}, {"price", "1,99"}, {"userInitiated", "1"}});
       },
       400, 1},
      {"repeated field", "/updatePlayerPushAttributes",
       [&](long long p, long long) {
         return push(p, {{"pushToken", "token-2"}});
       },
       400, 1},
      {"session data not JSON", "/updateSessionData",
       [&](long long p, long long) {
         return PlayerForm(p, {{"sessionData", "{oops"}});
       },
       400, 1},
      {"session record without key", "/updateSessionData",
       [&](long long p, long long) {
         return PlayerForm(
             p, {{"sessionData", R"({"impressionDataList":[{"k":"1_1","d":1,"i":"{}"},{"d":1,"i":"{}"}]})"}});
       },
       400, 1},
      {"progress not an array", "/updatePlayerProgress",
       [&](long long p, long long) {
         return PlayerForm(p, {{"progress", R"({"stepName":"L001"})"}});
       },
       400, 1},
      {"empty key in list", "/updateSessionDataSuccess",
       [&](long long, long long) {
         Engine::WebForm f = TestFixtures::CommonForm();
         f.AddField("keys", "1_1,,1_2");
         return f;
       },
       400, 1},
      {"unknown endpoint", "/updateEverything", [&](long long p, long long) { return push(p, {}); }, 404, 6},
  };
  const nlohmann::json before = StoredData();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = Post(c.endpoint, c.form(player, foreign));
    EXPECT_EQ(request->Status(), c.status) << request->Body();
    const nlohmann::json answer = Answer(*request);
    ASSERT_TRUE(answer.is_object()) << request->Body();
    EXPECT_EQ(answer.value("ServerReturnCode", -1), c.returnCode);
    EXPECT_FALSE(answer.value("error", std::string()).empty());
  }
  EXPECT_EQ(StoredData(), before);
}

struct StorageCase {
  std::string endpoint;
  Fields fields;  // after the common fields (and "playerId" for player endpoints)
  bool forPlayer;
  std::string table;
  nlohmann::json row;  // members the stored row must have
};

TEST_P(TrackerTest, EveryEndpointStoresWhatItReports) {
  const long long player = Initialize("storage-player");
  const std::vector<StorageCase> cases = {
      {"/updateSession",
       {{"duration", "42"}, {"rewardedWatched", "1"}, {"interstitialWatched", "2"}, {"bannerWatched", "3"}},
       true,
       "legacy_sessions",
       {{"duration", 42}, {"rewarded_watched", 1}, {"interstitial_watched", 2}, {"banner_watched", 3}}},
      {"/updatePlayerProgress",
       {{"progress", R"([{"stepName":"L001","stepCount":1,"stepDuration":12,"status":1}])"}},
       true,
       "progress",
       {{"step_name", "L001"}, {"step_count", 1}, {"step_duration", 12}, {"status", 1}}},
      {"/payment",
       {{"isSubscription", "1"},
        {"receipt", "receipt-text"},
        {"price", "4.99"},
        {"currency", "EUR"},
        {"userInitiated", "0"}},
       true,
       "payments",
       {{"is_subscription", 1},
        {"receipt", "receipt-text"},
        {"price", "4.99"},
        {"currency", "EUR"},
        {"user_initiated", 0}}},
      {"/payment",
       {{"isSubscription", "0"}, {"receipt", "without-price"}, {"userInitiated", "1"}},
       true,
       "payments",
       {{"receipt", "without-price"}, {"price", nullptr}, {"currency", nullptr}}},
      {"/updatePlayerPushAttributes",
       {{"pushToken", "push-token-1"}},
       true,
       "push_tokens",
       {{"push_token", "push-token-1"}}},
      {"/updatePlayerAbTestAttributes",
       {{"abTestId", "3"}, {"abTestGroup", "2"}},
       true,
       "ab_attributes",
       {{"ab_test_id", 3}, {"ab_test_group", 2}}},
      {"/updatePlayerAdvertiserId",
       {{"advertiserId", "ad-id-1"}},
       true,
       "advertiser_ids",
       {{"advertiser_id", "ad-id-1"}}},
      {"/performance",
       {{"deviceModel", "Test PC"},
        {"deviceOs", "Linux"},
        {"qualitySetting", "8"},
        {"initialFps", "55"},
        {"finalFps", "60"}},
       false,
       "performance",
       {{"device_model", "Test PC"}, {"quality_setting", 8}, {"initial_fps", 55}, {"final_fps", 60}}},
      {"/updateSessionDataSuccess", {{"keys", "k_1,k_2"}}, false, "confirmed_keys", {{"record_key", "k_2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint + " " + c.fields.front().second);
    Engine::WebForm form = c.forPlayer ? PlayerForm(player, c.fields) : TestFixtures::CommonForm();
    if (!c.forPlayer) {
      for (const auto& [n, v] : c.fields) form.AddField(n, v);
    }
    auto request = Post(c.endpoint, form);
    ASSERT_EQ(request->Status(), 200) << request->Body();
    EXPECT_EQ(Answer(*request).value("ServerReturnCode", -1), 0);
    const nlohmann::json rows = server_->Dump()[c.table];
    ASSERT_FALSE(rows.empty());
    const nlohmann::json& row = rows.back();
    EXPECT_EQ(row["game_id"], TestFixtures::kExampleGameId);
    if (c.forPlayer) {
      EXPECT_EQ(row["player_id"], player);
    }
    for (const auto& [member, value] : c.row.items()) EXPECT_EQ(row[member], value) << member;
  }
  const nlohmann::json installs = server_->Dump()["installs"];
  ASSERT_FALSE(installs.empty());
  EXPECT_EQ(installs.back()["device_id"], "storage-player");
  EXPECT_EQ(installs.back()["client_version"], "1.2");
  EXPECT_EQ(installs.back()["advertiser_id"], nullptr);
}

TEST_P(TrackerTest, RetriedSessionUploadStoresEachRecordOnce) {
  const long long player = Initialize("session-player");
  const std::string p = std::to_string(player);
  auto queue = [&](std::vector<std::string> stamps) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : stamps) {
      list.push_back(
          {{"k", p + "_" + s}, {"d", 30}, {"i", R"({"impressionDataList":[{"n":"net","f":"fmt","c":2,"r":0.5}]})"}});
    }
    return nlohmann::json{{"impressionDataList", list}}.dump();
  };
  auto countStored = [&] {
    int n = 0;
    const nlohmann::json dump = server_->Dump();
    for (const auto& row : dump["session_records"]) n += row["player_id"] == player;
    return n;
  };
  const std::pair<std::vector<std::string>, int> uploads[] = {
      {{"1000", "1030"}, 2}, {{"1000", "1030"}, 2}, {{"1000", "1030", "1060"}, 3}, {{"1060"}, 3}};
  for (const auto& [stamps, expected] : uploads) {
    auto request = Post("/updateSessionData", PlayerForm(player, {{"sessionData", queue(stamps)}}));
    ASSERT_EQ(request->Status(), 200) << request->Body();
    EXPECT_EQ(countStored(), expected);
  }
  const nlohmann::json rows = server_->Dump()["session_records"];
  EXPECT_EQ(rows.back()["record_key"], p + "_1060");
  EXPECT_EQ(rows.back()["duration"], 30);
}

TEST_P(TrackerTest, RetriedProgressUploadStoresItsRecordsOnce) {
  const long long player = Initialize("progress-upload-player");
  auto records = [](int seconds) {
    return nlohmann::json::array({{{"stepName", "L001"}, {"stepCount", 1}, {"stepDuration", seconds}, {"status", 1}}})
        .dump();
  };
  struct Upload {
    Fields fields;
    int storedAfter;  // this player's progress rows after the upload
  };
  const Upload uploads[] = {
      {{{"progress", records(10)}, {"uploadId", "up-1"}}, 1},
      {{{"progress", records(10)}, {"uploadId", "up-1"}}, 1},  // a retry of a stored upload
      {{{"progress", records(20)}, {"uploadId", "up-2"}}, 2},
      {{{"progress", records(30)}}, 3},  // no upload id: stored every time
      {{{"progress", records(30)}}, 4},
  };
  for (const auto& upload : uploads) {
    SCOPED_TRACE(upload.fields.size() > 1 ? upload.fields[1].second : "no id");
    auto request = Post("/updatePlayerProgress", PlayerForm(player, upload.fields));
    ASSERT_EQ(request->Status(), 200) << request->Body();
    EXPECT_EQ(Answer(*request).value("ServerReturnCode", -1), 0);
    int stored = 0;
    const nlohmann::json dump = server_->Dump();
    for (const auto& row : dump["progress"]) stored += row["player_id"] == player;
    EXPECT_EQ(stored, upload.storedAfter);
  }
}

TEST_P(TrackerTest, RepeatedRequestIdStoresOnceAndGetsTheFirstAnswer) {
  const long long player = Initialize("request-id-player");
  const std::string p = std::to_string(player);
  struct Case {
    std::string endpoint;
    Fields fields;
    bool forPlayer;
    std::string table;
  };
  const std::string queue = nlohmann::json{{"impressionDataList", {{{"k", p + "_rid"}, {"d", 9}, {"i", "{}"}}}}}.dump();
  const Case cases[] = {
      {"/updateSession",
       {{"duration", "42"}, {"rewardedWatched", "1"}, {"interstitialWatched", "0"}, {"bannerWatched", "0"}},
       true,
       "legacy_sessions"},
      {"/updateSessionData", {{"sessionData", queue}}, true, "session_records"},
      {"/updateSessionDataSuccess", {{"keys", p + "_rid"}}, false, "confirmed_keys"},
      {"/updatePlayerProgress",
       {{"progress", R"([{"stepName":"L001","stepCount":1,"stepDuration":12,"status":1}])"}},
       true,
       "progress"},
      {"/payment", {{"isSubscription", "0"}, {"receipt", "rid-receipt"}, {"userInitiated", "1"}}, true, "payments"},
      {"/updatePlayerPushAttributes", {{"pushToken", "rid-token"}}, true, "push_tokens"},
      {"/updatePlayerAbTestAttributes", {{"abTestId", "3"}, {"abTestGroup", "2"}}, true, "ab_attributes"},
      {"/updatePlayerAdvertiserId", {{"advertiserId", "rid-ad-id"}}, true, "advertiser_ids"},
      {"/performance",
       {{"deviceModel", "Rid PC"},
        {"deviceOs", "Linux"},
        {"qualitySetting", "8"},
        {"initialFps", "55"},
        {"finalFps", "60"}},
       false,
       "performance"},
  };
  auto rows = [&](const std::string& table) { return server_->Dump()[table].size(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto post = [&](const std::string& requestId) {
      Engine::WebForm form = c.forPlayer ? PlayerForm(player, c.fields) : TestFixtures::CommonForm();
      if (!c.forPlayer) {
        for (const auto& [n, v] : c.fields) form.AddField(n, v);
      }
      form.AddField("requestId", requestId);
      auto request = Post(c.endpoint, form);
      EXPECT_EQ(request->Status(), 200) << request->Body();
      return request->Body();
    };
    const std::size_t before = rows(c.table);
    const std::string id = "rid-" + c.endpoint.substr(1) + "-" + p;
    const std::string first = post(id);
    EXPECT_EQ(rows(c.table), before + 1) << "the first request is stored";
    EXPECT_EQ(post(id), first) << "a repeat gets the first answer";
    EXPECT_EQ(rows(c.table), before + 1) << "and stores nothing again";
  }
  // A request id is kept per endpoint, and a new id is a new report.
  const Case& legacy = cases[0];
  Engine::WebForm form = PlayerForm(player, legacy.fields);
  form.AddField("requestId", "rid-updateSessionData-" + p);
  ASSERT_EQ(Post(legacy.endpoint, form)->Status(), 200);
  auto mine = [&](const char* table) {
    const nlohmann::json dump = server_->Dump();
    std::size_t count = 0;
    for (const auto& row : dump[table]) count += row["player_id"] == player;
    return count;
  };
  EXPECT_EQ(mine("legacy_sessions"), 2u) << "the same id on another endpoint is another report";
  const std::size_t ids = mine("request_ids");
  EXPECT_EQ(ids, std::size(cases) - 2 + 1) << "one kept answer per player report";

  // An empty or oversized id is refused and stores nothing.
  for (const std::string& bad : {std::string(), std::string(129, 'x')}) {
    Engine::WebForm refused = PlayerForm(player, legacy.fields);
    refused.AddField("requestId", bad);
    auto request = Post(legacy.endpoint, refused);
    EXPECT_EQ(request->Status(), 400) << request->Body();
  }
  EXPECT_EQ(mine("legacy_sessions"), 2u);

  // A new id costs no lookup before its report: on PostgreSQL it adds only the id's own insert
  // and the release of the savepoint it shares with the report to the round trips of the same
  // post without one (a lookup first would add a third).
  if (GetParam() == Backend::Postgres) {
    auto roundTrips = [&] {
      const TestFixtures::FetchReply reply =
          TestFixtures::Fetch(server_->Url("/admin/stats"), {.caFile = server_->CaFile()});
      return nlohmann::json::parse(reply.body).at("roundTrips").get<long long>();
    };
    int next = 0;
    auto cost = [&](bool withId, int posts) {
      const long long before = roundTrips();
      for (int i = 0; i < posts; ++i) {
        Engine::WebForm form = PlayerForm(player, legacy.fields);
        if (withId) form.AddField("requestId", "rid-cost-" + p + "-" + std::to_string(next++));
        EXPECT_EQ(Post(legacy.endpoint, form)->Status(), 200);
      }
      return roundTrips() - before;
    };
    cost(false, 32);  // every writer connection has seen the player
    constexpr int kPosts = 10;
    const long long plain = cost(false, kPosts);
    const long long withIds = cost(true, kPosts);
    EXPECT_LE(withIds - plain, 2 * kPosts) << plain << " round trips without ids, " << withIds << " with new ids";
  }
}

TEST_P(TrackerTest, DumpShowsSessionsProgressAndPaymentsPerPlayer) {
  const long long player = Initialize("per-player");
  const std::string p = std::to_string(player);
  const std::string queue =
      nlohmann::json{{"impressionDataList",
                      {{{"k", p + "_1"}, {"d", 30}, {"i", "{}"}}, {{"k", p + "_2"}, {"d", 12}, {"i", "{}"}}}}}
          .dump();
  const std::pair<std::string, Fields> posts[] = {
      {"/updateSessionData", {{"sessionData", queue}}},
      {"/updatePlayerProgress",
       {{"progress", R"([{"stepName":"GameStart","stepCount":1,"stepDuration":5,"status":1}])"}, {"uploadId", "pp-1"}}},
      {"/payment",
       {{"isSubscription", "0"}, {"receipt", "r"}, {"price", "4.99"}, {"currency", "EUR"}, {"userInitiated", "1"}}},
  };
  for (const auto& [endpoint, fields] : posts) ASSERT_EQ(Post(endpoint, PlayerForm(player, fields))->Status(), 200);
  nlohmann::json mine;
  const nlohmann::json dump = server_->Dump();
  for (const auto& entry : dump["per_player"]) {
    if (entry["player_id"] == player) mine = entry;
  }
  ASSERT_TRUE(mine.is_object());
  EXPECT_EQ(mine["device_id"], "per-player");
  EXPECT_EQ(mine["session_seconds"], 42);
  EXPECT_EQ(mine["sessions"][1]["key"], p + "_2");
  EXPECT_EQ(mine["progress"], nlohmann::json::parse(R"([{"step":"GameStart","status":1,"count":1,"duration":5}])"));
  EXPECT_EQ(mine["progress_uploads"], nlohmann::json::array({"pp-1"}));
  EXPECT_EQ(mine["payments"][0]["price"], "4.99");
}

struct FaultCase {
  const char* name;
  Fields fault;  // besides "endpoint" and "count"
  long status;
  bool jsonBody;
  int returnCode;  // when jsonBody
  double minSeconds;
  bool stores;
};

TEST_P(TrackerTest, OrderedFaultsHitTheNextRequestsOfTheirEndpoint) {
  const long long player = Initialize("fault-player");
  const std::vector<FaultCase> cases = {
      {"status", {{"status", "500"}}, 500, true, 8, 0, false},
      {"return code", {{"returnCode", "1"}}, 200, true, 1, 0, false},
      {"status and return code", {{"status", "503"}, {"returnCode", "-1"}}, 503, true, -1, 0, false},
      {"not JSON", {{"notJson", "1"}}, 200, false, 0, 0, false},
      {"body", {{"body", R"({"ServerReturnCode":0,"playerId":"not a number"})"}}, 200, true, 0, 0, false},
      {"drop", {{"drop", "1"}}, 0, false, 0, 0, false},
      {"delay", {{"delayMs", "1200"}}, 200, true, 0, 1.2, true},
      {"delay then status", {{"delayMs", "600"}, {"status", "502"}}, 502, true, 8, 0.6, false},
      {"drop after storing", {{"drop", "1"}, {"afterStore", "1"}}, 0, false, 0, 0, true},
      {"status after storing", {{"status", "503"}, {"afterStore", "1"}}, 503, true, 8, 0, true},
  };
  auto pushCount = [&] { return server_->Dump()["push_tokens"].size(); };
  int token = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fields fault = {{"endpoint", "/updatePlayerPushAttributes"}, {"count", "2"}};
    fault.insert(fault.end(), c.fault.begin(), c.fault.end());
    server_->OrderFault(fault);
    for (int attempt = 0; attempt < 3; ++attempt) {
      SCOPED_TRACE(attempt);
      const bool faulted = attempt < 2;
      const std::size_t storedBefore = pushCount();
      const auto start = Clock::now();
      auto request =
          Post("/updatePlayerPushAttributes", PlayerForm(player, {{"pushToken", "t" + std::to_string(++token)}}));
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      const nlohmann::json answer = Answer(*request);
      if (!faulted) {
        EXPECT_EQ(request->Status(), 200);
        EXPECT_EQ(answer.value("ServerReturnCode", -1), 0);
        EXPECT_EQ(pushCount(), storedBefore + 1);
        continue;
      }
      EXPECT_EQ(request->Status(), c.status) << request->Error();
      EXPECT_GE(seconds, c.minSeconds);
      if (c.status == 0) {
        EXPECT_NE(request->Error(), "");
      }
      if (c.jsonBody) {
        ASSERT_TRUE(answer.is_object()) << request->Body();
        EXPECT_EQ(answer.value("ServerReturnCode", 12345), c.returnCode);
      } else {
        EXPECT_TRUE(answer.is_discarded()) << request->Body();
      }
      EXPECT_EQ(pushCount(), storedBefore + (c.stores ? 1 : 0));
    }
  }
}

TEST_P(TrackerTest, HostileInputIsRefusedAndTheServerKeepsServing) {
  const long long player = Initialize("hostile-player");
  const std::vector<std::pair<std::string, Engine::WebForm>> inputs = [&] {
    std::vector<std::pair<std::string, Engine::WebForm>> v;
    v.emplace_back("/initialize", Engine::WebForm{});
    v.emplace_back("/initialize", TestFixtures::InitializeForm(std::string("\xff\xfe bad utf-8 \xc3", 14)));
    v.emplace_back("/updateSessionData", PlayerForm(player, {{"sessionData", std::string(5 * 1024 * 1024, '[')}}));
    v.emplace_back("/updateSessionData",
                   PlayerForm(player, {{"sessionData", std::string(1000, '[') + std::string(1000, ']')}}));
    v.emplace_back("/updatePlayerProgress", PlayerForm(player, {{"progress", "[1, \"x\", null, {}]"}}));
    v.emplace_back("/updatePlayerAbTestAttributes",
                   PlayerForm(player, {{"abTestId", "99999999999999999999999"}, {"abTestGroup", "-"}}));
    v.emplace_back("/updatePlayerPushAttributes", PlayerForm(player, {{"pushToken", std::string("a\0b", 3)}}));
    return v;
  }();
  for (const auto& [endpoint, form] : inputs) {
    auto request = Post(endpoint, form);
    EXPECT_NE(request->Status(), 0) << endpoint << ": " << request->Error();
    if (request->Status() != 200) {
      EXPECT_GE(request->Status(), 400);
      EXPECT_LT(request->Status(), 500) << request->Body();
      EXPECT_NE(Answer(*request).value("ServerReturnCode", 0), 0) << request->Body();
    }
  }
  EXPECT_EQ(Initialize("hostile-player"), player);
  EXPECT_NO_THROW(server_->Dump());
}

TEST_P(TrackerTest, TheExchangeLogKeepsEveryFieldAsSent) {
  const long long player = Initialize("log-fields");
  struct Case {
    std::string sent;
    std::string logged;  // what the log gives back: text that is not UTF-8 repaired
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"quote \" and back\\slash", "quote \" and back\\slash"},
      {std::string("tab\tnew\nline\x01\x1f\x7f", 15), std::string("tab\tnew\nline\x01\x1f\x7f", 15)},
      {"\xc3\xbcnicode \xe2\x82\xac", "\xc3\xbcnicode \xe2\x82\xac"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
      {std::string("bad \xff utf-8", 11), "bad \xef\xbf\xbd utf-8"},
  };
  for (const Case& c : cases) Post("/updateSession", PlayerForm(player, {{"note", c.sent}}));
  const nlohmann::json dump = server_->Dump();
  std::vector<std::string> logged;
  for (const auto& row : dump["exchanges"]) {
    for (const auto& field : row["fields"]) {
      if (field.size() == 2 && field[0] == "note") logged.push_back(field[1].get<std::string>());
    }
  }
  ASSERT_GE(logged.size(), std::size(cases));
  logged.erase(logged.begin(), logged.end() - static_cast<std::ptrdiff_t>(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(logged[i], cases[i].logged) << "case " << i;
}

TEST_P(TrackerTest, SecretKeysAppearNowhereInTheDump) {
  Initialize("secret-check");
  Post("/initialize", TestFixtures::InitializeForm("secret-check", TestFixtures::kExampleGameId, "wrong-secret-xyz"));
  Initialize("secret-check-2", kSecondGame, kSecondSecret);
  const std::string dump = server_->Dump().dump();
  for (const char* secret : {TestFixtures::kExampleSecret, kSecondSecret, "wrong-secret-xyz"}) {
    EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
  }
}

// The bytes of every file that holds the tracker's data: the SQLite file with its log, or
// the PostgreSQL server's folder after a checkpoint.
std::string DatabaseFileBytes(const TrackerProcess& server) {
  std::vector<std::filesystem::path> files;
  if (TestFixtures::PostgresCluster* postgres = server.Postgres()) {
    postgres->Checkpoint();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(postgres->DataDir())) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  } else {
    for (const char* suffix : {"", "-wal"}) files.emplace_back(server.DbFile() + suffix);
  }
  std::string bytes;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    bytes += text.str();
  }
  return bytes;
}

TEST_P(TrackerTest, MistypedSecretKeysAndCredentialFieldsReachNeitherTheDatabaseNorItsFiles) {
  const std::string backend = GetParam() == Backend::Sqlite ? "sqlite" : "postgres";
  // Each a value of its own, so a find names the field that leaked; the game's secret itself
  // is sent under its misspellings too.
  const std::string secret = TestFixtures::kExampleSecret;
  const char* names[] = {"secretkey", "secret_key", "SecretKey", "SECRET-KEY", "secret.key", "Secret Key",
                         "password",  "adminToken", "api_token", "Passwd",     "authToken"};
  std::vector<std::string> values;
  // The marker is stored as usual: it shows that the search reads the stored data.
  const std::string marker = "redaction-marker-" + backend + "-7d41";
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string value = "leaked-" + std::string(name) + "-" + backend + "-c29e";
    values.push_back(value);
    // Accepted: the real secret key and a stray credential field beside it.
    Fields accepted = TestFixtures::InitializeFields(marker);
    accepted.emplace_back(name, value);
    auto request = Post("/initialize", TestFixtures::MakeForm(accepted));
    EXPECT_EQ(request->Status(), 200) << request->Body();
    // Refused: the secret key only under its misspelled name.
    Fields refused = TestFixtures::InitializeFields(marker);
    std::erase_if(refused, [](const auto& field) { return field.first == "secretKey"; });
    refused.emplace_back(name, secret);
    request = Post("/initialize", TestFixtures::MakeForm(refused));
    EXPECT_EQ(request->Status(), 403) << request->Body();
  }
  const nlohmann::json dump = server_->Dump();
  // The log keeps each such field by name only.
  std::map<std::string, int> byNameOnly;
  for (const auto& row : dump["exchanges"]) {
    for (const auto& field : row["fields"]) {
      if (field.size() == 1) ++byNameOnly[field[0].get<std::string>()];
    }
  }
  for (const char* name : names) EXPECT_GE(byNameOnly[name], 2) << name;
  const std::string text = dump.dump();
  const std::string files = DatabaseFileBytes(*server_);
  ASSERT_NE(files.find(marker), std::string::npos) << "the search does not see the stored data";
  values.push_back(secret);
  for (const std::string& value : values) {
    EXPECT_EQ(text.find(value), std::string::npos) << value << " is in the dump";
    EXPECT_EQ(files.find(value), std::string::npos) << value << " is in the database's files";
  }
}

}  // namespace

namespace {

// Several trackers behind a load balancer share one PostgreSQL database: the rules that keep a
// report once hold across them, since the database enforces them.
TEST(TrackerSharedDatabase, TwoTrackersOnOneDatabaseGiveOnePlayerPerDeviceAndStoreEachKeyOnce) {
  if (const std::string why = TestFixtures::PostgresCluster::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  TestFixtures::PostgresCluster database;
  std::vector<std::unique_ptr<TrackerProcess>> trackers;
  for (int i = 0; i < 2; ++i) {
    trackers.push_back(std::make_unique<TrackerProcess>(TestFixtures::TrackerOptions{.dbFile = database.Uri()}));
  }
  Engine::HttpClient client(Engine::HttpClientSettings{.caFile = trackers[0]->CaFile()});
  const Engine::WebRequestOptions options{.timeoutSeconds = 15, .chunkedTransfer = false, .expectContinue = false};
  std::vector<long long> players;
  for (auto& tracker : trackers) {
    auto request = TestFixtures::PostAndWait(client, tracker->BaseUrl() + "/initialize",
                                             TestFixtures::InitializeForm("shared-device"), options);
    ASSERT_EQ(request->Status(), 200) << request->Body();
    players.push_back(nlohmann::json::parse(request->Body()).value("playerId", 0LL));
  }
  ASSERT_NE(players[0], 0);
  EXPECT_EQ(players[1], players[0]);

  // The same queue to both trackers at once, twice: each key is stored once.
  const std::string p = std::to_string(players[0]);
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 50; ++i) list.push_back({{"k", p + "_" + std::to_string(2000 + i)}, {"d", 30}, {"i", "{}"}});
  Engine::WebForm form = TestFixtures::CommonForm();
  form.AddField("playerId", p);
  form.AddField("sessionData", nlohmann::json{{"impressionDataList", list}}.dump());
  std::vector<std::shared_ptr<Engine::WebRequest>> uploads;
  for (int round = 0; round < 2; ++round) {
    for (auto& tracker : trackers)
      uploads.push_back(client.Post(tracker->BaseUrl() + "/updateSessionData", form, options));
  }
  ASSERT_TRUE(TestFixtures::PumpUntil(client, [&] {
    for (auto& u : uploads) {
      if (!u->IsDone()) return false;
    }
    return true;
  }));
  long long stored = 0;
  for (auto& u : uploads) {
    ASSERT_EQ(u->Status(), 200) << u->Body();
    stored += nlohmann::json::parse(u->Body()).value("stored", 0LL);
  }
  EXPECT_EQ(stored, 50);
  EXPECT_EQ(trackers[1]->Dump()["session_records"].size(), 50u);
  for (auto& tracker : trackers) EXPECT_EQ(tracker->Stop(), 0);
}

}  // namespace
