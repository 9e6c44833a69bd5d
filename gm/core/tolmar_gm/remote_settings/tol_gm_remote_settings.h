#pragma once
/// The remote-settings reader bound to the GM handshake: takes the "settings" member of the
/// "/initialize" answer (a string holding a JSON object), keeps its text in the preference store,
/// and falls back to that stored copy when the handshake cannot proceed.
///
/// A received or restored text that is not a JSON object is held as an empty set, so every
/// getter then behaves as for a missing key.

#include <string>

#include "gm/core/tolmar_gm/remote_settings/tol_remote_settings_provider.h"
#include "gm/core/tolmar_gm/tol_gm.h"

namespace TolmarGM::RemoteSettings {

/// The only remote-settings reader; one per runtime, made by TolGm::RemoteSettings() and kept
/// in that runtime's facade state.
class TolGmRemoteSettings : public TolRemoteSettingsProvider {
 public:
  /// Name of the answer member and of the preference key holding the settings text.
  static constexpr const char* _remoteSettingsKey = "settings";

  /// Subscribes to TolGm::Initialized() and TolGm::StatusChanged() of the current runtime (which
  /// outlive the reader: the facade state that holds it drops it first).
  TolGmRemoteSettings();
  /// Removes the subscriptions that are still there.
  ~TolGmRemoteSettings() override;
  TolGmRemoteSettings(const TolGmRemoteSettings&) = delete;
  TolGmRemoteSettings& operator=(const TolGmRemoteSettings&) = delete;

  bool HasKey(const std::string& key) override;
  /// Text of the value parsed as an integer (integer style); 0 when it does not parse.
  int GetInt(const std::string& key, int defaultValue = 0) override;
  /// Text of the value parsed as a float (float style, thousands separators); 0 when it does not.
  float GetFloat(const std::string& key, float defaultValue = 0.0f) override;
  /// Text of the value parsed as "true"/"false" (any case); false when it does not.
  bool GetBool(const std::string& key, bool defaultValue = false) override;
  /// Text of the value (numbers in the invariant culture, bools "True"/"False").
  std::string GetString(const std::string& key, std::string defaultValue = "") override;
  /// A copy of the dictionary under `key`; a copy of `defaultValue` when it is none.
  TolmarUtils::JsonValue GetObject(const std::string& key, const TolmarUtils::JsonValue& defaultValue) override;

  /// The current runtime's settings set (a dictionary; empty at start).
  static const TolmarUtils::JsonValue& Settings();

 protected:
  const TolmarUtils::JsonValue* GetList(const std::string& key) override;

 private:
  void QenGmOnInitialized(const TolmarUtils::JsonValue& parameters, Models::TolGmGameSettings& gameSettings);
  void QenGmOnStatusChanged(TolGm::InitializationStatus status);
  /// Makes `text` the current set (an empty one when it is not a JSON object).
  void Adopt(std::string_view text);
  /// The value under `key`, or null: with the not-received error before settings are usable,
  /// silently when absent.
  const TolmarUtils::JsonValue* Find(const std::string& key);

  TolmarUtils::JsonValue settings_;
  Engine::Event<const TolmarUtils::JsonValue&, Models::TolGmGameSettings&>& initialized_;
  Engine::Event<TolGm::InitializationStatus>& statusChanged_;
  bool initializedSubscribed_ = false;
  bool statusSubscribed_ = false;
};

}  // namespace TolmarGM::RemoteSettings
