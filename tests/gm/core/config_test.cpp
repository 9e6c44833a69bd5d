// The install configuration on the real preference store and device layer: first-launch marks,
// calendar-day install age on the injected clock, the stored device id, the advertising-id
// callback, stored encodings, client version and platform id.

#include "gm/core/tolmar_gm/tol_gm_prefs.h"
#include "gm/core/tolmar_gm/utc_clock.h"
#include "platform/store/preference_service.h"
#include "platform/store/preference_store.h"
#include "tests/gm/core/gm_core_test.h"

namespace GmCoreTests {
namespace {

using TolmarGM::TolGm;
using TolmarGM::TolGmConfig;
using TolmarUtils::DateTime;
using TolmarUtils::DateTimeKind;

// Builds TolGmConfig objects directly, without starting a handshake, and compares what they report
// with what they leave in the preference store. A test prepares the device profile, the clock or
// stored values first and then constructs the configuration, since the constructor reads them and
// writes the first-launch marks. MakeHarness stands for a new launch: with the same data folder
// the store survives, without one the case starts on its own. Each MakeHarness replaces the
// runtime, so Prefs is called anew and event handlers are added after it.
class ConfigTest : public GmCoreTest {
 protected:
  Engine::PreferenceStore& Prefs() { return Engine::PrefsOf(harness_->Runtime()); }
};

TEST_F(ConfigTest, InstallAgeCountsCalendarDaysSinceTheFirstLaunchDate) {
  struct Case {
    const char* name;
    DateTime firstLaunch;
    // Added to the first launch time to give the clock of the second launch.
    double laterSeconds;  // from the first launch to the second
    int age;
  };
  // Calendar days count, not elapsed hours: 23:00 plus 3600 s is midnight of the next day, so age
  // 1, while 00:00 plus 86399 s is 23:59:59 of the same day, so age 0. From 28 February 2032 two
  // days lead over the 29th to 1 March, so age 2.
  const std::vector<Case> cases = {
      {"same day", DateTime::FromParts(2031, 5, 14, 9, 30, 0, DateTimeKind::Utc), 3600, 0},
      {"23:00, one hour later", DateTime::FromParts(2031, 5, 14, 23, 0, 0, DateTimeKind::Utc), 3600, 1},
      {"00:00, 23:59 later", DateTime::FromParts(2031, 5, 14, 0, 0, 0, DateTimeKind::Utc), 86399, 0},
      {"across a leap day", DateTime::FromParts(2032, 2, 28, 12, 0, 0, DateTimeKind::Utc), 2 * 86400, 2},
      {"a year", DateTime::FromParts(2031, 1, 1, 8, 0, 0, DateTimeKind::Utc), 365 * 86400.0, 365},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFixtures::TempFolder data;
    MakeHarness({.profile = Profile(), .dataDir = data.Path(), .utcStart = c.firstLaunch});
    {
      // The scope ends the first configuration before the runtime it was made in is replaced.
      TolGmConfig first(1001, "s");
      EXPECT_TRUE(first.IsFirstSession());
      EXPECT_EQ(first.UserAge(), 0);
      EXPECT_TRUE(Prefs().HasKey(TolGmConfig::IsFirstTimeKey));
      // The constructor has already stored 0 for the next launch, while this object still reports
      // a first session. The default of -1 tells a stored 0 from a missing value.
      EXPECT_EQ(Prefs().GetInt(TolGmConfig::IsFirstTimeKey, -1), 0);
      EXPECT_EQ(Prefs().GetString(TolGmConfig::InitialLaunchTimeKey), TolGmConfig::FormatStoredDate(c.firstLaunch));
    }
    MakeHarness({.profile = Profile(), .dataDir = data.Path(), .utcStart = c.firstLaunch.AddSeconds(c.laterSeconds)});
    TolGmConfig second(1001, "s");
    EXPECT_FALSE(second.IsFirstSession());
    EXPECT_EQ(second.UserAge(), c.age);
    // Ends the runtime before the folder declared in this pass is removed.
    harness_.reset();
  }
}

TEST_F(ConfigTest, StoredDatesAreBritishLongDatesReadBackAsMidnight) {
  // The time of day is dropped, even one second before midnight, and the year is padded to four
  // digits: 999 becomes 0999.
  EXPECT_EQ(TolGmConfig::FormatStoredDate(DateTime::FromParts(2024, 3, 5, 23, 59, 59, DateTimeKind::Utc)),
            "05 March 2024");
  EXPECT_EQ(TolGmConfig::FormatStoredDate(DateTime::FromParts(999, 12, 31, 0, 0, 0, DateTimeKind::Utc)),
            "31 December 0999");
  // Reading is more lenient than writing: outer blanks, a one-digit day, any letter case and a
  // short month name pass. Days the month does not have, unknown month names and missing or extra
  // parts give no date. The result is midnight with no time zone kind.
  const std::vector<std::pair<std::string, std::optional<DateTime>>> texts = {
      {"05 March 2024", DateTime::FromParts(2024, 3, 5, 0, 0, 0, DateTimeKind::Unspecified)},
      {" 5 march 2024 ", DateTime::FromParts(2024, 3, 5, 0, 0, 0, DateTimeKind::Unspecified)},
      {"29 Feb 2024", DateTime::FromParts(2024, 2, 29, 0, 0, 0, DateTimeKind::Unspecified)},
      {"29 February 2023", std::nullopt},
      {"31 April 2024", std::nullopt},
      {"0 March 2024", std::nullopt},
      {"05 Mars 2024", std::nullopt},
      {"05 March", std::nullopt},
      {"05 March 2024 10:00", std::nullopt},
      {"2024-03-05", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [text, expected] : texts) {
    SCOPED_TRACE(text);
    const auto parsed = TolGmConfig::ParseStoredDate(text);
    ASSERT_EQ(parsed.has_value(), expected.has_value());
    if (parsed) {
      EXPECT_EQ(*parsed, *expected);
    }
  }
  // An unreadable stored first-launch date reads as now: age 0.
  Prefs().SetString(TolGmConfig::InitialLaunchTimeKey, "someday");
  // A stored 0 marks this as a later launch, so the unreadable date is kept and not replaced as on
  // a first one.
  Prefs().SetInt(TolGmConfig::IsFirstTimeKey, 0);
  TolGmConfig config(1001, "s");
  // Even 40 days later the age stays 0, because the fallback is the time of asking and not the
  // time of construction.
  harness_->ShiftUtc(40 * 86400.0);
  EXPECT_EQ(config.UserAge(), 0);
  config.SetLastActiveAt(DateTime::FromParts(2031, 7, 1, 18, 0, 0, DateTimeKind::Utc));
  EXPECT_EQ(Prefs().GetString(TolGmConfig::LastActiveAtKey), "01 July 2031");
  // 18:00 on 1 July comes back as 00:00, since the stored text carries just the date.
  EXPECT_EQ(config.LastActiveAt(), DateTime::FromParts(2031, 7, 1, 0, 0, 0, DateTimeKind::Unspecified));
}

TEST_F(ConfigTest, AStoredDeviceIdWinsOverThePlatformsValue) {
  Prefs().SetString(TolGmConfig::DeviceIdKey, "kept-from-an-earlier-launch");
  TolGmConfig stored(1001, "s");
  EXPECT_EQ(stored.DeviceId(), "kept-from-an-earlier-launch");

  // Without a stored id the next configuration has to ask the platform.
  Prefs().DeleteKey(TolGmConfig::DeviceIdKey);
  TolGmConfig fresh(1001, "s");
  EXPECT_EQ(fresh.DeviceId(), harness_->Device().Profile().androidId) << "Android's secure id";
  // The platform's id is written back, so a later launch will find it stored and keep it.
  EXPECT_EQ(Prefs().GetString(TolGmConfig::DeviceIdKey), fresh.DeviceId());
}

TEST_F(ConfigTest, TheAdvertisingIdCallbackStoresUsableIdsAndClearsTheAllZeroOne) {
  struct Case {
    const char* name;
    std::string id;
    std::optional<double> afterSeconds;
    bool received;
    std::optional<std::string> stored;
    // Expected number of AdvertisingIdReceived events.
    int raised;
  };
  const std::string id = "0b7e9a6c-3f55-4c1d-8a2b-9e8f7d6c5b4a";
  // An answer counts as received even when it is unusable. The all-zero id removes the stored one
  // and raises nothing, whereas an empty id is stored as empty text and does raise the event. With
  // no answer, the earlier id stays.
  const std::vector<Case> cases = {
      {"usable", id, 0.25, true, id, 1},
      {"all zero clears the earlier id", TolGmConfig::ZeroAdvertisingId, 0.25, true, std::nullopt, 0},
      {"empty", "", 0.25, true, "", 1},
      {"never answered", id, std::nullopt, false, "earlier-id", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine::DeviceProfile profile = Profile();
    profile.advertisingId.id = c.id;
    profile.advertisingId.afterSeconds = c.afterSeconds;
    MakeHarness(profile);
    // Stored before the configuration exists, so that replacing, clearing and keeping the earlier
    // id give three different results.
    Prefs().SetString(TolGmConfig::AdvertisingIdKey, "earlier-id");
    int raised = 0;
    TolGmConfig::AdvertisingIdReceived().Add([&] { ++raised; });
    TolGmConfig config(1001, "s");
    // The answer is due 0.25 s later at the earliest, so nothing can have arrived during
    // construction.
    EXPECT_FALSE(config.IsAdvertisingIdReceived);
    harness_->StepSeconds(1);
    EXPECT_EQ(config.IsAdvertisingIdReceived, c.received);
    EXPECT_EQ(config.AdvertisingId(), c.stored);
    EXPECT_EQ(Prefs().HasKey(TolGmConfig::AdvertisingIdKey), c.stored.has_value());
    EXPECT_EQ(raised, c.raised);
    if (c.received) {
      EXPECT_TRUE(harness_->Log().Contains(
          Engine::LogKind::Warning,
          "[DEBUG] [TolGmConfig] : Advertising Id Received. Id: " + c.id + ", TrackingEnabled: True"));
    }
  }
}

// The configuration is destroyed before the first frame, so the platform's answer finds no object
// to update. It must neither raise the event nor store the id.
TEST_F(ConfigTest, AnAdvertisingIdArrivingAfterTheConfigIsGoneIsDropped) {
  int raised = 0;
  TolGmConfig::AdvertisingIdReceived().Add([&] { ++raised; });
  { TolGmConfig shortLived(1001, "s"); }
  harness_->StepSeconds(1);
  EXPECT_EQ(raised, 0);
  EXPECT_FALSE(Prefs().HasKey(TolGmConfig::AdvertisingIdKey));
}

TEST_F(ConfigTest, StoredFlagsAreOneAndZeroAndTrueOnlyForOne) {
  TolGmConfig config(1001, "s");
  // Pointers to the getter and setter let one loop put each flag through the same checks.
  struct Flag {
    const char* key;
    bool (TolGmConfig::*get)() const;
    void (TolGmConfig::*set)(bool);
  };
  const std::vector<Flag> flags = {
      {TolGmConfig::IsPushTokenSentKey, &TolGmConfig::IsPushTokenSent, &TolGmConfig::SetIsPushTokenSent},
      {TolGmConfig::AdvertisingIdUpdatedKey, &TolGmConfig::IsAdvertisingIdUpdated,
       &TolGmConfig::SetIsAdvertisingIdUpdated},
      {TolGmConfig::IsAttributionUpdatedKey, &TolGmConfig::IsAttributionUpdated,
       &TolGmConfig::SetIsAttributionUpdated}};
  for (const Flag& flag : flags) {
    SCOPED_TRACE(flag.key);
    EXPECT_FALSE((config.*flag.get)()) << "absent";
    (config.*flag.set)(true);
    // The default of -1 would show a missing value, so a 0 or 1 read here was really stored.
    EXPECT_EQ(Prefs().GetInt(flag.key, -1), 1);
    EXPECT_TRUE((config.*flag.get)());
    (config.*flag.set)(false);
    EXPECT_EQ(Prefs().GetInt(flag.key, -1), 0);
    // Neither 2 nor the text "1" counts as set; the flag is true for the integer 1 alone.
    Prefs().SetInt(flag.key, 2);
    EXPECT_FALSE((config.*flag.get)());
    Prefs().SetString(flag.key, "1");
    EXPECT_FALSE((config.*flag.get)()) << "a text is not the int 1";
  }
  config.SetPushToken("token-1");
  EXPECT_EQ(Prefs().GetString(TolGmConfig::PushTokenKey), "token-1");
  config.SetPushToken(std::nullopt);
  // Setting no token must read back as no token and not as empty text.
  EXPECT_EQ(config.PushToken(), std::nullopt);
  EXPECT_EQ(config.GetNonEmptyRefSource(), "NotIntegrated");
  EXPECT_EQ(config.Environment(), 3);
}

TEST_F(ConfigTest, ClientVersionPlatformIdAndLanguageComeFromTheDevice) {
  struct Case {
    std::string version;
    float clientVersion;
    bool warns;
  };
  // Only the first two parts count and are read as one decimal number, so 1.10.4 gives 1.10, which
  // equals 1.1. A text that does not read this way gives 0 and a warning, and so does a suffix
  // such as "-beta".
  const std::vector<Case> versions = {{"1.2", 1.2f, false},    {"2", 2.0f, false},       {"1.2.3", 1.2f, false},
                                      {"1.10.4", 1.1f, false}, {"0.9.0.1", 0.9f, false}, {"abc", 0.0f, true},
                                      {"", 0.0f, true},        {"1.2-beta", 0.0f, true}};
  for (const Case& c : versions) {
    SCOPED_TRACE(c.version);
    Engine::DeviceProfile profile = Profile();
    profile.applicationVersion = c.version;
    MakeHarness(profile);
    TolGmConfig config(1001, "s");
    EXPECT_FLOAT_EQ(config.ClientVersion(), c.clientVersion);
    EXPECT_EQ(harness_->Log().Contains(Engine::LogKind::Warning, "Application version does not read"), c.warns);
  }
  const std::vector<std::tuple<Engine::DevicePlatform, int, const char*>> platforms = {
      {Engine::DevicePlatform::IOS, 1, "German"},
      {Engine::DevicePlatform::Android, 2, "ChineseSimplified"},
      {Engine::DevicePlatform::LinuxDesktop, 7, "Unknown"}};
  for (const auto& [platform, id, language] : platforms) {
    SCOPED_TRACE(id);
    Engine::DeviceProfile profile = Profile();
    profile.platform = platform;
    profile.systemLanguage = language;
    MakeHarness(profile);
    // The simulated id shows up on the desktop alone: iOS must still report 1 and Android 2
    // although 7 is set.
    TolGm::SimulatePlatform() = 7;
    TolGmConfig config(1001, "s");
    EXPECT_EQ(config.PlatformId(), id);
    EXPECT_EQ(config.Language(), language);
    EXPECT_EQ(config.DeviceModel(), profile.model);
    EXPECT_EQ(config.DeviceOs(), profile.operatingSystem);
    EXPECT_FALSE(config.DeviceId().empty());
  }
}

}  // namespace
}  // namespace GmCoreTests
