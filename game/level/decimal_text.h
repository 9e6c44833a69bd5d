#pragma once
/// Reading the decimal numbers that the HUD's labels show.

#include <charconv>
#include <optional>
#include <string_view>

/// The whole number that `text` spells in decimal (an optional leading '-', digits only), or
/// none for an empty text, any other character, or a value outside 32-bit signed range.
inline std::optional<int> ParseDecimal(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return value;
}
