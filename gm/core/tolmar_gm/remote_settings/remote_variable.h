#pragma once
/// Remote variables: a value with a default that takes the remote setting of its key as soon as
/// settings are taken, and again at every later delivery, announcing each update.
///
///   RemoteBool enabled{"idfaAuthorizationEnabled", true};
///   if (enabled) ...
///
/// A variable reads through the process's remote-settings reader (TolGm::RemoteSettings) and
/// holds it weakly: a variable that outlives the reader just keeps its last value. Variables are
/// neither copyable nor movable (the reader calls back into them).

#include <memory>
#include <string>

#include "gm/foundation/tolmar_log/tol_log.h"
#include "platform/core/event.h"

namespace TolmarGM::RemoteSettings {

class TolRemoteSettingsProvider;

/// Base of the typed remote variables. Main thread only.
class RemoteVariable {
 public:
  /// Raised after each update from the remote settings.
  Engine::Event<> ValueUpdated;
  /// True once the value has come from the remote settings.
  bool IsUpdated = false;

  /// Removes the subscription to the reader.
  virtual ~RemoteVariable();
  RemoteVariable(const RemoteVariable&) = delete;
  RemoteVariable& operator=(const RemoteVariable&) = delete;

  /// The text form of the current value (ConvertToString).
  virtual std::string ToString() const { return ConvertToString(); }
  /// The current value as text.
  virtual std::string ConvertToString() const = 0;

 protected:
  /// Stores the key; an empty key makes a purely local variable.
  explicit RemoteVariable(std::string remoteKey);
  /// Tries an update at once and subscribes to every later delivery; called by the final
  /// class's constructor, once its value exists.
  void Bind();
  /// Reads the value through the variable's getter (with the getter's zero default).
  virtual void UpdateValue() = 0;
  /// The reader the variable is bound to (null for a local variable or a destroyed reader).
  std::shared_ptr<TolRemoteSettingsProvider> Provider() const { return provider_.lock(); }

  /// The settings key.
  std::string RemoteKey;
  /// The variable's logger ("RemoteVariable", level Info).
  TolmarLog::TolLog _log{"RemoteVariable", TolmarLog::DebugLevels::Info};

 private:
  void Update();

  std::weak_ptr<TolRemoteSettingsProvider> provider_;
  Engine::EventToken token_ = 0;
};

/// A remote variable of value type T.
template <class T>
class RemoteValue : public RemoteVariable {
 public:
  /// The default given to the constructor.
  const T& Default() const { return DefaultValue; }
  /// The current value.
  operator T() const { return Value; }

 protected:
  RemoteValue(std::string remoteKey, T defaultValue)
      : RemoteVariable(std::move(remoteKey)), DefaultValue(defaultValue), Value(std::move(defaultValue)) {}

  /// The default given to the constructor.
  T DefaultValue;
  /// The current value; starts as the default.
  T Value;
};

/// A 32-bit integer setting (GetInt; decimal text).
class RemoteInt final : public RemoteValue<int> {
 public:
  RemoteInt(std::string remoteKey, int defaultValue);
  std::string ConvertToString() const override;

 protected:
  void UpdateValue() override;
};

/// A float setting (GetFloat; shortest invariant text).
class RemoteFloat final : public RemoteValue<float> {
 public:
  RemoteFloat(std::string remoteKey, float defaultValue);
  std::string ConvertToString() const override;

 protected:
  void UpdateValue() override;
};

/// A bool setting (GetBool; "True" or "False").
class RemoteBool final : public RemoteValue<bool> {
 public:
  RemoteBool(std::string remoteKey, bool defaultValue);
  std::string ConvertToString() const override;

 protected:
  void UpdateValue() override;
};

/// A text setting (GetString; the text itself).
class RemoteString final : public RemoteValue<std::string> {
 public:
  RemoteString(std::string remoteKey, std::string defaultValue);
  std::string ConvertToString() const override;

 protected:
  void UpdateValue() override;
};

}  // namespace TolmarGM::RemoteSettings
