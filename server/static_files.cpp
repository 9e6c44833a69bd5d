/*
 * Answers requests under "/play" from the folder resolved at construction. A request path is
 * decoded, checked as text, opened, and then checked again by where the open descriptor points;
 * the type, size, time and bytes all come from that descriptor, not from a second look at the
 * name. A compressed sibling may replace the plain file, a matching If-None-Match ends in 304, and
 * otherwise the whole file is read into the response. Callers ask Serves() first, since Answer()
 * cuts the prefix off without testing it.
 */
#include "server/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Tracker {
namespace {

// Builds the short error and redirect answers. With no-store a browser keeps neither a 404 for a
// file that appears later nor a 301, which it could otherwise remember.
Http::Response Plain(int status, std::string text) {
  Http::Response response;
  response.status = status;
  response.contentType = "text/plain; charset=utf-8";
  response.body = std::move(text);
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with each "%XX" decoded once, or nullopt for a broken escape.
std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow the percent sign: in "a%4" i is 1 and the size 3, so 3 >= 3
    // refuses it, while "a%41" has size 4 and gives "aA".
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Whether the decoded relative path (no leading slash; may end in one) is one we may look up.
bool SafeRelative(std::string_view rel) {
  std::size_t start = 0;
  while (start < rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view segment = rel.substr(start, end - start);
    // The text is already decoded, so "%2e%2e/x" arrives as "../x" and is refused here. In "a//b"
    // the second segment is empty. One slash at the end passes, because start then equals the size
    // and the loop ends.
    if (segment.empty() || segment.front() == '.') return false;
    for (char c : segment) {
      if (c == '\0' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    start = end + 1;
  }
  return true;
}

// Whether the coding `name` ("br", "gzip") is taken by an Accept-Encoding value.
bool Accepts(const std::string* header, std::string_view name) {
  if (!header) return false;
  bool star = false;
  std::string_view rest = *header;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    std::string_view coding = item.substr(0, item.find(';'));
    while (!coding.empty() && coding.front() == ' ') coding.remove_prefix(1);
    while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
    bool zero = false;
    if (const std::size_t q = item.find("q="); q != std::string_view::npos) {
      std::string_view value = item.substr(q + 2);
      // Only a weight of zero refuses a coding: "0.000" has no digit from 1 to 9, "0.5" has one.
      // Other weights are not ranked.
      zero = !value.empty() && value.front() == '0' && value.find_first_of("123456789") == std::string_view::npos;
    }
    std::string lowered(coding);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A coding named outright decides at once, wherever "*" stands. With "*, gzip;q=0" gzip is
    // refused and br taken.
    if (lowered == name) return !zero;
    if (lowered == "*") star = !zero;
  }
  return star;
}

struct OpenFile {
  int fd = -1;
  struct stat info {};
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
};

std::string HttpDate(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

}  // namespace

std::string_view ContentTypeFor(std::string_view name) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".css", "text/css; charset=utf-8"},
      {".data", "application/octet-stream"},
      {".txt", "text/plain; charset=utf-8"},
      {".ico", "image/x-icon"},
  };
  for (const Type& type : kTypes) {
    if (name.size() > type.extension.size() && name.ends_with(type.extension)) return type.type;
  }
  return "application/octet-stream";
}

