/*
 * Holds the parts of the reader that do not depend on where settings come from: the element
 * conversions behind GetArray and the two-step announcement of a delivery.
 * SetRemoteSettingsReceived raises RemoteSettingsReceived at once and leaves Initialized to a
 * keyed routine, and DoAfterInitialized hangs one-time actions on that second event.
 */
#include "gm/core/tolmar_gm/remote_settings/tol_remote_settings_provider.h"

#include <cstdint>

#include "gm/core/tolmar_gm/value_conversion.h"
#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"

namespace TolmarGM::RemoteSettings {

using TolmarUtils::JsonValue;

namespace detail {

namespace {
// Integer 3 becomes 3.0 and true becomes 1. Text goes to the parser of the target type, so a float
// is not first rounded as a double. Null, lists and dictionaries give none, which GetArray skips.
template <class Real>
std::optional<Real> ToReal(const JsonValue& value) {
  using Kind = JsonValue::Kind;
  switch (value.GetKind()) {
    case Kind::Integer:
      return static_cast<Real>(*value.GetInteger());
    case Kind::Double:
      return static_cast<Real>(*value.GetDouble());
    case Kind::Bool:
      return static_cast<Real>(*value.GetBool() ? 1 : 0);
    case Kind::String:
      if constexpr (std::is_same_v<Real, float>) {
        return TolmarGM::detail::ParseFloat(*value.GetString());
      } else {
        return TolmarGM::detail::ParseDouble(*value.GetString());
      }
    default:
      return std::nullopt;
  }
}
}  // namespace

template <>
std::optional<int> ConvertElement<int>(const JsonValue& value) {
  return TolmarGM::detail::ToInt32(value);
}

template <>
std::optional<std::int64_t> ConvertElement<std::int64_t>(const JsonValue& value) {
  return TolmarGM::detail::ToInt64(value);
}

template <>
std::optional<float> ConvertElement<float>(const JsonValue& value) {
  return ToReal<float>(value);
}

template <>
std::optional<double> ConvertElement<double>(const JsonValue& value) {
  return ToReal<double>(value);
}

template <>
std::optional<bool> ConvertElement<bool>(const JsonValue& value) {
  using Kind = JsonValue::Kind;
  switch (value.GetKind()) {
    case Kind::Bool:
      return *value.GetBool();
    case Kind::Integer:
      // Any number other than zero counts as true, so 2 and 0.5 both do.
      return *value.GetInteger() != 0;
    case Kind::Double:
      return *value.GetDouble() != 0;
    case Kind::String:
      return TolmarGM::detail::ParseBool(*value.GetString());
    default:
      return std::nullopt;
  }
}

template <>
std::optional<std::string> ConvertElement<std::string>(const JsonValue& value) {
  // Caught before ToText, so that a null element is skipped and does not enter the list as text.
  if (value.IsNull()) return std::nullopt;
  return value.ToText();
}

}  // namespace detail

TolRemoteSettingsProvider::~TolRemoteSettingsProvider() = default;

void TolRemoteSettingsProvider::DoAfterInitialized(std::function<void()> action) {
  if (IsInitialized) {
    action();
    return;
  }
  // Add returns the token only after the handler has been built, so both share it through the
  // heap.
  auto token = std::make_shared<Engine::EventToken>(0);
  *token = Initialized.Add([this, token, action = std::move(action)](bool) {
    // Unsubscribing first keeps the action to a single run.
    Initialized.Remove(*token);
    action();
  });
}

void TolRemoteSettingsProvider::SetRemoteSettingsReceived(bool isSuccess) {
  using TolmarCoroutine::CoroutineController;
  // Set before the event because handlers test it: RemoteVariable::Update returns early while it
  // is false.
  IsRemoteSettingsReceived = isSuccess;
  RemoteSettingsReceived.Invoke(isSuccess);
  // Two deliveries within one physics step (restored, then received) would register the key
  // twice; the later one replaces the pending one, so Initialized is raised once, with its flag.
  if (CoroutineController::Coroutines().contains(InitializationKey)) {
    CoroutineController::StopCoroutine(std::string(InitializationKey));
  }
  // The scheduled routine may outlive the reader; a weak pointer lets it find that out and do
  // nothing.
  std::weak_ptr<TolRemoteSettingsProvider> self = weak_from_this();
  CoroutineController::DoAfterFixedUpdate(
      [self, isSuccess] {
        if (auto provider = self.lock()) {
          // Set before the event, so a DoAfterInitialized call made from a handler runs its action
          // at once.
          provider->IsInitialized = true;
          provider->Initialized.Invoke(isSuccess);
        }
      },
      std::string(InitializationKey), /*ignoreTimeScale=*/false);
}

}  // namespace TolmarGM::RemoteSettings
