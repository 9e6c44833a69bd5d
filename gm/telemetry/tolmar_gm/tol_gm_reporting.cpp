/*
 * Turns purchases, push tokens, A/B assignments and advertising ids into form posts to the
 * tracker, each sent by a coroutine that yields the request and reads its answer after resuming.
 * Public calls and event handlers only decide whether and when to start a coroutine; payments and
 * push tokens are first queued until initialization. Outcomes that must outlast a run live in
 * TolGmPrefs and TolGmConfig as "sent" flags, a pending mark and stored request ids, and are
 * changed together in a transaction once the tracker accepts a report. Queued and delayed actions
 * hold weak pointers, while running coroutines hold a shared one.
 */
#include "gm/telemetry/tolmar_gm/tol_gm_reporting.h"

#include "gm/core/tolmar_gm/exchange_policy.h"
#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/core/tolmar_gm/tol_gm_config.h"
#include "gm/core/tolmar_gm/tol_gm_controller_relay.h"
#include "gm/core/tolmar_gm/tol_gm_helper.h"
#include "gm/core/tolmar_gm/tol_gm_prefs.h"
#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"
#include "gm/integrations/tolmar_gm/idfa/tol_gm_idfa_controller.h"
#include "gm/telemetry/tolmar_gm/telemetry_detail.h"
#include "gm/telemetry/tolmar_gm/telemetry_policy.h"
#include "platform/net/http_client.h"

