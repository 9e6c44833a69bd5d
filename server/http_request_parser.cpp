/*
 * Reads HTTP/1.x requests step by step from a buffer the caller keeps filling, and refuses
 * malformed ones with a status and a text. Parse is a state machine over stage_: ScanHead finds
 * the end of the head, ParseHead checks its lines and picks the framing, and the body is then
 * taken by length or by ParseChunked. Consumed bytes are erased from the front of the buffer.
 * ScanHead's offsets index that buffer between calls, so the caller may append to it but not
 * change its start. Completion and failure both stick until Take resets the parser.
 */
#include "server/http_request_parser.h"

#include <algorithm>
#include <charconv>

namespace Tracker::Http {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";
// Longest chunk-size line (size, extensions and line end) read before refusing it.
constexpr std::size_t kMaxChunkLine = 1024;
// Hex digits of a chunk size: 15 keep it far from overflow and above any body limit.
constexpr std::size_t kMaxChunkSizeDigits = 15;
// Decimal digits of a Content-Length.
constexpr std::size_t kMaxLengthDigits = 18;

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar); }

// Field values may hold visible bytes, blanks, tabs and bytes >= 0x80; no other control bytes.
bool IsFieldValue(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // char may be signed: without the cast a byte such as 0xC3 would be negative, compare below
    // 0x20 and be refused as a control byte.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool IsScheme(std::string_view text) {
  return !text.empty() && IsAlpha(text.front()) && std::all_of(text.begin(), text.end(), [](char c) {
    return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.';
  });
}

// A target's authority: a host name or IPv4 address, or an IPv6 address in brackets, then an
// optional ":" and port. User info is refused, as are host names beyond letters, digits and
// "-._~" (none of which could name this server).
bool SplitAuthority(std::string_view text, std::string_view& host, std::string_view& port) {
  // The results are views into `text`, brackets included: "[::1]:8443" gives host "[::1]" and port
  // "8443". A missing port and a bare trailing ":" both leave `port` empty; CONNECT refuses that,
  // while an https target takes it as 443.
  std::string_view after;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close < 3) return false;
    host = text.substr(0, close + 1);
    const std::string_view address = host.substr(1, host.size() - 2);
    if (!std::all_of(address.begin(), address.end(), [](char c) { return IsHexDigit(c) || c == ':' || c == '.'; })) {
      return false;
    }
    after = text.substr(close + 1);
  } else {
    const std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    after = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
          return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
        })) {
      return false;
    }
  }
  if (after.empty()) {
    port = {};
    return true;
  }
  if (after.front() != ':') return false;
  port = after.substr(1);
  return port.size() <= 5 && std::all_of(port.begin(), port.end(), IsDigit);
}

// chunk-ext = *( BWS ";" BWS name [ BWS "=" BWS ( token / quoted-string ) ] ), the text after a
// chunk's size up to its line end; a quoted string ends within it.
bool IsChunkExtensions(std::string_view text) {
  // The lambdas share the cursor `i` and move it past what they accept. For ";a=1 ;b" the first
  // round stops after "1" and the second skips the blank before the next ";". Empty text passes,
  // as extensions are optional.
  std::size_t i = 0;
  const auto blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  const auto token = [&] {
    const std::size_t from = i;
    while (i < text.size() && IsTokenChar(text[i])) ++i;
    return i > from;
  };
  const auto quoted = [&] {  // qdtext or quoted-pair up to the closing quote
    // Starts on the opening quote and, on success, ends just behind the closing one. A backslash
    // takes the next byte with it, so an escaped quote does not end the string.
    for (++i; i < text.size(); ++i) {
      const auto u = static_cast<unsigned char>(text[i]);
      if (u == '"') {
        ++i;
        return true;
      }
      if (u == '\\') {
        if (++i == text.size()) return false;
        const auto escaped = static_cast<unsigned char>(text[i]);
        if ((escaped < 0x20 && escaped != '\t') || escaped == 0x7f) return false;
      } else if ((u < 0x20 && u != '\t') || u == 0x7f) {
        return false;
      }
    }
    return false;
  };
  while (i < text.size()) {
    blanks();
    if (i == text.size() || text[i] != ';') return false;
    ++i;
    blanks();
    if (!token()) return false;
    const std::size_t afterName = i;
    blanks();
    if (i < text.size() && text[i] == '=') {
      ++i;
      blanks();
      if ((i < text.size() && text[i] == '"') ? !quoted() : !token()) return false;
    } else {
      // No "=" followed, so the blanks just skipped are given back to the next round, which
      // demands a ";" after them. Without this step ";a " would reach the end here and pass; with
      // it, trailing blanks are refused.
      i = afterName;
    }
  }
  return true;
}

