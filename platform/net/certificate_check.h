#pragma once
/// The process-wide check of HTTPS server certificates.
///
/// Every TLS peer is verified (chain against the CA store or CA file, and host name or IP
/// address against the URL); the outcome is a CertificateVerdict handed to the process-wide
/// callback, which decides. The callback can reject a peer that passed, but it cannot admit one
/// that failed: verification is never switched off. A rejected peer fails its request during
/// the TLS handshake, before any byte of the request is sent.

#include <functional>

namespace Engine {

/// Outcome of verifying a server certificate.
enum class CertificateVerdict {
  NoError,        ///< chain and name verified
  NameMismatch,   ///< the chain is trusted but the certificate is for another host name
  ChainError,     ///< the chain does not lead to a trusted CA, or a certificate in it is bad
  NoCertificate,  ///< the server presented no certificate
};

/// Decides whether a verified peer is accepted. Runs on the network I/O thread during the
/// handshake, so it must be thread-safe and quick; it is asked once per new connection (a reused
/// connection or resumed TLS session was verified when it was made).
using CertificateCallback = std::function<bool(CertificateVerdict)>;

/// Installs the process-wide callback; an empty one restores the default (accept exactly
/// NoError). Takes effect for connections made afterwards.
void SetCertificateCallback(CertificateCallback callback);

/// Text of a verdict ("NoError", "NameMismatch", "ChainError", "NoCertificate").
inline const char* ToString(CertificateVerdict verdict) {
  switch (verdict) {
    case CertificateVerdict::NoError:
      return "NoError";
    case CertificateVerdict::NameMismatch:
      return "NameMismatch";
    case CertificateVerdict::ChainError:
      return "ChainError";
    case CertificateVerdict::NoCertificate:
      return "NoCertificate";
  }
  return "Unknown";
}

namespace detail {
/// Asks the installed callback about `verdict`; a failed verdict is refused whatever it says.
bool DecideCertificate(CertificateVerdict verdict);
/// Prepares an OpenSSL context (an SSL_CTX*) of a new connection to `host`: checks the
/// certificate against `host` and routes the outcome through the callback.
void InstallCertificateCheck(void* sslContext, const char* host);
}  // namespace detail

}  // namespace Engine
