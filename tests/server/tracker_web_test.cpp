// The tracker as the browser build's server, against the real tracker on loopback over
// verified TLS: the files under /play/ with their types, precompressed siblings, validation and
// path safety; and CORS on the report routes for listed origins only.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server/cors.h"
#include "server/tracker_config.h"
#include "tests/fixtures/common/temp_folder.h"
#include "tests/fixtures/tracker/https_fetch.h"
#include "tests/fixtures/tracker/tracker_process.h"

namespace {

namespace fs = std::filesystem;
using TestFixtures::Fetch;
using TestFixtures::FetchReply;  // its headers, names and values, in lower case

// The suite's tracker is started with this origin as its single --cors-origin. It carries an
// explicit port so that the CORS cases can change the port, the scheme or the path one at a time
// and expect a refusal each time.
constexpr const char* kAllowedOrigin = "https://game.example:8443";
constexpr const char* kOtherOrigin = "https://elsewhere.example";

// Creates missing parent folders and truncates an existing file, so a second call replaces the
// text. Binary mode keeps every byte as given, NULs included, and the temporary stream closes at
// the end of the statement, so the file is complete before the next request asks for it.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One tracker and one folder tree serve the whole suite. Tests may add files while the tracker
// runs, but under names of their own (build.js, pages/), because the other tests compare the
// shared files byte for byte.
class TrackerWebTest : public ::testing::Test {
 protected:
  // Lays out the complete tree first and then starts the tracker on it. Everything hangs off
  // base_: play/ is the served folder, and whatever lies beside it must stay unreachable.
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<TestFixtures::TempFolder>("tracker-web");
    base_ = scratch_->Path();
    const fs::path play = base_ / "play";
    Write(play / "index.html", "<!doctype html><title>game</title>");
    Write(play / "game.js", "console.log('game');");
    // The length is passed because the literal begins with a NUL: built from the pointer alone,
    // the string would be empty.
    Write(play / "game.wasm", std::string("\0asm\1\0\0\0", 8));
    // The siblings hold readable text instead of real compressed data, so the body of a reply
    // tells which of the three files was sent.
    Write(play / "game.wasm.br", "brotli-bytes");
    Write(play / "game.wasm.gz", "gzip-bytes");
    Write(play / "game.data", "packed assets");
    Write(play / "manifest.webmanifest", "{}");
    Write(play / "settings.json", "{}");
    Write(play / "icon.png", "png");
    Write(play / "icon.svg", "<svg/>");
    Write(play / "style.css", "body{}");
    Write(play / "sw.js", "self.addEventListener('fetch', () => {});");
    Write(play / "levels" / "index.html", "levels page");
    Write(play / ".hidden", "hidden");
    // Sits one level above the served folder. The path tests search every reply for this text.
    Write(base_ / "secret.txt", "outside the folder");
    // Two of the three links lead out of the folder and must answer 404; inside-link.js stays
    // within it and must be served like the file it points to.
    fs::create_directory_symlink(base_, play / "escape");
    fs::create_symlink(base_ / "secret.txt", play / "secret-link.txt");
    fs::create_symlink(play / "game.js", play / "inside-link.js");
    server_ = std::make_unique<TestFixtures::TrackerProcess>(
        TestFixtures::TrackerOptions{.extraArgs = {"--play-dir", play.string(), "--cors-origin", kAllowedOrigin}});
  }
  // The tracker is stopped before the scratch folder is released, so its files exist for as long
  // as it runs. The exit status is checked here, once for all the tests that shared it.
  static void TearDownTestSuite() {
    EXPECT_EQ(server_->Stop(), 0) << "tracker exit status";
    server_.reset();
    scratch_.reset();
  }
  // Requests a path from the suite's tracker with the tracker's own CA file for verification.
  // Tests that need a body or another tracker call Fetch directly.
  static FetchReply Get(const std::string& path, std::vector<std::string> headers = {}, std::string method = "GET") {
    return Fetch(server_->Url(path),
                 {.method = std::move(method), .headers = std::move(headers), .caFile = server_->CaFile()});
  }
  static inline std::unique_ptr<TestFixtures::TempFolder> scratch_;  // the suite's files
  static inline fs::path base_;
  static inline std::unique_ptr<TestFixtures::TrackerProcess> server_;
};

