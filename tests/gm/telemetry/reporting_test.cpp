// Payment, push token, A/B and advertising-id reports against the real tracker.

#include <gtest/gtest.h>

#include <optional>

#include "gm/foundation/tolmar_utils/json_value.h"
#include "tests/gm/telemetry/telemetry_test.h"

namespace TelemetryTests {
namespace {

using TolmarGM::TolGmIDFAController;
using TolmarGM::Models::IDFAAuthorizationStatus;

/// What a payment callback received.
struct PaymentResult {
  bool success = false;
  // True when the callback was handed an answer, even one that reports a failure: the code_1 case
  // fails with an answer, a plain status 500 fails without one.
  bool hasAnswer = false;
  // Empty when there was no answer, and also when the answer carries no ServerReturnCode.
  std::optional<std::int64_t> code;
  bool operator==(const PaymentResult&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const PaymentResult& r) {
    return out << (r.success ? "success" : "failure") << (r.hasAnswer ? " with answer" : " without answer");
  }
};

// Start() brings a launch to the point where the tests make their reports. The advertising id
// tests run these steps by hand, because they need their own launch options and have to control
// what happens before the id arrives.
class ReportingTest : public TelemetryTest {
 protected:
  void Start(LaunchOptions options = {}) {
    Launch(options);
    Initialize();
    // Lets the exchanges that follow the handshake finish before the controller reports ready, so
    // none of them is still in flight when the test orders a fault or sends its report.
    Settle();
    ControllerReady();
  }
  // The callback appends to the caller's vector through a reference, so the vector must outlive
  // the request; the tests settle before it goes out of scope. Each call adds one entry, so
  // comparing the whole vector also proves how often the callback ran.
  TolmarGM::TolGmReporting::PaymentCallback Record(std::vector<PaymentResult>& results) {
    return [&results](bool success, const std::optional<TolmarUtils::JsonValue>& answer) {
      PaymentResult r{.success = success, .hasAnswer = answer.has_value(), .code = std::nullopt};
      if (answer) {
        if (const TolmarUtils::JsonValue* code = answer->Find("ServerReturnCode")) r.code = code->GetInteger();
      }
      results.push_back(r);
    };
  }
};

TEST_F(ReportingTest, PaymentSendsPriceAndCurrencyOnlyWhenGivenAsInvariantText) {
  Start();
  std::vector<PaymentResult> results;
  Reporting().Payment(true, "receipt-1", true, std::nullopt, std::nullopt, Record(results));
  // One payment is handled at a time, so the first must be answered before the second is made, or
  // the second would be refused on the spot.
  Settle();
  Reporting().Payment(false, "receipt-2", false, 4.99, "EUR", Record(results));
  Settle();
  EXPECT_EQ(results, (std::vector<PaymentResult>{{true, true, 0}, {true, true, 0}}));
  const auto payments = Exchanges("/payment");
  ASSERT_EQ(payments.size(), 2u);
  // Field() gives this marker when the form has no such field, which tells a price left out from
  // one sent as empty text.
  EXPECT_EQ(Field(payments[0], "price"), "<absent>");
  EXPECT_EQ(Field(payments[0], "currency"), "<absent>");
  EXPECT_EQ(Field(payments[0], "isSubscription"), "1");
  EXPECT_EQ(Field(payments[1], "price"), "4.99");
  EXPECT_EQ(Field(payments[1], "currency"), "EUR");
  EXPECT_EQ(Field(payments[1], "userInitiated"), "0");
  // Looks at the payments the tracker stored for this player, not just at the requests it logged.
  EXPECT_EQ(Mine()["payments"].size(), 2u);
}

TEST_F(ReportingTest, PaymentInProgressFromItsStartUntilItsAnswerAndASecondOneIsAnsweredWithFailure) {
  Start();
  EXPECT_FALSE(Reporting().IsPaymentInProgress());
  // Holds the answer back for 300 ms of real time, so the first payment is still open when the
  // second is made.
  OrderFault("/payment", {{"delayMs", "300"}});
  std::vector<PaymentResult> first, second;
  Reporting().Payment(false, "receipt-a", true, std::nullopt, std::nullopt, Record(first));
  EXPECT_TRUE(Reporting().IsPaymentInProgress());
  Reporting().Payment(false, "receipt-b", true, std::nullopt, std::nullopt, Record(second));
  // Checked before any frame is stepped: the refusal has to come from inside the Payment() call
  // itself, with no answer and no code.
  EXPECT_EQ(second, (std::vector<PaymentResult>{{false, false, std::nullopt}})) << "answered at once";
  EXPECT_TRUE(LoggedError("Coroutine ALREADY exists!"));
  ASSERT_TRUE(StepUntil([&] { return !first.empty(); }, 0.02));
  Settle();
  EXPECT_FALSE(Reporting().IsPaymentInProgress());
  EXPECT_EQ(first, (std::vector<PaymentResult>{{true, true, 0}}));
  EXPECT_EQ(Exchanges("/payment").size(), 1u) << "the second was not sent";
}

// One row of the failure table. An empty fault leaves the server answering normally, and error is
// a fragment looked for in the logged errors, not the whole text.
struct PaymentFailureCase {
  const char* name;
  std::string receipt;
  std::vector<std::pair<std::string, std::string>> fault;
  PaymentResult expected;
  const char* error;
};

TEST_F(ReportingTest, PaymentFailuresAnswerTheCallbackAsTheyShould) {
  // A rejected status or an unreadable body leaves the callback without an answer. Return code 1
  // comes in a readable answer, so the callback gets the failure together with that code.
  const PaymentFailureCase cases[] = {
      {"empty_receipt", "", {}, {false, false, std::nullopt}, "Receipt is EMPTY!"},
      {"status_500", "r", {{"status", "500"}}, {false, false, std::nullopt}, "Payment REJECTED! responseCode: 500"},
      {"code_1", "r", {{"returnCode", "1"}}, {false, true, 1}, "Server Error! ServerReturnCode: 1"},
      {"not_json", "r", {{"notJson", "1"}}, {false, false, std::nullopt}, "Server Error!"},
  };
  for (const PaymentFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new launch: Launch() tears down the previous harness, which also clears
    // unused faults, and makes a new device id.
    Start();
    if (!c.fault.empty()) OrderFault("/payment", c.fault);
    std::vector<PaymentResult> results;
    Reporting().Payment(false, c.receipt, true, std::nullopt, std::nullopt, Record(results));
    Settle();
    EXPECT_EQ(results, std::vector<PaymentResult>{c.expected});
    EXPECT_TRUE(LoggedError(c.error)) << ::testing::PrintToString(Errors());
  }
}

TEST_F(ReportingTest, PushTokenGoesOncePerInstallAndIsRetriedUntilAccepted) {
  TestFixtures::TempFolder store;
  Start({.dataDir = store.Path()});
  // The count defaults to 1, so the first request fails and the retry meets a normal server.
  OrderFault("/updatePlayerPushAttributes", {{"status", "502"}});
  Reporting().UpdatePushToken("token-1", "one-signal-1");
  Settle();
  EXPECT_TRUE(LoggedError("Push Attributes Update FAILED!\nresponseCode: 502"));
  // Ten seconds of game time cover the wait before the retry; Settle() then waits for the answer
  // that sets the sent flag.
  harness_->StepSeconds(10, 0.25);
  Settle();
  EXPECT_TRUE(TolmarGM::TolGm::Config()->IsPushTokenSent());
  Reporting().UpdatePushToken("token-2");
  Settle();
  EXPECT_TRUE(LoggedError("PushToken is ALREADY updated!"));
  // The two exchanges are the refused one and its retry; token-2 never left the client.
  const auto sent = Exchanges("/updatePlayerPushAttributes");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Field(sent[1], "pushToken"), "token-1");
  EXPECT_EQ(Field(sent[1], "oneSignalId"), "<absent>") << "only logged";