// Whether the start of a line whose CRLF has not come yet already holds a bare CR or LF.
bool HasBareLineEnd(std::string_view unterminated) {
  // The caller found no CRLF, so an LF here has no CR before it, and a CR is bare once another
  // byte follows. A CR in last place is let through because its LF may still arrive.
  const std::size_t cr = unterminated.find('\r');
  return unterminated.find('\n') != std::string_view::npos ||
         (cr != std::string_view::npos && cr + 1 < unterminated.size());
}

// `token` must be in lower case, since only the list's items are folded. Whole items are compared:
// "Upgrade, Close" holds "close", but "closed" does not match it.
bool HasToken(std::string_view list, std::string_view token) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::string_view item = TrimBlanks(list.substr(start, comma == list.npos ? list.npos : comma - start));
    if (Lower(item) == token) return true;
    if (comma == list.npos) break;
    start = comma + 1;
  }
  return false;
}

}  // namespace

bool ServerAuthority::Names(std::string_view host, std::string_view portText) const {
  int number = 443;
  if (!portText.empty()) {
    const auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), number);
    if (ec != std::errc() || ptr != portText.data() + portText.size()) return false;
  }
  if (number != port) return false;
  const std::string name = Lower(host);
  return std::any_of(hosts.begin(), hosts.end(), [&](const std::string& known) {
    if (known.starts_with("*.")) {
      // The wildcard stands for exactly one label. With "*.example.com" the suffix is
      // ".example.com", 12 characters: "a.example.com" has 13 and its first dot at 1 = 13 - 12, so
      // it matches. "a.b.example.com" has its first dot at 1 but would need 3, and "example.com"
      // is too short.
      const std::string_view suffix = std::string_view(known).substr(1);
      return name.size() > suffix.size() && name.ends_with(suffix) && name.find('.') == name.size() - suffix.size();
    }
    // Only `host` was folded, so an entry of `hosts` matches only when held in lower case, and an
    // IPv6 one only with its brackets.
    return name == known;
  });
}

// Names are compared as they stand, which works because ParseHead stores them in lower case. Of
// repeated headers the first is returned. The pointer goes into `headers` and must not be used
// after that list changes.
const std::string* Request::Header(std::string_view lowerName) const {
  for (const auto& [name, value] : headers) {
    if (name == lowerName) return &value;
  }
  return nullptr;
}

RequestParser::Step RequestParser::Fail(int status, std::string text) {
  stage_ = Stage::Failed;
  error_ = ParseError{status, std::move(text)};
  return Step::Failed;
}

RequestParser::Step RequestParser::Parse(std::string& buffer) {
  switch (stage_) {
    case Stage::Failed:
      return Step::Failed;
    case Stage::Done:
      return Step::Complete;
    case Stage::Headers: {
      const Step scan = ScanHead(buffer);
      if (scan != Step::Complete) return scan;
      const std::size_t headBytes = scanned_;
      // The range drops the blank line's CRLF but keeps that of the last header, as ParseHead
      // expects each line to be terminated. ParseHead works on views into the buffer and copies
      // what it keeps, so the erase has to come after it.
      const Step head = ParseHead(std::string_view(buffer).substr(0, headBytes - kLineEnd.size()));
      buffer.erase(0, headBytes);
      scanned_ = 0;
      lineStart_ = 0;
      skipped_ = 0;
      if (head == Step::Failed) return head;
      const bool hasBody = request_.chunked || request_.contentLength.value_or(0) > 0;
      stage_ = request_.chunked ? Stage::ChunkSize : hasBody ? Stage::LengthBody : Stage::Done;
      const std::string* expect = request_.Header("expect");
      if (expect && request_.minorVersion == 1) {
        if (Lower(*expect) != "100-continue") return Fail(417, "unsupported expectation");
        // stage_ already names the body's stage, so the next Parse call goes on with the body and
        // not the head. A request without a body gets no interim answer, as the client holds
        // nothing back.
        if (hasBody && !continueGiven_) {
          continueGiven_ = true;
          return Step::WantContinue;
        }
      }
      return Parse(buffer);
    }
    case Stage::LengthBody: {
      const auto length = static_cast<std::size_t>(*request_.contentLength);
      // The body stays in the buffer until it is there in full and is then copied once. Bytes past
      // `length` belong to the next request and are left in place.
      if (buffer.size() < length) return Step::NeedMore;
      request_.body.assign(buffer, 0, length);
      buffer.erase(0, length);
      stage_ = Stage::Done;
      return Step::Complete;
    }
    case Stage::ChunkSize:
    case Stage::ChunkData:
    case Stage::ChunkDataEnd:
    case Stage::Trailers:
      return ParseChunked(buffer);
  }
  return Step::NeedMore;
}

