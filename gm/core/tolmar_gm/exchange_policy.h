#pragma once
/// The time-outs of every exchange the GM library has with the tracker, in one table, and the
/// one way a sender posts with them.
///
/// Every exchange has a connection time-out (name resolution, TCP connect and TLS handshake)
/// and a total time-out, both seconds of wall-clock time measured by the transport. No exchange
/// is without them: a tracker that accepts the connection and never answers ends every request
/// within its total time-out, as a failure, and the sender then keeps what it had to send and
/// tries again as on any other failure (or answers its caller with failure). Retry intervals
/// live with the senders (TelemetryPolicy, the handshake's RetryIntervalInSeconds).

#include <memory>
#include <string>
#include <string_view>

#include "platform/net/web_form.h"
#include "platform/net/web_request.h"

namespace TolmarGM {

/// The time-outs and transfer switch of one exchange.
struct ExchangeTimeouts {
  /// Seconds of wall-clock time the connection phase may take (0 is never used here).
  int connectSeconds = 0;
  /// Seconds of wall-clock time the whole request may take, connection included.
  int totalSeconds = 0;
  /// Body sent with "Transfer-Encoding: chunked" (else with its Content-Length).
  bool chunked = true;
};

namespace ExchangePolicy {

/// Seconds a connection may take to be made, the same for every exchange: a loopback or a
/// mobile network makes one in well under a second, a stalled server never does.
inline constexpr int ConnectSeconds = 5;

/// "/initialize", the first attempt of a launch: short, so a bad network is retried soon.
inline constexpr ExchangeTimeouts Initialize{.connectSeconds = ConnectSeconds, .totalSeconds = 5, .chunked = false};
/// "/initialize" after a failed attempt: a slow network gets more time.
inline constexpr ExchangeTimeouts InitializeRetry{
    .connectSeconds = ConnectSeconds, .totalSeconds = 10, .chunked = false};
/// "/updateSessionData" (the queue of session records).
inline constexpr ExchangeTimeouts SessionData{.connectSeconds = ConnectSeconds, .totalSeconds = 10};
/// "/updateSessionDataSuccess" (the confirmation of accepted record keys).
inline constexpr ExchangeTimeouts SessionConfirmation{.connectSeconds = ConnectSeconds, .totalSeconds = 10};
/// "/updateSession" (legacy mode's seconds and ad counts).
inline constexpr ExchangeTimeouts LegacySession{.connectSeconds = ConnectSeconds, .totalSeconds = 10};
/// "/updatePlayerProgress": the largest body of all, so the longest time-out.
inline constexpr ExchangeTimeouts Progress{.connectSeconds = ConnectSeconds, .totalSeconds = 30, .chunked = false};
/// "/payment": the tracker may check a receipt with a store before answering.
inline constexpr ExchangeTimeouts Payment{.connectSeconds = ConnectSeconds, .totalSeconds = 30};
/// "/updatePlayerPushAttributes".
inline constexpr ExchangeTimeouts Push{.connectSeconds = ConnectSeconds, .totalSeconds = 10};
/// "/updatePlayerAbTestAttributes".
inline constexpr ExchangeTimeouts AbTest{.connectSeconds = ConnectSeconds, .totalSeconds = 10};
/// "/updatePlayerAdvertiserId".
inline constexpr ExchangeTimeouts AdvertisingId{.connectSeconds = ConnectSeconds, .totalSeconds = 10};
/// "/performance".
inline constexpr ExchangeTimeouts Performance{.connectSeconds = ConnectSeconds, .totalSeconds = 10, .chunked = false};

/// The transport options of an exchange: its time-outs and transfer switch, never the
/// expect-continue handshake.
Engine::WebRequestOptions Options(const ExchangeTimeouts& timeouts);

}  // namespace ExchangePolicy

/// Posts `form` to the tracker endpoint `endpoint` ("/payment") with the time-outs of
/// `timeouts`, through the current runtime's HTTP client.
std::shared_ptr<Engine::WebRequest> PostToTracker(std::string_view endpoint, const Engine::WebForm& form,
                                                  const ExchangeTimeouts& timeouts);

/// Posts `form` as above with the request id of its report added last (the field
/// TolGmHelper::RequestIdField): one id per logical report, re-used on every retry, so the
/// tracker counts the report once however often it arrives.
std::shared_ptr<Engine::WebRequest> PostToTracker(std::string_view endpoint, Engine::WebForm form,
                                                  const std::string& requestId, const ExchangeTimeouts& timeouts);

}  // namespace TolmarGM
