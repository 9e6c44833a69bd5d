#include "platform/net/web_form.h"

namespace Engine {

namespace {

// The bytes that stand for themselves in a form: letters, digits and "*-._". Compared rather
// than looked up, so a form built after a long pause does not wait for a table to be fetched.
bool IsPlain(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '*' ||
         byte == '-' || byte == '.' || byte == '_';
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
