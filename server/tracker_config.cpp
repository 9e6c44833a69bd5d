/*
 * Turns the JSON configuration into a TrackerConfig and answers lookups and secret checks on it.
 * Load() reads the file and hands the text to Parse(), which stops at the first fault with a
 * ConfigError naming the place, such as "games[2].gameId", so a half-checked configuration is
 * never returned. Game keys and the admin token are kept as SHA-256 digests, and later checks hash
 * what was sent and compare digests. Games are read before the dashboard, whose token is compared
 * with their keys.
 */
#include "server/tracker_config.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "server/cors.h"

namespace Tracker {
namespace {

constexpr std::size_t kMinAdminTokenLength = 16;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Absent gives nullopt, but a member that is present must hold an integer: null, "5" and 5.0 all
// throw.
std::optional<std::int64_t> OptionalInteger(const nlohmann::json& game, const char* member, const std::string& where) {
  if (!game.contains(member)) return std::nullopt;
  const auto& value = game.at(member);
  if (!value.is_number_integer()) throw ConfigError(where + "." + member + ": must be an integer");
  return value.get<std::int64_t>();
}

}  // namespace

SecretDigest DigestSecret(std::string_view secret) {
  SecretDigest digest{};
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  unsigned int length = 0;
  // Any failed step throws, so a digest left zeroed or half written is never returned and compared
  // with another.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), secret.data(), secret.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  return digest;
}

bool GameEntry::SecretMatches(std::string_view secret) const {
  // Digests have one length whatever was sent, so the comparison time says nothing about the
  // secret.
  const SecretDigest sent = DigestSecret(secret);
  // CRYPTO_memcmp goes through all the bytes, where memcmp may stop at the first difference and
  // let the time tell how many matched.
  return CRYPTO_memcmp(sent.data(), secretDigest.data(), sent.size()) == 0;
}

TrackerConfig TrackerConfig::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError(path + ": cannot be read");
  std::ostringstream text;
  // An empty file leaves the text empty, which Parse() then reports as not being a JSON object.
  text << in.rdbuf();
  return Parse(text.str(), path);
}