namespace TolmarGM {
namespace {

using Models::IDFAAuthorizationStatus;
using TolmarCoroutine::CoroutineController;

// Paths handed to PostToTracker, each paired at its call with its own ExchangePolicy entry.
constexpr std::string_view kPaymentEndpoint = "/payment";
constexpr std::string_view kPushEndpoint = "/updatePlayerPushAttributes";
constexpr std::string_view kAbTestEndpoint = "/updatePlayerAbTestAttributes";
constexpr std::string_view kAdvertiserIdEndpoint = "/updatePlayerAdvertiserId";

// Form field names, part of the request format: changing one changes what is sent. The player id
// goes into every form built here, the others only into the form of their own report.
constexpr const char* kPlayerIdField = "playerId";
constexpr const char* kIsSubscriptionField = "isSubscription";
constexpr const char* kReceiptField = "receipt";
constexpr const char* kPriceField = "price";
constexpr const char* kCurrencyField = "currency";
constexpr const char* kUserInitiatedField = "userInitiated";
constexpr const char* kPushTokenField = "pushToken";
constexpr const char* kAbTestIdField = "abTestId";
constexpr const char* kAbTestGroupField = "abTestGroup";
constexpr const char* kAdvertiserIdField = "advertiserId";

constexpr const char* kNotInitialized = "Tolmar GM is NOT initialized yet!";
constexpr const char* kReceiptEmpty = "Receipt is EMPTY!";
constexpr const char* kPaymentStarted = "Payment is started";
constexpr const char* kPaymentRoutinePrefix = "PaymentRoutine";
// Placeholders are filled by position from the list given to detail::Format, so the order here and
// at the call must match. {3}, labelled IsNewPayment, receives userInitiated.
constexpr const char* kPaymentDetails =
    "Payment:\nIsSubscription: {0}\nPrice: {1}\nCurrency: {2}\nIsNewPayment: {3}\nReceipt: {4}";
constexpr const char* kSendingPayment = "Sending PAYMENT request";
// {0} receives the HTTP status and {1} the whole answer body.
constexpr const char* kPaymentRejected = "Payment REJECTED! responseCode: {0} errorCode: {1}";
constexpr const char* kPaymentApproved = "Payment APPROVED!";
constexpr const char* kTokenAndOneSignal = "Token: {0}, OneSignalId: {1}";
constexpr const char* kUpdatePushTokenPrefix = "UpdatePushToken";
constexpr const char* kPushTokenEmpty = "Push token can NOT be empty";
constexpr const char* kPushTokenAlreadySent = "PushToken is ALREADY updated!";
constexpr const char* kPushRoutinePrefix = "UpdatePushTokenRoutine";
constexpr const char* kToken = "Token: {0}";
constexpr const char* kPushUpdated = "Push Token is updated successfully";
constexpr const char* kPushFailed = "Push Attributes Update FAILED!\nresponseCode: {0}\nerror: {1}\ntext: {2}";
constexpr const char* kAbTestPrefix = "UpdateAbTestAttributesCoroutine";
constexpr const char* kSendingAbTest = "Sending updatePlayerAbTestAttributes request";
constexpr const char* kAbTestFailed = "AB Test update FAILED!";
constexpr const char* kAbTestUpdated = "AB Test Attributes is updated successfully";
constexpr const char* kNotFirstSession = "Not First Session, Skip Advertiser Id Update";
constexpr const char* kAdvertisingIdPrefix = "ReportAdvertisingIdCoroutine";
constexpr const char* kAdvertisingIdAlreadySent = "Advertising Id is ALREADY Sent!";
constexpr const char* kSendingAdvertiserId = "Sending updatePlayerAdvertiserId request";
constexpr const char* kAdvertisingIdUpdated = "Player Advertising Id is updated successfully";
constexpr const char* kAdvertisingIdFailed = "Player Advertising Id could NOT be updated! Retrying...";

// Form fields carry booleans as "1" or "0"; BoolText is for the log text only.
const char* Flag(bool value) { return value ? "1" : "0"; }
const char* BoolText(bool value) { return value ? "True" : "False"; }

std::string PlayerIdText() { return std::to_string(TolGm::PlayerId()); }

// The request id of a report that is retried until accepted, also across restarts: made and
// stored on its first attempt, removed with the report's "sent" flag.
std::string StoredRequestId(const char* key) {
  // The id is stored before it is returned, and so before the request that carries it is sent. A
  // run that ends while waiting for the answer therefore leaves the id behind, and the next
  // attempt sends the same one.
  std::string id = TolGmPrefs::GetString(key, "");
  if (id.empty()) {
    id = TolGmHelper::NewRequestId();
    TolGmPrefs::SetString(key, id);
  }
  return id;
}

}  // namespace

std::shared_ptr<TolGmReporting> TolGmReporting::Create() {
  auto service = std::make_shared<TolGmReporting>(Token{});
  service->Construct();
  return service;
}

// Public because std::make_shared has to call it; the private Token type keeps code outside the
// class from naming the argument, so instances come from Create, which also runs Construct.
TolGmReporting::TolGmReporting(Token) {}

// _authorizationToken is empty when the status was already decided at construction or its first
// change has been handled, so there is nothing to remove in those cases.
TolGmReporting::~TolGmReporting() {
  TolGmConfig::AdvertisingIdReceived().Remove(_advertisingIdToken);
  if (_authorizationToken) TolGmIDFAController::AuthorizationStatusChanged().Remove(*_authorizationToken);
}

// Separate from the constructor because weak_from_this yields an empty pointer until a shared_ptr
// owns the object; handlers registered from the constructor would never find the service.
void TolGmReporting::Construct() {
  std::weak_ptr<TolGmReporting> weak = weak_from_this();
  _advertisingIdToken = TolGmConfig::AdvertisingIdReceived().Add([weak] {
    if (auto self = weak.lock()) self->OnAdvertisingIdReceived();
  });
  // Only an undecided status can still bring the change that matters. If it was decided in an
  // earlier run there is no subscription, and an authorized report still owed is found through the
  // pending mark checked below.
  if (TolGmIDFAController::IDFAAuthorizationStatus() == IDFAAuthorizationStatus::NotDetermined) {
    _authorizationToken = TolGmIDFAController::AuthorizationStatusChanged().Add([weak](IDFAAuthorizationStatus status) {
      if (auto self = weak.lock()) self->OnAuthorizationStatusChanged(static_cast<int>(status));
    });
  }
  // Both SaveAdWatched overloads and SessionReporting() dereference this pointer without a check,
  // so it has to be set before Create hands the service out.
  _sessionReporting = TolGmSessionReporting::Create();
  // A report made once tracking was authorized that an earlier run could not deliver goes after
  // this run's handshake (the configuration, which holds the stored id, exists by then).
  if (TolGmPrefs::GetInt(AuthorizedAdvertisingIdPendingKey) == 1) {
    TolGm::DoAfterInitialized([weak] {
      if (auto self = weak.lock()) self->ReportAdvertisingId(true);
    });
  }
}

void TolGmReporting::SaveAdWatched(const Models::UpdateSession::ImpressionData& impressionData) {
  _sessionReporting->SaveAdWatched(impressionData);
}

void TolGmReporting::SaveAdWatched(TolmarUtils::AdFormat adFormat) { _sessionReporting->SaveAdWatched(adFormat); }

// --- Payment ---------------------------------------------------------------------------------

void TolGmReporting::Payment(bool isSubscription, std::string receipt, bool userInitiated, std::optional<double> price,
                             std::optional<std::string> currency, PaymentCallback callback) {
  // A weak pointer lets the service be destroyed while the payment is queued. The lambda is
  // mutable so that receipt, currency and callback can be moved out of it, which makes it good for
  // one run only.
  std::weak_ptr<TolGmReporting> weak = weak_from_this();
  TolGm::DoAfterInitialized([weak, isSubscription, receipt = std::move(receipt), userInitiated, price,
                             currency = std::move(currency), callback = std::move(callback)]() mutable {
    if (auto self = weak.lock()) {
      self->StartPayment(isSubscription, std::move(receipt), userInitiated, price, std::move(currency),
                         std::move(callback));
    }
  });
}

void TolGmReporting::StartPayment(bool isSubscription, std::string receipt, bool userInitiated,
                                  std::optional<double> price, std::optional<std::string> currency,
                                  PaymentCallback callback) {
  // Answered before a routine is created, so an empty receipt neither occupies the payment slot
  // nor changes _paymentKey.
  if (receipt.empty()) {
    Log.Error(kReceiptEmpty);
    if (callback) callback(false, std::nullopt);
    return;
  }
  Log.Debug(kPaymentStarted);
  // The callback is copied, not moved, because the refusal branch below still needs it after the
  // routine has received its own copy.
  Engine::Routine routine = PaymentRoutine(shared_from_this(), isSubscription, std::move(receipt), userInitiated, price,
                                           std::move(currency), callback);
  // Owner and function name together form the key under which IsPaymentInProgress looks the
  // routine up. The running check must come before StartCoroutine: afterwards this payment itself
  // could be found under the key and be taken for another one.
  _paymentKey = routine.OwnerName() + routine.FunctionName();
  const bool refused = CoroutineController::IsCoroutineRunning(_paymentKey);
  CoroutineController::StartCoroutine(std::move(routine));  // a refusal logs the controller's error
  // Another payment runs: this one is not sent, and its caller still gets an answer.
  if (refused && callback) callback(false, std::nullopt);
}

bool TolGmReporting::IsPaymentInProgress() const {
  return !_paymentKey.empty() && CoroutineController::IsCoroutineRunning(_paymentKey);
}

// `self` is not read, but its copy in the coroutine frame keeps the service alive across the
// yield, where the members used afterwards would otherwise be gone. The other parameters are taken
// by value for the same reason: the caller's arguments may no longer exist on resumption.
Engine::Routine TolGmReporting::PaymentRoutine([[maybe_unused]] std::shared_ptr<TolGmReporting> self,
                                               bool isSubscription, std::string receipt, bool userInitiated,
                                               std::optional<double> price, std::optional<std::string> currency,
                                               PaymentCallback callback) {
  if (!TolGm::IsInitialized()) {
    Log.Error(kNotInitialized, kPaymentRoutinePrefix);
    co_return;
  }
  // Presence decides, not value: a price of 0 is still sent, while a missing price leaves an empty
  // text in the log and no field in the form.
  const std::string priceText = price ? detail::FormatDouble(*price) : std::string();
  Log.Debug(detail::Format(
      kPaymentDetails, {BoolText(isSubscription), priceText, currency.value_or(""), BoolText(userInitiated), receipt}));
  Engine::WebForm form = TolGm::CreateRequest();
  form.AddField(kPlayerIdField, PlayerIdText());
  form.AddField(kIsSubscriptionField, Flag(isSubscription));
  form.AddField(kReceiptField, receipt);
  if (price) form.AddField(kPriceField, priceText);
  if (currency) form.AddField(kCurrencyField, *currency);
  form.AddField(kUserInitiatedField, Flag(userInitiated));
  Log.Debug(kSendingPayment);
  // One id per payment: the caller's callback is its only result, so there is no retry, but
  // the HTTP layer may send the request twice.
  const std::shared_ptr<Engine::WebRequest> request =
      PostToTracker(kPaymentEndpoint, std::move(form), TolGmHelper::NewRequestId(), ExchangePolicy::Payment);
  const std::shared_ptr<Engine::AsyncOperation> answer = request;
  co_yield answer;

  // Without status 200 the body is not parsed and the caller gets no answer object: a 500 ends as
  // callback(false, nullopt).
  if (request->Status() != 200) {
    Log.Error(detail::Format(kPaymentRejected, {std::to_string(request->Status()), request->Body()}));
    if (callback) callback(false, std::nullopt);
    co_return;
  }
  TolmarUtils::JsonValue result;
  // A 200 answer can still be a refusal. The caller then gets false together with the parsed
  // dictionary and can read the reason from it; a body that did not parse to a dictionary gives
  // nullopt instead.
  const bool success = TolGmHelper::GetServerResult(request->Body(), result);
  std::optional<TolmarUtils::JsonValue> parsed;
  if (result.IsDictionary()) parsed = result;
  if (success) {
    if (callback) callback(true, parsed);
    Log.Info(kPaymentApproved);
  } else if (callback) {
    callback(false, parsed);
  }
}

// --- Push token ------------------------------------------------------------------------------

void TolGmReporting::UpdatePushToken(std::string pushToken, std::optional<std::string> oneSignalId) {
  Log.Debug(detail::Format(kTokenAndOneSignal, {pushToken, oneSignalId.value_or("")}), kUpdatePushTokenPrefix);
  std::weak_ptr<TolGmReporting> weak = weak_from_this();
  TolGm::DoAfterInitialized([weak, pushToken = std::move(pushToken), oneSignalId = std::move(oneSignalId)] {
    // The locked pointer is passed into the routine, which keeps the service alive until the
    // exchange ends.
    if (auto self = weak.lock()) {
      CoroutineController::StartCoroutine(self->UpdatePushTokenRoutine(self, pushToken, oneSignalId));
    }
  });
}

Engine::Routine TolGmReporting::UpdatePushTokenRoutine(std::shared_ptr<TolGmReporting> self, std::string pushToken,
                                                       std::optional<std::string> oneSignalId) {
  if (pushToken.empty()) {
    Log.Error(kPushTokenEmpty);
    co_return;
  }
  // Checked on every attempt, so a retry that comes due after another call delivered the token
  // ends here without sending.
  if (TolGm::Config() && TolGm::Config()->IsPushTokenSent()) {
    Log.Error(kPushTokenAlreadySent, kPushRoutinePrefix);  // once per install
    co_return;
  }
  if (!TolGm::IsInitialized()) {
    Log.Error(kNotInitialized, kPushRoutinePrefix);
    co_return;
  }
  Log.Debug(detail::Format(kToken, {pushToken}), kPushRoutinePrefix);
  Engine::WebForm form = TolGm::CreateRequest();
  form.AddField(kPlayerIdField, PlayerIdText());
  form.AddField(kPushTokenField, pushToken);
  // The stored id is fetched only after all checks have passed, so no id is created for a call
  // that sends nothing. Retries and later launches reuse it until the token is accepted.
  const std::shared_ptr<Engine::WebRequest> request =
      PostToTracker(kPushEndpoint, std::move(form), StoredRequestId(PushRequestIdKey), ExchangePolicy::Push);
  const std::shared_ptr<Engine::AsyncOperation> answer = request;
  co_yield answer;

  TolmarUtils::JsonValue result;
  if (request->Status() == 200 && TolGmHelper::GetServerResult(request->Body(), result)) {
    Log.Debug(kPushUpdated);
    // The flag and the removal of the id belong together: with the id gone but the flag unset, the
    // next attempt would send the same token as a new report under a new id.
    TolGmPrefs::Transaction sent;
    TolGm::Config()->SetIsPushTokenSent(true);
    TolGmPrefs::DeleteKey(PushRequestIdKey);
    co_return;
  }
  Log.Error(detail::Format(kPushFailed, {std::to_string(request->Status()), request->Error(), request->Body()}));
  // Holding the service weakly lets it be destroyed during the wait, which ends the retries. The
  // retry goes through UpdatePushToken again and so repeats the wait for initialization and every
  // check.
  std::weak_ptr<TolGmReporting> weak = self;
  CoroutineController::DoAfterGivenTime(TelemetryPolicy::AttributeRetrySeconds, [weak, pushToken, oneSignalId] {
    if (auto s = weak.lock()) s->UpdatePushToken(pushToken, oneSignalId);
  });
}

// --- A/B test attributes ---------------------------------------------------------------------

void TolGmReporting::UpdateAbTestAttributes(int abTestId, int abTestGroup, AbTestCallback callback) {
  // Starts at once, unlike payments and push tokens, which are queued until initialization.
  CoroutineController::StartCoroutine(
      UpdateAbTestAttributesCoroutine(shared_from_this(), abTestId, abTestGroup, std::move(callback)));
}

Engine::Routine TolGmReporting::UpdateAbTestAttributesCoroutine([[maybe_unused]] std::shared_ptr<TolGmReporting> self,
                                                                int abTestId, int abTestGroup,
                                                                AbTestCallback callback) {
  if (!TolGm::IsInitialized()) {
    Log.Error(kNotInitialized, kAbTestPrefix);
    co_return;
  }
  Engine::WebForm form = TolGm::CreateRequest();
  form.AddField(kPlayerIdField, PlayerIdText());
  form.AddField(kAbTestIdField, std::to_string(abTestId));
  form.AddField(kAbTestGroupField, std::to_string(abTestGroup));
  Log.Debug(kSendingAbTest);
  // A new id for each call is enough, since a failed report is not repeated here and no later
  // attempt has to match it.
  const std::shared_ptr<Engine::WebRequest> request =
      PostToTracker(kAbTestEndpoint, std::move(form), TolGmHelper::NewRequestId(), ExchangePolicy::AbTest);
  const std::shared_ptr<Engine::AsyncOperation> answer = request;
  co_yield answer;

  // A transport failure and a refusal by the server both come out as false; the callback cannot
  // tell them apart.
  const bool success = detail::AcceptedByTracker(*request);
  if (success) {
    Log.Debug(kAbTestUpdated);
  } else {
    Log.Error(kAbTestFailed);
  }
  if (callback) callback(success);
}

// --- Advertising id --------------------------------------------------------------------------

void TolGmReporting::OnAdvertisingIdReceived() {
  std::weak_ptr<TolGmReporting> weak = weak_from_this();
  TolGmControllerRelay::DoAfterInitialized([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Reported in the install's first session, and in any later one until the tracker has
    // accepted it (a first session whose handshake never succeeded leaves it pending).
    const TolGmConfig* config = TolGm::Config();
    // In a later session the flag decides: unset reports, set skips. In the first session the
    // report is started whatever the flag says, and the coroutine's own check ends it if the id
    // was already accepted.
    if (config && (config->IsFirstSession() || !config->IsAdvertisingIdUpdated())) {
      self->ReportAdvertisingId(false);
    } else {
      self->Log.Debug(kNotFirstSession);
    }
  });
}

void TolGmReporting::OnAuthorizationStatusChanged(int status) {
  // Only the first change counts.
  if (_authorizationToken) TolGmIDFAController::AuthorizationStatusChanged().Remove(*_authorizationToken);
  // Emptied so that the destructor does not remove the same subscription again. A first change to
  // any status other than Authorized also ends the subscription, without a report.
  _authorizationToken.reset();
  // Authorization makes the real identifier available: sent even when one was sent before.
  if (status == static_cast<int>(IDFAAuthorizationStatus::Authorized)) {
    // Pending until the tracker accepts it, under a request id of its own (a different report
    // from the one of the first session, which may still be pending).
    {
      // The inner block closes the transaction before the report starts, so the coroutine finds
      // the mark and the new id already written. StoredRequestId then returns this id rather than
      // making one.
      TolGmPrefs::Transaction pending;
      TolGmPrefs::SetInt(AuthorizedAdvertisingIdPendingKey, 1);
      TolGmPrefs::SetString(AuthorizedAdvertiserIdRequestIdKey, TolGmHelper::NewRequestId());
    }
    ReportAdvertisingId(true);
  }
}

// `skip` marks the report made after authorization: it ignores the "already updated" flag and uses
// the authorized request id. With false, the flag is respected and the first-session id is used.
void TolGmReporting::ReportAdvertisingId(bool skip) {
  CoroutineController::StartCoroutine(ReportAdvertisingIdCoroutine(shared_from_this(), skip));
}

Engine::Routine TolGmReporting::ReportAdvertisingIdCoroutine(std::shared_ptr<TolGmReporting> self, bool skip) {
  TolGmConfig* config = TolGm::Config();
  const std::optional<std::string> advertisingId = config ? config->AdvertisingId() : std::nullopt;
  // No configuration, no id, an empty id and ZeroAdvertisingId all count as nothing to report. The
  // routine ends without a retry, but a pending mark stays set, so Construct queues the report
  // again at the next launch.
  if (!advertisingId || advertisingId->empty() || *advertisingId == TolGmConfig::ZeroAdvertisingId) co_return;
  std::weak_ptr<TolGmReporting> weak = self;
  if (!TolGm::IsInitialized()) {
    Log.Error(kNotInitialized, kAdvertisingIdPrefix);
    // Only `skip` is carried over; the restarted routine reads the advertising id afresh, so a
    // value that changed in the meantime is the one sent.
    TolGm::DoAfterInitialized([weak, skip] {
      if (auto s = weak.lock()) s->ReportAdvertisingId(skip);
    });
    co_return;
  }
  // `config` cannot be null here: without it there would be no advertising id and the routine
  // would have ended above.
  if (!skip && config->IsAdvertisingIdUpdated()) {
    Log.Info(kAdvertisingIdAlreadySent);
    co_return;
  }
  Engine::WebForm form = TolGm::CreateRequest();
  form.AddField(kPlayerIdField, PlayerIdText());
  form.AddField(kAdvertiserIdField, *advertisingId);
  Log.Debug(kSendingAdvertiserId);
  const std::shared_ptr<Engine::WebRequest> request =
      PostToTracker(kAdvertiserIdEndpoint, std::move(form),
                    StoredRequestId(skip ? AuthorizedAdvertiserIdRequestIdKey : AdvertiserIdRequestIdKey),
                    ExchangePolicy::AdvertisingId);
  const std::shared_ptr<Engine::AsyncOperation> answer = request;
  co_yield answer;

  if (detail::AcceptedByTracker(*request)) {
    Log.Debug(kAdvertisingIdUpdated);
    TolGmPrefs::Transaction sent;
    // The configuration is fetched again and checked for null, as the pointer taken at the start
    // dates from before the yield.
    if (TolGmConfig* current = TolGm::Config()) current->SetIsAdvertisingIdUpdated(true);
    // An accepted report of the authorized id also ends a first-session report still waiting
    // for its retry (which now finds the id sent), so its request id goes too.
    if (skip) {
      TolGmPrefs::DeleteKey(AuthorizedAdvertisingIdPendingKey);
      TolGmPrefs::DeleteKey(AuthorizedAdvertiserIdRequestIdKey);
    }
    // Runs for both kinds of report. An accepted report with `skip` false removes only this id and
    // leaves the authorized report's mark and id in place, so that one is still owed.
    TolGmPrefs::DeleteKey(AdvertiserIdRequestIdKey);
    co_return;
  }
  Log.Error(kAdvertisingIdFailed);
  // Passing the same `skip` on selects the same stored request id, so the tracker sees the retry
  // as the same report.
  CoroutineController::DoAfterGivenTime(TelemetryPolicy::AttributeRetrySeconds, [weak, skip] {
    if (auto s = weak.lock()) s->ReportAdvertisingId(skip);
  });
}

}  // namespace TolmarGM
