#pragma once
/// The device profile of a browser: what the page reads from `navigator`, `screen` and `Intl`
/// turned into a DeviceProfile. Portable (the browser build reads the facts, host_device_web.cpp;
/// the mapping is tested natively).
///
/// Platform: "Android" in the user agent is Android; an iPhone, iPad or iPod, or a Macintosh
/// with a touch screen (an iPad asking for desktop pages), is iOS; anything else is the desktop
/// platform. Screen: the screen's layout size times the pixel ratio, in device pixels, as the
/// screen is held. Language: the BCP 47 tag's language (and script or region for Chinese) as the
/// English name, "Unknown" when not one of SystemLanguageNames(). The application's identifier
/// and version, the reachability and the advertising answer keep the default profile's values.

#include <string>
#include <string_view>

#include "platform/device/device_profile.h"

namespace Engine {

/// What the page reads; a member it could not read stays empty or 0.
struct BrowserFacts {
  std::string userAgent;    ///< navigator.userAgent
  std::string platform;     ///< navigator.userAgentData.platform, else navigator.platform
  std::string language;     ///< navigator.language ("de-CH")
  std::string timeZone;     ///< Intl.DateTimeFormat().resolvedOptions().timeZone
  double screenWidth = 0;   ///< screen.width, layout pixels
  double screenHeight = 0;  ///< screen.height, layout pixels
  double pixelRatio = 0;    ///< devicePixelRatio
  int maxTouchPoints = 0;   ///< navigator.maxTouchPoints
};

/// The facts in the page's JSON text ({"userAgent": ..., "screenWidth": ..., ...}); members
/// missing or of another kind are left out. Throws DeviceProfileError when it is not a JSON object.
BrowserFacts ParseBrowserFacts(std::string_view text);

/// The profile the facts describe.
DeviceProfile BrowserDeviceProfile(const BrowserFacts& facts);

/// The English system-language name of a BCP 47 tag ("pt-BR": "Portuguese", "zh-TW":
/// "ChineseTraditional"); "Unknown" for a language without one.
std::string SystemLanguageOfTag(std::string_view tag);

}  // namespace Engine
