// The web build's certificate check: the browser verifies every peer itself and tells the
// page nothing of the chain, so the callback is kept but never asked.

#include <utility>

#include "platform/net/certificate_check.h"

namespace Engine {

namespace {
CertificateCallback& CallbackSlot() {
  static CertificateCallback callback;
  return callback;
}
}  // namespace

void SetCertificateCallback(CertificateCallback callback) { CallbackSlot() = std::move(callback); }

namespace detail {
bool DecideCertificate(CertificateVerdict verdict) {
  const CertificateCallback& callback = CallbackSlot();
  return callback ? callback(verdict) : verdict == CertificateVerdict::NoError;
}
void InstallCertificateCheck(void*, const char*) {}
}  // namespace detail

}  // namespace Engine
