/*
 * Gives the telemetry senders a shared rounding of seconds, a single test of whether the tracker
 * took a request, and new ids from the core helper.
 */
#include "gm/telemetry/tolmar_gm/telemetry_detail.h"

#include <array>
#include <charconv>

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
  // The body is read only for a 200, so other statuses never reach the check of the return code.
  if (request.Status() != 200) return false;
  TolmarUtils::JsonValue result;
  return TolGmHelper::GetServerResult(request.Body(), result);
}

std::string NewUploadId() { return TolGmHelper::NewRequestId(); }

}  // namespace TolmarGM::detail
