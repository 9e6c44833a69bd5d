/*
 * Holds the rules by which requests are checked and stored, as data built on first use and looked
 * up by path. FindEndpoint searches the table that EndpointTable returns, and both hand out
 * references into the same object. Nothing changes it after construction, so threads can read it
 * without a lock and the results stay valid while the program runs.
 */
#include "server/endpoint_table.h"

namespace Tracker {

const std::vector<EndpointRule>& EndpointTable() {
  using K = FieldKind;
  // Designated initializers must follow the member order of EndpointRule. Paths leave out
  // kBasePath. An empty column marks a field that does not map to one column, such as
  // "sessionData", which holds many records. The common fields and "playerId" are not listed;
  // forPlayer stands for the latter. The same name can have different rules: "advertiserId" is
  // optional and may be empty in the handshake, but is required and non-empty in its own endpoint.
  // "deviceId" must not be empty, because players are told apart by it.
  static const std::vector<EndpointRule> table = {
      {.path = kInitialize,
       .forPlayer = false,
       .record = RecordKind::Install,
       .table = "installs",
       .fields = {{"platform", K::Integer, true, "platform"},
                  {"environment", K::Integer, true, "environment"},
                  {"deviceId", K::NonEmptyText, true, "device_id"},
                  {"userAge", K::Integer, true, "user_age"},
                  {"lang", K::Text, true, "lang"},
                  {"deviceModel", K::Text, true, "device_model"},
                  {"deviceOs", K::Text, true, "device_os"},
                  {"clientVersion", K::Decimal, true, "client_version"},
                  {"advertiserId", K::Text, false, "advertiser_id"},
                  {"refSource", K::Text, true, "ref_source"},
                  {"adjustId", K::Text, true, "adjust_id"}}},
      {.path = kUpdateSession,
       .forPlayer = true,
       .record = RecordKind::Row,
       .table = "legacy_sessions",
       .fields = {{"duration", K::Integer, true, "duration"},
                  {"rewardedWatched", K::Integer, true, "rewarded_watched"},
                  {"interstitialWatched", K::Integer, true, "interstitial_watched"},
                  {"bannerWatched", K::Integer, true, "banner_watched"}}},
      {.path = kUpdateSessionData,
       .forPlayer = true,
       .record = RecordKind::SessionRecords,
       .table = "session_records",
       .fields = {{"sessionData", K::Json, true, ""}}},
      {.path = kUpdateSessionDataSuccess,
       .forPlayer = false,
       .record = RecordKind::ConfirmedKeys,
       .table = "confirmed_keys",
       .fields = {{"keys", K::KeyList, true, ""}}},
      {.path = kUpdatePlayerProgress,
       .forPlayer = true,
       .record = RecordKind::ProgressRecords,
       .table = "progress",
       .fields = {{"progress", K::Json, true, ""}, {kUploadIdField, K::NonEmptyText, false, ""}}},
      {.path = kPayment,
       .forPlayer = true,
       .record = RecordKind::Row,
       .table = "payments",
       .fields = {{"isSubscription", K::Flag, true, "is_subscription"},
                  {"receipt", K::NonEmptyText, true, "receipt"},
                  {"price", K::Decimal, false, "price"},
                  {"currency", K::Text, false, "currency"},
                  {"userInitiated", K::Flag, true, "user_initiated"}}},
      {.path = kUpdatePlayerPushAttributes,
       .forPlayer = true,
       .record = RecordKind::Row,
       .table = "push_tokens",
       .fields = {{"pushToken", K::NonEmptyText, true, "push_token"}}},
      {.path = kUpdatePlayerAbTestAttributes,
       .forPlayer = true,
       .record = RecordKind::Row,
       .table = "ab_attributes",
       .fields = {{"abTestId", K::Integer, true, "ab_test_id"}, {"abTestGroup", K::Integer, true, "ab_test_group"}}},
      {.path = kUpdatePlayerAdvertiserId,
       .forPlayer = true,
       .record = RecordKind::Row,
       .table = "advertiser_ids",
       .fields = {{"advertiserId", K::NonEmptyText, true, "advertiser_id"}}},
      {.path = kPerformance,
       .forPlayer = false,
       .record = RecordKind::Row,
       .table = "performance",
       .fields = {{"deviceModel", K::Text, true, "device_model"},
                  {"deviceOs", K::Text, true, "device_os"},
                  {"qualitySetting", K::Integer, true, "quality_setting"},
                  {"initialFps", K::Integer, true, "initial_fps"},
                  {"finalFps", K::Integer, true, "final_fps"}}},
  };
  return table;
}

// The match is exact and case-sensitive: "/payment" is found, while "/payment/" and
// "/tracker/payment" are not.
const EndpointRule* FindEndpoint(std::string_view path) {
  for (const EndpointRule& rule : EndpointTable()) {
    // The address of an element, not of a copy; it stays good because the static vector never
    // grows or moves.
    if (rule.path == path) return &rule;
  }
  // ParseFault also relies on null here to refuse faults for endpoints that do not exist.
  return nullptr;
}

}  // namespace Tracker
