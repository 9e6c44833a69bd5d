// The client address behind a load balancer: "X-Forwarded-For" believed only from a trusted
// proxy, read from the right, spoofed or malformed elements never chosen; then against the real
// tracker: wrong tokens are throttled per client behind one proxy, a spoofed header from an
// untrusted peer changes nothing, the admin routes stay loopback-only for forwarded clients,
// the proxy's connections are not capped as one client's, and /metrics counts each case.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "server/tracker_config.h"
#include "server/trusted_proxies.h"
#include "tests/fixtures/tracker/https_fetch.h"
#include "tests/fixtures/tracker/tracker_process.h"

namespace {

using Tracker::Http::AddressRange;
using Tracker::Http::AddressSource;
using Tracker::Http::TrustedProxies;

TrustedProxies Proxies(const std::vector<std::string>& texts) {
  std::vector<AddressRange> ranges;
  for (const std::string& text : texts) {
    std::string error;
    auto range = AddressRange::Parse(text, error);
    EXPECT_TRUE(range) << text << ": " << error;
    if (range) ranges.push_back(*range);
  }
  return TrustedProxies(std::move(ranges));
}

TEST(TrustedProxies, TheClientIsTheRightMostUntrustedAddressOfATrustedPeersHeader) {
  const TrustedProxies proxies = Proxies({"10.0.0.0/8", "192.0.2.7", "fd00::/8", "::1"});
  struct Case {
    const char* name;
    const char* peer;
    std::vector<std::string_view> header;  // header lines, in order
    const char* client;
    AddressSource source;
    bool loopback = false;
  };
  const Case cases[] = {
      {"untrusted peer, no header", "198.51.100.1", {}, "198.51.100.1", AddressSource::Peer},
      {"untrusted peer: a spoofed header is ignored",
       "198.51.100.1",
       {"10.1.1.1"},
       "198.51.100.1",
       AddressSource::IgnoredHeader},
      {"untrusted peer claiming loopback stays remote",
       "198.51.100.1",
       {"127.0.0.1"},
       "198.51.100.1",
       AddressSource::IgnoredHeader},
      {"trusted peer, no header: the proxy itself", "10.0.0.2", {}, "10.0.0.2", AddressSource::Peer},
      {"trusted peer, one hop", "10.0.0.2", {"203.0.113.9"}, "203.0.113.9", AddressSource::Forwarded},
      {"trusted hops are skipped",
       "10.0.0.2",
       {"203.0.113.9, 192.0.2.7, 10.9.9.9"},
       "203.0.113.9",
       AddressSource::Forwarded},
      {"what the client wrote sits left and is never reached",
       "10.0.0.2",
       {"10.5.5.5, 1.2.3.4, 203.0.113.9"},
       "203.0.113.9",
       AddressSource::Forwarded},
      {"header lines join in order",
       "10.0.0.2",
       {"1.2.3.4", "203.0.113.9, 10.0.0.3"},
       "203.0.113.9",
       AddressSource::Forwarded},
      {"blanks around elements", "10.0.0.2", {" 203.0.113.9 ,\t10.0.0.3 "}, "203.0.113.9", AddressSource::Forwarded},
      {"every hop trusted: the left-most", "10.0.0.2", {"10.0.0.8, 10.0.0.9"}, "10.0.0.8", AddressSource::Forwarded},
      {"IPv4 peer seen through an IPv6 socket",
       "::ffff:10.0.0.2",
       {"203.0.113.9"},
       "203.0.113.9",
       AddressSource::Forwarded},
      {"IPv6 proxy, IPv6 client, canonical text",
       "fd12::1",
       {"2001:DB8:0:0::0:1"},
       "2001:db8::1",
       AddressSource::Forwarded},
      {"IPv6 loopback proxy", "::1", {"2001:db8::5, fd00::9"}, "2001:db8::5", AddressSource::Forwarded},
      {"a forwarded loopback client is loopback", "::1", {"127.0.0.1"}, "127.0.0.1", AddressSource::Forwarded, true},
      {"IPv4-mapped in the header is IPv4",
       "10.0.0.2",
       {"::ffff:203.0.113.9"},
       "203.0.113.9",
       AddressSource::Forwarded},
      // Malformed: the walk ends, and the trusted hop that handed the element on is the client.
      {"a word", "10.0.0.2", {"unknown"}, "10.0.0.2", AddressSource::Malformed},
      {"an address with a port", "10.0.0.2", {"203.0.113.9:4711"}, "10.0.0.2", AddressSource::Malformed},
      {"IPv6 in brackets", "10.0.0.2", {"[2001:db8::1]"}, "10.0.0.2", AddressSource::Malformed},
      {"IPv6 with a zone", "10.0.0.2", {"fe80::1%eth0"}, "10.0.0.2", AddressSource::Malformed},
      {"an empty element", "10.0.0.2", {"203.0.113.9,"}, "10.0.0.2", AddressSource::Malformed},
      {"an empty line", "10.0.0.2", {""}, "10.0.0.2", AddressSource::Malformed},
      {"a short IPv4", "10.0.0.2", {"10.1"}, "10.0.0.2", AddressSource::Malformed},
      {"leading zeros", "10.0.0.2", {"010.0.0.1"}, "10.0.0.2", AddressSource::Malformed},
      {"malformed behind a trusted hop: that hop",
       "10.0.0.2",
       {"203.0.113.9, junk, 10.0.0.3"},
       "10.0.0.3",
       AddressSource::Malformed},
      {"malformed left of the client is never reached",
       "10.0.0.2",
       {"junk, 203.0.113.9"},
       "203.0.113.9",
       AddressSource::Forwarded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tracker::Http::ClientAddress client = proxies.Resolve(c.peer, c.header);
    EXPECT_EQ(client.address, c.client);
    EXPECT_EQ(client.source, c.source);
    EXPECT_EQ(client.loopback, c.loopback);
  }

  // A chain longer than the walk goes is not followed to its end.
  std::string longChain = "203.0.113.9";
  for (std::size_t i = 0; i < TrustedProxies::kMaxHops + 1; ++i) longChain += ", 10.0.0." + std::to_string(i + 1);
  const auto client = proxies.Resolve("10.0.0.2", {longChain});
  EXPECT_EQ(client.source, AddressSource::Malformed);
  EXPECT_TRUE(proxies.Trusts(client.address)) << client.address;

  // With no proxies configured every header is ignored.
  EXPECT_EQ(TrustedProxies().Resolve("10.0.0.2", {"203.0.113.9"}).address, "10.0.0.2");
}

TEST(TrustedProxies, RangesParseOrSayWhatIsWrong) {
  struct Case {
    const char* text;
    bool ok;
    const char* inside = nullptr;   // an address the range holds (when ok)
    const char* outside = nullptr;  // one it does not
  };
  const Case cases[] = {
      {"192.0.2.7", true, "192.0.2.7", "192.0.2.8"},
      {"10.0.0.0/8", true, "10.255.1.2", "11.0.0.1"},
      {"172.16.0.0/12", true, "172.31.255.255", "172.32.0.0"},
      {"0.0.0.0/0", true, "198.51.100.1", "2001:db8::1"},
      {"::1", true, "::1", "::2"},
      {"fd00::/8", true, "fdff::1", "fe00::1"},
      {"2001:db8::/33", true, "2001:db8:7fff::1", "2001:db8:8000::1"},
      {"10.0.0.0/33", false},
      {"fd00::/129", false},
      {"10.0.0.0/", false},
      {"10.0.0.0/-1", false},
      {"10.0.0.0/8x", false},
      {"localhost", false},
      {"10.0.0", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto range = AddressRange::Parse(c.text, error);
    ASSERT_EQ(range.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.text), std::string::npos) << "the message names the value: " << error;
      continue;
    }
    EXPECT_TRUE(range->Contains(*Tracker::Http::ParseAddress(c.inside)));
    EXPECT_FALSE(range->Contains(*Tracker::Http::ParseAddress(c.outside)));
  }
}

TEST(TrustedProxies, TheConfigNamesThemOrSaysWhichEntryIsWrong) {
  const std::string games = R"("games": [{"gameId": 1, "secretKey": "k", "gameSettings": {}}])";
  const auto config =
      Tracker::TrackerConfig::Parse("{" + games + R"(, "trustedProxies": ["10.0.0.0/8", "::1"]})", "test");
  const TrustedProxies proxies(config.TrustedProxies());
  EXPECT_TRUE(proxies.Trusts("10.20.30.40"));
  EXPECT_TRUE(proxies.Trusts("::1"));
  EXPECT_FALSE(proxies.Trusts("192.0.2.1"));
  EXPECT_TRUE(Tracker::TrackerConfig::Parse("{" + games + "}", "test").TrustedProxies().empty()) << "none by default";
  for (const char* bad : {R"("trustedProxies": "10.0.0.1")", R"("trustedProxies": [1])",
                          R"("trustedProxies": ["10.0.0.1", "proxy.internal"])", R"("trustedProxies": ["::1/200"])"}) {
    SCOPED_TRACE(bad);
    try {
      Tracker::TrackerConfig::Parse("{" + games + ", " + bad + "}", "test");
      ADD_FAILURE() << "accepted";
    } catch (const Tracker::ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find("trustedProxies"), std::string::npos) << e.what();
    }
  }
}

