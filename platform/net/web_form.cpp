#include "platform/net/web_form.h"

#include <cstdint>

namespace Engine {

namespace {

// The bytes that stand for themselves in a form: letters, digits and "*-._". One bit per byte
// below 128 in two constants, so the test is a shift and a mask without a branch per range
// and without a table to be fetched (a form is often built after a long pause, its lines cold).
constexpr std::uint64_t kPlainBelow64 = 0x03FF640000000000ULL;  // "*", "-", ".", digits
constexpr std::uint64_t kPlainFrom64 = 0x07FFFFFE87FFFFFEULL;   // letters, "_"

bool IsPlain(unsigned char byte) {
  const std::uint64_t bits = byte < 64 ? kPlainBelow64 : kPlainFrom64;
  return byte < 128 && ((bits >> (byte & 63)) & 1) != 0;
}

// Appends `text` form-encoded to `out`, each run of plain bytes in one piece.
void AppendEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size() && IsPlain(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    if (run == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[run]);
    if (byte == ' ') {
      out.push_back('+');
    } else {
      const char escaped[] = {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
      out.append(escaped, sizeof escaped);
    }
    i = run + 1;
  }
}

}  // namespace

std::string FormEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEncoded(out, text);
  return out;
}

void WebForm::AddField(std::string_view name, std::string_view value) {
  // Room for a typical form at once instead of growing it field by field.
  if (body_.empty()) {
    body_.reserve(kTypicalBytes);
  } else {
    body_.push_back('&');
  }
  AppendEncoded(body_, name);
  body_.push_back('=');
  AppendEncoded(body_, value);
}

}  // namespace Engine
