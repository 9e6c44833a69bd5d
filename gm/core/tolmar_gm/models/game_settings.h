#pragma once
/// The part of the game's settings that is set in the editor on the GM controller component.

#include <string>

#include "platform/serial/record_fields.h"

namespace TolmarGM::Models {

/// Editor-set settings record of the GM controller. Only AppStoreId and
/// PersistentProgressEnabled are stored with the component; the two other flags are run-time
/// only (false unless code sets them).
struct GameSettings {
  /// The game's id in the iOS app store (the store id on iOS); empty by default.
  std::string AppStoreId;
  /// Whether player progress survives restarts.
  bool PersistentProgressEnabled = false;
  /// Run-time only: false unless code sets it.
  bool SubscriptionEnabled = false;
  /// Run-time only: false unless code sets it.
  bool LegacyMarketingEnabled = false;

  TOL_RECORD(GameSettings, AppStoreId, PersistentProgressEnabled)
};

}  // namespace TolmarGM::Models
