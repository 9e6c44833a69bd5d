// Form posts against the real tracker on loopback: field order and encoding, the chunked and
// expect-continue switches as the server saw them, the trace entry.

#include <gtest/gtest.h>

#include "platform/net/http_client.h"
#include "tests/fixtures/tracker/tracker_process.h"
#include "tests/fixtures/tracker/tracker_suite.h"

namespace {

using TestFixtures::TrackerProcess;

// Sends one form to a running tracker for each combination of the two transfer switches, then
// compares the tracker's own record of the request with what went out. The same field list builds
// the form and the expected arrival, so names, values and order are checked from end to end. The
// encoded form's size ties the server's view to the client's trace entry. Two further tests check
// the encoder alone, without a server.
struct SwitchCase {
  bool chunked;
  bool expect;
};

class FormPostTest : public TestFixtures::TrackerSuite<::testing::TestWithParam<SwitchCase>> {};

TEST_P(FormPostTest, FieldsArriveInOrderWithTheSwitchesHonoured) {
  const SwitchCase c = GetParam();
  Engine::HttpClient client({.caFile = server_->CaFile()});
  std::vector<Engine::HttpTraceEntry> trace;
  client.SetTraceObserver([&](const Engine::HttpTraceEntry& e) { trace.push_back(e); });

  // Values that form encoding must carry intact: blanks, separators, percent signs, UTF-8.
  const std::string device = "dev " + std::to_string(c.chunked) + std::to_string(c.expect) + " a&b=c%d+é/?";
  // The device text holds both switches, so each case looks for its own exchange: chunked without
  // expect gives "dev 10 a&b=c%d+é/?".
  TestFixtures::FormFields fields = TestFixtures::InitializeFields(device);
  fields.emplace_back("advertiserId", "");  // empty values are sent too
  const Engine::WebForm form = TestFixtures::MakeForm(fields);
  auto request =
      TestFixtures::PostAndWait(client, server_->BaseUrl() + "/initialize", form,
                                {.timeoutSeconds = 10, .chunkedTransfer = c.chunked, .expectContinue = c.expect});
  ASSERT_EQ(request->Status(), 200) << request->Error() << request->Body();
  EXPECT_EQ(request->Error(), "");

  const nlohmann::json exchanges = server_->Dump()["exchanges"];
  // Points into the local copy of the exchanges, which has to outlive it. The loop does not break,
  // so the last match wins.
  const nlohmann::json* seen = nullptr;
  for (const auto& e : exchanges) {
    for (const auto& f : e["fields"]) {
      // The size test must come before f[1]: a field recorded by name alone has no second element
      // to read.
      if (f[0] == "deviceId" && f.size() == 2 && f[1] == device) seen = &e;
    }
  }
  ASSERT_NE(seen, nullptr) << exchanges.dump();
  std::vector<std::pair<std::string, std::string>> arrived;
  for (const auto& f : (*seen)["fields"])
    arrived.emplace_back(f[0], f.size() > 1 ? f[1].get<std::string>() : "<name only>");
  std::vector<std::pair<std::string, std::string>> sent;
  // The tracker is expected to record secretKey without its value, so the sent side gets the same
  // marker that a one-element field gets above.
  for (const auto& [name, value] : fields) sent.emplace_back(name, name == "secretKey" ? "<name only>" : value);
  EXPECT_EQ(arrived, sent);

  const std::size_t bodySize = form.Encode().size();
  if (c.chunked) {
    EXPECT_EQ((*seen)["transfer_encoding"], "chunked");
    // A chunked body carries its length in the chunks, so no Content-Length header goes with it.
    EXPECT_TRUE((*seen)["content_length"].is_null());
  } else {
    EXPECT_TRUE((*seen)["transfer_encoding"].is_null());
    EXPECT_EQ((*seen)["content_length"], bodySize);
  }
  if (c.expect) {
    EXPECT_EQ((*seen)["expect"], "100-continue");
  } else {
    EXPECT_TRUE((*seen)["expect"].is_null());
  }
  EXPECT_EQ((*seen)["content_type"], "application/x-www-form-urlencoded");

  // The trace has the path, status and sizes, and nothing of the fields.
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].endpoint, "/tracker/initialize");
  EXPECT_EQ(trace[0].status, 200);
  // The same size is expected in all four cases, so chunk framing does not count towards
  // requestBytes.
  EXPECT_EQ(trace[0].requestBytes, bodySize);
  EXPECT_EQ(trace[0].answerBytes, request->Body().size());
  EXPECT_GT(trace[0].milliseconds, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Switches, FormPostTest,
                         ::testing::Values(SwitchCase{false, false}, SwitchCase{false, true}, SwitchCase{true, false},
                                           SwitchCase{true, true}),
                         [](const auto& info) {
                           // Test names must be unique and without blanks; {true, false} becomes
                           // "ChunkedNoExpect".
                           return std::string(info.param.chunked ? "Chunked" : "Length") +
                                  (info.param.expect ? "Expect" : "NoExpect");
                         });

TEST(FormEncodingTest, EncodesLikeAnHtmlForm) {
  Engine::WebForm form;
  form.AddField("a b", "x&y=z");
  form.AddField("k", "100%*-._~é");
  form.AddField("empty", "");
  // "é" is two bytes in UTF-8 and so gives two escapes, %C3%A9.
  EXPECT_EQ(form.Encode(), "a+b=x%26y%3Dz&k=100%25*-._%7E%C3%A9&empty=");
}

// Every byte value, each alone and inside a run of plain bytes: letters, digits and "*-._" stay,
// a blank becomes "+", every other byte "%XX".
TEST(FormEncodingTest, EncodesEveryByteValue) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    const bool plain = (value >= 'a' && value <= 'z') || (value >= 'A' && value <= 'Z') ||
                       (value >= '0' && value <= '9') || value == '*' || value == '-' || value == '.' || value == '_';
    std::string expected;
    if (plain) {
      expected = std::string(1, byte);
    } else if (value == ' ') {
      expected = "+";
    } else {
      // The digits come from the int, since a char above 127 may be negative: 233 gives 14 and 9,
      // hence "%E9".
      expected = {'%', kHex[value >> 4], kHex[value & 0x0F]};
    }
    EXPECT_EQ(Engine::FormEncode(std::string(1, byte)), expected) << "byte " << value;
    EXPECT_EQ(Engine::FormEncode("ab" + std::string(1, byte) + "yz"), "ab" + expected + "yz") << "byte " << value;
  }
}

}  // namespace
