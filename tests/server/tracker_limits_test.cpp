// The tracker's HTTP limits, seen from raw TLS connections: framing that could smuggle a second
// request, headers and bodies over their limits (with a length or chunked), large form bodies
// within the limit, request syntax (blank lines, line ends, chunk extensions, methods, targets)
// in one write and a byte per TLS record, slow clients that must not starve fast ones, and the
// command line's --help.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/http_client.h"
#include "tests/fixtures/tracker/tracker_process.h"

namespace {

using TestFixtures::TrackerProcess;
using Clock = std::chrono::steady_clock;

// Requests are written byte by byte over Socket and TlsConnection, so the tests choose framing
// that an ordinary HTTP client would not send. Head builds the request text, ReadToEnd collects
// the whole reply and Statuses reduces it to the codes that are compared. Tests on the
// TrackerLimitsTest fixture share one tracker process and judge effects by row counts in its dump.
// The slow-client tests start their own tracker with tighter limits and watch which sockets it
// closes, and the last test runs the executable through a shell.
constexpr const char* kFormType = "application/x-www-form-urlencoded";
// Tests build tokens from this value: a token of the full size puts the form over the limit, one
// 1,024 bytes shorter leaves room for the other fields.
constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;
// Time a server under a sanitizer on a busy machine may take to read and answer 4 MiB.
constexpr int kLargeBodySeconds = 30;

/// A TCP socket to the tracker, from a chosen loopback address.
class Socket {
 public:
  /// `limitSeconds` bounds each send and each wait for bytes.
  Socket(int port, const char* fromAddress = "127.0.0.1", int limitSeconds = 5) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, fromAddress, &from.sin_addr);
    // Binding before connect fixes the source address that the tracker sees, which is what its
    // per-address cap counts. The port stays zero, so the kernel picks a free one.
    bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // The kernel can complete a connect before the server accepts it, so Connected() may be true
    // for a connection that the tracker then refuses.
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    timeval limit{limitSeconds, 0};  // a test that finds a fault fails instead of hanging
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  // The object owns the descriptor, and a copy would close it twice. This is why the tests hold
  // sockets through unique_ptr in their vectors.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Fd() const { return fd_; }
  bool Connected() const { return connected_; }
  bool SendRaw(std::string_view bytes) const {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test process. A partial send counts as failure.
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  /// True when the server closed the connection (end of stream or reset) within `ms`.
  bool ClosedWithin(int ms) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
      pollfd pfd{fd_, POLLIN, 0};
      const int left =
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      // The wait is at least 1 ms because a negative poll time-out means waiting without end, and
      // the time left can drop below zero after the loop check. Time-outs and interruptions go
      // back to the deadline check.
      if (poll(&pfd, 1, std::max(left, 1)) <= 0) continue;
      char byte[256];
      const ssize_t n = recv(fd_, byte, sizeof byte, MSG_DONTWAIT);
      // Zero is end of stream, and an error other than "no data yet" is a reset. Bytes that did
      // arrive are dropped and the wait goes on.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

/// One verified TLS connection that sends and reads raw HTTP bytes.
class TlsConnection {
 public:
  TlsConnection(int port, const std::string& caFile, int limitSeconds = 5) : socket_(port, "127.0.0.1", limitSeconds) {
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_load_verify_locations(ctx_.get(), caFile.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    ssl_.reset(SSL_new(ctx_.get()));
    SSL_set1_host(ssl_.get(), "127.0.0.1");
    SSL_set_fd(ssl_.get(), socket_.Fd());
    ok_ = socket_.Connected() && SSL_connect(ssl_.get()) == 1;
  }
  bool Ok() const { return ok_; }
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const int n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  /// Sends `bytes` one TLS record per byte, so the server reads them a byte at a time.
  bool SendBytePerRecord(std::string_view bytes) {
    for (const char& byte : bytes) {
      if (SSL_write(ssl_.get(), &byte, 1) != 1) return false;
    }
    return true;
  }
  /// Everything the server sends until it closes the connection (or 5 s of silence).
  std::string ReadToEnd() {
    std::string out;
    char buffer[16384];
    int n;
    while ((n = SSL_read(ssl_.get(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }

 private:
  // Declared first so that it is destroyed last: SSL_set_fd does not hand over the descriptor,
  // which has to stay open until the SSL object is gone.
  Socket socket_;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
  bool ok_ = false;
};

/// Status codes of every answer in `stream`, in order.
std::vector<int> Statuses(const std::string& stream) {
  std::vector<int> statuses;
  for (std::size_t at = stream.find("HTTP/1.1 "); at != std::string::npos; at = stream.find("HTTP/1.1 ", at + 1)) {
    // "HTTP/1.1 " is 9 characters long, so the code is the three digits at offset 9. Two answers
    // in one stream give two entries, which is how a served second request would show up.
    statuses.push_back(std::stoi(stream.substr(at + 9, 3)));
  }
  return statuses;
}

std::string Head(const std::string& target, const std::vector<std::string>& headers) {
  std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // Header lines are copied as they are, malformed ones included, and no length is added. A
  // "Host:" in the list is therefore a second one.
  for (const auto& h : headers) head += h + "\r\n";
  return head + "\r\n";
}

// The tracker and its database live for the whole suite, so rows from earlier tests remain. Tests
// compare counts before and after, or count in a table that no other test here fills.
class TrackerLimitsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<TrackerProcess>(); }
  static void TearDownTestSuite() {
    EXPECT_EQ(server_->Stop(), 0) << "tracker exit status";
    server_.reset();
  }
  static std::string PushForm(long long player, const std::string& token) {
    Engine::WebForm form = TestFixtures::CommonForm();
    form.AddField("playerId", std::to_string(player));
    form.AddField("pushToken", token);
    return form.Encode();
  }
  // Returns the player id, or 0 when the answer has none. A wrong status is recorded without
  // stopping the calling test.
  static long long Initialize(const std::string& device) {
    Engine::HttpClient client(Engine::HttpClientSettings{.caFile = server_->CaFile()});
    auto request =
        TestFixtures::PostAndWait(client, server_->BaseUrl() + "/initialize", TestFixtures::InitializeForm(device),
                                  {.chunkedTransfer = false, .expectContinue = false});
    EXPECT_EQ(request->Status(), 200) << request->Body();
    return nlohmann::json::parse(request->Body()).value("playerId", 0LL);
  }
  static std::size_t Stored(const char* table) { return server_->Dump()[table].size(); }
  static inline std::unique_ptr<TrackerProcess> server_;
};

struct FramingCase {
  const char* name;
  std::vector<std::string> headers;  // besides Host
  std::string body;                  // the first request's body; the smuggled request follows it
};

TEST_F(TrackerLimitsTest, AmbiguousFramingIsRefusedWith400AndNothingSmuggledIsServed) {
  const long long player = Initialize("framing-player");
  const std::string form = PushForm(player, "framing-token");
  const std::string length = std::to_string(form.size());
  // A complete, well-formed request. If the tracker took the bytes after the refused body as a new
  // request, it would show as a second status and a new installs row.
  const std::string smuggled =
      Head("/tracker/initialize",
           {"Content-Type: application/x-www-form-urlencoded",
            "Content-Length: " + std::to_string(TestFixtures::InitializeForm("smuggled-device").Encode().size())}) +
      TestFixtures::InitializeForm("smuggled-device").Encode();
  std::string chunked = form;
  chunked = [&] {
    char size[32];
    // The whole form becomes one chunk: its size in hex, the data, then the zero chunk that ends
    // the body. A form of 26 bytes would start with "1a".
    std::snprintf(size, sizeof size, "%zx", form.size());
    return std::string(size) + "\r\n" + form + "\r\n0\r\n\r\n";
  }();
  // In most cases the body's end can be read in more than one way. With lengths 5 and the real
  // one, for example, a reader that trusts the 5 would take the rest of the form as the next
  // request. The others break header syntax or repeat Host.
  const std::vector<FramingCase> cases = {
      {"repeated Content-Length",
       {"Content-Type: application/x-www-form-urlencoded", "Content-Length: " + length, "Content-Length: " + length},
       form},
      {"conflicting Content-Length",
       {"Content-Type: application/x-www-form-urlencoded", "Content-Length: 5", "Content-Length: " + length},
       form},
      {"Content-Length list",
       {"Content-Type: application/x-www-form-urlencoded", "Content-Length: " + length + ", " + length},
       form},
      {"length and chunked",
       {"Content-Type: application/x-www-form-urlencoded", "Content-Length: " + length, "Transfer-Encoding: chunked"},
       chunked},
      {"chunked twice",
       {"Content-Type: application/x-www-form-urlencoded", "Transfer-Encoding: chunked", "Transfer-Encoding: chunked"},
       chunked},
      {"blank before colon", {"Content-Type: application/x-www-form-urlencoded", "Content-Length : " + length}, form},
      {"folded header",
       {"Content-Type: application/x-www-form-urlencoded", "Content-Length: " + length, " folded"},
       form},
      {"repeated Host",
       {"Host: other", "Content-Type: application/x-www-form-urlencoded", "Content-Length: " + length},
       form},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t pushBefore = Stored("push_tokens");
    const std::size_t installsBefore = Stored("installs");
    TlsConnection connection(server_->Port(), server_->CaFile());
    ASSERT_TRUE(connection.Ok());
    // Both requests leave in one buffer, so the second is already behind the first when the
    // tracker decides.
    ASSERT_TRUE(connection.Send(Head("/tracker/updatePlayerPushAttributes", c.headers) + c.body + smuggled));
    EXPECT_EQ(Statuses(connection.ReadToEnd()), std::vector<int>{400}) << "one refusal, then the connection closes";
    EXPECT_EQ(Stored("push_tokens"), pushBefore);
    EXPECT_EQ(Stored("installs"), installsBefore);
  }
}

struct SizeCase {
  const char* name;
  std::string request;
  int status;
};

TEST_F(TrackerLimitsTest, HeadersAndBodiesOverTheLimitsAreRefusedWhateverTheirFraming) {
  const long long player = Initialize("size-player");
  // The token alone has kBodyLimit bytes, so the field names and the other fields push the form
  // over the limit.
  const std::string bigForm = PushForm(player, std::string(kBodyLimit, 'a'));
  std::string chunkedBig;
  // Each chunk holds at most 64 KiB, announced as "10000", so no single size line exceeds the
  // limit. The tracker has to add the chunks up to notice.
  for (std::size_t at = 0; at < bigForm.size(); at += 65536) {
    const std::string part = bigForm.substr(at, 65536);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    chunkedBig += size + part + "\r\n";
  }
  chunkedBig += "0\r\n\r\n";
  // The two 431 cases trip different limits: one header of 64 KiB, and 200 headers of 8 bytes each
  // with their line ends, about 1,600 bytes, where the number of headers counts and not their
  // size.
  const std::vector<SizeCase> cases = {
      {"headers over the limit", Head("/tracker/initialize", {"X-Filler: " + std::string(64 * 1024, 'x')}), 431},
      {"too many headers", Head("/tracker/initialize", std::vector<std::string>(200, "X-A: 1")), 431},
      {"chunked body over the limit",
       Head("/tracker/updatePlayerPushAttributes",
            {"Content-Type: application/x-www-form-urlencoded", "Transfer-Encoding: chunked"}) +
           chunkedBig,
       413},
      {"chunked body without a form type",
       Head("/tracker/updatePlayerPushAttributes",
            {"Content-Type: application/octet-stream", "Transfer-Encoding: chunked"}) +
           chunkedBig,
       413},
      {"length over the limit",
       Head("/tracker/updatePlayerPushAttributes",
            {"Content-Type: text/plain", "Content-Length: " + std::to_string(bigForm.size())}) +
           bigForm,
       413},
  };
  const std::size_t before = Stored("push_tokens");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsConnection connection(server_->Port(), server_->CaFile(), kLargeBodySeconds);
    ASSERT_TRUE(connection.Ok());
    connection.Send(c.request);  // the server may refuse and close before it has read it all
    EXPECT_EQ(Statuses(connection.ReadToEnd()), std::vector<int>{c.status});
  }
  EXPECT_EQ(Stored("push_tokens"), before);
}

TEST_F(TrackerLimitsTest, FormBodiesUpToTheLimitAreStoredWithALengthOrChunked) {
  const long long player = Initialize("large-form-player");
  // A long offline queue: 2,000 session records, about 150 KB of form text.
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 2000; ++i) {
    list.push_back({{"k", std::to_string(player) + "_" + std::to_string(1000000 + i)},
                    {"d", 30},
                    {"i", R"({"impressionDataList":[]})"}});
  }
  Engine::WebForm form = TestFixtures::CommonForm();
  form.AddField("playerId", std::to_string(player));
  form.AddField("sessionData", nlohmann::json{{"impressionDataList", list}}.dump());
  // Guards the test itself: if the form shrank, the loop below would no longer exercise a large
  // body.
  ASSERT_GT(form.Encode().size(), 100000u);
  Engine::HttpClient client(Engine::HttpClientSettings{.caFile = server_->CaFile()});
  // The order matters. The pass with a length stores all 2,000 keys, and the chunked pass sends
  // the same keys again and must report 0 new ones.
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    auto request =
        TestFixtures::PostAndWait(client, server_->BaseUrl() + "/updateSessionData", form,
                                  {.timeoutSeconds = 30, .chunkedTransfer = chunked, .expectContinue = chunked});
    ASSERT_EQ(request->Status(), 200) << request->Body();
    EXPECT_EQ(nlohmann::json::parse(request->Body()).value("stored", -1), chunked ? 0 : 2000) << "each key once";
  }
  EXPECT_EQ(Stored("session_records"), 2000u);

  // A push token just under the body limit, sent as raw chunks of a form without a type.
  const std::string nearLimit = PushForm(player, std::string(kBodyLimit - 1024, 't'));
  TlsConnection connection(server_->Port(), server_->CaFile(), kLargeBodySeconds);
  ASSERT_TRUE(connection.Ok());
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", nearLimit.size());
  ASSERT_TRUE(
      connection.Send(Head("/tracker/updatePlayerPushAttributes", {"Transfer-Encoding: chunked", "Connection: close"}) +
                      size + nearLimit + "\r\n0\r\n\r\n"));
  // The request asks for "Connection: close", so ReadToEnd returns once the answer is complete and
  // does not wait out the time-out.
  EXPECT_EQ(Statuses(connection.ReadToEnd()), std::vector<int>{200});
  const nlohmann::json tokens = server_->Dump()["push_tokens"];
  ASSERT_FALSE(tokens.empty());
  // The newest row is expected last, and its length shows that the token was not cut short.
  EXPECT_EQ(tokens.back()["push_token"].get<std::string>().size(), kBodyLimit - 1024);
}

// Request syntax, sent on one connection in one write and again a byte per TLS record: each case
// gets the same answers either way, and a refused request ends its connection.
struct SyntaxCase {
  std::string name;
  std::string bytes;
  std::vector<int> statuses;   // of the answers in order, until the connection ends
  std::string inAnswers = {};  // text the answers must hold, when not empty
};

class TrackerSyntaxTest : public ::testing::Test {
 protected:
  // With a dashboard, so that its routes answer too.
  static void SetUpTestSuite() {
    server_ = std::make_unique<TrackerProcess>(
        TestFixtures::TrackerOptions{.configFile = std::string(TOL_FIXTURES_DIR) + "/tracker/dashboard_games.json"});
    form_ = TestFixtures::InitializeForm("syntax-device").Encode();
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(server_->Stop(), 0) << "tracker exit status";
    server_.reset();
  }
  /// An "/initialize" request; `close` makes it the connection's last.
  static std::string Initialize(bool close = true, const std::string& target = "/tracker/initialize",
                                const std::string& method = "POST", const std::string& host = "127.0.0.1") {
    return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: " + kFormType +
           "\r\nContent-Length: " + std::to_string(form_.size()) + "\r\n" + (close ? "Connection: close\r\n" : "") +
           "\r\n" + form_;
  }
  /// The same, its body in one chunk whose size line carries `extension`, then the last chunk.
  static std::string ChunkedInitialize(const std::string& extension, const std::string& lastExtension = "") {
    char size[32];
    std::snprintf(size, sizeof size, "%zx", form_.size());
    return "POST /tracker/initialize HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + std::string(kFormType) +
           "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + size + extension + "\r\n" + form_ + "\r\n0" +
           lastExtension + "\r\n\r\n";
  }
  static std::string Authority() { return "127.0.0.1:" + std::to_string(server_->Port()); }
  static void Check(const std::vector<SyntaxCase>& cases) {
    for (const auto& c : cases) {
      for (const bool split : {false, true}) {
        SCOPED_TRACE(c.name + (split ? ", a byte per TLS record" : ", in one write"));
        TlsConnection connection(server_->Port(), server_->CaFile());
        ASSERT_TRUE(connection.Ok());
        // The server may refuse and close before it has read it all.
        if (split) {
          connection.SendBytePerRecord(c.bytes);
        } else {
          connection.Send(c.bytes);
        }
        const std::string answers = connection.ReadToEnd();
        EXPECT_EQ(Statuses(answers), c.statuses) << answers;
        if (!c.inAnswers.empty()) {
          EXPECT_NE(answers.find(c.inAnswers), std::string::npos) << answers;
        }
      }
    }
  }
  static inline std::unique_ptr<TrackerProcess> server_;
  static inline std::string form_;
};

TEST_F(TrackerSyntaxTest, BlankLinesBeforeARequestAreIgnoredHoweverTheyArrive) {
  Check({
      {"CRLF before the request", "\r\n" + Initialize(), {200}},
      {"three CRLFs before the request", "\r\n\r\n\r\n" + Initialize(), {200}},
      {"CRLF after a body", Initialize(false) + "\r\n" + Initialize(), {200, 200}},
      {"two CRLFs after a body", Initialize(false) + "\r\n\r\n" + Initialize(), {200, 200}},
      {"bare LF before the request", "\n" + Initialize(), {400}, "bare LF"},
      {"bare CR before the request", "\r" + Initialize(), {400}, "bare CR"},
      {"blank before the request", " " + Initialize(), {400}, "malformed request line"},
  });
}

TEST_F(TrackerSyntaxTest, BareLineFeedsInAHeadAreRefusedAtOnce) {
  // None of these holds CRLF CRLF, so a parser that waits for one answers nothing here.
  Check({
      {"every line ends in LF",
       "POST /tracker/initialize HTTP/1.1\nHost: 127.0.0.1\nContent-Length: 0\n\n",
       {400},
       "bare LF"},
      {"request line ends in LF", "POST /tracker/initialize HTTP/1.1\nHost: 127.0.0.1\r\n", {400}, "bare LF"},
      {"a header ends in LF", "POST /tracker/initialize HTTP/1.1\r\nHost: 127.0.0.1\nX-A: 1\r\n", {400}, "bare LF"},
      {"head ends in CRLF LF", "POST /tracker/initialize HTTP/1.1\r\nHost: 127.0.0.1\r\n\n", {400}, "bare LF"},
      {"head ends in LF CRLF", "POST /tracker/initialize HTTP/1.1\r\nHost: 127.0.0.1\n\r\n", {400}, "bare LF"},
      {"bare CR in a header", "POST /tracker/initialize HTTP/1.1\r\nHost: 127.0.0.1\rX-A: 1\r\n", {400}, "bare CR"},
      {"bare LF in a chunk size line", ChunkedInitialize("\n"), {400}, "chunk size"},
      {"bare LF in a trailer", ChunkedInitialize("", "\r\nX-A: 1\n"), {400}, "trailer"},
      {"CRLF line ends", Initialize(), {200}},
  });
}

TEST_F(TrackerSyntaxTest, ChunkExtensionsAreParsedAndMalformedOnesRefused) {
  Check({
      {"name", ChunkedInitialize(";name"), {200}},
      {"name and token", ChunkedInitialize(";name=value"), {200}},
      {"several", ChunkedInitialize(";a=1;b;c=\"x\""), {200}},
      {"quoted with blanks and an escape", ChunkedInitialize(";a=\"one two \\\" three\""), {200}},
      {"empty quoted value", ChunkedInitialize(";a=\"\""), {200}},
      {"blanks and tabs around", ChunkedInitialize(" ;\ta = b ; c"), {200}},
      {"on the last chunk", ChunkedInitialize("", ";last=1"), {200}},
      {"semicolon alone", ChunkedInitialize(";"), {400}, "chunk extension"},
      {"semicolon and blank", ChunkedInitialize("; "), {400}, "chunk extension"},
      {"two semicolons", ChunkedInitialize(";a;;b"), {400}, "chunk extension"},
      {"no name", ChunkedInitialize(";=v"), {400}, "chunk extension"},
      {"no value", ChunkedInitialize(";a="), {400}, "chunk extension"},
      {"unbalanced quote", ChunkedInitialize(";a=\"open"), {400}, "chunk extension"},
      {"quote over the line end", ChunkedInitialize(";a=\"open\r\n\""), {400}, "chunk extension"},
      {"escape at the end", ChunkedInitialize(";a=\"x\\"), {400}, "chunk extension"},
      {"text after a quoted value", ChunkedInitialize(";a=\"x\"y"), {400}, "chunk extension"},
      {"two words", ChunkedInitialize(";a b"), {400}, "chunk extension"},
      {"value with a blank", ChunkedInitialize(";a=b c"), {400}, "chunk extension"},
      {"separator in a name", ChunkedInitialize(";a/b=c"), {400}, "chunk extension"},
      {"control byte in a quoted value", ChunkedInitialize(";a=\"\x01\""), {400}, "chunk size"},
      {"blank after the size", ChunkedInitialize(" "), {400}, "chunk extension"},
      {"bad last chunk", ChunkedInitialize("", ";"), {400}, "chunk extension"},
  });
}

TEST_F(TrackerSyntaxTest, UnknownMethodsGet501AndMethodsARouteDoesNotTake405WithAllow) {
  const std::string getHead = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  Check({
      {"unknown method", "FROB /tracker/initialize" + getHead + Initialize(), {501, 200}},
      {"lower-case post", Initialize(true, "/tracker/initialize", "post"), {501}},
      {"PUT", Initialize(false, "/tracker/initialize", "PUT") + Initialize(), {501, 200}},
      {"DELETE elsewhere", "DELETE /nothing" + getHead + Initialize(), {501, 200}},
      {"OPTIONS *", "OPTIONS *" + getHead + Initialize(), {501, 200}},
      {"CONNECT", "CONNECT " + Authority() + getHead + Initialize(), {501, 200}},
      {"GET an endpoint", "GET /tracker/initialize" + getHead + Initialize(), {405, 200}, "\r\nAllow: POST\r\n"},
      {"GET the fault route", "GET /admin/fault" + getHead + Initialize(), {405, 200}, "\r\nAllow: POST\r\n"},
      {"POST a dashboard page", Initialize(false, "/dashboard") + Initialize(), {405, 200}, "\r\nAllow: GET, HEAD\r\n"},
      {"GET the login", "GET /dashboard/login" + getHead + Initialize(), {405, 200}, "\r\nAllow: POST\r\n"},
      {"POST to the API",
       "POST /api/games HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer dashboard-test-admin-token-7f3a91\r\n"
       "Content-Length: 0\r\n\r\n" +
           Initialize(),
       {405, 200},
       "\r\nAllow: GET, HEAD\r\n"},
      {"GET nowhere", "GET /nothing" + getHead + Initialize(), {404, 200}},
      {"HEAD a page, answered without its body",
       "HEAD /dashboard/dashboard.css" + getHead + "HEAD /nothing" + getHead + Initialize(),
       {200, 404, 200},
       "\r\n\r\nHTTP/1.1 404 Not Found\r\n"},
      {"HEAD an endpoint", "HEAD /tracker/initialize" + getHead + Initialize(), {405, 200}, "\r\nAllow: POST\r\n"},
      {"method with a non-token byte", "PO(ST /tracker/initialize" + getHead, {400}, "malformed method"},
  });
}

TEST_F(TrackerSyntaxTest, RawNonAsciiBytesInATargetAreRefused) {
  Check({
      {"in the path", Initialize(true, "/tracker/initialize\xc3\xa9"), {400}, "non-ASCII"},
      {"in the query", Initialize(true, "/tracker/initialize?x=\xc3\xa9"), {400}, "non-ASCII"},
      {"byte 0x80", Initialize(true, "/tracker/\x80"), {400}, "non-ASCII"},
      {"byte 0xff", Initialize(true, "/\xff"), {400}, "non-ASCII"},
      {"percent-encoded in the query", Initialize(true, "/tracker/initialize?x=%C3%A9"), {200}},
      {"percent-encoded in the path", Initialize(true, "/tracker/initialize%C3%A9"), {404}},
  });
}

TEST_F(TrackerSyntaxTest, AbsoluteTargetsNamingThisServerAreServedAndOthersRefused) {
  const std::string port = std::to_string(server_->Port());
  Check({
      {"by address", Initialize(true, "https://" + Authority() + "/tracker/initialize"), {200}},
      {"by name, Host ignored",
       Initialize(true, "https://localhost:" + port + "/tracker/initialize", "POST", "other.example"),
       {200}},
      {"scheme and name in capitals", Initialize(true, "HTTPS://LocalHost:" + port + "/tracker/initialize"), {200}},
      {"with a query", Initialize(true, "https://" + Authority() + "/tracker/initialize?x=1"), {200}},
      {"no path", Initialize(true, "https://" + Authority()), {404}},
      {"keeps the connection",
       Initialize(false, "https://" + Authority() + "/tracker/initialize") + Initialize(),
       {200, 200}},
      {"another host",
       Initialize(true, "https://other.example:" + port + "/tracker/initialize"),
       {400},
       "another server"},
      {"another port", Initialize(true, "https://127.0.0.1:1/tracker/initialize"), {400}, "another server"},
      {"no port (443)", Initialize(true, "https://127.0.0.1/tracker/initialize"), {400}, "another server"},
      {"empty port", Initialize(true, "https://127.0.0.1:/tracker/initialize"), {400}, "another server"},
      {"malformed port", Initialize(true, "https://127.0.0.1:" + port + "x/tracker/initialize"), {400}, "authority"},
      {"http", Initialize(true, "http://" + Authority() + "/tracker/initialize"), {400}, "scheme"},
      {"user info", Initialize(true, "https://user@" + Authority() + "/tracker/initialize"), {400}, "authority"},
      {"no authority", Initialize(true, "https:///tracker/initialize"), {400}, "authority"},
      {"fragment", Initialize(true, "https://" + Authority() + "#part"), {400}, "authority"},
      {"not a URL", Initialize(true, "https:/tracker/initialize"), {400}, "malformed request target"},
      {"authority form outside CONNECT", Initialize(true, Authority()), {400}, "malformed request target"},
      {"asterisk outside OPTIONS", Initialize(true, "*"), {400}, "OPTIONS only"},
      {"origin form for CONNECT",
       "CONNECT /tracker/initialize HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       {400},
       "host:port"},
      {"absolute form for CONNECT",
       "CONNECT https://" + Authority() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       {400},
       "host:port"},
  });
}

TEST(TrackerSlowClients, TricklingConnectionsNeitherStarveOthersNorStayPastTheHeaderTimeOut) {
  constexpr int kHeaderTimeoutMs = 3000;
  constexpr int kPerAddress = 64;
  TrackerProcess server(
      TestFixtures::TrackerOptions{.extraArgs = {"--header-timeout-ms", std::to_string(kHeaderTimeoutMs),
                                                 "--max-connections-per-address", std::to_string(kPerAddress)}});
  // 200 connections from four addresses that start a TLS record and then send one byte at a time.
  const char* addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  std::vector<std::unique_ptr<Socket>> tricklers;
  // i % 4 gives each address 50 connections, below the cap of 64, so none of these is refused for
  // its address.
  for (int i = 0; i < 200; ++i) {
    auto socket = std::make_unique<Socket>(server.Port(), addresses[i % 4]);
    ASSERT_TRUE(socket->Connected());
    // The length is passed explicitly because the last byte is zero, where a plain C string would
    // end.
    ASSERT_TRUE(socket->SendRaw(std::string("\x16\x03\x01\x40\x00", 5)));  // a 16 KiB handshake record follows
    tricklers.push_back(std::move(socket));
  }
  const auto start = Clock::now();
  Engine::HttpClient client(Engine::HttpClientSettings{.caFile = server.CaFile()});
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // One more byte per round keeps the connections active without completing the record, so
    // activity alone must not extend the header time-out.
    for (auto& t : tricklers) t->SendRaw("x");
    // A new client each round: a fresh connection and TLS handshake, as a new player's.
    Engine::HttpClient fresh(Engine::HttpClientSettings{.caFile = server.CaFile()});
    const auto sent = Clock::now();
    auto request =
        TestFixtures::PostAndWait(fresh, server.BaseUrl() + "/initialize", TestFixtures::InitializeForm("fast-client"),
                                  {.timeoutSeconds = 5, .chunkedTransfer = false, .expectContinue = false});
    EXPECT_EQ(request->Status(), 200) << request->Error();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - sent).count(), 1.0);
  }
  // Had the rounds taken longer than the time-out, the tricklers might already have been cut, and
  // the quick answers would prove nothing.
  ASSERT_LT(Clock::now() - start, std::chrono::milliseconds(kHeaderTimeoutMs))
      << "the fast clients ran while the tricklers were held";

  // One address over its cap: the connections past it are closed at once, the others are held.
  std::vector<std::unique_ptr<Socket>> crowd;
  for (int i = 0; i < kPerAddress + 6; ++i) crowd.push_back(std::make_unique<Socket>(server.Port(), "127.0.0.6"));
  int refused = 0;
  // Each true adds 1. Of 70 connections 64 should be held, and each of those costs the full 20 ms,
  // about 1.3 s in all, which stays below the 3 s header time-out that would close them too.
  for (auto& s : crowd) refused += s->ClosedWithin(20);
  EXPECT_EQ(refused, 6);

  // Every trickler is cut once the header time-out has passed.
  int closed = 0;
  for (auto& t : tricklers) {
    // The time left runs to 2 s past the time-out, counted from start: after 1,500 ms it is 3,500
    // ms. Later sockets have mostly closed by their turn, and the 50 ms minimum still gives each
    // one a look.
    const int left =
        kHeaderTimeoutMs + 2000 -
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    closed += t->ClosedWithin(std::max(left, 50));
  }
  EXPECT_EQ(closed, 200);
  EXPECT_EQ(server.Stop(), 0);
}