RequestParser::Step RequestParser::ScanHead(std::string& buffer) {
  // Blank lines before a request line are ignored, as clients may send one after a body, also
  // when a CRLF arrives split across reads. They count towards the header limit.
  if (scanned_ == 0) {
    std::size_t skip = 0;
    while (buffer.compare(skip, kLineEnd.size(), kLineEnd) == 0) skip += kLineEnd.size();
    if (skip > 0) {
      buffer.erase(0, skip);
      skipped_ += skip;
      if (skipped_ > limits_.maxHeaderBytes) return Fail(431, "request headers too large");
    }
    if (buffer.size() == 1 && buffer.front() == '\r') return Step::NeedMore;  // its LF may follow
  }
  // Only new bytes are looked at: a CR must be followed by LF, an LF must follow a CR, and an
  // empty line ends the head. A CR at the end waits for the next byte.
  const std::size_t limit =
      std::min(buffer.size(), limits_.maxHeaderBytes - std::min(skipped_, limits_.maxHeaderBytes));
  // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the LF at 15 moves lineStart_ to 16 and the one at 24
  // moves it to 25. At 26 the CR before it sits on lineStart_, so the line is empty and scanned_
  // becomes 27.
  for (std::size_t i = scanned_; i < limit; ++i) {
    const char c = buffer[i];
    if (c == '\r') {
      if (i + 1 == buffer.size()) {
        // The CR is scanned again next time, together with the byte after it.
        scanned_ = i;
        return Step::NeedMore;
      }
      if (buffer[i + 1] != '\n') return Fail(400, "bare CR in the request head");
    } else if (c == '\n') {
      if (i == 0 || buffer[i - 1] != '\r') return Fail(400, "bare LF in the request head");
      if (i - 1 == lineStart_) {
        scanned_ = i + 1;  // the whole head, with its blank line
        return Step::Complete;
      }
      lineStart_ = i + 1;
    }
  }
  scanned_ = limit;
  if (buffer.size() > limit) return Fail(431, "request headers too large");
  return Step::NeedMore;
}

// NeedMore stands for an accepted head here, as it does in ParseTarget; the callers test only for
// Failed. request_ may be partly filled when a check fails.
RequestParser::Step RequestParser::ParseHead(std::string_view head) {
  // `head` is every line of the head, each ending in CRLF; a bare CR or LF is refused.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < head.size()) {
    const std::size_t end = head.find(kLineEnd, start);
    const std::string_view line = head.substr(start, end - start);
    if (line.find_first_of("\r\n") != std::string_view::npos) return Fail(400, "bare CR or LF in the request head");
    lines.push_back(line);
    start = end + kLineEnd.size();
  }
  if (lines.empty()) return Fail(400, "empty request");

  // Request line: method SP target SP version.
  const std::string_view requestLine = lines.front();
  // Exactly two blanks are accepted, so no part can be padded: "GET  / HTTP/1.1" has a third one,
  // and "GET  HTTP/1.1" leaves an empty target, which ParseTarget refuses.
  const std::size_t sp1 = requestLine.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) {
    return Fail(400, "malformed request line");
  }
  const std::string_view method = requestLine.substr(0, sp1);
  const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = requestLine.substr(sp2 + 1);
  if (!IsToken(method)) return Fail(400, "malformed method");
  if (ParseTarget(method, target) == Step::Failed) return Step::Failed;
  if (version == "HTTP/1.1") {
    request_.minorVersion = 1;
  } else if (version == "HTTP/1.0") {
    request_.minorVersion = 0;
  } else if (version.size() == 8 && version.substr(0, 5) == "HTTP/") {
    // "HTTP/2.0" has the right shape and gets 505, while "HTTP/2" and "http/1.1" count as
    // malformed.
    return Fail(505, "HTTP version not supported");
  } else {
    return Fail(400, "malformed HTTP version");
  }
  request_.method = std::string(method);

  int lengths = 0;
  int codings = 0;
  int hosts = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // No line is empty here, since ScanHead ends the head at the first empty one, so front() has a
    // character to read. A leading blank would continue the previous header's value.
    if (line.front() == ' ' || line.front() == '\t') return Fail(400, "folded header line");
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
      return Fail(400, "malformed header line");
    }
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (!IsFieldValue(value)) return Fail(400, "control byte in a header value");
    if (request_.headers.size() >= limits_.maxHeaderCount) return Fail(431, "too many request headers");
    std::string name = Lower(line.substr(0, colon));
    if (name == "content-length") ++lengths;
    if (name == "transfer-encoding") ++codings;
    if (name == "host") ++hosts;
    request_.headers.emplace_back(std::move(name), std::string(value));
  }

  // Framing: exactly one way to tell where the body ends, or none.
  if (lengths > 1) return Fail(400, "repeated Content-Length");
  if (codings > 1) return Fail(400, "repeated Transfer-Encoding");
  if (lengths > 0 && codings > 0) return Fail(400, "both Content-Length and Transfer-Encoding");
  if (codings > 0) {
    if (request_.minorVersion == 0) return Fail(400, "Transfer-Encoding in an HTTP/1.0 request");
    if (Lower(*request_.Header("transfer-encoding")) != "chunked") {
      return Fail(501, "unsupported transfer coding");
    }
    request_.chunked = true;
  }
  if (lengths > 0) {
    const std::string& text = *request_.Header("content-length");
    std::int64_t length = 0;
    // from_chars stops at the first non-digit, so the ptr test refuses "5, 5" and "12x". For a
    // signed type it accepts a minus, so the sign is tested apart; "-0" would pass otherwise.
    // Eighteen digits stay below the maximum of std::int64_t, about 9.2 * 10^18.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (text.empty() || text.size() > kMaxLengthDigits || ec != std::errc() || ptr != text.data() + text.size() ||
        text.front() == '-' || text.front() == '+') {
      return Fail(400, "malformed Content-Length");
    }
    if (static_cast<std::uint64_t>(length) > limits_.maxBodyBytes) return Fail(413, "request body too large");
    request_.contentLength = length;
  }
  if (request_.minorVersion == 1 && hosts != 1) {
    return Fail(400, hosts == 0 ? "missing Host" : "repeated Host");
  }
  const std::string* connection = request_.Header("connection");
  if (request_.minorVersion == 0) {
    request_.keepAlive = connection && HasToken(*connection, "keep-alive");
  } else {
    request_.keepAlive = !(connection && HasToken(*connection, "close"));
  }
  return Step::NeedMore;
}