constexpr const char* kAdminToken = "dashboard-test-admin-token-7f3a91";
const std::string kConfig = std::string(TOL_FIXTURES_DIR) + "/tracker/dashboard_games.json";
constexpr int kAllowedWrongTokens = 10;
// Loopback is 127.0.0.0/8: the proxy and the direct clients each an address of its own.
constexpr const char* kProxy = "127.0.0.50";
constexpr const char* kUntrusted = "127.0.0.60";
constexpr int kPerAddress = 2;

class TrackerBehindProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<TestFixtures::TrackerProcess>(TestFixtures::TrackerOptions{
        .configFile = kConfig,
        .extraArgs = {"--trusted-proxy", kProxy, "--max-connections-per-address", std::to_string(kPerAddress)}});
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(server_->Stop(), 0) << "tracker exit status";
    server_.reset();
  }
  // GET `path` from socket address `from`, naming `forwardedFor` as the client (none: empty).
  static TestFixtures::FetchReply Get(const std::string& path, const std::string& from, const std::string& forwardedFor,
                                      const std::string& token = kAdminToken) {
    std::vector<std::string> headers = {"Authorization: Bearer " + token};
    if (!forwardedFor.empty()) headers.push_back("X-Forwarded-For: " + forwardedFor);
    return TestFixtures::Fetch(server_->Url(path),
                               {.headers = headers, .caFile = server_->CaFile(), .localAddress = from});
  }
  static long Counted(const std::string& metrics, const std::string& from) {
    std::smatch m;
    const std::regex line("tolgm_client_address_total\\{from=\"" + from + "\"\\} (\\d+)");
    return std::regex_search(metrics, m, line) ? std::stol(m[1]) : -1;
  }
  static inline std::unique_ptr<TestFixtures::TrackerProcess> server_;
};