TrackerConfig TrackerConfig::Parse(std::string_view text, const std::string& origin) {
  // With exceptions off, bad syntax comes back as a discarded value, so it is reported as a
  // ConfigError with the origin like the other faults.
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) throw ConfigError(origin + ": not a JSON object");
  if (!root.contains("games") || !root.at("games").is_array() || root.at("games").empty()) {
    throw ConfigError(origin + ": \"games\" must be a non-empty array");
  }
  TrackerConfig config;
  const auto& games = root.at("games");
  for (std::size_t i = 0; i < games.size(); ++i) {
    const std::string where = origin + ": games[" + std::to_string(i) + "]";
    const auto& game = games[i];
    if (!game.is_object()) throw ConfigError(where + ": must be an object");
    GameEntry entry;
    const auto gameId = OptionalInteger(game, "gameId", where);
    if (!gameId || *gameId <= 0) throw ConfigError(where + ".gameId: must be a positive integer");
    entry.gameId = *gameId;
    // Find() sees only the entries before this one, since an entry is added at the end of its
    // round. With ids 7, 9, 7 the third round finds the first entry and reports games[2].
    if (config.Find(entry.gameId)) throw ConfigError(where + ".gameId: listed twice");
    if (!game.contains("secretKey") || !game.at("secretKey").is_string() ||
        game.at("secretKey").get_ref<const std::string&>().empty()) {
      throw ConfigError(where + ".secretKey: must be a non-empty string");
    }
    entry.secretDigest = DigestSecret(game.at("secretKey").get_ref<const std::string&>());
    if (!game.contains("gameSettings") || !game.at("gameSettings").is_object()) {
      throw ConfigError(where + ".gameSettings: must be an object");
    }
    entry.gameSettings = game.at("gameSettings");
    // Unlike gameSettings this may be left out, and the entry then keeps its default.
    if (game.contains("settings")) {
      if (!game.at("settings").is_object()) throw ConfigError(where + ".settings: must be an object");
      entry.settings = game.at("settings");
    }
    if (game.contains("abTest")) {
      const auto& ab = game.at("abTest");
      const std::string abWhere = where + ".abTest";
      if (!ab.is_object()) throw ConfigError(abWhere + ": must be an object");
      entry.abTestId = OptionalInteger(ab, "abTestId", abWhere);
      entry.abTestGroup = OptionalInteger(ab, "abTestGroup", abWhere);
      // The two members come as a pair: one without the other is refused, while leaving out the
      // whole abTest object leaves both unset.
      if (!entry.abTestId || !entry.abTestGroup) {
        throw ConfigError(abWhere + ": needs both \"abTestId\" and \"abTestGroup\"");
      }
    }
    entry.qualitySetting = OptionalInteger(game, "qualitySetting", where);
    if (entry.qualitySetting && (*entry.qualitySetting < 1 || *entry.qualitySetting > 10)) {
      throw ConfigError(where + ".qualitySetting: must be 1..10");
    }
    config.games_.push_back(std::move(entry));
  }
  if (root.contains("dashboard")) {
    const std::string where = origin + ": dashboard";
    const auto& dashboard = root.at("dashboard");
    if (!dashboard.is_object()) throw ConfigError(where + ": must be an object");
    // The length is counted in bytes: 15 are refused, 16 pass.
    if (!dashboard.contains("adminToken") || !dashboard.at("adminToken").is_string() ||
        dashboard.at("adminToken").get_ref<const std::string&>().size() < kMinAdminTokenLength) {
      throw ConfigError(where + ".adminToken: must be a string of at least " + std::to_string(kMinAdminTokenLength) +
                        " characters");
    }
    const SecretDigest token = DigestSecret(dashboard.at("adminToken").get_ref<const std::string&>());
    for (const GameEntry& game : config.games_) {
      // The entries no longer hold the key text, so equality is tested on digests, which are equal
      // when the texts are. A shared value would let the holder of a game's key pass
      // AdminTokenMatches() too.
      if (CRYPTO_memcmp(token.data(), game.secretDigest.data(), token.size()) == 0) {
        throw ConfigError(where + ".adminToken: must not be a game's secret key");
      }
    }
    config.adminTokenDigest_ = token;
  }
  if (root.contains("playDir")) {
    if (!root.at("playDir").is_string() || root.at("playDir").get_ref<const std::string&>().empty()) {
      throw ConfigError(origin + ": playDir: must be a non-empty string");
    }
    // Only the text is checked here, not whether the folder exists.
    config.playDir_ = root.at("playDir").get<std::string>();
  }
  if (root.contains("corsOrigins")) {
    const auto& origins = root.at("corsOrigins");
    if (!origins.is_array()) throw ConfigError(origin + ": corsOrigins: must be an array of origins");
    for (std::size_t i = 0; i < origins.size(); ++i) {
      const std::string where = origin + ": corsOrigins[" + std::to_string(i) + "]";
      if (!origins[i].is_string()) throw ConfigError(where + ": must be a string");
      std::string error;
      auto canonical = ParseOrigin(origins[i].get_ref<const std::string&>(), error);
      if (!canonical) throw ConfigError(where + ": " + error);
      // Keeps the form ParseOrigin returned rather than the text in the file, so later comparisons
      // must use that form.
      config.corsOrigins_.push_back(std::move(*canonical));
    }
  }
  if (root.contains("trustedProxies")) {
    const auto& proxies = root.at("trustedProxies");
    if (!proxies.is_array()) throw ConfigError(origin + ": trustedProxies: must be an array of addresses");
    for (std::size_t i = 0; i < proxies.size(); ++i) {
      const std::string where = origin + ": trustedProxies[" + std::to_string(i) + "]";
      if (!proxies[i].is_string()) throw ConfigError(where + ": must be a string");
      std::string error;
      auto range = Http::AddressRange::Parse(proxies[i].get_ref<const std::string&>(), error);
      // One unreadable entry refuses the whole configuration instead of being skipped. An empty
      // list is accepted.
      if (!range) throw ConfigError(where + ": " + error);
      config.trustedProxies_.push_back(*range);
    }
  }
  return config;
}

bool TrackerConfig::AdminTokenMatches(std::string_view token) const {
  // Without a dashboard section there is no digest, and every token is refused, the empty one
  // included.
  if (!adminTokenDigest_) return false;
  const SecretDigest sent = DigestSecret(token);
  return CRYPTO_memcmp(sent.data(), adminTokenDigest_->data(), sent.size()) == 0;
}

// Returns a pointer into games_, good only while this object lives and the list is unchanged, or
// nullptr for an unknown id. Parse() refuses duplicates, so the first match is the only one.
const GameEntry* TrackerConfig::Find(std::int64_t gameId) const {
  for (const GameEntry& game : games_) {
    if (game.gameId == gameId) return &game;
  }
  return nullptr;
}

}  // namespace Tracker
