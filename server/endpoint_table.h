#pragma once
/// The tracker's endpoints in one table: which form fields each one requires, of what kind, and
/// where its report is stored. Every endpoint is checked by the same code from this table.

#include <cstddef>
#include <string_view>
#include <vector>

namespace Tracker {

/// Base path under which every endpoint is served.
inline constexpr std::string_view kBasePath = "/tracker";

inline constexpr std::string_view kInitialize = "/initialize";
inline constexpr std::string_view kUpdateSession = "/updateSession";
inline constexpr std::string_view kUpdateSessionData = "/updateSessionData";
inline constexpr std::string_view kUpdateSessionDataSuccess = "/updateSessionDataSuccess";
inline constexpr std::string_view kUpdatePlayerProgress = "/updatePlayerProgress";
inline constexpr std::string_view kPayment = "/payment";
inline constexpr std::string_view kUpdatePlayerPushAttributes = "/updatePlayerPushAttributes";
inline constexpr std::string_view kUpdatePlayerAbTestAttributes = "/updatePlayerAbTestAttributes";
inline constexpr std::string_view kUpdatePlayerAdvertiserId = "/updatePlayerAdvertiserId";
inline constexpr std::string_view kPerformance = "/performance";

/// Common fields of every request.
inline constexpr std::string_view kClientApiVersionField = "clientApiVersion";
inline constexpr std::string_view kSecretKeyField = "secretKey";
inline constexpr std::string_view kGameIdField = "gameId";
/// Field of every player endpoint: a player id that this server gave to the same game.
inline constexpr std::string_view kPlayerIdField = "playerId";
/// Optional field of "/updatePlayerProgress": the client's id of one upload, the same on every
/// retry of it. An upload id is stored once; a repeated one stores no records again.
inline constexpr std::string_view kUploadIdField = "uploadId";

/// Optional field of every endpoint: the client's id of one logical report, the same on every
/// retry of it (also a re-send by the client's HTTP layer). The first accepted request with an
/// id is stored as usual and its answer kept; a repeat of the id (same game and endpoint)
/// stores nothing again and gets the kept answer.
inline constexpr std::string_view kRequestIdField = "requestId";
/// Longest request id the tracker takes, bytes.
inline constexpr std::size_t kMaxRequestIdBytes = 128;

/// How a field's text must read.
enum class FieldKind {
  Text,          ///< any text, also empty
  NonEmptyText,  ///< at least one character
  Integer,       ///< decimal 64-bit integer, optional leading "-"
  Decimal,       ///< decimal number with an optional fraction after a point ("1.2", "-0.5")
  Flag,          ///< "0" or "1"
  Json,          ///< JSON text; its shape is checked by the endpoint's record kind
  KeyList,       ///< comma-separated non-empty record keys
};

/// One field an endpoint reads, and the column its value goes to.
struct FieldRule {
  std::string_view name;
  FieldKind kind = FieldKind::Text;
  bool required = true;
  std::string_view column;  ///< empty: the record kind stores it its own way
};

/// How an accepted request is stored.
enum class RecordKind {
  Install,          ///< one player per game and device id, and one install row per handshake
  Row,              ///< one row of `table` with the fields' columns
  SessionRecords,   ///< the records of "sessionData", each stored once per record key
  ConfirmedKeys,    ///< each key of "keys" stored once
  ProgressRecords,  ///< one row per record of the "progress" array, once per "uploadId"
};

/// One endpoint: its path under the base path, whether it is a player endpoint, its fields in
/// the order the client sends them, and its storage.
struct EndpointRule {
  std::string_view path;
  bool forPlayer = false;
  RecordKind record = RecordKind::Row;
  std::string_view table;
  std::vector<FieldRule> fields;
};

/// Every endpoint the tracker serves.
const std::vector<EndpointRule>& EndpointTable();

/// The rule for `path` (for example "/initialize"), or null.
const EndpointRule* FindEndpoint(std::string_view path);

}  // namespace Tracker
