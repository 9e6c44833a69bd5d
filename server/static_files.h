#pragma once
/// The browser build of the game, served read-only from one folder under "/play/".
///
/// GET and HEAD only (405 with Allow otherwise). The request path is percent-decoded once; a
/// path with NUL, a backslash, an empty segment or one starting with "." ("..", ".git") is
/// refused 400 before the disk is touched, and a file reached through a symbolic link that
/// leads out of the folder is answered 404, as is anything missing or not a regular file. A
/// folder serves its index.html ("/play" and folders without the last slash are redirected to
/// the slash first, so relative links inside the page hold).
///
/// Caching: every answer is "Cache-Control: no-cache" with a strong ETag (size, modification
/// time and encoding) and Last-Modified, so a browser revalidates each file and a new build
/// replaces the old one at the next load while an unchanged file costs a 304 without body.
/// The build need not hash its file names, and the page's service worker (also no-cache)
/// keeps the game playable offline.
///
/// Compression: a "NAME.br" or "NAME.gz" beside NAME is sent instead (brotli first) when the
/// request's Accept-Encoding takes it, with Content-Encoding; every file answer has
/// "Vary: Accept-Encoding".

#include <string>
#include <string_view>

#include "server/https_server.h"

namespace Tracker {

/// The path the browser build is served under.
inline constexpr std::string_view kPlayPath = "/play";

/// The Content-Type of a file named `name`, by its extension.
std::string_view ContentTypeFor(std::string_view name);

class StaticFiles {
 public:
  /// Serves the folder `root`. Throws std::runtime_error when it is not a readable folder.
  explicit StaticFiles(const std::string& root);

  /// Whether `path` is "/play" or under "/play/".
  static bool Serves(std::string_view path);
  /// The answer to `req`, whose path Serves(). Reads the file on the calling thread (a local
  /// file of the build: no network, no lock).
  Http::Response Answer(const Http::Request& req) const;

 private:
  std::string root_;  ///< canonical, without a slash at the end
};

}  // namespace Tracker
