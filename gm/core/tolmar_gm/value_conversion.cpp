/*
 * Converts text and JSON values to numbers or bools, and numbers to their shortest text. Failure
 * is reported as an empty optional, never as an exception or a default number. The templates do
 * the work and the exported functions only fix the type; JSON strings pass through the same
 * ParseInteger as plain text, so both follow one set of rules.
 */
#include "gm/core/tolmar_gm/value_conversion.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "gm/foundation/tolmar_utils/text.h"

namespace TolmarGM::detail {

namespace {

using TolmarUtils::Trim;

template <class T>
std::optional<T> ParseInteger(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Blank text or a lone sign has no digits and is refused.
  if (text.empty()) return std::nullopt;
  // Accumulate negatively so that the minimum value parses too.
  T value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const T digit = c - '0';
    // Tests the next step before taking it, since signed overflow is undefined. Division truncates
    // toward zero: for 32 bits at -214748364, digit 8 gives the limit -214748364 and passes, while
    // digit 9 gives -214748363 and is refused.
    if (value < (std::numeric_limits<T>::min() + digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 - digit);
  }
  if (!negative) {
    // The minimum has no positive counterpart: "-2147483648" parses as 32 bits, "2147483648" does
    // not.
    if (value == std::numeric_limits<T>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

// Checks float-style text and returns it without white space and thousands separators, ready
// for from_chars; nothing when it is not float style.
std::optional<std::string> FloatText(std::string_view text) {
  text = Trim(text);
  std::string out;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    // Only a minus is copied, because from_chars rejects a leading plus.
    if (text[i] == '-') out += '-';
    ++i;
  }
  bool digits = false;
  // Integer part: digits, with "," separators only between digits.
  while (i < text.size()) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      out += text[i++];
      digits = true;
    } else if (text[i] == ',' && digits) {
      // Group lengths are not checked: "1,234" and "12,34" both become "1234".
      ++i;
    } else {
      break;
    }
  }
  if (i < text.size() && text[i] == '.') {
    out += text[i++];
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      out += text[i++];
      digits = true;
    }
  }
  // A digit on either side of the point is enough, so ".5" and "5." pass and "." does not.
  if (!digits) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    out += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) out += text[i++];
    bool exponentDigits = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      out += text[i++];
      exponentDigits = true;
    }
    if (!exponentDigits) return std::nullopt;
  }
  // Leftover characters, such as a second point or an inner space, refuse the whole text.
  if (i != text.size()) return std::nullopt;
  return out;
}

template <class T>
std::optional<T> ParseReal(std::string_view text) {
  const auto cleaned = FloatText(text);
  if (!cleaned) return std::nullopt;
  T value = 0;
  const char* end = cleaned->data() + cleaned->size();
  auto [ptr, ec] = std::from_chars(cleaned->data(), end, value);
  // Text beyond the type's range, such as "1e400" for a double, ends here.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

template <class T>
std::optional<T> ToInteger(const TolmarUtils::JsonValue& value) {
  using Kind = TolmarUtils::JsonValue::Kind;
  switch (value.GetKind()) {
    case Kind::Integer: {
      const std::int64_t i = *value.GetInteger();
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return std::nullopt;
      return static_cast<T>(i);
    }
    case Kind::Double: {
      // 2.5 becomes 2 and 3.5 becomes 4. The upper bound below is the negated minimum, not the
      // maximum, because the 64-bit maximum has no exact double and would round up to 2^63. The
      // cast needs both bounds: converting an out-of-range double is undefined.
      const double rounded = std::nearbyint(*value.GetDouble());  // default mode: halves to even
      // The bounds are exact powers of two, so the comparison is exact.
      if (!std::isfinite(rounded) || rounded < static_cast<double>(std::numeric_limits<T>::min()) ||
          rounded >= -static_cast<double>(std::numeric_limits<T>::min())) {
        return std::nullopt;
      }
      return static_cast<T>(rounded);
    }
    case Kind::String:
      // Integer style only: the string "2.0" gives nothing although the number 2.0 gives 2.
      return ParseInteger<T>(*value.GetString());
    case Kind::Bool:
      return static_cast<T>(*value.GetBool() ? 1 : 0);
    default:
      return std::nullopt;
  }
}

template <class T>
std::string FormatShortest(T value) {
  char buffer[64];
  // The overload follows T, so 0.1f is written as "0.1"; widening it to double first would expose
  // extra digits.
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "0";
  return std::string(buffer, ptr);
}

}  // namespace

std::optional<std::int32_t> ParseInt32(std::string_view text) { return ParseInteger<std::int32_t>(text); }
std::optional<std::int64_t> ParseInt64(std::string_view text) { return ParseInteger<std::int64_t>(text); }
std::optional<float> ParseFloat(std::string_view text) { return ParseReal<float>(text); }
std::optional<double> ParseDouble(std::string_view text) { return ParseReal<double>(text); }

std::optional<bool> ParseBool(std::string_view text) {
  text = Trim(text);
  // Only `a` is lowered, so `b` must be given in lower case.
  auto equalsIgnoringCase = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
  };
  if (equalsIgnoringCase(text, "true")) return true;
  if (equalsIgnoringCase(text, "false")) return false;
  return std::nullopt;
}

std::optional<std::int32_t> ToInt32(const TolmarUtils::JsonValue& value) { return ToInteger<std::int32_t>(value); }
std::optional<std::int64_t> ToInt64(const TolmarUtils::JsonValue& value) { return ToInteger<std::int64_t>(value); }

std::string FormatFloat(float value) { return FormatShortest(value); }
std::string FormatDouble(double value) { return FormatShortest(value); }

}  // namespace TolmarGM::detail