/// Processor time the process `pid` has used, in clock ticks.
long CpuTicks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name may itself hold spaces or brackets, so the split starts after the last ')'.
  // The process must still exist for the file to have this text.
  std::istringstream fields(text.substr(text.rfind(')') + 2));  // after "pid (name) "
  std::string field;
  long utime = 0, stime = 0;
  // Counting starts at 3 because pid and name, fields 1 and 2, were cut off. Fields 14 and 15 are
  // user and system time.
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

/// How many of `sockets` the server closes (end of stream or reset) within `ms`; waits all of it.
int ClosedAmong(const std::vector<std::unique_ptr<Socket>>& sockets, int ms) {
  std::vector<bool> closed(sockets.size(), false);
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    std::vector<pollfd> fds;
    // Maps a position in fds back to its socket, since closed sockets are left out of the poll and
    // the positions shift.
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (closed[i]) continue;
      fds.push_back({sockets[i]->Fd(), POLLIN, 0});
      which.push_back(i);
    }
    const int left =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (fds.empty() || poll(fds.data(), fds.size(), std::max(left, 1)) <= 0) continue;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      // Hang-ups and errors are reported in revents although only POLLIN was asked for, so resets
      // get through this check too.
      if (!fds[k].revents) continue;
      char byte[256];
      const ssize_t n = recv(fds[k].fd, byte, sizeof byte, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed[which[k]] = true;
    }
  }
  return static_cast<int>(std::count(closed.begin(), closed.end(), true));
}

