/*
 * Ties OpenSSL's verification of a server certificate to one process-wide callback.
 * InstallCertificateCheck prepares a connection's context with the expected host and VerifyPeer;
 * during the handshake VerifyPeer turns the result into a verdict and DecideCertificate settles
 * it. The callback slot is shared between threads, so it is read and replaced only under its
 * mutex.
 */
#include "platform/net/certificate_check.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>

namespace Engine {
namespace {

std::mutex& CallbackMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const CertificateCallback>& CallbackSlot() {
  static std::shared_ptr<const CertificateCallback> slot;
  return slot;
}

CertificateVerdict VerdictOf(X509_STORE_CTX* store, bool verified) {
  // Tested first because without a certificate no verification runs, so the store's error code
  // would say nothing useful.
  if (X509_STORE_CTX_get0_cert(store) == nullptr) return CertificateVerdict::NoCertificate;
  if (verified) return CertificateVerdict::NoError;
  switch (X509_STORE_CTX_get_error(store)) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
      return CertificateVerdict::NameMismatch;
    default:
      return CertificateVerdict::ChainError;
  }
}

// Replaces OpenSSL's chain verification for the connection: runs it (with the host check set up
// in InstallCertificateCheck), then lets the process-wide callback decide.
int VerifyPeer(X509_STORE_CTX* store, void* /*arg*/) {
  const bool verified = X509_STORE_CTX_get0_cert(store) != nullptr && X509_verify_cert(store) == 1;
  const CertificateVerdict verdict = VerdictOf(store, verified);
  if (detail::DecideCertificate(verdict)) return 1;
  // A peer that verified but was refused has no error recorded yet; a failed verification keeps
  // its own, more precise code.
  if (verified) X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// Accepts bare literals only: "::1" counts as an address, "[::1]" does not, so brackets must be
// stripped beforehand.
bool IsIpAddress(const char* host) {
  unsigned char buffer[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host, buffer) == 1 || inet_pton(AF_INET6, host, buffer) == 1;
}

}  // namespace

void SetCertificateCallback(CertificateCallback callback) {
  std::shared_ptr<const CertificateCallback> next;
  // An empty callback leaves the pointer null, which DecideCertificate reads as the default rule.
  if (callback) next = std::make_shared<const CertificateCallback>(std::move(callback));
  std::lock_guard lock(CallbackMutex());
  CallbackSlot() = std::move(next);
}

namespace detail {

bool DecideCertificate(CertificateVerdict verdict) {
  std::shared_ptr<const CertificateCallback> callback;
  {
    std::lock_guard lock(CallbackMutex());
    // Copying the pointer lets the callback run unlocked, so it may itself call
    // SetCertificateCallback, and it stays alive if replaced meanwhile.
    callback = CallbackSlot();
  }
  bool accepted = verdict == CertificateVerdict::NoError;
  if (callback) {
    try {
      accepted = (*callback)(verdict);
    } catch (...) {
      accepted = false;  // a throwing check admits nothing
    }
  }
  // The callback decides about verified peers only; a failed verification always fails.
  return accepted && verdict == CertificateVerdict::NoError;
}

void InstallCertificateCheck(void* sslContext, const char* host) {
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  if (IsIpAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host);
  } else {
    // With this flag "*.example.com" can still match, but "w*.example.com" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, host, 0);
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, VerifyPeer, nullptr);
}

}  // namespace detail
}  // namespace Engine
