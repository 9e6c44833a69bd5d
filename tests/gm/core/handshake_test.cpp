// The "/initialize" handshake against the real tracker over TLS: the form the server receives,
// the status table with its events, retries on the real-time clock, answers the client must
// survive, server time, deferral, the request frame used by later senders, and the secret key.

#include <coroutine>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "gm/core/tolmar_gm/extension_methods.h"
#include "gm/core/tolmar_gm/utc_clock.h"
#include "gm/foundation/tolmar_utils/date_time_extensions.h"
#include "gm/foundation/tolmar_utils/internet_connection_controller.h"
#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/store/preference_service.h"
#include "platform/store/preference_store.h"
#include "tests/gm/core/gm_core_test.h"

namespace GmCoreTests {
namespace {

using TolmarGM::TolGm;
using TolmarGM::Models::TolGmGameSettings;
using TolmarUtils::DateTime;
using TolmarUtils::JsonValue;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Takes TolGm through its handshake with a tracker process and compares three views of it: the
// events recorded by the fixture, the exchange log the tracker kept for this install, and the
// state of the facade and configuration afterwards. The usual path is to order a fault if the case
// needs one, call Initialize, and let WaitForAttempt step frames until the status leaves
// Initializing or Retrying. Faults must be ordered before the attempt they are meant for. Tests
// that make several launches raise launch_ before calling Profile where they count exchanges,
// since the tracker's log outlives a launch and is searched by device id.
constexpr double kRetrySeconds = TolGm::RetryIntervalInSeconds;

// Looks for a fragment inside each line and not for a whole line, so prefixes and trailing detail
// do not matter.
bool Contains(const std::vector<std::string>& texts, const std::string& fragment) {
  for (const auto& t : texts)
    if (t.find(fragment) != std::string::npos) return true;
  return false;
}

// Adds nothing to GmCoreTest but its own suite name, which Profile puts at the start of the
// install id.
class HandshakeTest : public GmCoreTest {};

TEST_F(HandshakeTest, FirstLaunchSendsTheFormInOrderAndTakesTheAnswerOver) {
  // These local settings are chosen to differ from the tracker's, so the checks below can tell
  // which values the answer replaced.
  TolGm facade(TolGmGameSettings("local-store-id", false, false, /*persistentProgressEnabled=*/true));
  int deferredRuns = 0;
  // Registered before the handshake starts, so it has to wait for the outcome.
  TolGm::DoAfterInitialized([&] { ++deferredRuns; });
  auto config = MakeConfig();
  harness_->StepSeconds(0.5);  // the profile's advertising id arrives after 0.25 s
  ASSERT_TRUE(config->IsAdvertisingIdReceived);
  TolGm::Initialize(config);
  ASSERT_TRUE(WaitForAttempt());

  // The Initialized event comes before the status change, so a handler that reads the status still
  // sees Initializing.
  EXPECT_EQ(events_,
            (std::vector<std::string>{"status Initializing", "Initialized while Initializing", "status Initialized"}));
  const auto exchanges = MyExchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  const Engine::DeviceProfile& profile = harness_->Device().Profile();
  // Each entry is a name with its value, in the order sent. The secret key appears as a name
  // alone, because the tracker's log leaves its value out.
  const nlohmann::json expectedFields = nlohmann::json::array({{"clientApiVersion", "1.2"},
                                                               {"secretKey"},
                                                               {"gameId", "1001"},
                                                               {"platform", "2"},
                                                               {"environment", "3"},
                                                               {"deviceId", profile.androidId},
                                                               {"userAge", "0"},
                                                               {"lang", "English"},
                                                               {"deviceModel", profile.model},
                                                               {"deviceOs", profile.operatingSystem},
                                                               {"clientVersion", "1.2"},
                                                               {"advertiserId", profile.advertisingId.id},
                                                               {"refSource", "NotIntegrated"},
                                                               {"adjustId", "NotIntegrated"}});
  // Then the request id: 32 hexadecimal digits, new for every attempt.
  nlohmann::json fields = exchanges[0]["fields"];
  ASSERT_FALSE(fields.empty());
  // The request id cannot be predicted, so it is taken off the end and checked by shape, and the
  // remaining fields are compared exactly.
  const nlohmann::json requestId = fields.back();
  fields.erase(fields.size() - 1);
  EXPECT_EQ(fields, expectedFields);
  ASSERT_EQ(requestId.size(), 2u);
  EXPECT_EQ(requestId[0], "requestId");
  EXPECT_EQ(requestId[1].get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos) << requestId;
  EXPECT_EQ(requestId[1].get<std::string>().size(), 32u) << requestId;
  // The body has to go out with a known length: not in chunks, and without asking the server for
  // leave to send it first.
  EXPECT_TRUE(exchanges[0]["content_length"].is_number()) << "sent with its length";
  EXPECT_TRUE(exchanges[0]["transfer_encoding"].is_null()) << exchanges[0];
  EXPECT_TRUE(exchanges[0]["expect"].is_null()) << exchanges[0];

  // Zero marks a player that was not found, so the check after the loop fails if the tracker has
  // no row for this device.
  std::int64_t serverPlayer = 0;
  const nlohmann::json dump_players = server_->Dump();
  for (const auto& player : dump_players["players"])
    if (player["device_id"] == profile.androidId) serverPlayer = player["player_id"];
  EXPECT_NE(serverPlayer, 0);
  EXPECT_EQ(TolGm::PlayerId(), serverPlayer);
  EXPECT_EQ(config->AbTestId(), 3);
  EXPECT_EQ(config->AbTestGroup(), 1);
  // The form carried the advertising id, so a successful answer also settles that it need not be
  // sent again.
  EXPECT_TRUE(config->IsAdvertisingIdUpdated());
  EXPECT_EQ(TolGm::GameSettings().AppStoreId(), "1000000001");
  EXPECT_TRUE(TolGm::GameSettings().TrackProgress());
  EXPECT_TRUE(TolGm::GameSettings().LiveTuneEnabled());
  EXPECT_FLOAT_EQ(TolGm::GameSettings().MinClientVersion(), 1.0f);
  EXPECT_EQ(TolGm::GameSettings().AdjustGiftEventToken(), "");
  // The local value was true and must still be true after the other settings have been taken over.
  EXPECT_TRUE(TolGm::GameSettings().PersistentProgressEnabled) << "never taken from the server";

  harness_->StepSeconds(1);
  EXPECT_EQ(deferredRuns, 1);
  int lateRuns = 0;
  std::int64_t seenPlayer = 0;
  TolGm::DoAfterInitialized([&] { ++lateRuns; });
  // This overload also hands over the answer and the settings. The settings must be the facade's
  // own object and not a copy, hence the comparison of addresses.
  TolGm::DoAfterInitialized([&](const JsonValue& parameters, TolGmGameSettings& settings) {
    seenPlayer = parameters.Find("playerId")->GetInteger().value_or(0);
    EXPECT_EQ(&settings, &TolGm::GameSettings());
  });
  EXPECT_EQ(lateRuns, 1) << "runs before returning";
  EXPECT_EQ(seenPlayer, serverPlayer);

  // A second Initialize after success must log an error and otherwise do nothing: no event and no
  // request.
  const auto eventsBefore = events_;
  TolGm::Initialize(MakeConfig());
  harness_->StepSeconds(1);
  EXPECT_TRUE(Contains(Errors(), "[TolGm] [Initialize]: Already initialized!"));
  EXPECT_EQ(events_, eventsBefore);
  EXPECT_EQ(MyExchanges().size(), 1u);
}

TEST_F(HandshakeTest, WithoutConnectionNothingIsSentUntilTheFirstReportedConnection) {
  harness_->Device().SetInternetReachability(Engine::NetworkReachability::NotReachable);
  // A change of reachability is noticed at the monitor's next poll, so Initialize would still see
  // a connection without this wait.
  harness_->StepSeconds(1.1);  // one poll of the monitor
  ASSERT_FALSE(TolmarUtils::InternetConnectionController::HasConnection());
  // Writing into the same list as the status events makes their relative order testable.
  TolmarUtils::InternetConnectionController::StatusChanged().Add(
      [this](bool connected) { events_.push_back(connected ? "online" : "offline"); });

  TolGm::Initialize(MakeConfig());
  EXPECT_EQ(events_, std::vector<std::string>{"status WaitingToConnectInternet"});
  // Fifteen seconds is longer than the ten-second retry interval, so this also rules out a retry
  // timer running while offline.
  harness_->StepSeconds(15);
  EXPECT_TRUE(MyExchanges().empty());

  harness_->Device().SetInternetReachability(Engine::NetworkReachability::ReachableViaCarrierDataNetwork);
  // Stops at the first status change, before the attempt ends, so that the list shows just how it
  // began.
  ASSERT_TRUE(harness_->StepUntil([] { return TolGm::Status() != Status::WaitingToConnectInternet; }, 0.1));
  EXPECT_EQ(events_, (std::vector<std::string>{"status WaitingToConnectInternet", "online", "status Initializing"}))
      << "the attempt starts in the frame the connection is reported";
  ASSERT_TRUE(WaitForAttempt());
  EXPECT_EQ(TolGm::Status(), Status::Initialized);
  EXPECT_EQ(MyExchanges().size(), 1u);
}

TEST_F(HandshakeTest, AFailedAttemptIsRetriedTenRealSecondsLaterWithTheRetryStatus) {
  server_->OrderFault({{"endpoint", "/initialize"}, {"status", "500"}});
  // At a quarter of the speed, ten seconds of game time would take 40 real seconds. The retry near
  // ten seconds therefore proves that the wait ignores the time scale.
  harness_->Runtime().SetTimeScale(0.25f);  // the retry waits in real time
  TolGm::Initialize(MakeConfig());
  ASSERT_TRUE(WaitForAttempt());
  EXPECT_EQ(events_, (std::vector<std::string>{"status Initializing", "status Failed"}));
  EXPECT_TRUE(Contains(Errors(), "Initialization FAILED!\nresponseCode: 500\nerror: \ntext: {\"ServerReturnCode\":8"));
  EXPECT_FALSE(TolGm::IsInitialized());

  // Stops 0.1 s short of the interval; the list must still hold the two events of the first
  // attempt.
  harness_->StepSeconds(kRetrySeconds - 0.1, 0.05);
  EXPECT_EQ(events_.size(), 2u) << "no attempt before ten seconds";
  // A retry adds two events, Initializing and then the retry status, so four entries mean that it
  // has begun.
  harness_->StepUntil([&] { return events_.size() >= 4; }, 0.05);
  EXPECT_EQ(events_, (std::vector<std::string>{"status Initializing", "status Failed", "status Initializing",
                                               "status RetryingToSolveConnectionProblems"}));
  ASSERT_TRUE(WaitForAttempt());
  EXPECT_EQ(TolGm::Status(), Status::Initialized);
  const auto exchanges = MyExchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  // The tracker's log names the fault it applied, which shows that the first exchange was the
  // refused one and the second was answered normally.
  EXPECT_EQ(exchanges[0]["fault"], "status=500");
  EXPECT_TRUE(exchanges[1]["fault"].is_null());
}

TEST_F(HandshakeTest, TheFirstAttemptTimesOutAfterFiveSecondsAndRetriesAfterTen) {
  // The 6.5 s delay lies between the two time-outs: too long for the first attempt's five seconds
  // and short enough for the retry's ten. The count of 2 makes both attempts meet it.
  server_->OrderFault({{"endpoint", "/initialize"}, {"count", "2"}, {"delayMs", "6500"}});
  TolGm::Initialize(MakeConfig());
  // Time-outs run in real time, while the injected clock stands still during network waits, so the
  // steady clock is used.
  auto wallStart = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForAttempt());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  EXPECT_EQ(TolGm::Status(), Status::Failed);
  EXPECT_GT(seconds, 4.5);
  // Ending before 6.4 s shows that the client gave up and did not receive the delayed answer.
  EXPECT_LT(seconds, 6.4);
  EXPECT_TRUE(Contains(Errors(), "Initialization FAILED!\nresponseCode: 0\nerror: "));

