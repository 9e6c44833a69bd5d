#pragma once
/// Where the GM controller gets the game's secret key: never from a scene file. A host names a
/// file holding it (the runner's --gm-secret-file), read before the first frame; otherwise the
/// environment variable TOLGM_SECRET_KEY holds it. A named file wins over the variable.
///
/// The key is kept in memory only; nothing here logs, traces or stores it.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace TolmarGM {

/// A secret-key file that cannot be used; the message names the file and why (never the key).
class SecretKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Source of the secret key, and the host's game-id override. Main thread. What a host sets
/// here belongs to the current runtime (Engine::Runtime::Current) and is gone with it.
class TolGmSecret {
 public:
  /// Environment variable that holds the key when no file is named.
  static constexpr const char* EnvironmentVariable = "TOLGM_SECRET_KEY";
  /// The error logged when neither way gives a key.
  static constexpr const char* MissingKeyMessage =
      "TolGmController: no GM secret key: pass --gm-secret-file FILE or set the environment variable "
      "TOLGM_SECRET_KEY; the GM library stays uninitialized";

  /// Reads the key from `file` (its first line, surrounding white space removed). Throws
  /// SecretKeyError for a file that cannot be read, is empty or holds more than one line of text.
  static void LoadFromFile(const std::filesystem::path& file);
  /// The file's key when one was loaded, else TOLGM_SECRET_KEY when set and not empty.
  static std::optional<std::string> Get();

  /// Replaces the scene's game id (the runner's --gm-game-id); none keeps the scene's.
  static void SetGameIdOverride(std::optional<int> gameId);
  static std::optional<int> GameIdOverride();
};

}  // namespace TolmarGM