TEST_F(TrackerBehindProxyTest, WrongTokensAreThrottledPerForwardedClientAndSpoofingChangesNothing) {
  const std::string before = Get("/metrics", "127.0.0.1", "").body;
  // A guesser behind the proxy is throttled under its own address...
  for (int i = 0; i < kAllowedWrongTokens; ++i) {
    ASSERT_EQ(Get("/api/games", kProxy, "203.0.113.7", "wrong-" + std::to_string(i)).status, 401) << i;
  }
  EXPECT_EQ(Get("/api/games", kProxy, "203.0.113.7").status, 429);
  // ...also when a further trusted hop stands between, or the guesser writes a header of its own.
  EXPECT_EQ(Get("/api/games", kProxy, "203.0.113.7, 127.0.0.50").status, 429);
  EXPECT_EQ(Get("/api/games", kProxy, "198.51.100.99, 203.0.113.7").status, 429);
  // ...while the admin behind the same proxy, and the proxy's own requests, are served.
  EXPECT_EQ(Get("/api/games", kProxy, "203.0.113.8").status, 200);
  EXPECT_EQ(Get("/api/games", kProxy, "2001:db8::8").status, 200);
  EXPECT_EQ(Get("/api/games", kProxy, "").status, 200);

  // An untrusted peer that names a new client in every request is still one address.
  for (int i = 0; i < kAllowedWrongTokens; ++i) {
    ASSERT_EQ(Get("/api/games", kUntrusted, "192.0.2." + std::to_string(i), "wrong-" + std::to_string(i)).status, 401)
        << i;
  }
  EXPECT_EQ(Get("/api/games", kUntrusted, "192.0.2.200").status, 429);
  EXPECT_EQ(Get("/api/games", kUntrusted, "").status, 429);

  // A malformed header from the proxy counts against the proxy, never against a named client.
  EXPECT_EQ(Get("/api/games", kProxy, "203.0.113.7:80").status, 200);

  const std::string after = Get("/metrics", "127.0.0.1", "").body;
  EXPECT_GE(Counted(after, "forwarded") - Counted(before, "forwarded"), kAllowedWrongTokens + 5);
  EXPECT_GE(Counted(after, "ignored_header") - Counted(before, "ignored_header"), kAllowedWrongTokens + 1);
  EXPECT_EQ(Counted(after, "malformed") - Counted(before, "malformed"), 1);
}

TEST_F(TrackerBehindProxyTest, AdminRoutesStayLoopbackOnlyForForwardedClients) {
  EXPECT_EQ(Get("/admin/stats", kProxy, "").status, 200) << "the proxy itself is on loopback";
  EXPECT_EQ(Get("/admin/stats", kProxy, "203.0.113.7").status, 403) << "a remote client through the proxy";
  EXPECT_EQ(Get("/admin/stats", kProxy, "::1").status, 200);
  EXPECT_EQ(Get("/admin/stats", kUntrusted, "203.0.113.7").status, 200) << "an untrusted peer's header is ignored";
}

/// Opens a TCP connection from `from` to the tracker; the descriptor, or -1.
int Connect(int port, const char* from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(TrackerBehindProxyTest, TheProxysConnectionsAreNotCappedAsOneClients) {
  struct Case {
    const char* from;
    int refused;  // of kPerAddress + 3 connections held at once
  };
  const Case cases[] = {{kProxy, 0}, {kUntrusted, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    std::vector<int> fds;
    for (int i = 0; i < kPerAddress + 3; ++i) fds.push_back(Connect(server_->Port(), c.from));
    // A connection over the cap is reset at once; the others wait for a TLS handshake.
    int refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    std::vector<bool> closed(fds.size(), false);
    while (std::chrono::steady_clock::now() < deadline) {
      for (std::size_t i = 0; i < fds.size(); ++i) {
        pollfd p{fds[i], POLLIN, 0};
        if (!closed[i] && fds[i] >= 0 && poll(&p, 1, 10) > 0) {
          char byte;
          closed[i] = recv(fds[i], &byte, 1, 0) <= 0;
          refused += closed[i];
        }
      }
    }
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
    EXPECT_EQ(refused, c.refused);
  }
}

}  // namespace
