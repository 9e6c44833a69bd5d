#pragma once
/// Number and bool texts as the GM library reads and writes them: the invariant culture
/// (a point as decimal separator, a comma as thousands separator, no currency), and the
/// conversions of JSON values to integers that the handshake and the remote settings use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gm/foundation/tolmar_utils/json_value.h"

namespace TolmarGM::detail {

/// A 32-bit integer in integer style: optional white space, an optional leading sign, digits,
/// optional white space. Nothing for any other text or a value out of range.
std::optional<std::int32_t> ParseInt32(std::string_view text);
/// A 64-bit integer in the same style.
std::optional<std::int64_t> ParseInt64(std::string_view text);
/// A float in float style with thousands separators: optional white space, an optional
/// leading sign, digits with optional "," groups, an optional "." fraction, an optional
/// exponent, optional white space. Nothing for any other text or a value beyond float range.
std::optional<float> ParseFloat(std::string_view text);
/// A double in the same style.
std::optional<double> ParseDouble(std::string_view text);
/// "true" or "false" in any case, with optional surrounding white space.
std::optional<bool> ParseBool(std::string_view text);

/// A JSON value as a 32-bit integer: integers in range, doubles rounded to the nearest
/// integer (halves to even) when in range, integer texts, bools as 1 and 0. Nothing otherwise.
std::optional<std::int32_t> ToInt32(const TolmarUtils::JsonValue& value);
/// The same for 64-bit integers.
std::optional<std::int64_t> ToInt64(const TolmarUtils::JsonValue& value);

/// The shortest text that reads back to `value` ("1.5", "2", "1e+20").
std::string FormatFloat(float value);
/// The shortest text that reads back to `value`.
std::string FormatDouble(double value);

}  // namespace TolmarGM::detail
