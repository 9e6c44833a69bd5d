// Every GM exchange against a tracker that takes the request and does not answer (it holds it
// far longer than any time-out). For each exchange: the request ends, as a failure, within the
// time-out of the one policy table (not sooner, not later); a caller waiting for the answer is
// told it failed; what was to be sent is still pending; and the next attempt goes and is taken.
// Time-outs are shortened by the client's time-out scale, so the test does not wait for them.

#include <gtest/gtest.h>

#include <optional>

#include "gm/core/tolmar_gm/exchange_policy.h"
#include "gm/core/tolmar_gm/tol_gm_prefs.h"
#include "gm/integrations/tolmar_gm/live_tune/tol_gm_live_tune.h"
#include "tests/gm/telemetry/telemetry_test.h"

namespace TelemetryTests {
namespace {

using TolmarGM::ExchangeTimeouts;
using TolmarGM::TolGm;
using TolmarGM::TolGmPrefs;
using TolmarGM::TolGmSessionReporting;
namespace Policy = TolmarGM::ExchangePolicy;

// The tracker holds a stalled request this long before it answers; the client's time-outs are
// scaled so that the longest (30 s) ends after 600 ms.
constexpr int kHoldMs = 6000;
constexpr double kTimeoutScale = 0.02;
// What a loaded machine may add to a time-out before the transport notices it.
constexpr double kSlackMs = 2000;

struct Completion {
  std::string endpoint;
  long status = 0;
  double milliseconds = 0;
};

// What the caller of a payment or an A/B report was told.
struct Answers {
  int calls = 0;
  bool success = false;
};

class StalledServerTest;
using T = StalledServerTest;

/// One exchange of the table.
struct StalledRow {
  const char* name;
  const char* endpoint;
  ExchangeTimeouts timeouts;
  std::function<void(T&)> setUp;                // an install ready to make the exchange
  std::function<void(T&)> start;                // makes it
  std::function<std::string(T&)> afterTimeOut;  // what must hold once it timed out
  std::function<void(T&)> nextAttempt;          // for senders that do not retry: the caller's next call
  std::function<bool(T&)> taken;                // the next attempt has been taken by the tracker
};

class StalledServerTest : public TelemetryTest {
 protected:
  static std::vector<StalledRow> Rows();

  void Fresh(Game game = Game::ImpressionBased) {
    harness_.reset();
    Launch({.game = game});
    completions_.clear();
    harness_->Http().SetTraceObserver([this](const Engine::HttpTraceEntry& entry) {
      completions_.push_back({entry.endpoint, entry.status, entry.milliseconds});
    });
  }
  void Ready(Game game = Game::ImpressionBased) {
    Fresh(game);
    Initialize();
    Settle();
  }
  std::vector<Completion> Of(const std::string& endpoint) const {
    std::vector<Completion> found;
    for (const Completion& c : completions_)
      if (c.endpoint.ends_with(endpoint)) found.push_back(c);
    return found;
  }

