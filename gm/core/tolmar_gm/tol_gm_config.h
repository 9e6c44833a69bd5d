#pragma once
/// Who this install is, for the tracker and the GM services: the game's id and secret key, the
/// device and advertising ids, platform, language, device model and OS, client version, the
/// install's age in days and its A/B test assignment, plus the small flags other services keep
/// across launches. Stored members live in the preference store and are read and written at
/// every access, with no cache.
///
/// Stored bools are the ints 1/0 (true exactly for 1). Stored dates are the British English
/// long date ("05 March 2024", no time of day) and read back as midnight of that date; a
/// missing or unreadable date reads as the current UTC time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "gm/foundation/tolmar_log/tol_log.h"
#include "gm/foundation/tolmar_utils/date_time.h"
#include "platform/core/event.h"

namespace TolmarGM {

/// The install's configuration; one per runtime, created by the GM controller and kept by
/// TolGm::Initialize. Needs a current runtime (its device and preference store).
class TolGmConfig {
 public:
  /// Raised when the platform delivers a usable advertising id (not the all-zero id); the
  /// current runtime's event.
  static Engine::Event<>& AdvertisingIdReceived();

  /// The advertising id the platform reports when tracking is limited: received, not usable.
  static constexpr const char* ZeroAdvertisingId = "00000000-0000-0000-0000-000000000000";

  /// Runs the start-up steps: device id (a stored one wins over the platform's), language,
  /// model and OS, first-launch marks, and the asynchronous advertising-id request.
  TolGmConfig(int gameId, std::string secretKey);
  ~TolGmConfig();
  TolGmConfig(const TolGmConfig&) = delete;
  TolGmConfig& operator=(const TolGmConfig&) = delete;

  /// The game's numeric id at the tracker; 0 is invalid.
  int GameId() const { return _gameId; }
  /// The game's secret key at the tracker. Goes into request bodies only, never a log line.
  const std::string& SecretKey() const { return _secretKey; }
  /// False until the platform's advertising-id callback has arrived, whatever the id.
  bool IsAdvertisingIdReceived = false;
  /// The install's identity (stored under "gmDeviceId" at the first launch).
  const std::string& DeviceId() const { return _deviceId; }
  /// The platform's device model text, read at construction.
  const std::string& DeviceModel() const { return _deviceModel; }
  /// The platform's operating-system text, read at construction.
  const std::string& DeviceOs() const { return _deviceOs; }
  /// English name of the system language ("English", ..., "Unknown"), read at construction.
  const std::string& Language() const { return _language; }
  /// True when this launch is the install's first.
  bool IsFirstSession() const { return _isFirstSession; }
  /// A/B test id from the handshake; 0 until then.
  int AbTestId() const { return _abTestId; }
  void SetAbTestId(int value) { _abTestId = value; }
  /// A/B test group from the handshake; 0 until then.
  int AbTestGroup() const { return _abTestGroup; }
  void SetAbTestGroup(int value) { _abTestGroup = value; }

  /// The configuration's logger ("TolGmConfig", level Debug).
  TolmarLog::TolLog Log{"TolGmConfig", TolmarLog::DebugLevels::Debug};

  /// 1 on iOS, 2 on Android, otherwise TolGm::SimulatePlatform().
  int PlatformId() const;
  /// True on iOS (the handshake waits briefly for the advertising id there).
  bool IsIos() const;
  /// Always 3.
  std::uint8_t Environment() const { return 3; }
  /// Last usable advertising id ("gmAdvertisingId"); none when absent.
  std::optional<std::string> AdvertisingId() const;
  /// Stores the advertising id; none removes it.
  void SetAdvertisingId(const std::optional<std::string>& value);
  /// A push token ("gmPushToken"); none when absent.
  std::optional<std::string> PushToken() const;
  void SetPushToken(const std::optional<std::string>& value);
  /// The application's version text as a decimal number ("1.2" gives 1.2; "1.2.3" gives 1.2
  /// from its first two numbers); 0, with a warning, for a text that does not read.
  float ClientVersion() const;
  /// Whole calendar days since the first launch's date (0 on the first day).
  int UserAge() const;
  /// Date of the last pause or quit ("gmLastActiveAt"); callers pass UTC.
  TolmarUtils::DateTime LastActiveAt() const;
  void SetLastActiveAt(const TolmarUtils::DateTime& value);
  /// "gmIsAttributionUpdated".
  bool IsAttributionUpdated() const;
  void SetIsAttributionUpdated(bool value);
  /// "gmIsPushTokenSent": the push token has reached the server.
  bool IsPushTokenSent() const;
  void SetIsPushTokenSent(bool value);
  /// "gmDeviceId"; empty when absent.
  std::string SavedDeviceId() const;
  void SetSavedDeviceId(const std::string& value);
  /// "gmAdvertisingIdUpdated": the advertising id has reached the server.
  bool IsAdvertisingIdUpdated() const;
  void SetIsAdvertisingIdUpdated(bool value);

  /// Always "NotIntegrated".
  std::string GetNonEmptyRefSource() const;

  /// "gmIsFirstTime": present once the install has been launched.
  static constexpr const char* IsFirstTimeKey = "gmIsFirstTime";
  /// "gmInitialLaunchTime": date of the first launch.
  static constexpr const char* InitialLaunchTimeKey = "gmInitialLaunchTime";
  /// "gmLastActiveAt".
  static constexpr const char* LastActiveAtKey = "gmLastActiveAt";
  /// "gmDeviceId".
  static constexpr const char* DeviceIdKey = "gmDeviceId";
  /// "gmAdvertisingId".
  static constexpr const char* AdvertisingIdKey = "gmAdvertisingId";
  /// "gmAdvertisingIdUpdated".
  static constexpr const char* AdvertisingIdUpdatedKey = "gmAdvertisingIdUpdated";
  /// "gmPushToken".
  static constexpr const char* PushTokenKey = "gmPushToken";
  /// "gmIsPushTokenSent".
  static constexpr const char* IsPushTokenSentKey = "gmIsPushTokenSent";
  /// "gmIsAttributionUpdated".
  static constexpr const char* IsAttributionUpdatedKey = "gmIsAttributionUpdated";

  /// A date as stored: the British English long date of `value` ("05 March 2024").
  static std::string FormatStoredDate(const TolmarUtils::DateTime& value);
  /// A stored date text as midnight of that date (kind unspecified); none when it does not read.
  static std::optional<TolmarUtils::DateTime> ParseStoredDate(std::string_view text);

 private:
  TolmarUtils::DateTime InitialLaunchTime() const;
  void SetInitialLaunchTime(const TolmarUtils::DateTime& value);
  void OnAdvertisingIdReceived(const std::string& advertisingId, bool trackingEnabled, const std::string& error);

  int _gameId = 0;
  std::string _secretKey;
  std::string _deviceId;
  std::string _deviceModel;
  std::string _deviceOs;
  std::string _language;
  bool _isFirstSession = false;
  int _abTestId = 0;
  int _abTestGroup = 0;
  // The advertising-id callback may arrive after this object is gone; it holds this weakly.
  std::shared_ptr<TolGmConfig*> _self;
};

}  // namespace TolmarGM