  harness_->StepUntil([] { return TolGm::Status() == Status::RetryingToSolveConnectionProblems; }, 0.1);
  wallStart = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForAttempt());
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  EXPECT_EQ(TolGm::Status(), Status::Initialized) << "a retry waits up to ten seconds";
  // Taking at least 6.4 s shows that the retry sat through the whole delay and was not answered
  // early.
  EXPECT_GE(seconds, 6.4);
}

// Answers the handshake must refuse: each is one failed attempt, and the retry ten seconds later
// (answered by the real server) succeeds.
struct RefusedAnswer {
  const char* name;
  // Added after the endpoint to form the order sent to the tracker.
  Fields fault;
  std::vector<std::string> errors;  // fragments of the error lines, in order
};

class RefusedAnswerTest : public GmCoreTest, public ::testing::WithParamInterface<RefusedAnswer> {};

TEST_P(RefusedAnswerTest, IsAFailedAttemptAndTheRetrySucceeds) {
  Fields fault = {{"endpoint", "/initialize"}};
  fault.insert(fault.end(), GetParam().fault.begin(), GetParam().fault.end());
  server_->OrderFault(fault);
  // The local store id is a marker: if any part of a refused answer were taken over, it might no
  // longer be there.
  TolGm facade(TolGmGameSettings("local-store-id", false, false, false));
  auto config = MakeConfig();
  TolGm::Initialize(config);
  ASSERT_TRUE(WaitForAttempt());

  EXPECT_EQ(events_, (std::vector<std::string>{"status Initializing", "status Failed"}));
  const auto errors = Errors();
  // The index moves forward and does not go back, so the fragments must appear in the given order.
  // It stays on the matching line, so one line may satisfy two fragments in a row.
  std::size_t at = 0;
  for (const std::string& fragment : GetParam().errors) {
    while (at < errors.size() && errors[at].find(fragment) == std::string::npos) ++at;
    EXPECT_LT(at, errors.size()) << "missing, in order: " << fragment;
  }
  EXPECT_TRUE(Contains(errors, "Initialization FAILED!"));
  EXPECT_FALSE(TolGm::IsInitialized());
  // Zero is the value before any answer; the successful retry below brings 3, so this shows that
  // nothing was set early.
  EXPECT_EQ(config->AbTestId(), 0);
  EXPECT_EQ(TolGm::GameSettings().AppStoreId(), "local-store-id") << "nothing of a refused answer is taken";

  // The interval plus 0.1 s carries the frames past the moment the retry starts.
  harness_->StepSeconds(kRetrySeconds + 0.1);
  ASSERT_TRUE(WaitForAttempt());
  EXPECT_EQ(TolGm::Status(), Status::Initialized);
  EXPECT_EQ(config->AbTestId(), 3);
}