  std::vector<Completion> completions_;
  Answers answers_;
  std::shared_ptr<TolmarGM::TolGmLiveTune> tune_;
};

std::string Expect(bool holds, const std::string& what) { return holds ? std::string() : what + "; "; }

TolmarGM::TolGmReporting::PaymentCallback PaymentAnswer(Answers& answers) {
  return [&answers](bool success, const std::optional<TolmarUtils::JsonValue>&) {
    ++answers.calls;
    answers.success = success;
  };
}

std::vector<StalledRow> StalledServerTest::Rows() {
  const auto pause = [](T&) { T::Pause(true); };
  const auto ready = [](T& t) {
    t.Ready();
    t.ControllerReady();
    t.harness_->StepSeconds(5, 0.25);
  };
  return {
      {"initialize", "/initialize", Policy::Initialize, [](T& t) { t.Fresh(); },
       [](T& t) {
         TolGm::Initialize(
             std::make_shared<TolmarGM::TolGmConfig>(static_cast<int>(Game::ImpressionBased), t.Secret()));
       },
       [](T&) {
         return Expect(!TolGm::IsInitialized() && TolGm::Status() == TolGm::InitializationStatus::Failed,
                       "not a failed attempt");
       },
       nullptr, [](T&) { return TolGm::IsInitialized(); }},

      {"session data", "/updateSessionData", Policy::SessionData, ready, pause,
       [](T& t) {
         return Expect(TolGmSessionReporting::SentSessionData() != "{}", "record not kept in the queue") +
                Expect(!T::Session().IsSessionDataUpdateInProgress(), "report still in progress") +
                Expect(t.LoggedError("ReportSessionForNewMarketing FAILED!"), "failure not logged");
       },
       nullptr,
       [](T&) {
         return TolGmSessionReporting::SentSessionData() == "{}" &&
                TolGmSessionReporting::UpdatedSessionDataKeyString().empty();
       }},

      {"confirmation", "/updateSessionDataSuccess", Policy::SessionConfirmation, ready, pause,
       [](T&) {
         return Expect(!TolGmSessionReporting::UpdatedSessionDataKeyString().empty(), "key not kept for confirmation");
       },
       nullptr, [](T&) { return TolGmSessionReporting::UpdatedSessionDataKeyString().empty(); }},

      {"legacy session", "/updateSession", Policy::LegacySession,
       [](T& t) {
         t.Ready(Game::Legacy);
         t.ControllerReady();
         t.harness_->StepSeconds(5, 0.25);
       },
       pause,
       [](T& t) {
         return Expect(T::LegacySecondsHeld() == 5, "the 5 s not kept") +
                Expect(!t.LoggedError("Task Is Already Running!"), "a report refused");
       },
       // A later report is not refused as "already running": its seconds join the kept ones.
       [](T& t) {
         T::Pause(false);
         t.harness_->StepSeconds(3, 0.25);
         T::Pause(true);
       },
       [](T& t) { return T::LegacyDrained() && !t.LoggedError("Task Is Already Running!"); }},

      {"progress", "/updatePlayerProgress", Policy::Progress,
       [](T& t) {
         t.Ready();
         T::Progress().StartProgress(1);
         t.Settle();
         t.harness_->StepSeconds(2, 0.25);
       },
       [](T&) { T::Progress().StopProgress(1, 1); },
       [](T&) {
         return Expect(T::Progress().PendingUpload().has_value() &&
                           TolGmPrefs::HasKey(TolmarGM::TolGmPlayerProgress::PendingUploadKey),
                       "upload not kept");
       },
       nullptr, [](T&) { return !T::Progress().PendingUpload(); }},

      {"payment", "/payment", Policy::Payment, [](T& t) { t.Ready(); },
       [](T& t) {
         T::Reporting().Payment(false, "receipt-stalled", true, 1.99, std::string("EUR"), PaymentAnswer(t.answers_));
       },
       [](T& t) {
         return Expect(t.answers_.calls == 1 && !t.answers_.success, "caller not told of the failure once") +
                Expect(!T::Reporting().IsPaymentInProgress(), "still in progress");
       },
       [](T& t) {
         T::Reporting().Payment(false, "receipt-stalled-2", true, 1.99, std::string("EUR"), PaymentAnswer(t.answers_));
       },
       [](T& t) { return t.answers_.calls == 2 && t.answers_.success; }},

      {"push", "/updatePlayerPushAttributes", Policy::Push, [](T& t) { t.Ready(); },
       [](T&) { T::Reporting().UpdatePushToken("push-token-stalled"); },
       [](T&) { return Expect(!TolGm::Config()->IsPushTokenSent(), "marked sent"); }, nullptr,
       [](T&) { return TolGm::Config()->IsPushTokenSent(); }},

      {"A/B", "/updatePlayerAbTestAttributes", Policy::AbTest, [](T& t) { t.Ready(); },
       [](T& t) {
         T::Reporting().UpdateAbTestAttributes(3, 1, [&t](bool success) {
           ++t.answers_.calls;
           t.answers_.success = success;
         });
       },
       [](T& t) { return Expect(t.answers_.calls == 1 && !t.answers_.success, "caller not told of the failure once"); },
       [](T& t) {
         T::Reporting().UpdateAbTestAttributes(3, 1, [&t](bool success) {
           ++t.answers_.calls;
           t.answers_.success = success;
         });
       },
       [](T& t) { return t.answers_.calls == 2 && t.answers_.success; }},

      {"advertising id", "/updatePlayerAdvertiserId", Policy::AdvertisingId, [](T& t) { t.Ready(); },
       [](T&) { T::ControllerReady(); },
       [](T&) { return Expect(!TolGm::Config()->IsAdvertisingIdUpdated(), "marked sent"); }, nullptr,
       [](T&) { return TolGm::Config()->IsAdvertisingIdUpdated(); }},

      {"performance", "/performance", Policy::Performance,
       [](T& t) {
         t.Ready();
         TolGmPrefs::SetInt(TolmarGM::TolGmLiveTune::LiveTuneEnabledKey, 0);  // no tuning of its own
         t.tune_ = TolmarGM::TolGmLiveTune::Create();
       },
       [](T& t) { t.tune_->ReportPerformance(6, 35, 58); },
       [](T& t) {
         return Expect(t.tune_->IsPerformanceReportPending() &&
                           TolGmPrefs::HasKey(TolmarGM::TolGmLiveTune::PendingPerformanceReportKey),
                       "report not kept");
       },
       nullptr, [](T& t) { return !t.tune_->IsPerformanceReportPending(); }},
  };
}

TEST_F(StalledServerTest, EveryExchangeEndsWithinItsTimeOutKeepsItsDataAndGoesAgain) {
  for (const StalledRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    TearDown();
    answers_ = {};
    tune_.reset();
    row.setUp(*this);
    const std::size_t before = Of(row.endpoint).size();
    OrderFault(row.endpoint, {{"delayMs", std::to_string(kHoldMs)}});
    harness_->Http().SetTimeoutScale(kTimeoutScale);
    row.start(*this);
    const bool ended = harness_->StepUntil([&] { return Of(row.endpoint).size() > before; }, 0.02,
                                           std::chrono::milliseconds(kHoldMs - 500));
    harness_->Http().SetTimeoutScale(1);
    if (!ended) {
      ADD_FAILURE() << row.name << ": the stalled request did not end before the tracker answered";
      continue;
    }
    const Completion stalled = Of(row.endpoint).back();
    const double timeoutMs = row.timeouts.totalSeconds * 1000.0 * kTimeoutScale;
    EXPECT_EQ(stalled.status, 0) << row.name;
    EXPECT_GE(stalled.milliseconds, timeoutMs * 0.9) << row.name << ": ended before its time-out";
    EXPECT_LE(stalled.milliseconds, timeoutMs + kSlackMs) << row.name << ": not ended by its time-out";
    EXPECT_EQ(row.afterTimeOut(*this), "") << row.name;

    if (row.nextAttempt) row.nextAttempt(*this);
    EXPECT_TRUE(StepUntil([&] { return row.taken(*this); })) << row.name << ": the next attempt was not taken";
    ASSERT_FALSE(Of(row.endpoint).empty());
    EXPECT_EQ(Of(row.endpoint).back().status, 200) << row.name;
    Settle();
    tune_.reset();
  }
}

}  // namespace
}  // namespace TelemetryTests
