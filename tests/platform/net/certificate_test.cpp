// Server certificates against the process-wide check: the verdict reaches the callback, the
// callback decides about verified peers, and a failed verification can never be admitted.

#include <gtest/gtest.h>

#include <mutex>

#include "platform/net/certificate_check.h"
#include "platform/net/http_client.h"
#include "tests/fixtures/tracker/tracker_process.h"

namespace {

using Engine::CertificateVerdict;

// Default lets the callback follow the verdict, returning true for NoError alone. Accept and
// Reject return the same answer whatever the verdict is, which lets a case set the callback
// against the verification result.
enum class Answer { Default, Accept, Reject };

struct CertificateCase {
  const char* name;
  const char* caName;  // folder of the CA that signs the server's certificate
  const char* certName;
  const char* sans;
  Answer answer;  // what the installed callback says
  CertificateVerdict verdict;
  // True expects status 200 and one exchange at the server, false expects status 0 and none.
  bool accepted;
};

// A peer is admitted when the verdict is NoError and the callback agrees.
// TrustedDevCaCallbackRejects shows that a callback can refuse a verified peer; the two
// CallbackAccepts rows with ChainError and NameMismatch show that returning true does not rescue a
// failed one.
const CertificateCase kCases[] = {
    {"TrustedDevCa", "dev", "server", "DNS:localhost,IP:127.0.0.1", Answer::Default, CertificateVerdict::NoError, true},
    {"TrustedDevCaCallbackAccepts", "dev", "server", "DNS:localhost,IP:127.0.0.1", Answer::Accept,
     CertificateVerdict::NoError, true},
    {"TrustedDevCaCallbackRejects", "dev", "server", "DNS:localhost,IP:127.0.0.1", Answer::Reject,
     CertificateVerdict::NoError, false},
    {"UntrustedCa", "untrusted", "server", "DNS:localhost,IP:127.0.0.1", Answer::Default,
     CertificateVerdict::ChainError, false},
    {"UntrustedCaCallbackAccepts", "untrusted", "server", "DNS:localhost,IP:127.0.0.1", Answer::Accept,
     CertificateVerdict::ChainError, false},
    {"OtherHostName", "dev", "other-host", "DNS:other.example", Answer::Default, CertificateVerdict::NameMismatch,
     false},
    {"OtherHostNameCallbackAccepts", "dev", "other-host", "DNS:other.example", Answer::Accept,
     CertificateVerdict::NameMismatch, false},
};

class CertificateTest : public ::testing::TestWithParam<CertificateCase> {
 protected:
  // The callback is process-wide and captures locals of the test body by reference, so it must not
  // stay installed once that body has returned.
  void TearDown() override { Engine::SetCertificateCallback({}); }
};

TEST_P(CertificateTest, VerdictReachesTheCallbackWhichDecides) {
  const CertificateCase& c = GetParam();
  // The client trusts the dev CA in each case, even when the server's certificate is signed by
  // another one. That difference is what yields ChainError in the untrusted rows.
  const auto trusted = TestFixtures::EnsureDevCertificate("dev");
  TestFixtures::TrackerProcess server(
      {.certificate = TestFixtures::EnsureDevCertificate(c.caName, c.certName, c.sans)});

  std::mutex mutex;
  std::vector<CertificateVerdict> verdicts;  // the callback runs on the I/O thread
  const Answer answer = c.answer;
  Engine::SetCertificateCallback([&, answer](CertificateVerdict v) {
    std::lock_guard lock(mutex);
    verdicts.push_back(v);
    // With ChainError, Default returns false and Accept returns true, yet both rows expect the
    // peer to be refused.
    return answer == Answer::Default ? v == CertificateVerdict::NoError : answer == Answer::Accept;
  });

  Engine::HttpClient client({.caFile = trusted.caFile});
  auto request = TestFixtures::PostAndWait(client, server.BaseUrl() + "/initialize",
                                           TestFixtures::InitializeForm("certificate check"), {.timeoutSeconds = 10});
  {
    std::lock_guard lock(mutex);
    // Comparing with a one-element vector also checks the count: the callback must run exactly
    // once, for failed verdicts as well as for NoError.
    EXPECT_EQ(verdicts, std::vector<CertificateVerdict>{c.verdict});
  }
  if (c.accepted) {
    EXPECT_EQ(request->Status(), 200) << request->Error();
    EXPECT_EQ(server.Dump()["exchanges"].size(), 1u);
  } else {
    EXPECT_EQ(request->Status(), 0);
    EXPECT_NE(request->Error(), "");
    // The handshake failed before the request: the server never saw it.
    EXPECT_EQ(server.Dump()["exchanges"].size(), 0u);
  }
}

// The case name becomes the test name, so it has to be unique and free of blanks and punctuation,
// as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Peers, CertificateTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CertificateDefaultTest, WithoutCallbackOnlyVerifiedPeersPass) {
  Engine::SetCertificateCallback({});
  const std::pair<CertificateVerdict, bool> cases[] = {
      {CertificateVerdict::NoError, true},
      {CertificateVerdict::NameMismatch, false},
      {CertificateVerdict::ChainError, false},
      {CertificateVerdict::NoCertificate, false},
  };
  for (const auto& [verdict, accepted] : cases) {
    // The decision function is called directly, with no server or handshake. This covers
    // NoCertificate, which the table of server cases does not produce.
    EXPECT_EQ(Engine::detail::DecideCertificate(verdict), accepted) << Engine::ToString(verdict);
  }
}

}  // namespace
