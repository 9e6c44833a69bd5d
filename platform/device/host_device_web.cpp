// The browser: the page's navigator, screen and Intl, read when the run starts, make the
// profile (browser_profile.h); a page with `Module.tolDeviceFromBrowser === false` (URL
// parameter device=default) plays the built-in Android phone, as the native runner does.
// tol_web_device() gives the page's tests what the current runtime's device answers.

#include <emscripten.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/device/browser_profile.h"
#include "platform/device/device.h"
#include "platform/device/host_device.h"

namespace {
// The facts as JSON (malloc'd), or null when the page asks for the default profile.
// (JavaScript inside a macro: clang-format would split it.)
// clang-format off
EM_JS(char*, TolBrowserFacts, (), {
  if (Module.tolDeviceFromBrowser === false) return 0;
  var facts = {};
  try {
    var nav = typeof navigator !== 'undefined' ? navigator : {};
    facts.userAgent = nav.userAgent || '';
    facts.platform = (nav.userAgentData && nav.userAgentData.platform) || nav.platform || '';
    facts.language = nav.language || '';
    facts.maxTouchPoints = nav.maxTouchPoints || 0;
    facts.timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone || '';
    if (typeof screen !== 'undefined') { facts.screenWidth = screen.width; facts.screenHeight = screen.height; }
    facts.pixelRatio = window.devicePixelRatio || 1;
  } catch (e) {}
  var text = JSON.stringify(facts);
  var size = lengthBytesUTF8(text) + 1;
  var out = _malloc(size);
  stringToUTF8(text, out, size);
  return out;
});
// clang-format on
}  // namespace

namespace Engine {

DeviceProfile HostDeviceProfile() {
  char* text = TolBrowserFacts();
  if (!text) return {};
  const std::string facts(text);
  std::free(text);
  try {
    return BrowserDeviceProfile(ParseBrowserFacts(facts));
  } catch (const DeviceProfileError& e) {
    Log::Warning(std::string("the browser's device profile: ") + e.what() + "; playing the built-in phone");
    return {};
  }
}

}  // namespace Engine

extern "C" {

/// What the current runtime's device answers, as JSON ("null" when no runtime runs). The text
/// lives until the next call.
EMSCRIPTEN_KEEPALIVE const char* tol_web_device() {
  static std::string text;
  Engine::Runtime* runtime = Engine::Runtime::CurrentOrNull();
  if (!runtime) return "null";
  const Engine::Device& device = runtime->GetService<Engine::Device>();
  text = nlohmann::json{{"platform", Engine::ToString(device.Platform())},
                        {"platformName", device.PlatformName()},
                        {"model", device.DeviceModel()},
                        {"operatingSystem", device.OperatingSystem()},
                        {"systemLanguage", device.SystemLanguage()},
                        {"screenWidth", device.ScreenWidth()},
                        {"screenHeight", device.ScreenHeight()},
                        {"pixelRatio", device.PixelRatio()},
                        {"timeZone", device.TimeZone()}}
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return text.c_str();
}

}  // extern "C"
