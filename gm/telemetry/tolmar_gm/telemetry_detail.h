#pragma once
/// Small helpers shared by the telemetry senders (not part of the library's surface).

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "gm/core/tolmar_gm/value_conversion.h"
#include "gm/foundation/tolmar_utils/text.h"
#include "platform/net/web_form.h"
#include "platform/net/web_request.h"

namespace TolmarGM::detail {

/// The library's "{0}" formatter (gm/foundation/tolmar_utils/text.h).
using TolmarUtils::Format;

/// Seconds converted to a 32-bit float and rounded to the nearest integer, halves to even
/// (12.5 gives 12, 13.5 gives 14).
std::int32_t RoundSeconds(double seconds);

/// Shortest decimal text that reads back the same, with a point and no grouping, whatever the
/// locale ("4.99", "10", "0.5"): gm/core/tolmar_gm/value_conversion.h.
using TolmarGM::detail::FormatDouble;

/// True when the tracker took the request: HTTP 200 and an answer whose "ServerReturnCode" is
/// 0 (TolGmHelper::GetServerResult, which logs any other answer). A 200 that says otherwise is
/// a refusal, not a success.
bool AcceptedByTracker(const Engine::WebRequest& request);

/// A new random id of 32 hexadecimal digits (for upload and request ids).
std::string NewUploadId();

}  // namespace TolmarGM::detail