RequestParser::Step RequestParser::ParseTarget(std::string_view method, std::string_view target) {
  // A target is visible ASCII: anything else must be percent-encoded.
  if (target.empty()) return Fail(400, "malformed request target");
  for (const char c : target) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return Fail(400, "raw non-ASCII byte in the request target");
    if (u <= 0x20 || u == 0x7f) return Fail(400, "malformed request target");
  }
  request_.target = std::string(target);
  const bool connect = method == "CONNECT";
  std::string_view pathAndQuery;
  if (target.front() == '/') {  // origin form
    if (connect) return Fail(400, "CONNECT takes host:port");
    pathAndQuery = target;
  } else if (target == "*") {  // asterisk form
    if (method != "OPTIONS") return Fail(400, "\"*\" is a target of OPTIONS only");
    request_.path = "*";
    return Step::NeedMore;
  } else if (connect) {  // authority form: host and port
    std::string_view host;
    std::string_view port;
    if (!SplitAuthority(target, host, port) || port.empty()) return Fail(400, "CONNECT takes host:port");
    // Host and port are only checked: path stays empty, and the authority remains readable in
    // request_.target.
    return Step::NeedMore;
  } else {  // absolute form: https, an authority naming this server, then the path
    const std::size_t colon = target.find(':');
    // Without a colon the scheme is empty and IsScheme fails first, so the offsets computed from
    // `colon` are used only when one was found.
    const std::string_view scheme = target.substr(0, colon == std::string_view::npos ? 0 : colon);
    if (!IsScheme(scheme) || target.substr(colon + 1, 2) != "//") return Fail(400, "malformed request target");
    if (Lower(scheme) != "https") return Fail(400, "the target's scheme is not https");
    const std::string_view rest = target.substr(colon + 3);
    const std::size_t authorityEnd = std::min(rest.find_first_of("/?"), rest.size());
    std::string_view host;
    std::string_view port;
    if (!SplitAuthority(rest.substr(0, authorityEnd), host, port)) return Fail(400, "malformed target authority");
    if (!authority_ || !authority_->Names(host, port)) return Fail(400, "the target names another server");
    pathAndQuery = rest.substr(authorityEnd);
  }
  const std::size_t question = pathAndQuery.find('?');
  request_.path = std::string(pathAndQuery.substr(0, question));
  if (request_.path.empty()) request_.path = "/";
  request_.query = question == std::string_view::npos ? "" : std::string(pathAndQuery.substr(question + 1));
  return Step::NeedMore;
}