  Start({.dataDir = store.Path(), .utcOffsetSeconds = 3600});  // the next launch of the install
  Reporting().UpdatePushToken("token-3");
  Settle();
  EXPECT_TRUE(LoggedError("PushToken is ALREADY updated!"));
  // The kept store keeps the install's device id and the tracker runs for the whole suite, so this
  // count spans both launches: still two, with nothing added by the second.
  EXPECT_EQ(Exchanges("/updatePlayerPushAttributes").size(), 2u);
}

TEST_F(ReportingTest, AbTestReportAnswersItsCallbackOnceAndIsNotRetried) {
  const std::pair<std::vector<std::pair<std::string, std::string>>, bool> cases[] = {{{}, true},
                                                                                     {{{"status", "503"}}, false}};
  for (const auto& [fault, accepted] : cases) {
    SCOPED_TRACE(accepted);
    Start();
    if (!fault.empty()) OrderFault("/updatePlayerAbTestAttributes", fault);
    std::vector<bool> results;
    Reporting().UpdateAbTestAttributes(3, 2, [&](bool success) { results.push_back(success); });
    Settle();
    // Longer than the ten seconds in which the push token and advertising id reports are tried
    // again, so a retry would show in the exchange count below.
    harness_->StepSeconds(12, 0.25);
    Settle();
    EXPECT_EQ(results, std::vector<bool>{accepted});
    EXPECT_EQ(LoggedError("AB Test update FAILED!"), !accepted);
    EXPECT_EQ(Exchanges("/updatePlayerAbTestAttributes").size(), 1u);
  }
}

TEST_F(ReportingTest, AdvertisingIdGoesInTheFirstSessionOnlyAndAgainOnceTrackingIsAuthorized) {
  TestFixtures::TempFolder store;
  // The id arrives after the handshake request was sent, so it goes on its own.
  Launch({.dataDir = store.Path(),
          .advertisingId = {.id = "ad-first", .trackingEnabled = true, .error = "", .afterSeconds = 1.0},
          .authorizationUndetermined = true});
  Initialize();
  ControllerReady();
  harness_->StepSeconds(1.5, 0.25);
  Settle();
  auto sent = Exchanges("/updatePlayerAdvertiserId");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Field(sent[0], "advertiserId"), "ad-first");
  EXPECT_TRUE(TolmarGM::TolGm::Config()->IsAdvertisingIdUpdated());

