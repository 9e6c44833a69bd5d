#pragma once
/// The game settings the GM library works with at run time: built from the editor-set record
/// and the application identifier, then merged field by field with the server's
/// "gameSettings" object during the handshake.

#include <optional>
#include <string>
#include <string_view>

#include "gm/foundation/tolmar_utils/json_value.h"

namespace TolmarGM::Models {

/// Run-time game settings. Strings are nullable (std::nullopt is null): a null string in a
/// merged record keeps the local value, while the bools are always taken over.
class TolGmGameSettings {
 public:
  /// Every field null, 0 or false.
  TolGmGameSettings() = default;
  /// Sets the store id and the three flags; the rest as the default constructor.
  TolGmGameSettings(std::optional<std::string> appStoreId, bool legacyMarketingEnabled, bool subscriptionEnabled,
                    bool persistentProgressEnabled);

  /// A fresh record from the members of a server "gameSettings" object (names as the
  /// fields). Members that are absent, null or of another kind stay null, 0 or false: a
  /// string member must be a JSON string, a bool a JSON bool, the version a JSON number.
  static TolGmGameSettings FromJson(const TolmarUtils::JsonValue& object);

  /// Merges `gameSettings` into this record: strings when not null, the minimum client
  /// version when not zero, the six bools always; PersistentProgressEnabled never.
  void CopyFrom(const TolGmGameSettings& gameSettings);

  const std::optional<std::string>& AdjustFirstOpenEventToken() const { return adjustFirstOpenEvent; }
  const std::optional<std::string>& AdjustFirstLevelCompletedEvent() const { return adjustFirstLevelCompletedEvent; }
  const std::optional<std::string>& AdjustInterstitialAttemptEvent() const { return adjustInterstitialAttemptEvent; }
  const std::optional<std::string>& AdjustInterstitialShowEvent() const { return adjustInterstitialShowEvent; }
  const std::optional<std::string>& AdjustRewardedShowEvent() const { return adjustRewardedShowEvent; }
  const std::optional<std::string>& AdjustPaymentInitEventToken() const { return adjustPaymentInitEvent; }
  const std::optional<std::string>& AdjustGiftEventToken() const { return adjustGiftEvent; }
  /// Lowest client version the server accepts (0: none given).
  float MinClientVersion() const { return minClientVersion; }
  /// The store id used by the store page.
  const std::optional<std::string>& AppStoreId() const { return appStoreId; }
  bool TrackProgress() const { return trackProgress; }
  bool PushEnabled() const { return pushEnabled; }
  bool LiveTuneEnabled() const { return liveTuneEnabled; }
  bool SubscriptionEnabled() const { return subscriptionEnabled; }
  bool LeaderboardEnabled() const { return leaderboardEnabled; }
  bool LegacyMarketingEnabled() const { return legacyMarketingEnabled; }

  /// Run-time only: never read from or written to JSON, never changed by CopyFrom.
  bool PersistentProgressEnabled = false;

 private:
  std::optional<std::string> adjustFirstOpenEvent;
  std::optional<std::string> adjustFirstLevelCompletedEvent;
  std::optional<std::string> adjustInterstitialAttemptEvent;
  std::optional<std::string> adjustInterstitialShowEvent;
  std::optional<std::string> adjustRewardedShowEvent;
  std::optional<std::string> adjustPaymentInitEvent;
  std::optional<std::string> adjustGiftEvent;
  float minClientVersion = 0;
  std::optional<std::string> appStoreId;
  bool trackProgress = false;
  bool pushEnabled = false;
  bool liveTuneEnabled = false;
  bool subscriptionEnabled = false;
  bool leaderboardEnabled = false;
  bool legacyMarketingEnabled = false;
};

}  // namespace TolmarGM::Models
