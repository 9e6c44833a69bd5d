/*
 * Holds the settings set that the typed getters read, and fills it from one of two sources: the
 * handshake answer, or the copy stored by an earlier answer when the handshake is waiting for a
 * connection or has failed. Both paths replace the set first and only then report it as received.
 * Until that report, lookups log an error and act as if the key were missing.
 */
#include "gm/core/tolmar_gm/remote_settings/tol_gm_remote_settings.h"

#include "gm/core/tolmar_gm/tol_gm_prefs.h"
#include "gm/core/tolmar_gm/value_conversion.h"
#include "gm/foundation/tolmar_utils/json.h"

namespace TolmarGM::RemoteSettings {

using TolmarUtils::JsonValue;

namespace {
constexpr const char* kNotReceived = "QenRemoteSettings did NOT received!";
constexpr const char* kNoSettingsInAnswer = "Server did NOT return any RemoteSettings";
constexpr const char* kNotList = "Incoming object is NOT list!!!!";

JsonValue EmptySet() { return JsonValue(TolmarUtils::JsonDictionary{}); }
}  // namespace

TolGmRemoteSettings::TolGmRemoteSettings()
    : settings_(EmptySet()), initialized_(TolGm::Initialized()), statusChanged_(TolGm::StatusChanged()) {
  initialized_.Add(this, &TolGmRemoteSettings::QenGmOnInitialized);
  statusChanged_.Add(this, &TolGmRemoteSettings::QenGmOnStatusChanged);
  initializedSubscribed_ = true;
  statusSubscribed_ = true;
}

TolGmRemoteSettings::~TolGmRemoteSettings() {
  // Each handler clears its flag when it unsubscribes, so only subscriptions still in place are
  // removed here.
  if (initializedSubscribed_) initialized_.Remove(this, &TolGmRemoteSettings::QenGmOnInitialized);
  if (statusSubscribed_) statusChanged_.Remove(this, &TolGmRemoteSettings::QenGmOnStatusChanged);
}

const JsonValue& TolGmRemoteSettings::Settings() {
  return static_cast<const TolGmRemoteSettings&>(TolGm::RemoteSettings()).settings_;
}

void TolGmRemoteSettings::Adopt(std::string_view text) {
  std::optional<JsonValue> parsed = TolmarUtils::Json::TryDeserialize(text);
  // Valid JSON of another kind is dropped too: "[1,2]" parses, but leaves an empty set.
  settings_ = parsed && parsed->IsDictionary() ? std::move(*parsed) : EmptySet();
}

void TolGmRemoteSettings::QenGmOnInitialized(const JsonValue& parameters, Models::TolGmGameSettings&) {
  initialized_.Remove(this, &TolGmRemoteSettings::QenGmOnInitialized);
  initializedSubscribed_ = false;
  // Once an answer has come, a later status change must not put the stored copy over it.
  if (statusSubscribed_) {
    statusChanged_.Remove(this, &TolGmRemoteSettings::QenGmOnStatusChanged);
    statusSubscribed_ = false;
  }
  const JsonValue* member = parameters.Find(_remoteSettingsKey);
  // Without the member, the current set and the stored copy both stay as they were.
  if (member == nullptr) {
    Log.Debug(kNoSettingsInAnswer);
    return;
  }
  // The server sends a string holding JSON text; any other kind is taken as its JSON text.
  const std::string text = member->ToText();
  Adopt(text);
  TolGmPrefs::SetString(_remoteSettingsKey, text);
  SetRemoteSettingsReceived(true);
}

void TolGmRemoteSettings::QenGmOnStatusChanged(TolGm::InitializationStatus status) {
  using Status = TolGm::InitializationStatus;
  if (status != Status::WaitingToConnectInternet && status != Status::Failed) return;
  // Only the status subscription ends here. The one to the initialized event stays, so a handshake
  // that succeeds later still replaces the restored set and the stored text.
  statusChanged_.Remove(this, &TolGmRemoteSettings::QenGmOnStatusChanged);
  statusSubscribed_ = false;
  if (TolGmPrefs::HasKey(_remoteSettingsKey)) {
    Adopt(TolGmPrefs::GetString(_remoteSettingsKey));
    SetRemoteSettingsReceived(true);
  } else {
    SetRemoteSettingsReceived(false);
  }
}

const JsonValue* TolGmRemoteSettings::Find(const std::string& key) {
  if (!IsRemoteSettingsReceived) {
    Log.Error(kNotReceived);
    return nullptr;
  }
  return settings_.Find(key);
}

bool TolGmRemoteSettings::HasKey(const std::string& key) {
  if (!IsRemoteSettingsReceived) {
    Log.Error(kNotReceived);
    return false;
  }
  return settings_.Find(key) != nullptr;
}

int TolGmRemoteSettings::GetInt(const std::string& key, int defaultValue) {
  const JsonValue* value = Find(key);
  if (value == nullptr) return defaultValue;
  // The default covers a missing key only: with a default of 5, an absent key gives 5 but the text
  // "abc" gives 0.
  return TolmarGM::detail::ParseInt32(value->ToText()).value_or(0);
}

float TolGmRemoteSettings::GetFloat(const std::string& key, float defaultValue) {
  const JsonValue* value = Find(key);
  if (value == nullptr) return defaultValue;
  return TolmarGM::detail::ParseFloat(value->ToText()).value_or(0.0f);
}

bool TolGmRemoteSettings::GetBool(const std::string& key, bool defaultValue) {
  const JsonValue* value = Find(key);
  if (value == nullptr) return defaultValue;
  return TolmarGM::detail::ParseBool(value->ToText()).value_or(false);
}

std::string TolGmRemoteSettings::GetString(const std::string& key, std::string defaultValue) {
  const JsonValue* value = Find(key);
  if (value == nullptr) return defaultValue;
  return value->ToText();
}

JsonValue TolGmRemoteSettings::GetObject(const std::string& key, const JsonValue& defaultValue) {
  const JsonValue* value = Find(key);
  // Unlike GetList, a value of the wrong kind gives the default without an error.
  if (value != nullptr && value->IsDictionary()) return *value;
  return defaultValue;
}

const JsonValue* TolGmRemoteSettings::GetList(const std::string& key) {
  const JsonValue* value = Find(key);
  if (value == nullptr) return nullptr;
  if (!value->IsList()) {
    Log.Error(kNotList);
    return nullptr;
  }
  // Points into the current set, so it must not be kept past the next Adopt.
  return value;
}

}  // namespace TolmarGM::RemoteSettings