RequestParser::Step RequestParser::ParseChunked(std::string& buffer) {
  // `pos` counts the bytes consumed in this call, which are erased together at the end.
  // "4\r\nWiki\r\n0\r\n\r\n" moves it to 3, 7, 9, 12 and 14. A break leaves an unfinished line in
  // the buffer for the next call; a failure returns without erasing.
  std::size_t pos = 0;
  Step step = Step::NeedMore;
  while (step == Step::NeedMore) {
    const std::string_view rest = std::string_view(buffer).substr(pos);
    if (stage_ == Stage::ChunkSize) {
      const std::size_t end = rest.find(kLineEnd);
      if (end == std::string_view::npos) {
        if (rest.size() > kMaxChunkLine) return Fail(400, "chunk size line too long");
        if (HasBareLineEnd(rest)) return Fail(400, "bare CR or LF in a chunk size line");
        break;
      }
      if (end > kMaxChunkLine) return Fail(400, "chunk size line too long");
      const std::string_view line = rest.substr(0, end);
      // Extensions may follow the size, so its digits are cut off first: "1A;n=v" gives "1A",
      // which is 26. IsFieldValue then sees the whole line, so a lone CR or LF ahead of the CRLF
      // is refused too.
      const std::size_t digitCount = std::find_if_not(line.begin(), line.end(), IsHexDigit) - line.begin();
      const std::string_view digits = line.substr(0, digitCount);
      std::uint64_t size = 0;
      const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
      if (digits.empty() || digits.size() > kMaxChunkSizeDigits || ec != std::errc() ||
          ptr != digits.data() + digits.size() || !IsFieldValue(line)) {
        return Fail(400, "malformed chunk size");
      }
      if (!IsChunkExtensions(line.substr(digitCount))) return Fail(400, "malformed chunk extension");
      pos += end + kLineEnd.size();
      if (size == 0) {
        stage_ = Stage::Trailers;
      } else {
        // Checked before any data of the chunk is taken, together with the bytes gathered so far,
        // so an oversized chunk is refused on its size line. Fifteen hex digits keep `size` below
        // 2^60.
        if (request_.body.size() + size > limits_.maxBodyBytes) return Fail(413, "request body too large");
        chunkLeft_ = size;
        stage_ = Stage::ChunkData;
      }
    } else if (stage_ == Stage::ChunkData) {
      if (rest.empty()) break;
      // Data moves to the body as it arrives, so a chunk may span many calls; chunkLeft_ carries
      // what is still due.
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(chunkLeft_, rest.size()));
      request_.body.append(rest.substr(0, take));
      pos += take;
      chunkLeft_ -= take;
      if (chunkLeft_ == 0) stage_ = Stage::ChunkDataEnd;
    } else if (stage_ == Stage::ChunkDataEnd) {
      if (rest.size() < kLineEnd.size()) break;
      if (rest.substr(0, kLineEnd.size()) != kLineEnd) return Fail(400, "chunk data not followed by CRLF");
      pos += kLineEnd.size();
      stage_ = Stage::ChunkSize;
    } else {  // Trailers: read and ignored, within the header limit
      const std::size_t end = rest.find(kLineEnd);
      if (end == std::string_view::npos) {
        if (trailerBytes_ + rest.size() > limits_.maxHeaderBytes) return Fail(431, "request trailers too large");
        if (HasBareLineEnd(rest)) return Fail(400, "bare CR or LF in a trailer line");
        break;
      }
      pos += end + kLineEnd.size();
      // An empty line ends the trailers and with them the request. It comes right after the last
      // chunk's size line when there are no trailers, and is not counted in trailerBytes_.
      if (end == 0) {
        stage_ = Stage::Done;
        step = Step::Complete;
        break;
      }
      // Summed across calls, because finished lines leave the buffer.
      trailerBytes_ += end + kLineEnd.size();
      if (trailerBytes_ > limits_.maxHeaderBytes) return Fail(431, "request trailers too large");
      const std::string_view line = rest.substr(0, end);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)) || !IsFieldValue(line)) {
        return Fail(400, "malformed trailer line");
      }
    }
  }
  buffer.erase(0, pos);
  return step;
}

// To be called after Complete: it moves the request out and resets the per-request state, so the
// next Parse expects a new head. The caller's buffer is not touched, so a pipelined request
// already in it is parsed next.
Request RequestParser::Take() {
  Request done = std::move(request_);
  request_ = Request{};
  stage_ = Stage::Headers;
  scanned_ = 0;
  lineStart_ = 0;
  skipped_ = 0;
  chunkLeft_ = 0;
  trailerBytes_ = 0;
  continueGiven_ = false;
  return done;
}

}  // namespace Tracker::Http