TEST(TrackerSlowClients, AtTheDescriptorLimitNewConnectionsAreResetAndTheServerNeitherSpinsNorStalls) {
  constexpr int kFileLimit = 96;
  constexpr int kCrowd = 120;  // more connections than the tracker could ever hold descriptors for
  TrackerProcess server(TestFixtures::TrackerOptions{.openFileLimit = kFileLimit});
  const char* addresses[] = {"127.0.0.7", "127.0.0.8", "127.0.0.9"};  // each under its own cap
  std::vector<std::unique_ptr<Socket>> crowd;
  for (int i = 0; i < kCrowd; ++i) {
    crowd.push_back(std::make_unique<Socket>(server.Port(), addresses[i % 3]));
    ASSERT_TRUE(crowd.back()->Connected());
  }
  // Those past the cap are reset at once rather than left waiting in the backlog, and the
  // server, held at its limit, waits instead of spinning on a listener it cannot serve.
  const long before = CpuTicks(server.Pid());
  const auto start = Clock::now();
  const int reset = ClosedAmong(crowd, 400);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Ticks divided by ticks per second give seconds. At 100 ticks per second, a thread spinning
  // through the 400 ms would use about 40 ticks, while the limit of a quarter allows 10.
  const double busy = static_cast<double>(CpuTicks(server.Pid()) - before) / static_cast<double>(sysconf(_SC_CLK_TCK));
  // At least 120 - 96 = 24 must be reset. More is fine, as the tracker needs some descriptors for
  // itself.
  EXPECT_GE(reset, kCrowd - kFileLimit);
  EXPECT_LT(busy, 0.25 * seconds) << "processor seconds used in " << seconds << " s at the limit";

  // Once the crowd leaves, a new client is served at once.
  crowd.clear();
  Engine::HttpClient client(Engine::HttpClientSettings{.caFile = server.CaFile()});
  const auto sent = Clock::now();
  auto request =
      TestFixtures::PostAndWait(client, server.BaseUrl() + "/initialize", TestFixtures::InitializeForm("after-crowd"),
                                {.timeoutSeconds = 5, .chunkedTransfer = false, .expectContinue = false});
  EXPECT_EQ(request->Status(), 200) << request->Error();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - sent).count(), 1.0);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(TrackerCommandLine, HelpPrintsTheUsageAndUnknownArgumentsAreRefused) {
  struct Case {
    const char* args;
    int exitStatus;
    const char* output;  // expected in standard output, or null
  };
  const Case cases[] = {
      {"--help", 0, "usage: tolgm-tracker"},
      {"-h", 0, "--max-connections-per-address"},
      {"--no-such-option", 2, nullptr},
      {"--threads 0", 2, nullptr},
      {"-h", 0, "--trusted-proxy"},
      {"--trusted-proxy nginx.internal", 2, nullptr},
      {"--trusted-proxy 10.0.0.0/40", 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string command = std::string(TrackerProcess::Executable()) + " " + c.args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), c.exitStatus);
    if (c.output) {
      EXPECT_NE(out.find(c.output), std::string::npos) << out;
    }
  }
}

}  // namespace