  TolGmIDFAController::AuthorizationStatusChanged().Invoke(IDFAAuthorizationStatus::Authorized);
  TolGmIDFAController::AuthorizationStatusChanged().Invoke(IDFAAuthorizationStatus::Authorized);  // first change only
  Settle();
  EXPECT_EQ(Exchanges("/updatePlayerAdvertiserId").size(), 2u) << "sent again although sent before";

  Launch({.dataDir = store.Path(),
          .utcOffsetSeconds = 3600,
          .advertisingId = {.id = "ad-first", .trackingEnabled = true, .error = "", .afterSeconds = 1.0}});
  Initialize();
  ControllerReady();
  harness_->StepSeconds(1.5, 0.25);
  Settle();
  EXPECT_TRUE(harness_->Log().Contains(Engine::LogKind::Warning, "Not First Session, Skip Advertiser Id Update"));
  EXPECT_EQ(Exchanges("/updatePlayerAdvertiserId").size(), 2u);
}

TEST_F(ReportingTest, AllZeroAdvertisingIdIsNeitherSentNorLogged) {
  Launch(
      {.advertisingId = {
           .id = "00000000-0000-0000-0000-000000000000", .trackingEnabled = false, .error = "", .afterSeconds = 1.0}});
  Initialize();
  ControllerReady();
  // Also steps past the device's answer, so the empty list below cannot just mean that the id had
  // not arrived yet.
  harness_->StepSeconds(1.5, 0.25);
  Settle();
  EXPECT_TRUE(Exchanges("/updatePlayerAdvertiserId").empty());
  EXPECT_FALSE(harness_->Log().Contains(Engine::LogKind::Warning, "updatePlayerAdvertiserId"));
}

TEST_F(ReportingTest, AdvertisingIdFailureIsRetriedUntilAccepted) {
  Launch({.advertisingId = {.id = "ad-retry", .trackingEnabled = true, .error = "", .afterSeconds = 1.0}});
  Initialize();
  ControllerReady();
  // Ordered before the id arrives. Two faults fail the first attempt and the first retry, and the
  // second retry passes, which makes the three exchanges expected below.
  OrderFault("/updatePlayerAdvertiserId", {{"drop", "1"}}, 2);
  harness_->StepSeconds(1.5, 0.25);
  Settle();
  EXPECT_TRUE(LoggedError("Player Advertising Id could NOT be updated! Retrying..."));
  // Each pass covers one ten-second wait and then lets the answer in, since the next retry follows
  // from the failure of the one before.
  for (int i = 0; i < 2; ++i) {
    harness_->StepSeconds(10, 0.25);
    Settle();
  }
  EXPECT_EQ(Exchanges("/updatePlayerAdvertiserId").size(), 3u);
  EXPECT_TRUE(TolmarGM::TolGm::Config()->IsAdvertisingIdUpdated());
}

}  // namespace
}  // namespace TelemetryTests
