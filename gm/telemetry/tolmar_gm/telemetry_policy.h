#pragma once
/// Retry intervals and size limits of every telemetry sender, in one place, so that a change of
/// policy is one edit here and a fault test can read what to expect. The time-outs of every
/// exchange are in ExchangePolicy (gm/core/tolmar_gm/exchange_policy.h).
///
/// Every retry is a delayed action of the keyed routine controller on real (unscaled) time, so
/// a paused game (time scale 0) still drains its queues. Nothing is ever given up: a failed
/// exchange keeps its data in the preference store and is tried again until the server accepts.

#include <cstddef>

namespace TolmarGM::TelemetryPolicy {

// --- Session reporting ---------------------------------------------------------------------
/// Seconds of real time before a failed "/updateSessionData" upload is tried again (key
/// "RetrySessionData"), a failed "/updateSessionDataSuccess" confirmation (key
/// "RetrySessionSuccess") and a failed legacy "/updateSession" report (key "RetryUpdateSession").
inline constexpr float SessionRetrySeconds = 10.0f;
/// Seconds of game (scaled) time between interval reports in impression-based mode.
inline constexpr float SessionIntervalSeconds = 30.0f;
/// Largest form-encoded "sessionData" value of one upload, bytes. A longer queue (a long
/// offline stretch) goes up in several uploads of whole records, oldest first, each well below
/// the tracker's 4 MiB body limit (form encoding can triple the JSON text).
inline constexpr std::size_t SessionUploadMaxEncodedBytes = 1024 * 1024;

// --- Player progress -----------------------------------------------------------------------
/// Seconds of real time before a refused or failed "/updatePlayerProgress" upload is sent again
/// (key "gmRetrySendProgress", a later failure restarts the delay).
inline constexpr float ProgressRetrySeconds = 10.0f;

// --- Account and marketing reports ---------------------------------------------------------
/// Seconds of real time before a failed push-token or advertising-id report is tried again
/// (unkeyed, repeated until accepted). Payments and A/B reports are never retried: their
/// callbacks are the caller's result.
inline constexpr float AttributeRetrySeconds = 10.0f;

}  // namespace TolmarGM::TelemetryPolicy
