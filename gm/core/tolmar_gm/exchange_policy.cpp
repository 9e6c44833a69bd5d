/*
 * Turns an entry of the time-out table into transport options and posts a form to the tracker with
 * them. The overload taking a request id adds that field and then goes through the plain one, so
 * both share the same URL and options.
 */
#include "gm/core/tolmar_gm/exchange_policy.h"

#include <string>

#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/core/tolmar_gm/tol_gm_helper.h"
#include "platform/core/runtime.h"
#include "platform/net/http_client.h"

namespace TolmarGM {

Engine::WebRequestOptions ExchangePolicy::Options(const ExchangeTimeouts& timeouts) {
  return {.timeoutSeconds = timeouts.totalSeconds,
          .connectTimeoutSeconds = timeouts.connectSeconds,
          .chunkedTransfer = timeouts.chunked,
          .expectContinue = false};
}

std::shared_ptr<Engine::WebRequest> PostToTracker(std::string_view endpoint, const Engine::WebForm& form,
                                                  const ExchangeTimeouts& timeouts) {
  return Engine::Runtime::Current().GetService<Engine::HttpClient>().Post(
      TolGm::TolGmTrackerUrl() + std::string(endpoint), form, ExchangePolicy::Options(timeouts));
}

std::shared_ptr<Engine::WebRequest> PostToTracker(std::string_view endpoint, Engine::WebForm form,
                                                  const std::string& requestId, const ExchangeTimeouts& timeouts) {
  // The form is taken by value, so the caller's copy never gains this field and can be posted
  // again with the same id.
  form.AddField(TolGmHelper::RequestIdField, requestId);
  return PostToTracker(endpoint, form, timeouts);
}

}  // namespace TolmarGM
