#include "gm/telemetry/tolmar_gm/telemetry_detail.h"

#include <array>
#include <charconv>

#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/core/tolmar_gm/tol_gm_helper.h"
#include "platform/core/runtime.h"
#include "platform/net/http_client.h"

namespace TolmarGM::detail {

std::string Format(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size());
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{' && i + 2 < format.size() && format[i + 2] == '}' && format[i + 1] >= '0' &&
        format[i + 1] <= '9') {
      const std::size_t index = static_cast<std::size_t>(format[i + 1] - '0');
      if (index < args.size()) {
        out += *(args.begin() + index);
        i += 2;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

std::int32_t RoundSeconds(double seconds) {
  // nearbyint rounds halves to even in the default rounding mode.
  return static_cast<std::int32_t>(std::nearbyint(static_cast<float>(seconds)));
}

std::string FormatInvariant(double value) {
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (ec != std::errc()) return "0";
  return std::string(buffer.data(), end);
}

bool AcceptedByTracker(const Engine::WebRequest& request) {
  if (request.Status() != 200) return false;
  TolmarUtils::JsonValue result;
  return TolGmHelper::GetServerResult(request.Body(), result);
}

std::string NewUploadId() { return TolGmHelper::NewRequestId(); }

}  // namespace TolmarGM::detail
