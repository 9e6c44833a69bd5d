#pragma once
/// A strict HTTP/1.1 request parser for the tracker's own server. It reads one request at a time
/// from the bytes a connection received, however they are split across reads, and refuses, before
/// any handler sees them, what would let a request grow without bound or be framed two ways:
/// headers over the header limit, bodies over the body limit (with a length or chunked), repeated
/// or conflicting framing headers, bare CR or LF (at once, without waiting for the head's end),
/// malformed chunk sizes and extensions, raw non-ASCII bytes in the target and absolute targets
/// that name another server. Blank lines before a request line are ignored.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Tracker::Http {

/// Size limits of one request.
struct RequestLimits {
  std::size_t maxHeaderBytes = 16 * 1024;  ///< request line and headers, including line ends
  std::size_t maxHeaderCount = 100;
  std::size_t maxBodyBytes = 4 * 1024 * 1024;  ///< decoded body, with a length or chunked
};

/// What names this server in an absolute target ("https://HOST:PORT/path"): the hosts its
/// certificate is for and the port it listens on.
struct ServerAuthority {
  /// Lower-case names and addresses, IPv6 ones in brackets ("localhost", "127.0.0.1", "[::1]");
  /// "*.example.com" stands for any one label before ".example.com".
  std::vector<std::string> hosts;
  int port = 443;

  /// Whether `host` (any case) and `port` (empty: 443) name this server.
  bool Names(std::string_view host, std::string_view port) const;
};

/// One parsed request.
struct Request {
  std::string method;
  std::string target;  ///< as sent, e.g. "/tracker/initialize?x=1" or "https://host:8443/tracker/initialize"
  /// The target's path: as sent for an origin target, "/" and on for an absolute one (whose
  /// authority named this server), "*" for "OPTIONS *", empty for CONNECT's "host:port".
  std::string path;
  std::string query;     ///< after "?", without it
  int minorVersion = 1;  ///< HTTP/1.0 or HTTP/1.1
  /// Header fields in arrival order; names in lower case, values without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::int64_t> contentLength;
  bool chunked = false;
  bool keepAlive = true;  ///< false after "Connection: close" or for HTTP/1.0 without keep-alive
  /// Sent as HEAD and handed on as GET (by the server): its answer goes without the body.
  bool head = false;

  /// The value of header `lowerName`, or null.
  const std::string* Header(std::string_view lowerName) const;
};

/// Why a request was refused: the status to answer with and a short text.
struct ParseError {
  int status = 400;
  std::string text;
};

/// Incremental parser over a connection's receive buffer.
class RequestParser {
 public:
  enum class Step {
    NeedMore,      ///< feed more bytes
    WantContinue,  ///< headers read, the client waits for "100 Continue" before the body
    Complete,      ///< Take() gives the request
    Failed,        ///< Error() tells why; the connection must be closed after the answer
  };

  /// Absolute targets are taken when they name `authority` (kept by the caller, which must
  /// outlive the parser); without one they are refused.
  explicit RequestParser(RequestLimits limits = {}, const ServerAuthority* authority = nullptr)
      : limits_(limits), authority_(authority) {}

  /// Parses what `buffer` holds from its start; consumed bytes are erased from it. Call again
  /// after appending bytes. WantContinue is given once per request.
  Step Parse(std::string& buffer);
  /// True once the current request's headers are read (for the body's time-out).
  bool HeadersDone() const { return stage_ != Stage::Headers; }
  /// The completed request; the parser is then ready for the next one.
  Request Take();
  const ParseError& Error() const { return error_; }

 private:
  enum class Stage { Headers, LengthBody, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Done, Failed };
  Step Fail(int status, std::string text);
  Step ScanHead(std::string& buffer);
  Step ParseHead(std::string_view head);
  Step ParseTarget(std::string_view method, std::string_view target);
  Step ParseChunked(std::string& buffer);

  RequestLimits limits_;
  const ServerAuthority* authority_ = nullptr;
  Stage stage_ = Stage::Headers;
  Request request_;
  ParseError error_;
  std::size_t scanned_ = 0;      // head bytes already checked for bare CR or LF and a blank line
  std::size_t lineStart_ = 0;    // where the head's line being scanned starts
  std::size_t skipped_ = 0;      // blank-line bytes ignored before the request line
  std::uint64_t chunkLeft_ = 0;  // bytes left in the current chunk
  std::size_t trailerBytes_ = 0;
  bool continueGiven_ = false;
};

}  // namespace Tracker::Http
