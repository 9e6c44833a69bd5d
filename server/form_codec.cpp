/*
 * Cuts the body at each "&" and a segment at its first "=" before decoding either half, so an
 * escaped "%26" or "%3D" becomes data and splits nothing, while one malformed escape refuses the
 * whole body.
 */
#include "server/form_codec.h"

namespace Tracker {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;  // needs two hex digits after it
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // Both digits lie in 0 to 15, so "%4a" gives 4 * 16 + 10 = 74, the byte "J".
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<FormFields> ParseForm(std::string_view body) {
  FormFields fields;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view segment = body.substr(start, end - start);
    if (!segment.empty()) {
      const std::size_t eq = segment.find('=');
      auto name = Decode(segment.substr(0, eq));
      auto value =
          eq == std::string_view::npos ? std::optional<std::string>(std::string()) : Decode(segment.substr(eq + 1));
      if (!name || !value) return std::nullopt;
      fields.emplace_back(std::move(*name), std::move(*value));
    }
    // After the last segment end is body.size(), so this steps past it and ends the loop; an empty
    // body yields no fields.
    start = end + 1;
  }
  return fields;
}

}  // namespace Tracker