TEST_F(TrackerWebTest, FilesGoWithTheirTypeAndRevalidation) {
  struct Case {
    const char* path;
    const char* type;
    const char* body;
  };
  // The last two rows reach game.js by other names: through the link inside the folder, and
  // through an escape, as %65 is "e" and "gam%65.js" decodes to "game.js".
  const Case cases[] = {
      {"/play/", "text/html; charset=utf-8", "<!doctype html><title>game</title>"},
      {"/play/index.html", "text/html; charset=utf-8", "<!doctype html><title>game</title>"},
      {"/play/game.js", "text/javascript; charset=utf-8", "console.log('game');"},
      {"/play/game.data", "application/octet-stream", "packed assets"},
      {"/play/manifest.webmanifest", "application/manifest+json", "{}"},
      {"/play/settings.json", "application/json", "{}"},
      {"/play/icon.png", "image/png", "png"},
      {"/play/icon.svg", "image/svg+xml", "<svg/>"},
      {"/play/style.css", "text/css; charset=utf-8", "body{}"},
      {"/play/sw.js", "text/javascript; charset=utf-8", "self.addEventListener('fetch', () => {});"},
      {"/play/levels/", "text/html; charset=utf-8", "levels page"},
      {"/play/inside-link.js", "text/javascript; charset=utf-8", "console.log('game');"},
      {"/play/gam%65.js", "text/javascript; charset=utf-8", "console.log('game');"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const FetchReply reply = Get(c.path);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.Header("content-type"), c.type);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.Header("cache-control"), "no-cache");
    // Expected even for files without a compressed sibling, so a cache keys each of them by the
    // request's Accept-Encoding.
    EXPECT_EQ(reply.Header("vary"), "accept-encoding");
    EXPECT_FALSE(reply.Header("last-modified").empty());
    const std::string etag = reply.Header("etag");
    ASSERT_FALSE(etag.empty());
    // Sending the tag straight back must give 304 with no body, which is what makes "no-cache"
    // cheap: the client asks every time but downloads only after a change.
    const FetchReply again = Get(c.path, {"If-None-Match: " + etag});
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.empty());
    EXPECT_EQ(Get(c.path, {"If-None-Match: \"an-older-build\""}).status, 200);
    const FetchReply head = Get(c.path, {}, "HEAD");
    EXPECT_EQ(head.status, 200);
    // HEAD announces the length GET would send, for example 2 for settings.json, while the body
    // itself stays empty.
    EXPECT_EQ(head.Header("content-length"), std::to_string(std::string(c.body).size()));
    EXPECT_TRUE(head.body.empty());
  }
}

TEST_F(TrackerWebTest, ANewBuildReplacesTheOldOneAtTheNextRevalidation) {
  const fs::path file = base_ / "play" / "build.js";
  Write(file, "first build");
  const FetchReply first = Get("/play/build.js");
  ASSERT_EQ(first.status, 200);
  // The texts differ in length, 11 and 20 bytes, so the two builds can be told apart by size even
  // if both writes fall within one tick of the file clock.
  Write(file, "second build, longer");
  // Offers the first build's tag: a 304 here would leave the client running the old script.
  const FetchReply second = Get("/play/build.js", {"If-None-Match: " + first.Header("etag")});
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "second build, longer");
  EXPECT_NE(second.Header("etag"), first.Header("etag"));
}

