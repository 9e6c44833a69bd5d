#pragma once
/// The remote-settings reader interface: a flat set of named values the tracker sends with the
/// handshake, read through typed getters with a default, plus the readiness state.
///
/// "Taken" settings (received from the server or restored from the stored copy) raise
/// RemoteSettingsReceived at once, and Initialized one physics-step length of scaled time later.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gm/foundation/tolmar_log/tol_log.h"
#include "gm/foundation/tolmar_utils/json_value.h"
#include "platform/core/event.h"

namespace TolmarGM::RemoteSettings {

namespace detail {
/// One list element converted to T as the platform's general type conversion does it
/// (numbers between kinds, number and bool texts parsed, anything to text); none when it does
/// not convert. Defined for int, std::int64_t, float, double, bool and std::string.
template <class T>
std::optional<T> ConvertElement(const TolmarUtils::JsonValue& value);
}  // namespace detail

/// Abstract reader of remote settings with the readiness state. Main thread only.
class TolRemoteSettingsProvider : public std::enable_shared_from_this<TolRemoteSettingsProvider> {
 public:
  /// Routine key under which the deferred Initialized is scheduled.
  static constexpr const char* InitializationKey = "gmRemoteSettingsInitialization";

  /// Raised one physics-step length (scaled time) after settings were taken; the argument says
  /// whether a settings set is available.
  Engine::Event<bool> Initialized;
  /// Raised at once when settings were taken; same argument.
  Engine::Event<bool> RemoteSettingsReceived;
  /// The reader's logger ("TolRemoteSettingsProvider", level Info).
  TolmarLog::TolLog Log{"TolRemoteSettingsProvider", TolmarLog::DebugLevels::Info};
  /// Set together with the Initialized event; never reset.
  bool IsInitialized = false;
  /// True when the current settings set is usable.
  bool IsRemoteSettingsReceived = false;

  virtual ~TolRemoteSettingsProvider();

  /// Whether the current set holds `key` (false, with an error, before settings are usable).
  virtual bool HasKey(const std::string& key) = 0;
  /// The value of `key` as a 32-bit integer.
  virtual int GetInt(const std::string& key, int defaultValue = 0) = 0;
  /// The value of `key` as a float.
  virtual float GetFloat(const std::string& key, float defaultValue = 0.0f) = 0;
  /// The value of `key` as a bool.
  virtual bool GetBool(const std::string& key, bool defaultValue = false) = 0;
  /// The value of `key` as text.
  virtual std::string GetString(const std::string& key, std::string defaultValue = "") = 0;
  /// The dictionary under `key`, or a copy of `defaultValue` (a dictionary).
  virtual TolmarUtils::JsonValue GetObject(const std::string& key, const TolmarUtils::JsonValue& defaultValue) = 0;

  /// A new list of the elements of the list under `key` converted to T (elements that do not
  /// convert are skipped), or a copy of `defaultValue` when there is no such list or no
  /// element converted.
  template <class T>
  std::vector<T> GetArray(const std::string& key, const std::vector<T>& defaultValue) {
    const TolmarUtils::JsonValue* list = GetList(key);
    if (list == nullptr) return defaultValue;
    std::vector<T> result;
    for (const TolmarUtils::JsonValue& item : list->Items()) {
      if (std::optional<T> converted = detail::ConvertElement<T>(item)) result.push_back(std::move(*converted));
    }
    if (result.empty()) return defaultValue;
    return result;
  }

  /// Runs `action` at once when initialized, else once at the next Initialized (whatever its
  /// argument).
  void DoAfterInitialized(std::function<void()> action);

 protected:
  /// The one place where settings are taken: sets IsRemoteSettingsReceived, raises
  /// RemoteSettingsReceived, and schedules Initialized after one physics-step length. A
  /// delivery still pending is replaced, so one Initialized follows, with the latest flag.
  void SetRemoteSettingsReceived(bool isSuccess = true);

  /// The list under `key` for GetArray; null (errors logged as the getters do) when the
  /// default must be returned. Valid until the settings change.
  virtual const TolmarUtils::JsonValue* GetList(const std::string& key) = 0;
};

}  // namespace TolmarGM::RemoteSettings