// The settings travel as text that itself holds JSON, not as a nested object. The bodies below add
// this minimal valid member so that just the tested member is wrong.
const std::string kSettings = R"("gameSettings":"{}")";
// The cases follow the checks an answer has to pass. A code that is 1 or not a number is refused,
// even though "abc" is logged as 0, and an answer without any code is logged as -1. After the
// code, the player id must be an integer other than 0: "12" as text and 12.5 both fail. Last,
// gameSettings must be text holding a JSON object, so an array, broken JSON and a nested object
// are refused.
INSTANTIATE_TEST_SUITE_P(
    Answers, RefusedAnswerTest,
    ::testing::Values(
        RefusedAnswer{"ReturnCodeOne",
                      {{"returnCode", "1"}},
                      {"[TolGmHelper] : Server Error! ServerReturnCode: 1 result[\"ServerReturnCode\"] = 1"}},
        RefusedAnswer{"ReturnCodeText",
                      {{"body", R"({"ServerReturnCode":"abc","playerId":5,)" + kSettings + "}"}},
                      {"Server Error! ServerReturnCode: 0 result[\"ServerReturnCode\"] = abc"}},
        RefusedAnswer{"NoReturnCode",
                      {{"body", R"({"playerId":5,)" + kSettings + "}"}},
                      {"[TolGmHelper] : Server Error! ServerReturnCode: -1"}},
        RefusedAnswer{"NotJson", {{"notJson", "1"}}, {"Server Error! ServerReturnCode: -1"}},
        RefusedAnswer{"JsonArray", {{"body", "[0]"}}, {"Server Error! ServerReturnCode: -1"}},
        RefusedAnswer{"Truncated",
                      {{"body", R"({"ServerReturnCode":0,"playerId":)"}},
                      {"[TolGmHelper] : Response CAN NOT be parsed: {\"ServerReturnCode\":0,\"playerId\":"}},
        RefusedAnswer{"Dropped", {{"drop", "1"}}, {"Initialization FAILED!\nresponseCode: 0"}},
        RefusedAnswer{"NoPlayerId",
                      {{"body", R"({"ServerReturnCode":0,)" + kSettings + "}"}},
                      {"[TolGm] [InitializeRoutine]: Initialization answer has no integer playerId"}},
        RefusedAnswer{"PlayerIdZero",
                      {{"body", R"({"ServerReturnCode":0,"playerId":0,)" + kSettings + "}"}},
                      {"has no integer playerId other than 0"}},
        RefusedAnswer{"PlayerIdText",
                      {{"body", R"({"ServerReturnCode":0,"playerId":"12",)" + kSettings + "}"}},
                      {"has no integer playerId other than 0"}},
        RefusedAnswer{"PlayerIdFraction",
                      {{"body", R"({"ServerReturnCode":0,"playerId":12.5,)" + kSettings + "}"}},
                      {"has no integer playerId other than 0"}},
        RefusedAnswer{"NoGameSettings",
                      {{"body", R"({"ServerReturnCode":0,"playerId":12})"}},
                      {"gameSettings is not a JSON object text"}},
        RefusedAnswer{"GameSettingsArray",
                      {{"body", R"({"ServerReturnCode":0,"playerId":12,"gameSettings":"[1,2]"})"}},
                      {"gameSettings is not a JSON object text"}},
        RefusedAnswer{"GameSettingsUnreadable",
                      {{"body", R"({"ServerReturnCode":0,"playerId":12,"gameSettings":"{\"a\":"})"}},
                      {"gameSettings is not a JSON object text"}},
        RefusedAnswer{"GameSettingsNotText",
                      {{"body", R"({"ServerReturnCode":0,"playerId":12,"gameSettings":{"trackProgress":true}})"}},
                      {"gameSettings is not a JSON object text"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers the handshake accepts although a member is missing or odd.
struct AcceptedAnswer {
  const char* name;
  std::string body;
  int abTestId;
  int abTestGroup;
  // Without a value, server time is expected to equal the device clock.
  std::optional<std::int64_t> serverTimeMs;
  bool liveTuneEnabled;
  const char* appStoreId;
  const char* warning;  // expected warning fragment, or empty
};

class AcceptedAnswerTest : public GmCoreTest, public ::testing::WithParamInterface<AcceptedAnswer> {};

TEST_P(AcceptedAnswerTest, IsTakenWithoutCrashing) {
  const AcceptedAnswer& c = GetParam();
  // The ordered body replaces the tracker's answer, so the player id 77 below can have come from
  // nowhere else.
  server_->OrderFault({{"endpoint", "/initialize"}, {"body", c.body}});
  TolGm facade(TolGmGameSettings("local-store-id", false, false, false));
  auto config = MakeConfig();
  TolGm::Initialize(config);
  ASSERT_TRUE(WaitForAttempt());
  EXPECT_EQ(events_,
            (std::vector<std::string>{"status Initializing", "Initialized while Initializing", "status Initialized"}));
  EXPECT_EQ(TolGm::PlayerId(), 77);
  EXPECT_EQ(config->AbTestId(), c.abTestId);
  EXPECT_EQ(config->AbTestGroup(), c.abTestGroup);
  EXPECT_EQ(TolGm::GameSettings().LiveTuneEnabled(), c.liveTuneEnabled);
  EXPECT_EQ(TolGm::GameSettings().AppStoreId(), c.appStoreId);
  // An empty text means that the case expects no particular warning, and the log is not searched.
  if (*c.warning) {
    EXPECT_TRUE(Contains(harness_->Log().Texts(Engine::LogKind::Warning), c.warning));
  }
  // The injected UTC clock stands still during network waits (frames of dt 0).
  const DateTime expected =
      c.serverTimeMs ? TolmarUtils::DateTimeExtensions::FromUnixTimestamp(*c.serverTimeMs) : TolmarGM::UtcClock::Now();
  // Compared in ticks, so that even the 123 ms of the ServerTime case must survive the conversion.
  EXPECT_EQ(TolGm::ServerTimeNow().Ticks(), expected.Ticks());
  harness_->StepSeconds(3);
  EXPECT_NEAR(TolGm::ServerTimeNow().SecondsSince(expected), 3.0, 1e-6) << "advances with the device clock";
}

// Numbers sent as text are accepted: "0" as the return code and "5" as the test id. Unreadable
// optional members fall back to 0 or to device time with a warning, and do not fail the handshake.
// A store id of null keeps the local one, while "42" replaces it.
INSTANTIATE_TEST_SUITE_P(
    Answers, AcceptedAnswerTest,
    ::testing::Values(
        AcceptedAnswer{"NoServerTime",
                       R"({"ServerReturnCode":0,"playerId":77,"gameSettings":"{\"liveTuneEnabled\":true}"})", 0, 0,
                       std::nullopt, true, "local-store-id", ""},
        AcceptedAnswer{"ServerTime",
                       R"({"ServerReturnCode":0,"playerId":77,"gameSettings":"{}","serverTime":1900000000123})", 0, 0,
                       1900000000123, false, "local-store-id", ""},
        AcceptedAnswer{"AbTestIdWithoutGroup",
                       R"({"ServerReturnCode":0,"playerId":77,"gameSettings":"{}","abTestId":4})", 4, 0, std::nullopt,
                       false, "local-store-id", ""},
        AcceptedAnswer{"AbTestAsText",
                       R"({"ServerReturnCode":"0","playerId":77,"gameSettings":"{}","abTestId":"5","abTestGroup":2})",
                       5, 2, std::nullopt, false, "local-store-id", ""},
        AcceptedAnswer{"AbTestUnreadable",
                       R"({"ServerReturnCode":0,"playerId":77,"gameSettings":"{}","abTestId":"x","abTestGroup":[1]})",
                       0, 0, std::nullopt, false, "local-store-id", "A/B test member does not read as an integer: x"},
        AcceptedAnswer{"ServerTimeUnreadable",
                       R"({"ServerReturnCode":0,"playerId":77,"gameSettings":"{}","serverTime":"soon"})", 0, 0,
                       std::nullopt, false, "local-store-id", "serverTime does not read as an integer: soon"},
        AcceptedAnswer{
            "NullStoreIdKeepsLocal",
            R"({"ServerReturnCode":0,"playerId":77,"gameSettings":"{\"appStoreId\":null,\"minClientVersion\":0}"})", 0,
            0, std::nullopt, false, "local-store-id", ""},
        AcceptedAnswer{"ServerStoreIdWins",
                       R"({"ServerReturnCode":0,"playerId":77,"gameSettings":"{\"appStoreId\":\"42\"}"})", 0, 0,
                       std::nullopt, false, "42", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandshakeTest, ServerTimeFollowsTheServersClockFromTheAnswerOn) {
  // The injected device clock says 2031; the tracker answers with its real time.
  EXPECT_EQ(TolGm::ServerTimeNow().Ticks(), TolmarGM::UtcClock::Now().Ticks()) << "device time before the handshake";
  InitializeAndWait();
  ASSERT_EQ(TolGm::Status(), Status::Initialized);
  const DateTime serverNow = TolGm::ServerTimeNow();
  // The tracker runs on real time, so its answer should be within a minute of the system clock.
  // Had the 2031 device clock been kept, the difference would be far larger.
  EXPECT_LT(std::abs(serverNow.SecondsSince(TolmarGM::UtcClock::SystemNow())), 60.0);
  harness_->StepSeconds(5);
  // After the answer, server time moves with the device clock: five seconds of frames add five
  // seconds.
  EXPECT_NEAR(TolGm::ServerTimeNow().SecondsSince(serverNow), 5.0, 1e-6);
  EXPECT_TRUE(Contains(harness_->Log().Texts(Engine::LogKind::Info), "[TolGm] : Server Time is set to "));
}

TEST_F(HandshakeTest, TheAdvertisingIdIsSentOnlyWhenThePlatformGaveANonEmptyOne) {
  struct Case {
    const char* name;
    std::string id;
    std::optional<double> afterSeconds;
    bool sent;
  };
  // Unlike the configuration, which stores an empty id, the request leaves out an empty one as
  // well as the all-zero one.
  const std::vector<Case> cases = {
      {"usable", "6f1c3a8e-0d2b-4f7a-9e11-2b3c4d5e6f70", 0.25, true},
      {"empty", "", 0.25, false},
      {"all zero", TolmarGM::TolGmConfig::ZeroAdvertisingId, 0.25, false},
      {"never answered", "6f1c3a8e-0d2b-4f7a-9e11-2b3c4d5e6f70", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new number gives the case its own install id, so MyExchanges finds one exchange and not
    // those of earlier cases.
    ++launch_;
    Engine::DeviceProfile profile = Profile();
    profile.advertisingId.id = c.id;
    profile.advertisingId.afterSeconds = c.afterSeconds;
    MakeHarness(profile);
    auto config = MakeConfig();
    // Half a second lets an id due after 0.25 s arrive before the form is built.
    harness_->StepSeconds(0.5);
    TolGm::Initialize(config);
    ASSERT_TRUE(WaitForAttempt());
    ASSERT_EQ(TolGm::Status(), Status::Initialized);
    const auto exchanges = MyExchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    bool sent = false;
    for (const auto& field : exchanges[0]["fields"]) sent = sent || field[0] == "advertiserId";
    EXPECT_EQ(sent, c.sent);
    // The id counts as updated only if it was really sent; otherwise a later sender would wrongly
    // take it as known to the server.
    EXPECT_EQ(config->IsAdvertisingIdUpdated(), c.sent);
  }
}

TEST_F(HandshakeTest, OnIosTheRequestWaitsForTheAdvertisingIdAtMostFiveSecondsOfGameTime) {
  struct Case {
    const char* name;
    std::optional<double> afterSeconds;
    double sentAt;  // seconds of game time after Initialize
    bool withId;
  };
  // An answer after 1.5 s releases the request at once, with the id. Without an answer the wait
  // ends at 5 s and the request goes out without it.
  const std::vector<Case> cases = {{"answered after 1.5 s", 1.5, 1.5, true},
                                   {"never answered", std::nullopt, 5.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++launch_;
    Engine::DeviceProfile profile = Profile();
    profile.platform = Engine::DevicePlatform::IOS;
    profile.advertisingId.afterSeconds = c.afterSeconds;
    MakeHarness(profile);
    // Negative until the request line is logged, so that a send at time 0 could still be told
    // apart.
    double sentAt = -1;
    // The log line is the moment of sending. Reading the runtime's clock inside the sink gives the
    // game time of that very frame.
    const auto sink = Engine::Log::AddSink([&](const Engine::LogEntry& entry) {
      if (entry.text.find("Sending INITIALIZATION request") != std::string::npos)
        sentAt = harness_->Runtime().Time().time;
    });
    TolGm::Initialize(MakeConfig());
    harness_->StepUntil([&] { return sentAt >= 0; }, 0.05);
    // The sink refers to locals of this pass, so it must be removed before they go out of scope.
    Engine::Log::RemoveSink(sink);
    // Frames are 0.05 s long, so the send can be one frame late; the extra 0.001 allows for
    // rounding.
    EXPECT_NEAR(sentAt, c.sentAt, 0.051);
    ASSERT_TRUE(WaitForAttempt());
    ASSERT_EQ(TolGm::Status(), Status::Initialized);
    const auto exchanges = MyExchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    // The platform is the fourth field of the form, after clientApiVersion, secretKey and gameId.
    EXPECT_EQ(exchanges[0]["fields"][3], nlohmann::json::array({"platform", "1"}));
    bool withId = false;
    for (const auto& field : exchanges[0]["fields"]) withId = withId || field[0] == "advertiserId";
    EXPECT_EQ(withId, c.withId);
  }
}

TEST_F(HandshakeTest, ASecondStartWhileAnAttemptRunsIsRefusedAndOnlyOneRequestGoesOut) {
  // The delay keeps the first attempt open long enough for the second start to meet it.
  server_->OrderFault({{"endpoint", "/initialize"}, {"delayMs", "800"}});
  TolGm::Initialize(MakeConfig());
  // One frame of length zero lets the first attempt get under way without advancing the game
  // clock.
  harness_->Runtime().Step(0);
  TolGm::Initialize(MakeConfig());
  EXPECT_TRUE(Contains(Errors(), "Coroutine ALREADY exists! Key: TolmarGM::TolGmInitializeRoutine"));
  ASSERT_TRUE(WaitForAttempt());
  EXPECT_EQ(TolGm::Status(), Status::Initialized);
  // The refused start leaves no event of its own; the list is that of a single ordinary attempt.
  EXPECT_EQ(events_,
            (std::vector<std::string>{"status Initializing", "Initialized while Initializing", "status Initialized"}));
  EXPECT_EQ(MyExchanges().size(), 1u);
}

TEST_F(HandshakeTest, GameIdZeroStaysNotStartedAndIsNeverRetried) {
  TolGm::Initialize(MakeConfig(0));
  // Two full retry intervals pass, so a retry would have had time to show itself in the events or
  // at the tracker.
  harness_->StepSeconds(kRetrySeconds * 2);
  EXPECT_TRUE(Contains(Errors(), "[TolGm] : Please change default gameId to a valid value!"));
  EXPECT_EQ(TolGm::Status(), Status::NotStarted);
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(MyExchanges().empty());
}

TEST_F(HandshakeTest, TheConstructorKeepsTheSettingsThenCreatesTheServicesInOrder) {
  std::vector<std::string> calls;
  // The factories must be set before the facade is constructed, because its constructor is what
  // calls them.
  TolGm::SetServiceFactories({
      .Reporting =
          [&] {
            // Reading the store id inside the first factory proves that the settings were in place
            // before any service was created.
            calls.push_back("Reporting " + TolGm::GameSettings().AppStoreId().value_or("?"));
            return nullptr;
          },
      .LiveTune =
          [&] {
            calls.push_back("LiveTune");
            return nullptr;
          },
      .PlayerProgress =
          [&](bool persistent) {
            calls.push_back(persistent ? "PlayerProgress persistent" : "PlayerProgress");
            return nullptr;
          },
  });
  TolGm facade(TolGmGameSettings("store-7", false, false, true));
  EXPECT_EQ(calls, (std::vector<std::string>{"Reporting store-7", "LiveTune", "PlayerProgress persistent"}));
  // A factory may return null; the facade then simply reports no such service.
  EXPECT_EQ(TolGm::Reporting(), nullptr);
}

// Reads the facade inside its runtime's frames.
struct PlayerIdProbe : Engine::Component {
  // Starts at -1, so an Update that did not run differs from one that saw player 0.
  std::int64_t seen = -1;
  void Update() override { seen = TolGm::PlayerId(); }
};

TEST_F(HandshakeTest, TheLibraryBelongsToItsRuntimeSoASecondOneStartsAfreshAndLeavesItAlone) {
  TolGm facade(TolGmGameSettings("", false, false, false));
  InitializeAndWait();
  ASSERT_TRUE(TolGm::IsInitialized());
  const std::int64_t playerId = TolGm::PlayerId();
  Engine::Runtime& first = harness_->Runtime();
  // Lives in the first runtime, so its Update runs inside that runtime's frames, where static
  // calls should find the first library.
  auto& probe = first.CreateObject("probe").AddComponent<PlayerIdProbe>();
  {
    // The scope ends the second runtime before the last checks, which then see the first one as
    // the newest again.
    Engine::Runtime second;  // the newest: static calls outside any frame reach it
    EXPECT_FALSE(TolGm::IsInitialized());
    EXPECT_EQ(TolGm::Status(), Status::NotStarted);
    EXPECT_EQ(TolGm::Config(), nullptr);
    EXPECT_EQ(TolGm::TolGmTrackerUrl(), TolGm::DefaultTrackerUrl);
    // The second runtime has not run Initialize, so its address can still be changed. The check
    // after the scope shows that the first one's address did not follow.
    EXPECT_TRUE(TolGm::SetTolGmTrackerUrl("https://second.example.org/tracker"));
    // Both runtimes are stepped in turn, so the static calls must switch library with each
    // runtime's frames.
    second.StepFrames(2);
    first.StepFrames(2);
    EXPECT_EQ(probe.seen, playerId) << "inside its frames the first runtime reaches its own library";
  }
  // The second runtime's library went with it; the first one's is as it was.
  EXPECT_EQ(TolGm::PlayerId(), playerId);
  EXPECT_EQ(TolGm::Status(), Status::Initialized);
  EXPECT_EQ(TolGm::TolGmTrackerUrl(), server_->BaseUrl());
  EXPECT_EQ(events_,
            (std::vector<std::string>{"status Initializing", "Initialized while Initializing", "status Initialized"}));
}

TEST_F(HandshakeTest, TheTrackerAddressIsCheckedAndFixedOnceInitializeRan) {
  // An accepted address needs https, a host and a path that ends in /tracker. A port and a longer
  // path are allowed.
  const std::vector<std::pair<std::string, bool>> addresses = {{"https://tracker.example.org/tracker", true},
                                                               {"https://127.0.0.1:9443/api/tracker", true},
                                                               {"http://tracker.example.org/tracker", false},
                                                               {"https://tracker.example.org/api", false},
                                                               {"https:///tracker", false},
                                                               {"", false}};
  for (const auto& [url, valid] : addresses) {
    SCOPED_TRACE(url);
    // A refused address must leave the last accepted one in place: after the http case, the
    // address is still the one with port 9443.
    const std::string before = TolGm::TolGmTrackerUrl();
    EXPECT_EQ(TolGm::SetTolGmTrackerUrl(url), valid);
    EXPECT_EQ(TolGm::TolGmTrackerUrl(), valid ? url : before);
  }
  // The loop has left another address behind, so the suite's tracker is put back before the
  // handshake needs it.
  ASSERT_TRUE(TolGm::SetTolGmTrackerUrl(server_->BaseUrl()));
  InitializeAndWait();
  // This address has a valid form, so the refusal comes from Initialize having run and not from
  // the check.
  EXPECT_FALSE(TolGm::SetTolGmTrackerUrl("https://other.example.org/tracker"));
  EXPECT_EQ(TolGm::TolGmTrackerUrl(), server_->BaseUrl());
}

TEST_F(HandshakeTest, TheStorePageFollowsThePlatform) {
  // The store id contains a space, which must be encoded as a plus sign. The desktop opens the
  // same page as iOS.
  const std::vector<std::pair<Engine::DevicePlatform, std::string>> cases = {
      {Engine::DevicePlatform::Android, "https://play.google.com/store/apps/details?id=com.tolmar.game+x"},
      {Engine::DevicePlatform::IOS, "https://apps.apple.com/app/idcom.tolmar.game+x"},
      {Engine::DevicePlatform::LinuxDesktop, "https://apps.apple.com/app/idcom.tolmar.game+x"}};
  for (const auto& [platform, url] : cases) {
    SCOPED_TRACE(url);
    Engine::DeviceProfile profile = Profile();
    profile.platform = platform;
    MakeHarness(profile);
    // The facade is constructed after the new launch, because it gives its settings to the runtime
    // of that moment.
    TolGm facade(TolGmGameSettings("com.tolmar.game x", false, false, false));
    TolGm::OpenStorePage();
    EXPECT_EQ(harness_->Device().OpenedUrls(), std::vector<std::string>{url});
  }
}

// A minimal fire-and-forget coroutine, as a sender's awaited upload would be written.
struct Detached {
  // With neither end suspended, the body runs at once up to its first wait, and the coroutine
  // frame frees itself on completion, so there is no handle to keep or destroy.
  struct promise_type {
    Detached get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    // Nobody awaits this coroutine, so an exception has no caller to reach; ending the process
    // keeps it from being lost.
    void unhandled_exception() { std::terminate(); }
  };
};

// The results are written through references after the call has returned, so both variables must
// outlive the request. The player id is taken by value.
Detached PostAbTest(std::int64_t player, std::shared_ptr<Engine::WebRequest>& out, std::thread::id& resumedOn) {
  // CreateRequest supplies the common fields and the sender adds its own after them.
  Engine::WebForm form = TolGm::CreateRequest();
  form.AddField("playerId", std::to_string(player));
  form.AddField("abTestId", "9");
  form.AddField("abTestGroup", "2");
  auto request = Engine::Runtime::Current().GetService<Engine::HttpClient>().Post(
      TolGm::TolGmTrackerUrl() + "/updatePlayerAbTestAttributes", form, {.timeoutSeconds = 10});
  // The caller gets control back here. Setting out on resumption is the signal the test waits for.
  out = co_await TolmarGM::ExtensionMethods::GetAwaiter(request);
  resumedOn = std::this_thread::get_id();
}

TEST_F(HandshakeTest, TheRequestFrameAndTheAwaiterServeLaterSenders) {
  InitializeAndWait();
  ASSERT_EQ(TolGm::Status(), Status::Initialized);
  std::shared_ptr<Engine::WebRequest> answer;
  std::thread::id resumedOn;
  PostAbTest(TolGm::PlayerId(), answer, resumedOn);
  EXPECT_EQ(answer, nullptr) << "suspended until the network pump completes it";
  ASSERT_TRUE(harness_->StepUntil([&] { return answer != nullptr; }));
  // The coroutine must continue on the thread that steps the frames, so a sender can touch engine
  // objects after the wait without locking.
  EXPECT_EQ(resumedOn, std::this_thread::get_id());
  EXPECT_EQ(answer->Status(), 200) << answer->Body();
  bool stored = false;
  const nlohmann::json dump_ab_attributes = server_->Dump();
  // A 200 alone does not prove that the update was stored, so the tracker's own rows are searched
  // for the player.
  for (const auto& row : dump_ab_attributes["ab_attributes"]) stored = stored || row["player_id"] == TolGm::PlayerId();
  EXPECT_TRUE(stored);
}

TEST_F(HandshakeTest, TheSecretKeyIsInNoLogLineTraceLineOrStoredPreference) {
  std::vector<std::string> trace;
  harness_->Http().SetTraceObserver(
      [&](const Engine::HttpTraceEntry& e) { trace.push_back(e.endpoint + " " + std::to_string(e.status)); });
  // A failed first attempt followed by a good retry makes both the error lines and the success
  // lines part of the search.
  server_->OrderFault({{"endpoint", "/initialize"}, {"status", "500"}});
  TolGm facade(TolGmGameSettings("", false, false, false));
  auto config = MakeConfig();
  harness_->StepSeconds(0.5);
  TolGm::Initialize(config);
  ASSERT_TRUE(WaitForAttempt());
  harness_->StepSeconds(kRetrySeconds + 0.1);
  ASSERT_TRUE(WaitForAttempt());
  ASSERT_EQ(TolGm::Status(), Status::Initialized) << "the server checked the secret the body carried";
  // Adds one more stored preference, so the store has been written just before its files are read.
  config->SetLastActiveAt(TolmarGM::UtcClock::Now());

  const std::string secret = TestFixtures::kExampleSecret;
  // Guards against an empty search: if the line describing the request were missing, the absence
  // of the key would prove little.
  bool sawInitializeLine = false;
  for (const Engine::LogEntry& entry : harness_->Log().Entries()) {
    EXPECT_EQ(entry.text.find(secret), std::string::npos) << entry.text;
    if (entry.text.find("Initialize: \nGameId: 1001\nPlatform: 2\nDeviceId: ") != std::string::npos)
      sawInitializeLine = true;
  }
  EXPECT_TRUE(sawInitializeLine);
  // One trace line for the refused attempt and one for the retry.
  ASSERT_EQ(trace.size(), 2u);
  for (const std::string& line : trace) EXPECT_EQ(line.find(secret), std::string::npos) << line;

  const std::filesystem::path store = Engine::PrefsOf(harness_->Runtime()).File();
  std::string bytes;
  // Recent writes may still be in the write-ahead log beside the store, so both files are read and
  // searched as one run of bytes.
  for (const auto& file : {store, std::filesystem::path(store.string() + "-wal")}) {
    std::ifstream in(file, std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The device id is known to be stored, so finding it proves that the bytes really came from the
  // store and makes the absence of the key meaningful.
  EXPECT_NE(bytes.find(config->DeviceId()), std::string::npos) << "the store files were read";
  EXPECT_EQ(bytes.find(secret), std::string::npos);
}

}  // namespace
}  // namespace GmCoreTests
