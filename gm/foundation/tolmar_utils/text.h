#pragma once
/// Text helpers of the GM library: the "{0}" message formatter its log lines use, and trimming
/// of blanks around values read from files, the environment and server answers.

#include <initializer_list>
#include <string>
#include <string_view>

namespace TolmarUtils {

/// `format` with every "{N}" (N decimal digits, "{10}" included) replaced by argument N,
/// verbatim: braces inside an argument are never read as placeholders. "{{" and "}}" give one
/// brace. A placeholder without its argument, or any other brace, stays as written (a log line
/// is never lost to a bad format).
std::string Format(std::string_view format, std::initializer_list<std::string_view> args);

/// True for the blanks Trim removes: space, tab, line feed, vertical tab, form feed, carriage
/// return.
constexpr bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// `text` without the blanks at its start and end (a view into `text`).
constexpr std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace TolmarUtils
