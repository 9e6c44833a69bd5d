/*
 * Reads game settings from a JSON object and merges one set of settings into another. FromJson
 * accepts incomplete input: a member that is missing or has the wrong type becomes no text, false
 * or 0. CopyFrom then treats the values by kind: texts and the version replace the old ones only
 * when given, while the flags it copies are always overwritten.
 */
#include "gm/core/tolmar_gm/models/tol_gm_game_settings.h"

#include <cmath>
#include <limits>

namespace TolmarGM::Models {

namespace {

// An empty string in the JSON is still a value, distinct from a missing member, and therefore
// replaces the old text in CopyFrom. The text is copied into the result, which then does not
// depend on the JSON object.
std::optional<std::string> StringMember(const TolmarUtils::JsonValue& object, std::string_view name) {
  const TolmarUtils::JsonValue* value = object.Find(name);
  if (value == nullptr) return std::nullopt;
  if (auto text = value->GetString()) return std::string(*text);
  return std::nullopt;
}

bool BoolMember(const TolmarUtils::JsonValue& object, std::string_view name) {
  const TolmarUtils::JsonValue* value = object.Find(name);
  // A member of another type, such as the number 1 or the text "true", is meant to read as false
  // through value_or, just like a missing one.
  return value != nullptr && value->GetBool().value_or(false);
}

float FloatMember(const TolmarUtils::JsonValue& object, std::string_view name) {
  const TolmarUtils::JsonValue* value = object.Find(name);
  if (value == nullptr) return 0;
  // Whole numbers are tried first, so both 3 and 3.5 are accepted as versions. A float holds whole
  // numbers exactly only up to 16777216; 16777217 would be rounded.
  if (auto i = value->GetInteger()) return static_cast<float>(*i);
  if (auto d = value->GetDouble()) {
    // A version beyond float range has no meaning; it reads as "none given".
    if (!std::isfinite(*d) || std::fabs(*d) > std::numeric_limits<float>::max()) return 0;
    return static_cast<float>(*d);
  }
  return 0;
}

// A source without a value leaves the target alone, so a merge can replace a text but never remove
// it.
void CopyIfNotNull(std::optional<std::string>& target, const std::optional<std::string>& source) {
  if (source.has_value()) target = source;
}

}  // namespace

// The parameters share their names with members: outside the parentheses the name means the
// member, inside it means the parameter. The event names, the version and the other flags keep
// their defaults.
TolGmGameSettings::TolGmGameSettings(std::optional<std::string> appStoreId, bool legacyMarketingEnabled,
                                     bool subscriptionEnabled, bool persistentProgressEnabled)
    : PersistentProgressEnabled(persistentProgressEnabled),
      appStoreId(std::move(appStoreId)),
      subscriptionEnabled(subscriptionEnabled),
      legacyMarketingEnabled(legacyMarketingEnabled) {}

// PersistentProgressEnabled is not read from the JSON, and CopyFrom does not copy it either, so a
// merge keeps the value given to the constructor.
TolGmGameSettings TolGmGameSettings::FromJson(const TolmarUtils::JsonValue& object) {
  TolGmGameSettings s;
  s.adjustFirstOpenEvent = StringMember(object, "adjustFirstOpenEvent");
  s.adjustFirstLevelCompletedEvent = StringMember(object, "adjustFirstLevelCompletedEvent");
  s.adjustInterstitialAttemptEvent = StringMember(object, "adjustInterstitialAttemptEvent");
  s.adjustInterstitialShowEvent = StringMember(object, "adjustInterstitialShowEvent");
  s.adjustRewardedShowEvent = StringMember(object, "adjustRewardedShowEvent");
  s.adjustPaymentInitEvent = StringMember(object, "adjustPaymentInitEvent");
  s.adjustGiftEvent = StringMember(object, "adjustGiftEvent");
  s.minClientVersion = FloatMember(object, "minClientVersion");
  s.appStoreId = StringMember(object, "appStoreId");
  s.trackProgress = BoolMember(object, "trackProgress");
  s.pushEnabled = BoolMember(object, "pushEnabled");
  s.liveTuneEnabled = BoolMember(object, "liveTuneEnabled");
  s.subscriptionEnabled = BoolMember(object, "subscriptionEnabled");
  s.leaderboardEnabled = BoolMember(object, "leaderboardEnabled");
  s.legacyMarketingEnabled = BoolMember(object, "legacyMarketingEnabled");
  return s;
}

void TolGmGameSettings::CopyFrom(const TolGmGameSettings& other) {
  CopyIfNotNull(adjustFirstOpenEvent, other.adjustFirstOpenEvent);
  CopyIfNotNull(adjustFirstLevelCompletedEvent, other.adjustFirstLevelCompletedEvent);
  CopyIfNotNull(adjustInterstitialAttemptEvent, other.adjustInterstitialAttemptEvent);
  CopyIfNotNull(adjustInterstitialShowEvent, other.adjustInterstitialShowEvent);
  CopyIfNotNull(adjustRewardedShowEvent, other.adjustRewardedShowEvent);
  CopyIfNotNull(adjustPaymentInitEvent, other.adjustPaymentInitEvent);
  CopyIfNotNull(adjustGiftEvent, other.adjustGiftEvent);
  // "Not zero" means a magnitude above the smallest positive float.
  if (std::fabs(other.minClientVersion) > std::numeric_limits<float>::denorm_min()) {
    // A missing version reads as 0 and so cannot erase a known one: 1.5 merged with 0 stays 1.5. A
    // NaN also fails the comparison and is ignored.
    minClientVersion = other.minClientVersion;
  }
  CopyIfNotNull(appStoreId, other.appStoreId);
  // A plain bool cannot tell "false" from "not given", so a flag absent from the JSON switches off
  // one that was on: pushEnabled true here and missing there ends up false.
  trackProgress = other.trackProgress;
  pushEnabled = other.pushEnabled;
  liveTuneEnabled = other.liveTuneEnabled;
  subscriptionEnabled = other.subscriptionEnabled;
  leaderboardEnabled = other.leaderboardEnabled;
  legacyMarketingEnabled = other.legacyMarketingEnabled;
}

}  // namespace TolmarGM::Models
