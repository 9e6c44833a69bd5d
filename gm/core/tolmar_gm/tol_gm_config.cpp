/*
 * Gathers the identity and environment of one install and keeps what must outlast a launch in
 * TolGmPrefs. The constructor runs in a set order: stored device id before the platform's, then
 * language, model and OS, then the first-launch marker, and last the asynchronous advertising-id
 * request. The answer comes back through OnAdvertisingIdReceived, which updates the store before
 * it raises the event. Dates share one text form, written by FormatStoredDate and read by
 * ParseStoredDate, so these two must change together.
 */
#include "gm/core/tolmar_gm/tol_gm_config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/core/tolmar_gm/tol_gm_prefs.h"
#include "gm/core/tolmar_gm/utc_clock.h"
#include "gm/core/tolmar_gm/value_conversion.h"
#include "gm/foundation/tolmar_utils/device_utility.h"
#include "gm/foundation/tolmar_utils/text.h"
#include "platform/core/calendar.h"
#include "platform/core/runtime.h"
#include "platform/device/device.h"

namespace TolmarGM {

using TolmarUtils::DateTime;

namespace {

constexpr const char* kAdvertisingIdReceivedFormat = "Advertising Id Received. Id: {0}, TrackingEnabled: {1}";
constexpr const char* kVersionUnreadable = "Application version does not read as a decimal number: ";
constexpr const char* kNotIntegrated = "NotIntegrated";
constexpr const char* kNoDeviceId = "The platform gave no device id: ";
constexpr const char* kUnknownLanguage = "Unknown";

// Index 0 is January, so formatting uses month - 1 and parsing adds 1 back. The names are part of
// the stored format: changing one makes dates already saved under it unreadable.
constexpr std::array<const char*, 12> kMonthNames = {"January",   "February", "March",    "April",
                                                     "May",       "June",     "July",     "August",
                                                     "September", "October",  "November", "December"};

// 86400 seconds expressed in DateTime ticks, so that dividing a tick difference by it gives days.
constexpr std::int64_t kTicksPerDay = 86400 * DateTime::TicksPerSecond;

// HasKey is asked first because GetString alone answers a missing key with its default text, which
// would hide the difference between absent and stored.
std::optional<std::string> OptionalString(std::string_view key) {
  if (!TolGmPrefs::HasKey(key)) return std::nullopt;
  return TolGmPrefs::GetString(key);
}

// No value is stored as no key, which is what OptionalString reads back as nullopt.
void SetOptionalString(std::string_view key, const std::optional<std::string>& value) {
  if (value) {
    TolGmPrefs::SetString(key, *value);
  } else {
    TolGmPrefs::DeleteKey(key);
  }
}

// A fallback date is not written back, so each read of a missing key gives the time of that read.
DateTime ReadStoredDate(std::string_view key) {
  if (TolGmPrefs::HasKey(key)) {
    if (auto date = TolGmConfig::ParseStoredDate(TolGmPrefs::GetString(key))) return *date;
  }
  return UtcClock::Now();
}

// The device reports the English language name; anything outside the platform's list is Unknown.
std::string LanguageName(const std::string& reported) {
  const auto& names = Engine::SystemLanguageNames();
  return std::find(names.begin(), names.end(), reported) != names.end() ? reported : kUnknownLanguage;
}

}  // namespace

namespace {
// The advertising-id event of one runtime.
struct ConfigEvents {
  Engine::Event<> advertisingIdReceived;
};
}  // namespace

// Static, so a service can subscribe before any config exists; the event belongs to the runtime
// and not to one config object.
Engine::Event<>& TolGmConfig::AdvertisingIdReceived() {
  return Engine::Runtime::Current().State<ConfigEvents>().advertisingIdReceived;
}

TolGmConfig::TolGmConfig(int gameId, std::string secretKey)
    : _gameId(gameId), _secretKey(std::move(secretKey)), _self(std::make_shared<TolGmConfig*>(this)) {
  // The stored id wins on every launch, so it survives changes of the platform's own value.
  _deviceId = SavedDeviceId();
  if (_deviceId.empty()) {
    try {
      _deviceId = TolmarUtils::DeviceUtility::GetDeviceUniqueId();
    } catch (const std::exception& error) {
      // Nothing is stored, so the next launch asks the platform again; the tracker refuses an
      // empty device id, which keeps this launch from registering under a made-up identity.
      Log.Error(kNoDeviceId + std::string(error.what()));
    }
    if (!_deviceId.empty()) SetSavedDeviceId(_deviceId);
  }
  Engine::Device& device = Engine::Device::Current();
  _language = LanguageName(device.SystemLanguage());
  _deviceModel = TolmarUtils::DeviceUtility::GetDeviceModel();
  _deviceOs = TolmarUtils::DeviceUtility::GetDeviceOs();

  // Only the presence of the key counts, not its value; the 0 written below is a mere marker. From
  // the next launch on this branch is taken and the launch date stays as it was.
  if (TolGmPrefs::HasKey(IsFirstTimeKey)) {
    _isFirstSession = false;
  } else {
    _isFirstSession = true;
    TolGmPrefs::SetInt(IsFirstTimeKey, 0);
    // The one call that sets the launch date, which UserAge counts from.
    SetInitialLaunchTime(UtcClock::Now());
  }

  // _self owns a small cell holding this object's address, not the object. The cell goes when the
  // config is destroyed, so lock() then gives null and a late answer is dropped. Capturing the
  // shared pointer instead would keep the cell, and a dangling address in it, alive.
  std::weak_ptr<TolGmConfig*> self = _self;
  device.RequestAdvertisingIdentifierAsync(
      [self](const std::string& advertisingId, bool trackingEnabled, const std::string& error) {
        if (auto alive = self.lock()) (*alive)->OnAdvertisingIdReceived(advertisingId, trackingEnabled, error);
      });
}

TolGmConfig::~TolGmConfig() = default;

// The flag and the stored id are both set before the event is raised, so a handler that reads them
// sees the new values.
void TolGmConfig::OnAdvertisingIdReceived(const std::string& advertisingId, bool trackingEnabled, const std::string&) {
  Log.Debug(TolmarUtils::Format(kAdvertisingIdReceivedFormat, {advertisingId, trackingEnabled ? "True" : "False"}));
  IsAdvertisingIdReceived = true;
  // The zero id also removes an id stored by an earlier launch. The event is not raised here, so
  // code waiting for an answer of either kind has to look at IsAdvertisingIdReceived.
  if (advertisingId == ZeroAdvertisingId) {
    SetAdvertisingId(std::nullopt);
    return;
  }
  SetAdvertisingId(advertisingId);
  AdvertisingIdReceived().Invoke();
}

int TolGmConfig::PlatformId() const {
  switch (Engine::Device::Current().Platform()) {
    case Engine::DevicePlatform::IOS:
      return 1;
    case Engine::DevicePlatform::Android:
      return 2;
    default:
      return TolGm::SimulatePlatform();
  }
}

bool TolGmConfig::IsIos() const { return Engine::Device::Current().Platform() == Engine::DevicePlatform::IOS; }

std::optional<std::string> TolGmConfig::AdvertisingId() const { return OptionalString(AdvertisingIdKey); }
void TolGmConfig::SetAdvertisingId(const std::optional<std::string>& value) {
  SetOptionalString(AdvertisingIdKey, value);
}

std::optional<std::string> TolGmConfig::PushToken() const { return OptionalString(PushTokenKey); }
void TolGmConfig::SetPushToken(const std::optional<std::string>& value) { SetOptionalString(PushTokenKey, value); }

float TolGmConfig::ClientVersion() const {
  const std::string& version = Engine::Device::Current().ApplicationVersion();
  // "1.2.3" cannot be one decimal number; its first two numbers give 1.2.
  std::string_view text(version);
  // For "1.2.3" the dots are at 1 and 3, so the first three characters, "1.2", are kept. A text
  // with one dot or none is parsed whole.
  const auto firstDot = text.find('.');
  if (firstDot != std::string_view::npos) {
    const auto secondDot = text.find('.', firstDot + 1);
    if (secondDot != std::string_view::npos) text = text.substr(0, secondDot);
  }
  if (const std::optional<float> number = detail::ParseFloat(text)) return *number;
  Log.Warning(kVersionUnreadable + version);
  return 0;
}

// The stored date reads back as midnight, so days change at UTC midnight and not at the hour of
// the first launch. With a first launch on 05 March at 23:00, a call on 06 March at 01:00 sees 25
// hours since midnight and gives 1. A missing date reads as now and gives 0.
int TolGmConfig::UserAge() const {
  const std::int64_t ticks = UtcClock::Now().Ticks() - InitialLaunchTime().Ticks();
  return static_cast<int>(ticks / kTicksPerDay);  // whole days, truncated toward zero
}

DateTime TolGmConfig::InitialLaunchTime() const { return ReadStoredDate(InitialLaunchTimeKey); }
void TolGmConfig::SetInitialLaunchTime(const DateTime& value) {
  TolGmPrefs::SetString(InitialLaunchTimeKey, FormatStoredDate(value));
}

DateTime TolGmConfig::LastActiveAt() const { return ReadStoredDate(LastActiveAtKey); }
void TolGmConfig::SetLastActiveAt(const DateTime& value) {
  TolGmPrefs::SetString(LastActiveAtKey, FormatStoredDate(value));
}

bool TolGmConfig::IsAttributionUpdated() const { return TolGmPrefs::GetBool(IsAttributionUpdatedKey); }
void TolGmConfig::SetIsAttributionUpdated(bool value) { TolGmPrefs::SetBool(IsAttributionUpdatedKey, value); }

bool TolGmConfig::IsPushTokenSent() const { return TolGmPrefs::GetBool(IsPushTokenSentKey); }
void TolGmConfig::SetIsPushTokenSent(bool value) { TolGmPrefs::SetBool(IsPushTokenSentKey, value); }

std::string TolGmConfig::SavedDeviceId() const { return TolGmPrefs::GetString(DeviceIdKey, ""); }
void TolGmConfig::SetSavedDeviceId(const std::string& value) { TolGmPrefs::SetString(DeviceIdKey, value); }

bool TolGmConfig::IsAdvertisingIdUpdated() const { return TolGmPrefs::GetBool(AdvertisingIdUpdatedKey); }
void TolGmConfig::SetIsAdvertisingIdUpdated(bool value) { TolGmPrefs::SetBool(AdvertisingIdUpdatedKey, value); }

std::string TolGmConfig::GetNonEmptyRefSource() const { return kNotIntegrated; }

std::string TolGmConfig::FormatStoredDate(const DateTime& value) {
  // The British English long date, "dd MMMM yyyy"; the time of day is not kept.
  char buffer[48];
  // The month comes from the table above and not from the C locale, so the text is the same on
  // every device language. The longest month name makes 17 characters for a four-digit year, well
  // within the buffer.
  std::snprintf(buffer, sizeof buffer, "%02d %s %04d", value.Day(), kMonthNames[value.Month() - 1], value.Year());
  return buffer;
}

std::optional<DateTime> TolGmConfig::ParseStoredDate(std::string_view text) {
  // Day, English month name (full or its first three letters, any case) and year, separated by
  // white space, as the invariant culture reads a long date.
  auto skipBlanks = [&] {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  };
  // Takes the next word off the front of `text`, which the lambdas share by reference. At the end
  // of the text it returns an empty word, which the checks below refuse, so missing parts need no
  // test of their own.
  auto readWord = [&] {
    skipBlanks();
    std::size_t n = 0;
    while (n < text.size() && !std::isspace(static_cast<unsigned char>(text[n]))) ++n;
    std::string_view word = text.substr(0, n);
    text.remove_prefix(n);
    return word;
  };
  // Each call consumes its word, so these three must stay in the order day, month, year.
  const std::string_view dayText = readWord();
  const std::string_view monthText = readWord();
  const std::string_view yearText = readWord();
  skipBlanks();
  // Anything after the year refuses the whole text: "05 March 2024 10:00" does not read.
  if (!text.empty()) return std::nullopt;
  // Accepts plain digits only, so signs and decimal points are refused. The digit limit keeps the
  // value at 9999 or below, so the int cannot overflow.
  auto readNumber = [](std::string_view word, std::size_t maxDigits) -> std::optional<int> {
    if (word.empty() || word.size() > maxDigits) return std::nullopt;
    int value = 0;
    for (char c : word) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  const std::optional<int> day = readNumber(dayText, 2);
  const std::optional<int> year = readNumber(yearText, 4);
  int month = 0;
  for (std::size_t i = 0; i < kMonthNames.size() && month == 0; ++i) {
    const std::string_view name = kMonthNames[i];
    auto sameIgnoringCase = [](std::string_view a, std::string_view b) {
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
             });
    };
    // "March", "MARCH" and "mar" all match at index 2 and give month 3; "Marc" matches neither
    // form and leaves month at 0.
    if (sameIgnoringCase(monthText, name) || sameIgnoringCase(monthText, name.substr(0, 3))) {
      month = static_cast<int>(i) + 1;
    }
  }
  // Must come before the day-count check, which needs a real month and year and dereferences both
  // optionals.
  if (!day || !year || month == 0 || *year < 1 || *day < 1) return std::nullopt;
  // Refuses days the month does not have: "29 February 2023" fails, while "29 February 2024"
  // reads.
  if (*day > Engine::DaysInMonth(*year, month)) return std::nullopt;
  return DateTime::FromParts(*year, month, *day, 0, 0, 0, TolmarUtils::DateTimeKind::Unspecified);
}

}  // namespace TolmarGM