TEST_F(TrackerWebTest, PrecompressedSiblingsGoWhenTheClientTakesThem) {
  struct Case {
    const char* acceptEncoding;  // empty: no header
    const char* encoding;        // empty: none
    std::string body;
  };
  const std::string wasm("\0asm\1\0\0\0", 8);
  // Brotli wins over gzip when both are accepted, although the client lists it last. A q of 0
  // rules an encoding out, so "br;q=0, gzip;q=0.5" falls to gzip and ruling out both falls to the
  // plain file. "*" accepts anything and therefore gets brotli.
  const Case cases[] = {
      {"", "", wasm},
      {"gzip, deflate, br", "br", "brotli-bytes"},
      {"gzip", "gzip", "gzip-bytes"},
      {"br;q=0, gzip;q=0.5", "gzip", "gzip-bytes"},
      {"br;q=0, gzip;q=0", "", wasm},
      {"identity", "", wasm},
      {"*", "br", "brotli-bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.acceptEncoding);
    std::vector<std::string> headers;
    if (*c.acceptEncoding) headers.push_back(std::string("Accept-Encoding: ") + c.acceptEncoding);
    const FetchReply reply = Get("/play/game.wasm", headers);
    ASSERT_EQ(reply.status, 200);
    // The type is that of the file asked for, not of the .br or .gz sibling; the compression shows
    // in Content-Encoding alone.
    EXPECT_EQ(reply.Header("content-type"), "application/wasm");
    EXPECT_EQ(reply.Header("content-encoding"), c.encoding);
    EXPECT_EQ(reply.Header("vary"), "accept-encoding");
    EXPECT_EQ(reply.body, c.body);
  }
  // Each encoding is its own representation: a brotli ETag does not validate the plain file.
  const FetchReply brotli = Get("/play/game.wasm", {"Accept-Encoding: br"});
  // This request names no encoding, so the plain file is chosen and the brotli tag must not match
  // it. A 304 would tell the client to reuse compressed bytes as the plain file.
  EXPECT_EQ(Get("/play/game.wasm", {"If-None-Match: " + brotli.Header("etag")}).status, 200);
}

TEST_F(TrackerWebTest, NothingOutsideTheFolderIsEverServed) {
  struct Case {
    const char* path;
    long status;
  };
  // 400 is for paths refused by their form, 404 for well-formed ones that lead to nothing
  // servable. Escapes are decoded before the check: %2e is a dot, %2F a slash, %5c a backslash,
  // %00 a NUL, and %zz is no escape at all. "/play//etc/passwd" leaves "/etc/passwd" after the
  // prefix, and std::filesystem drops the base when an absolute path is appended to it.
  const Case cases[] = {
      {"/play/../secret.txt", 400},
      {"/play/%2e%2e/secret.txt", 400},
      {"/play/%2E%2E%2Fsecret.txt", 400},
      {"/play/levels/../../secret.txt", 400},
      {"/play//etc/passwd", 400},
      {"/play/%2Fetc%2Fpasswd", 400},
      {"/play/game.js%00.png", 400},
      {"/play/%252e%252e/secret.txt", 404},  // decoded once: a file named "%2e%2e"
      {"/play/..%5csecret.txt", 400},
      {"/play/.hidden", 400},
      {"/play/%zz", 400},
      {"/play/escape/secret.txt", 404},
      {"/play/secret-link.txt", 404},
      {"/play/no-such-file.js", 404},
      {"/play/levels/none/", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const FetchReply reply = Get(c.path);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // Checked apart from the status, so a refusal that still carried the file's text would fail
    // too.
    EXPECT_EQ(reply.body.find("outside the folder"), std::string::npos);
  }
}

TEST_F(TrackerWebTest, OnlyGetAndHeadAndFoldersRedirectToTheirSlash) {
  struct Case {
    const char* method;
    long status;
    const char* allow;
  };
  // A method the tracker takes elsewhere is refused with Allow; one it does not know is 501.
  const Case cases[] = {{"POST", 405, "get, head"}, {"OPTIONS", 501, ""}, {"DELETE", 501, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const FetchReply reply = Fetch(server_->Url("/play/game.js"), {.method = c.method, .caFile = server_->CaFile()});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.Header("allow"), c.allow);
  }
  // Without the slash a browser resolves relative links against the parent: from "/play",
  // "game.js" would become "/game.js". The redirect applies to the root and to folders below it.
  const FetchReply root = Get("/play");
  EXPECT_EQ(root.status, 301);
  EXPECT_EQ(root.Header("location"), "/play/");
  const FetchReply folder = Get("/play/levels");
  EXPECT_EQ(folder.status, 301);
  EXPECT_EQ(folder.Header("location"), "/play/levels/");
}

TEST_F(TrackerWebTest, WithoutAPlayFolderThereIsNoPlayRoute) {
  // Needs a tracker of its own, because the suite's was started with --play-dir.
  TestFixtures::TrackerProcess plain;
  const FetchReply reply = Fetch(plain.Url("/play/index.html"), {.caFile = plain.CaFile()});
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(plain.Stop(), 0);
}

TEST_F(TrackerWebTest, CorsHeadersGoToTheListedOriginOnly) {
  const std::string initialize = server_->BaseUrl() + "/initialize";
  // A valid form, so the POST succeeds for every origin and the cases differ in their CORS headers
  // alone.
  const std::string form = TestFixtures::InitializeForm("cors-device").Encode();
  struct Case {
    const char* name;
    const char* origin;  // empty: no Origin header
    long preflightStatus;
    bool corsHeaders;
  };
  // An origin is scheme, host and port together, and a difference in one of them is enough for
  // 403. Even a trailing slash makes the text something other than the listed origin. Without an
  // Origin header the OPTIONS request is no preflight, so it gets the ordinary 405 for a method
  // the route does not take.
  const Case cases[] = {
      {"listed origin", kAllowedOrigin, 204, true},
      {"another origin", kOtherOrigin, 403, false},
      {"the listed host on another port", "https://game.example:9443", 403, false},
      {"the listed host over http", "http://game.example:8443", 403, false},
      {"the listed origin with a path", "https://game.example:8443/", 403, false},
      {"an opaque origin", "null", 403, false},
      {"no origin", "", 405, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> headers{"Access-Control-Request-Method: POST",
                                     "Access-Control-Request-Headers: content-type"};
    if (*c.origin) headers.push_back(std::string("Origin: ") + c.origin);
    const FetchReply preflight =
        Fetch(initialize, {.method = "OPTIONS", .headers = headers, .caFile = server_->CaFile()});
    EXPECT_EQ(preflight.status, c.preflightStatus);
    std::vector<std::string> postHeaders;
    if (*c.origin) postHeaders.push_back(std::string("Origin: ") + c.origin);
    const FetchReply post =
        Fetch(initialize, {.method = "POST", .headers = postHeaders, .body = form, .caFile = server_->CaFile()});
    EXPECT_EQ(post.status, 200) << post.body;  // the tracker stores it; the browser hides it
    for (const FetchReply* reply : {&preflight, &post}) {
      if (c.corsHeaders) {
        EXPECT_EQ(reply->Header("access-control-allow-origin"), c.origin);
        // The answer names one particular origin, so a cache must not hand it to a page of
        // another.
        EXPECT_EQ(reply->Header("vary"), "origin");
        EXPECT_EQ(reply->Header("access-control-allow-credentials"), "");
      } else {
        // Searches the raw header text for the prefix, which catches any CORS header, not just
        // those named above.
        EXPECT_EQ(reply->headers.find("access-control-"), std::string::npos) << reply->headers;
      }
    }
    if (c.corsHeaders) {
      EXPECT_EQ(preflight.Header("access-control-allow-methods"), "post");
      EXPECT_EQ(preflight.Header("access-control-allow-headers"), "content-type");
      EXPECT_EQ(preflight.Header("access-control-max-age"), "600");
      // A 204 has no body, and HTTP forbids a Content-Length on it.
      EXPECT_EQ(preflight.Header("content-length"), "");
    }
  }
  // Refusals carry the header too, so the page can read why.
  const FetchReply refused =
      Fetch(server_->BaseUrl() + "/no-such-endpoint", {.method = "POST",
                                                       .headers = {std::string("Origin: ") + kAllowedOrigin},
                                                       .body = "a=1",
                                                       .caFile = server_->CaFile()});
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(refused.Header("access-control-allow-origin"), kAllowedOrigin);
  // OPTIONS stays unimplemented off the report routes.
  EXPECT_EQ(
      Fetch(server_->Url("/healthz"),
            {.method = "OPTIONS", .headers = {std::string("Origin: ") + kAllowedOrigin}, .caFile = server_->CaFile()})
          .status,
      501);
}

TEST(CorsOriginTest, OriginsAreCanonicalAndNeverAWildcard) {
  struct Case {
    const char* text;
    const char* canonical;  // null: refused
  };
  // Scheme and host come out in lower case, the form in which browsers send Origin; the port and a
  // bracketed IPv6 host are kept. Refused are wildcards, anything after the host and port, user
  // names, other schemes, and ports that are empty, 0 or above 65535.
  const Case cases[] = {
      {"https://game.example", "https://game.example"},
      {"HTTPS://Game.Example:8443", "https://game.example:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"*", nullptr},
      {"https://*.example", nullptr},
      {"https://game.example/", nullptr},
      {"https://game.example/play", nullptr},
      {"ftp://game.example", nullptr},
      {"game.example", nullptr},
      {"https://", nullptr},
      {"https://game.example:0", nullptr},
      {"https://game.example:70000", nullptr},
      {"https://game.example:", nullptr},
      {"https://user@game.example", nullptr},
      {"null", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto origin = Tracker::ParseOrigin(c.text, error);
    if (c.canonical) {
      ASSERT_TRUE(origin) << error;
      EXPECT_EQ(*origin, c.canonical);
    } else {
      EXPECT_FALSE(origin);
      // A refusal must also give a reason, so that a bad setting can be explained.
      EXPECT_FALSE(error.empty());
    }
  }
  // The part every configuration below shares; each adds its own keys and the outer braces.
  const std::string games = R"("games": [{"gameId": 1, "secretKey": "k", "gameSettings": {}}])";
  const auto config = Tracker::TrackerConfig::Parse(
      "{" + games + R"(, "playDir": "web", "corsOrigins": ["HTTPS://Game.Example"]})", "test");
  EXPECT_EQ(config.PlayDir(), "web");
  // The configuration stores the canonical text, not the spelling in the file.
  EXPECT_EQ(config.CorsOrigins(), std::vector<std::string>{"https://game.example"});
  // A wildcard, a bare string in place of a list, a number in place of a string and an empty
  // folder name must each stop the parse with ConfigError.
  for (const char* bad : {R"("corsOrigins": ["*"])", R"("corsOrigins": "https://a.example")", R"("corsOrigins": [1])",
                          R"("playDir": "")", R"("playDir": 3)"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Tracker::TrackerConfig::Parse("{" + games + ", " + bad + "}", "test"), Tracker::ConfigError);
  }
}

// The browser's side: a page of the listed origin reads the tracker's answer; the same page
// from another origin (localhost is not 127.0.0.1) is refused the answer by Chromium itself.
// The page is served by one tracker and posts to another, which lists only the first's origin.
TEST_F(TrackerWebTest, ChromiumLetsOnlyAListedOriginReadTheAnswer) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "needs Debian's chromium (scripts/setup.sh)";
  const fs::path pages = base_ / "pages";
  const std::string form = TestFixtures::InitializeForm("browser-device").Encode();
  Write(pages / "post.html",
        "<!doctype html><body>waiting<script>\n"
        "const target = new URLSearchParams(location.search).get('target');\n"
        "fetch(target, {method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'},\n"
        "               body: '" +
            form +
            "'})\n"
            "  .then(r => r.text()).then(t => { document.body.textContent = 'ANSWER ' + t; },\n"
            "                            e => { document.body.textContent = 'REFUSED ' + e.name; });\n"
            "</script></body>");
  TestFixtures::TrackerProcess page(TestFixtures::TrackerOptions{.extraArgs = {"--play-dir", pages.string()}});
  const std::string pageUrl = page.Url("/play/post.html");  // https://127.0.0.1:PORT/...
  const std::string pageOrigin = pageUrl.substr(0, pageUrl.find('/', std::string("https://").size()));
  // Started second because the page tracker's port is part of the origin to be listed.
  TestFixtures::TrackerProcess target(TestFixtures::TrackerOptions{.extraArgs = {"--cors-origin", pageOrigin}});
  const std::string targetUrl = target.BaseUrl() + "/initialize";

  struct Case {
    const char* name;
    std::string url;
    const char* seen;  // the start of what the page shows
  };
  std::string otherUrl = pageUrl;
  otherUrl.replace(otherUrl.find("127.0.0.1"), 9, "localhost");
  // fetch rejects with a TypeError when the CORS check fails. A form-encoded POST needs no
  // preflight, so in both cases the request itself is sent and only reading the answer is at
  // stake.
  const Case cases[] = {
      {"listed origin", pageUrl, "ANSWER {"},
      {"another origin", otherUrl, "REFUSED TypeError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each run gets a fresh profile, "chromium-a" for the listed origin and "chromium-b" for the
    // other, so no cache or lock carries over from one to the next.
    const std::string profile = (base_ / ("chromium-" + std::string(c.name[0] == 'l' ? "a" : "b"))).string();
    // The trackers' certificate comes from the test's own CA, which Chromium does not know.
    const std::string command =
        "timeout 90 /usr/bin/chromium --headless=new --no-sandbox --disable-gpu "
        "--disable-dev-shm-usage --no-first-run --ignore-certificate-errors "
        "--user-data-dir='" +
        profile + "' --virtual-time-budget=20000 --dump-dom '" + c.url + "?target=" + targetUrl + "' 2>/dev/null";
    // pclose as the deleter reaps the shell on every way out of the loop body, a failed assertion
    // included.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string dom;
    char chunk[4096];
    while (const std::size_t got = fread(chunk, 1, sizeof chunk, pipe.get())) dom.append(chunk, got);
    // The dumped page still says "waiting" if the fetch never settled, which fails both cases.
    EXPECT_NE(dom.find(c.seen), std::string::npos) << dom;
  }
  EXPECT_EQ(target.Stop(), 0);
  EXPECT_EQ(page.Stop(), 0);
}

}  // namespace
