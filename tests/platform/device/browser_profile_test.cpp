// The browser's device profile: user agents of the browsers players use, languages, screens.

#include "platform/device/browser_profile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Engine::BrowserFacts;
using Engine::DevicePlatform;

// Each row feeds three browser facts straight into the profile builder, without JSON, and checks
// the three values derived from them. Many agents name several browsers or systems at once, so the
// rows also fix which token wins.
TEST(BrowserProfile, UserAgentsGivePlatformSystemAndBrowser) {
  struct Case {
    const char* userAgent;
    const char* platform;  // navigator's
    // Decides between the two rows with the same Macintosh agent: 5 touch points give iOS, 0 give
    // a desktop.
    int touchPoints;
    // Desktop browsers share one platform value: the Mac, Linux, Windows and empty rows all expect
    // LinuxDesktop.
    DevicePlatform expected;
    // On phones and tablets this is the system's version with underscores turned into dots, so
    // 17_5_1 becomes "iOS 17.5.1". The iPad that poses as a Mac takes 17.4 from the Version token
    // instead, as its system token says 10_15_7. Desktops repeat the navigator's platform, or give
    // "Unknown" when it is empty.
    const char* operatingSystem;
    // Holds the major version only. The more specific token must be tried before the general one:
    // an agent with both SamsungBrowser/25.0 and Chrome/121 is Samsung Internet 25, and one with
    // Chrome/126 and Edg/126 is Edge 126.
    const char* model;
  };
  const Case cases[] = {
      {"Mozilla/5.0 (Linux; Android 14; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.6478.122 Mobile "
       "Safari/537.36",
       "Android", 5, DevicePlatform::Android, "Android OS 14", "Chrome 126 on Android"},
      {"Mozilla/5.0 (Linux; Android 13; SM-S901B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/25.0 "
       "Chrome/121.0.0.0 Mobile Safari/537.36",
       "Linux armv8l", 5, DevicePlatform::Android, "Android OS 13", "Samsung Internet 25 on Android"},
      {"Mozilla/5.0 (Android 14; Mobile; rv:127.0) Gecko/127.0 Firefox/127.0", "Linux aarch64", 5,
       DevicePlatform::Android, "Android OS 14", "Firefox 127 on Android"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.5 Mobile/15E148 Safari/604.1",
       "iPhone", 5, DevicePlatform::IOS, "iOS 17.5.1", "Safari 17 on iOS"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "CriOS/126.0.6478.54 Mobile/15E148 Safari/604.1",
       "iPhone", 5, DevicePlatform::IOS, "iOS 17.5", "Chrome 126 on iOS"},
      {"Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 "
       "Mobile/15E148 Safari/604.1",
       "iPad", 5, DevicePlatform::IOS, "iOS 16.6", "Safari 16 on iOS"},
      // An iPad asking for desktop pages looks like a Mac, but has a touch screen.
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 "
       "Safari/605.1.15",
       "MacIntel", 5, DevicePlatform::IOS, "iOS 17.4", "Safari 17 on iOS"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 "
       "Safari/605.1.15",
       "MacIntel", 0, DevicePlatform::LinuxDesktop, "MacIntel", "Safari 17 on a desktop"},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Safari/537.36", "Linux",
       0, DevicePlatform::LinuxDesktop, "Linux", "Chrome 126 on a desktop"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 "
       "Safari/537.36 Edg/126.0.2592.87",
       "Windows", 0, DevicePlatform::LinuxDesktop, "Windows", "Edge 126 on a desktop"},
      {"", "", 0, DevicePlatform::LinuxDesktop, "Unknown", "a web browser on a desktop"},
  };
  for (const Case& c : cases) {
    // The two Macintosh rows print the same trace, so the failing values are needed to tell them
    // apart.
    SCOPED_TRACE(c.userAgent);
    BrowserFacts facts;
    facts.userAgent = c.userAgent;
    facts.platform = c.platform;
    facts.maxTouchPoints = c.touchPoints;
    const Engine::DeviceProfile profile = Engine::BrowserDeviceProfile(facts);
    EXPECT_EQ(profile.platform, c.expected);
    EXPECT_EQ(profile.operatingSystem, c.operatingSystem);
    EXPECT_EQ(profile.model, c.model);
  }
}

