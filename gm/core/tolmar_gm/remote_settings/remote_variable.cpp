/*
 * Ties a typed local value to one key of the shared settings reader. Each final constructor calls
 * Bind, which takes the reader, tries Update at once for settings already taken, and subscribes
 * for later deliveries. Update checks that the key is there, lets UpdateValue pull the value
 * through the matching getter, and only then raises ValueUpdated.
 */
#include "gm/core/tolmar_gm/remote_settings/remote_variable.h"

#include "gm/core/tolmar_gm/remote_settings/tol_remote_settings_provider.h"
#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/core/tolmar_gm/value_conversion.h"

namespace TolmarGM::RemoteSettings {

namespace {
constexpr const char* kMissingKeyBefore = "Key: '";
constexpr const char* kMissingKeyAfter = "' does not exist in QenRemoteSettings.";
}  // namespace

RemoteVariable::RemoteVariable(std::string remoteKey) : RemoteKey(std::move(remoteKey)) {}

RemoteVariable::~RemoteVariable() {
  // The event holds a callback that captures this, so it has to go before the object does.
  if (auto provider = provider_.lock()) provider->RemoteSettingsReceived.Remove(token_);
}

void RemoteVariable::Bind() {
  if (RemoteKey.empty()) return;
  std::shared_ptr<TolRemoteSettingsProvider> provider = TolGm::RemoteSettingsShared();
  // Must be set before Update, which locks it, as does the getter call behind UpdateValue.
  provider_ = provider;
  Update();
  token_ = provider->RemoteSettingsReceived.Add([this](bool) { Update(); });
}

void RemoteVariable::Update() {
  std::shared_ptr<TolRemoteSettingsProvider> provider = provider_.lock();
  // A delivery that reports failure ends here, so the variable keeps its value and no missing-key
  // error is logged.
  if (!provider || !provider->IsRemoteSettingsReceived) return;
  if (!provider->HasKey(RemoteKey)) {
    _log.Error(kMissingKeyBefore + RemoteKey + kMissingKeyAfter);
    return;
  }
  UpdateValue();
  IsUpdated = true;
  ValueUpdated.Invoke();
}

RemoteInt::RemoteInt(std::string remoteKey, int defaultValue) : RemoteValue(std::move(remoteKey), defaultValue) {
  Bind();
}
std::string RemoteInt::ConvertToString() const { return std::to_string(Value); }
// HasKey has passed by now, so the 0 is not used; a text such as abc still reads as 0, not as
// DefaultValue.
void RemoteInt::UpdateValue() { Value = Provider()->GetInt(RemoteKey, 0); }

RemoteFloat::RemoteFloat(std::string remoteKey, float defaultValue) : RemoteValue(std::move(remoteKey), defaultValue) {
  Bind();
}
std::string RemoteFloat::ConvertToString() const { return TolmarGM::detail::FormatFloat(Value); }
void RemoteFloat::UpdateValue() { Value = Provider()->GetFloat(RemoteKey, 0.0f); }

RemoteBool::RemoteBool(std::string remoteKey, bool defaultValue) : RemoteValue(std::move(remoteKey), defaultValue) {
  Bind();
}
std::string RemoteBool::ConvertToString() const { return Value ? "True" : "False"; }
void RemoteBool::UpdateValue() { Value = Provider()->GetBool(RemoteKey, false); }

RemoteString::RemoteString(std::string remoteKey, std::string defaultValue)
    : RemoteValue(std::move(remoteKey), std::move(defaultValue)) {
  Bind();
}
std::string RemoteString::ConvertToString() const { return Value; }
void RemoteString::UpdateValue() { Value = Provider()->GetString(RemoteKey, ""); }

}  // namespace TolmarGM::RemoteSettings