StaticFiles::StaticFiles(const std::string& root) {
  char resolved[PATH_MAX];
  struct stat info {};
  // realpath also resolves links in the root itself. Answer() compares root_ with the resolved
  // path of each opened file, and a root still holding a link would not match.
  if (!realpath(root.c_str(), resolved) || stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw std::runtime_error("play folder " + root + " is not a readable folder");
  }
  root_ = resolved;
  if (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

bool StaticFiles::Serves(std::string_view path) {
  // The slash test keeps out neighbours such as "/playground", which share the prefix.
  return path == kPlayPath ||
         (path.starts_with(kPlayPath) && path.size() > kPlayPath.size() && path[kPlayPath.size()] == '/');
}

Http::Response StaticFiles::Answer(const Http::Request& req) const {
  if (req.method != "GET") {
    Http::Response response = Plain(405, "/play/ takes GET and HEAD\n");
    response.headers.emplace_back("Allow", "GET, HEAD");
    return response;
  }
  auto redirect = [](std::string location) {
    Http::Response response = Plain(301, "moved to " + location + "\n");
    response.headers.emplace_back("Location", std::move(location));
    return response;
  };
  if (req.path == kPlayPath) return redirect(std::string(kPlayPath) + "/");
  const std::optional<std::string> decoded = PercentDecode(std::string_view(req.path).substr(kPlayPath.size() + 1));
  if (!decoded || !SafeRelative(*decoded)) return Plain(400, "bad file path\n");
  const std::string notFound = "no file " + req.path + "\n";

  // Opens `rel` and checks that what was opened lies inside the folder, whatever links led there.
  auto open = [this](const std::string& rel, OpenFile& file) {
    const std::string full = root_ + "/" + rel;
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; the S_ISREG checks turn
    // it away afterwards.
    file.fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0 || fstat(file.fd, &file.info) != 0) return false;
    char real[PATH_MAX];
    // The kernel's link for the descriptor names the file actually opened, so this test and the
    // later read concern the same file. Without /proc the readlink fails and the answer is 404.
    const std::string link = "/proc/self/fd/" + std::to_string(file.fd);
    const ssize_t length = readlink(link.c_str(), real, sizeof real - 1);
    if (length <= 0) return false;
    const std::string_view where(real, static_cast<std::size_t>(length));
    // With root "/srv/play", the path "/srv/play2/x" shares the prefix but has "2" where a slash
    // is needed. For root "/" the prefix is itself the slash, so no second one is asked for.
    return where == root_ ||
           (where.starts_with(root_) && where.size() > root_.size() && (root_ == "/" || where[root_.size()] == '/'));
  };

  std::string rel = *decoded;
  if (rel.empty() || rel.back() == '/') rel += "index.html";
  OpenFile plain;
  if (!open(rel, plain)) return Plain(404, notFound);
  if (S_ISDIR(plain.info.st_mode)) return redirect(req.path + "/");
  if (!S_ISREG(plain.info.st_mode)) return Plain(404, notFound);

  // A precompressed sibling when the client takes it.
  const std::string* acceptEncoding = req.Header("accept-encoding");
  struct Coding {
    const char* name;
    const char* suffix;
  };
  static constexpr Coding kCodings[] = {{"br", ".br"}, {"gzip", ".gz"}};
  OpenFile sibling;
  const Coding* coding = nullptr;
  for (const Coding& candidate : kCodings) {
    if (!Accepts(acceptEncoding, candidate.name)) continue;
    OpenFile attempt;
    if (open(rel + candidate.suffix, attempt) && S_ISREG(attempt.info.st_mode)) {
      // The swap leaves -1 in attempt, so its destructor closes nothing and the descriptor lives
      // on in sibling.
      std::swap(sibling.fd, attempt.fd);
      sibling.info = attempt.info;
      coding = &candidate;
      break;
    }
  }
  const OpenFile& chosen = coding ? sibling : plain;

  Http::Response response;
  // Typed by the name asked for: "app.wasm.br" goes out as application/wasm, and Content-Encoding
  // tells the rest.
  response.contentType = std::string(ContentTypeFor(rel));
  const auto& mtime = chosen.info.st_mtim;
  // 1200 bytes changed at second 50, nanosecond 7 and sent as brotli give "1200-50.7-br". The
  // coding is included because the plain and compressed bodies differ.
  const std::string etag = "\"" + std::to_string(chosen.info.st_size) + "-" + std::to_string(mtime.tv_sec) + "." +
                           std::to_string(mtime.tv_nsec) + (coding ? std::string("-") + coding->name : "") + "\"";
  response.headers.emplace_back("Cache-Control", "no-cache");
  response.headers.emplace_back("ETag", etag);
  response.headers.emplace_back("Last-Modified", HttpDate(mtime.tv_sec));
  response.headers.emplace_back("Vary", "Accept-Encoding");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (coding) response.headers.emplace_back("Content-Encoding", coding->name);
  if (const std::string* match = req.Header("if-none-match")) {
    // The substring search also finds the tag in a list or after W/. The quotes inside etag stop
    // "1200-50.7" from matching "1200-50.7-br".
    if (match->find(etag) != std::string::npos || *match == "*") {
      response.status = 304;
      return response;
    }
  }
  response.body.resize(static_cast<std::size_t>(chosen.info.st_size));
  std::size_t done = 0;
  while (done < response.body.size()) {
    const ssize_t got =
        pread(chosen.fd, response.body.data() + done, response.body.size() - done, static_cast<off_t>(done));
    // pread may return less than asked, hence the loop. Zero means the file shrank after fstat; a
    // 500 then replaces a body that would end in the zero bytes from resize().
    if (got <= 0) return Plain(500, "the file could not be read\n");
    done += static_cast<std::size_t>(got);
  }
  response.status = 200;
  return response;
}

}  // namespace Tracker
