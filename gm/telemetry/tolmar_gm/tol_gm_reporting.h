#pragma once
/// Account and marketing reports: purchases ("/payment"), the push token once per install
/// ("/updatePlayerPushAttributes"), the A/B test assignment ("/updatePlayerAbTestAttributes")
/// and the advertising id ("/updatePlayerAdvertiserId", in the install's first session, in
/// later sessions while no report of it was accepted, and again once tracking is authorized).
/// It owns the session reporting and forwards the ad-impression calls to it.
///
/// Each exchange is an unkeyed routine of the routine controller, so one of each kind runs at a
/// time. Push-token and advertising-id reports are retried until accepted; payments and A/B
/// reports answer through their callbacks (always called, also when a payment is refused
/// because another one runs). Retry policy: TelemetryPolicy; time-outs: ExchangePolicy (a
/// payment that times out answers its caller with failure and frees the next payment).
///
/// One instance per runtime, created by the TolGm facade; main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gm/foundation/tolmar_log/tol_log.h"
#include "gm/foundation/tolmar_utils/ad_format.h"
#include "gm/foundation/tolmar_utils/json_value.h"
#include "gm/telemetry/tolmar_gm/models/update_session/impression_data.h"
#include "gm/telemetry/tolmar_gm/tol_gm_session_reporting.h"
#include "platform/core/event.h"
#include "platform/core/routine.h"

namespace TolmarGM {

/// The reporting service. Main thread only.
class TolGmReporting : public std::enable_shared_from_this<TolGmReporting> {
 public:
  /// Result of a payment: success, and the parsed answer (a dictionary) when there is one.
  using PaymentCallback = std::function<void(bool success, const std::optional<TolmarUtils::JsonValue>& answer)>;
  /// Result of an A/B report.
  using AbTestCallback = std::function<void(bool success)>;

  /// Preference keys of the request ids of the push-token and advertising-id reports, which
  /// are retried until accepted (also after a restart): kept until the report is accepted.
  /// The report made once tracking was authorized has an id of its own.
  static constexpr const char* PushRequestIdKey = "gmPushRequestId";
  static constexpr const char* AdvertiserIdRequestIdKey = "gmAdvertiserIdRequestId";
  static constexpr const char* AuthorizedAdvertiserIdRequestIdKey = "gmAuthorizedAdvertiserIdRequestId";
  /// Preference key (int 1) of an advertising-id report made once tracking was authorized and
  /// not yet accepted; the next launch sends it.
  static constexpr const char* AuthorizedAdvertisingIdPendingKey = "gmAuthorizedAdvertisingIdPending";

  /// Creates the service (constructor steps, including the session reporting); owned by the
  /// facade.
  static std::shared_ptr<TolGmReporting> Create();
  ~TolGmReporting();
  TolGmReporting(const TolGmReporting&) = delete;
  TolGmReporting& operator=(const TolGmReporting&) = delete;

  /// Forwards to the session reporting.
  void SaveAdWatched(const Models::UpdateSession::ImpressionData& impressionData);
  /// Forwards to the session reporting.
  void SaveAdWatched(TolmarUtils::AdFormat adFormat);

  /// Reports a purchase once initialized. `price` is sent as invariant decimal text ("4.99")
  /// and `currency` only when given. The callback always runs once.
  void Payment(bool isSubscription, std::string receipt, bool userInitiated, std::optional<double> price = std::nullopt,
               std::optional<std::string> currency = std::nullopt, PaymentCallback callback = {});
  /// True while a payment routine runs (false before the first payment).
  bool IsPaymentInProgress() const;
  /// Does nothing.
  void UpdatePlayerAttribution() {}
  /// Reports the push token once per install (retried until accepted); the OneSignal id is
  /// only logged.
  void UpdatePushToken(std::string pushToken, std::optional<std::string> oneSignalId = std::nullopt);
  /// Reports the A/B assignment now (not retried); `callback` gets whether it was accepted
  /// (200 with "ServerReturnCode" 0).
  void UpdateAbTestAttributes(int abTestId, int abTestGroup, AbTestCallback callback = {});

  /// The session reporting service (lives as long as this one).
  TolGmSessionReporting& SessionReporting() { return *_sessionReporting; }

  /// The service's logger ("TolGm", level Debug).
  TolmarLog::TolLog Log{"TolGm", TolmarLog::DebugLevels::Debug};

 private:
  struct Token {};

 public:
  explicit TolGmReporting(Token);

 private:
  void Construct();
  void StartPayment(bool isSubscription, std::string receipt, bool userInitiated, std::optional<double> price,
                    std::optional<std::string> currency, PaymentCallback callback);
  Engine::Routine PaymentRoutine(std::shared_ptr<TolGmReporting> self, bool isSubscription, std::string receipt,
                                 bool userInitiated, std::optional<double> price, std::optional<std::string> currency,
                                 PaymentCallback callback);
  Engine::Routine UpdatePushTokenRoutine(std::shared_ptr<TolGmReporting> self, std::string pushToken,
                                         std::optional<std::string> oneSignalId);
  Engine::Routine UpdateAbTestAttributesCoroutine(std::shared_ptr<TolGmReporting> self, int abTestId, int abTestGroup,
                                                  AbTestCallback callback);
  void OnAdvertisingIdReceived();
  void OnAuthorizationStatusChanged(int status);
  void ReportAdvertisingId(bool skip);
  Engine::Routine ReportAdvertisingIdCoroutine(std::shared_ptr<TolGmReporting> self, bool skip);

  std::string _paymentKey;  // generated key of the payment routine created last
  std::shared_ptr<TolGmSessionReporting> _sessionReporting;
  Engine::EventToken _advertisingIdToken = 0;
  std::optional<Engine::EventToken> _authorizationToken;
};

}  // namespace TolmarGM
