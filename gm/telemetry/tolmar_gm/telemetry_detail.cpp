#include "gm/telemetry/tolmar_gm/telemetry_detail.h"

#include <array>
#include <charconv>
#include <random>

#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/core/tolmar_gm/tol_gm_helper.h"
#include "platform/core/runtime.h"
#include "platform/net/http_client.h"

namespace TolmarGM::detail {

std::int32_t RoundSeconds(double seconds) {
  // nearbyint rounds halves to even in the default rounding mode.
  return static_cast<std::int32_t>(std::nearbyint(static_cast<float>(seconds)));
}

bool AcceptedByTracker(const Engine::WebRequest& request) {
  if (request.Status() != 200) return false;
  TolmarUtils::JsonValue result;
  return TolGmHelper::GetServerResult(request.Body(), result);
}

std::string NewUploadId() {
  // Fresh entropy for every id (uploads are rare): a generator state kept in the process would
  // be copied into a forked child, and both would then make the same ids.
  std::random_device entropy;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int word = 0; word < 2; ++word) {
    std::uint64_t bits = (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
    for (int i = 0; i < 16; ++i, bits >>= 4) id += kHex[bits & 0xF];
  }
  return id;
}

std::shared_ptr<Engine::WebRequest> PostToTracker(std::string_view endpoint, const Engine::WebForm& form,
                                                  int timeoutSeconds, bool chunked) {
  return Engine::Runtime::Current().GetService<Engine::HttpClient>().Post(
      TolGm::TolGmTrackerUrl() + std::string(endpoint), form,
      {.timeoutSeconds = timeoutSeconds, .chunkedTransfer = chunked, .expectContinue = false});
}

}  // namespace TolmarGM::detail
