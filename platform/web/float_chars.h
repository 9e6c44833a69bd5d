#pragma once
/// Shortest round-trip text of floats and doubles, and reading it back, on snprintf and strtod,
/// for standard libraries without the floating-point overloads of std::to_chars and
/// std::from_chars (the web build's). The text is std::to_chars' own: the fewest significant
/// digits that read back to the same value, in fixed or scientific form, whichever is shorter
/// (fixed on a tie); "inf", "-inf", "nan". Header-only, so the web build's <charconv> can
/// forward to it and native tests can compare it with the real thing.

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace Engine::FloatChars {

struct ToResult {
  char* ptr;
  std::errc ec;
};
struct FromResult {
  const char* ptr;
  std::errc ec;
};

namespace detail {

inline double ReadBack(const char* text, double) { return std::strtod(text, nullptr); }
inline float ReadBack(const char* text, float) { return std::strtof(text, nullptr); }

/// Digits (no point, no leading or trailing zero) and the decimal exponent of the first digit
/// of the shortest text that reads back as `value` (finite, not zero, positive).
template <class T>
void ShortestDigits(T value, std::string& digits, int& exponent) {
  constexpr int kMaxDigits = sizeof(T) == sizeof(float) ? 9 : 17;
  char buffer[64];
  for (int precision = 1; precision <= kMaxDigits; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, static_cast<double>(value));
    if (precision == kMaxDigits || ReadBack(buffer, value) == value) break;
  }
  // buffer: d[.ddd]e[+-]xx
  const char* e = std::strchr(buffer, 'e');
  exponent = std::atoi(e + 1);
  digits.clear();
  for (const char* p = buffer; p < e; ++p)
    if (*p != '.') digits += *p;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

/// `magnitude` in fixed form with the shortest `digits`; when these end before the point, the
/// value's own integer digits stand in for the zeros (the text nearest the value, as to_chars).
inline std::string Fixed(double magnitude, const std::string& digits, int exponent) {
  const int count = static_cast<int>(digits.size());
  if (exponent < 0) return "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  if (exponent + 1 >= count) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", magnitude);
    return buffer;
  }
  return digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
         digits.substr(static_cast<std::size_t>(exponent + 1));
}

inline std::string Scientific(const std::string& digits, int exponent) {
  std::string text = digits.substr(0, 1);
  if (digits.size() > 1) text += "." + digits.substr(1);
  char tail[16];
  std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  return text + tail;
}

template <class T>
ToResult ToChars(char* first, char* last, T value) {
  std::string text;
  if (std::isnan(value)) {
    text = std::signbit(value) ? "-nan" : "nan";
  } else if (std::isinf(value)) {
    text = value < 0 ? "-inf" : "inf";
  } else if (value == 0) {
    text = std::signbit(value) ? "-0" : "0";
  } else {
    std::string digits;
    int exponent = 0;
    ShortestDigits(std::fabs(value), digits, exponent);
    std::string fixed = Fixed(std::fabs(static_cast<double>(value)), digits, exponent);
    std::string scientific = Scientific(digits, exponent);
    text = (std::signbit(value) ? "-" : "") + (scientific.size() < fixed.size() ? scientific : fixed);
  }
  if (static_cast<std::size_t>(last - first) < text.size()) return {last, std::errc::value_too_large};
  std::memcpy(first, text.data(), text.size());
  return {first + text.size(), std::errc()};
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

/// Length of the longest prefix of [first, last) in from_chars' general form: an optional '-',
/// digits with an optional point (at least one digit), an optional exponent; or inf, infinity,
/// nan, nan(chars), case-insensitive. 0 when there is none.
inline std::size_t Match(const char* first, const char* last) {
  const char* p = first;
  if (p < last && *p == '-') ++p;
  auto word = [&](const char* w) {
    const std::size_t n = std::strlen(w);
    if (static_cast<std::size_t>(last - p) < n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if ((p[i] | 0x20) != w[i]) return false;
    p += n;
    return true;
  };
  if (word("infinity") || word("inf")) return static_cast<std::size_t>(p - first);
  if (word("nan")) {
    if (p < last && *p == '(') {
      const char* q = p + 1;
      while (q < last && (IsDigit(*q) || ((*q | 0x20) >= 'a' && (*q | 0x20) <= 'z') || *q == '_')) ++q;
      if (q < last && *q == ')') p = q + 1;
    }
    return static_cast<std::size_t>(p - first);
  }
  std::size_t digits = 0;
  while (p < last && IsDigit(*p)) ++p, ++digits;
  if (p < last && *p == '.') {
    ++p;
    while (p < last && IsDigit(*p)) ++p, ++digits;
  }
  if (digits == 0) return 0;
  if (p < last && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q < last && (*q == '+' || *q == '-')) ++q;
    if (q < last && IsDigit(*q)) {
      while (q < last && IsDigit(*q)) ++q;
      p = q;
    }
  }
  return static_cast<std::size_t>(p - first);
}

template <class T>
FromResult FromChars(const char* first, const char* last, T& value) {
  const std::size_t length = Match(first, last);
  if (length == 0) return {first, std::errc::invalid_argument};
  const std::string text(first, length);
  errno = 0;
  char* end = nullptr;
  const T parsed = sizeof(T) == sizeof(float) ? static_cast<T>(std::strtof(text.c_str(), &end))
                                              : static_cast<T>(std::strtod(text.c_str(), &end));
  if (errno == ERANGE && (std::isinf(parsed) || parsed == 0)) return {first + length, std::errc::result_out_of_range};
  value = parsed;
  return {first + length, std::errc()};
}

}  // namespace detail

/// std::to_chars(first, last, value) for float and double.
inline ToResult ToChars(char* first, char* last, double value) { return detail::ToChars(first, last, value); }
inline ToResult ToChars(char* first, char* last, float value) { return detail::ToChars(first, last, value); }
/// std::from_chars(first, last, value) (general format) for float and double.
inline FromResult FromChars(const char* first, const char* last, double& value) {
  return detail::FromChars(first, last, value);
}
inline FromResult FromChars(const char* first, const char* last, float& value) {
  return detail::FromChars(first, last, value);
}

}  // namespace Engine::FloatChars