TEST(BrowserProfile, LanguageTagsGiveSystemLanguageNames) {
  // A region is normally ignored, so de-CH is German. Chinese is the exception: Hant or TW selects
  // the traditional script, and a bare zh means simplified. Letter case does not matter, and an
  // underscore separates as well as a hyphen.
  const std::pair<const char*, const char*> cases[] = {
      {"en-US", "English"},
      {"de", "German"},
      {"de-CH", "German"},
      {"pt-BR", "Portuguese"},
      {"zh-CN", "ChineseSimplified"},
      {"zh-Hans-CN", "ChineseSimplified"},
      {"zh", "ChineseSimplified"},
      {"zh-TW", "ChineseTraditional"},
      {"zh-Hant-HK", "ChineseTraditional"},
      {"nb-NO", "Norwegian"},
      {"sr-Latn-RS", "SerboCroatian"},
      {"hr", "SerboCroatian"},
      {"he-IL", "Hebrew"},
      {"FR-ca", "French"},
      {"gsw", "Unknown"},
      {"", "Unknown"},
      {"x-klingon", "Unknown"},
      {"en_GB", "English"},
  };
  const auto& names = Engine::SystemLanguageNames();
  for (const auto& [tag, name] : cases) {
    EXPECT_EQ(Engine::SystemLanguageOfTag(tag), name) << tag;
    // Every expected name, "Unknown" included, must also be in the published list, so a mapping
    // can't return a name the list lacks.
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

TEST(BrowserProfile, ScreenInDevicePixelsAndZoneFromTheFacts) {
  struct Case {
    const char* json;
    // Screen size times pixel ratio, rounded to the nearest whole pixel: 412 x 2.625 = 1081.5
    // gives 1082, and 915 x 2.625 = 2401.875 gives 2402. An oversized width is capped at 65536.
    int width, height;
    // A ratio of 0 or 1e9 is rejected in favour of 1 rather than clamped, which is why the height
    // of 800 in the last row stays 800.
    double ratio;
    const char* zone;
  };
  // The fallback sizes come from a default profile, so these rows keep holding if the built-in
  // phone's screen changes.
  const Engine::DeviceProfile builtIn;
  const Case cases[] = {
      {R"({"screenWidth":412,"screenHeight":915,"pixelRatio":2.625,"timeZone":"Europe/Berlin"})", 1082, 2402, 2.625,
       "Europe/Berlin"},
      // Held sideways: the screen reports it so.
      {R"({"screenWidth":844,"screenHeight":390,"pixelRatio":3,"timeZone":"America/New_York"})", 2532, 1170, 3,
       "America/New_York"},
      // Nothing read (or nonsense): the built-in phone's screen, ratio 1, UTC.
      {R"({})", builtIn.screenWidth, builtIn.screenHeight, 1, "UTC"},
      {R"({"screenWidth":-5,"screenHeight":"tall","pixelRatio":0,"timeZone":7})", builtIn.screenWidth,
       builtIn.screenHeight, 1, "UTC"},
      {R"({"screenWidth":1e300,"screenHeight":800,"pixelRatio":1e9})", 65536, 800, 1, "UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Engine::DeviceProfile profile = Engine::BrowserDeviceProfile(Engine::ParseBrowserFacts(c.json));
    EXPECT_EQ(profile.screenWidth, c.width);
    EXPECT_EQ(profile.screenHeight, c.height);
    EXPECT_EQ(profile.pixelRatio, c.ratio);
    EXPECT_EQ(profile.timeZone, c.zone);
  }
  // A wrong member inside an object falls back to a default, but text that is not a complete JSON
  // object is an error.
  EXPECT_THROW(Engine::ParseBrowserFacts("[1]"), Engine::DeviceProfileError);
  EXPECT_THROW(Engine::ParseBrowserFacts("{\"userAgent\":"), Engine::DeviceProfileError);
}

}  // namespace
