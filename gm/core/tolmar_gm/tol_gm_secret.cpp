/*
 * Holds the game's secret key and an optional game id as state of the current runtime.
 * LoadFromFile checks a key file step by step and stores the trimmed text; Get prefers that stored
 * key and otherwise reads the environment on each call, so LoadFromFile has to run before the
 * first Get that should see the file.
 */
#include "gm/core/tolmar_gm/tol_gm_secret.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

#include "gm/foundation/tolmar_utils/text.h"
#include "platform/core/runtime.h"

namespace TolmarGM {

namespace {

// A secret key file is small; anything larger is not one.
constexpr std::size_t kMaxFileBytes = 4096;

struct SecretState {
  std::optional<std::string> fileKey;
  std::optional<int> gameIdOverride;
};

SecretState& State() { return Engine::Runtime::Current().State<SecretState>(); }

using TolmarUtils::Trim;

}  // namespace

void TolGmSecret::LoadFromFile(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) throw SecretKeyError(name + ": not a readable file");
  // When the size query fails, file_size returns the largest uintmax_t, so that case is refused
  // here too. Exactly 4096 bytes still passes.
  if (std::filesystem::file_size(file, ec) > kMaxFileBytes || ec)
    throw SecretKeyError(name + ": too large for a secret key file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw SecretKeyError(name + ": cannot be opened");
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string_view key = Trim(content);
  if (key.empty()) throw SecretKeyError(name + ": holds no secret key");
  if (key.find_first_of("\r\n") != std::string_view::npos)
    throw SecretKeyError(name + ": must hold the secret key on one line");
  // Stored only after every check, so a throw leaves an earlier key in place.
  State().fileKey = std::string(key);
}

std::optional<std::string> TolGmSecret::Get() {
  if (State().fileKey) return State().fileKey;
  const char* fromEnvironment = std::getenv(EnvironmentVariable);
  if (fromEnvironment == nullptr) return std::nullopt;
  const std::string_view key = Trim(fromEnvironment);
  // A variable holding nothing but white space counts as unset.
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

void TolGmSecret::SetGameIdOverride(std::optional<int> gameId) { State().gameIdOverride = gameId; }

std::optional<int> TolGmSecret::GameIdOverride() { return State().gameIdOverride; }

}  // namespace TolmarGM
