/*
 * Turns what a web page reports about its browser into the engine's device profile.
 * ParseBrowserFacts reads a JSON object into BrowserFacts, and BrowserDeviceProfile derives the
 * platform, system version, model text, language name and screen size in device pixels from such
 * facts. The file-local helpers search the user-agent text by fixed marks, so the order of the
 * checks decides the result. Only text that is not a JSON object is refused; a missing or unusable
 * single fact leaves a default or a neutral label instead.
 */
#include "platform/device/browser_profile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

namespace Engine {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative char values, which
// non-ASCII bytes can give.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

/// The text after `marker` up to the first character of `stops` (or the end); empty when absent.
std::string After(std::string_view text, std::string_view marker, std::string_view stops) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return {};
  const auto begin = at + marker.size();
  // For "Edg/124.0" with marker "Edg/" and stops ". ", begin is 4 and end is 7, so the result is
  // "124". Without a stop character, end is npos and must not enter the subtraction.
  const auto end = text.find_first_of(stops, begin);
  return std::string(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
}

std::string BrowserName(std::string_view ua) {
  // The most specific marks first: other browsers also carry "Chrome/" and "Safari/".
  static constexpr std::pair<std::string_view, std::string_view> kMarks[] = {{"Edg/", "Edge"},
                                                                             {"EdgA/", "Edge"},
                                                                             {"EdgiOS/", "Edge"},
                                                                             {"OPR/", "Opera"},
                                                                             {"SamsungBrowser/", "Samsung Internet"},
                                                                             {"Firefox/", "Firefox"},
                                                                             {"FxiOS/", "Firefox"},
                                                                             {"CriOS/", "Chrome"},
                                                                             {"Chrome/", "Chrome"},
                                                                             {"Chromium/", "Chromium"}};
  for (const auto& [mark, name] : kMarks) {
    // An empty version can mean an absent mark or a mark with nothing after it, so the Contains
    // test decides the match. Only the major number is kept, as '.' is a stop.
    std::string version = After(ua, mark, ". ");
    if (Contains(ua, mark)) return std::string(name) + (version.empty() ? "" : " " + version);
  }
  // Reached only when no mark in the table matched. Safari puts its release after "Version/"; the
  // number after "Safari/" is a WebKit build.
  if (Contains(ua, "Safari/")) {
    const std::string version = After(ua, "Version/", ". ");
    return "Safari" + (version.empty() ? std::string() : " " + version);
  }
  return "a web browser";
}

}  // namespace

// Accepts '-' or '_' as separator and any letter case. Only the part before the first separator
// picks the language, so "pt-BR" gives "Portuguese"; Chinese also needs its script or region.
std::string SystemLanguageOfTag(std::string_view tag) {
  const std::string lower = Lower(tag);
  const std::string language = lower.substr(0, lower.find_first_of("-_"));
  if (language == "zh") {
    const bool traditional = Contains(lower, "hant") || Contains(lower, "-tw") || Contains(lower, "-hk") ||
                             Contains(lower, "-mo") || Contains(lower, "_tw") || Contains(lower, "_hk");
    // A bare "zh" has no script or region mark and so counts as simplified.
    return traditional ? "ChineseTraditional" : "ChineseSimplified";
  }
  // "iw" and "in" are the former codes of Hebrew and Indonesian, kept beside "he" and "id".
  // Several codes may share one name.
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"af", "Afrikaans"},     {"ar", "Arabic"},        {"eu", "Basque"},        {"be", "Belarusian"},
      {"bg", "Bulgarian"},     {"ca", "Catalan"},       {"cs", "Czech"},         {"da", "Danish"},
      {"nl", "Dutch"},         {"en", "English"},       {"et", "Estonian"},      {"fo", "Faroese"},
      {"fi", "Finnish"},       {"fr", "French"},        {"de", "German"},        {"el", "Greek"},
      {"he", "Hebrew"},        {"iw", "Hebrew"},        {"hu", "Hungarian"},     {"is", "Icelandic"},
      {"id", "Indonesian"},    {"in", "Indonesian"},    {"it", "Italian"},       {"ja", "Japanese"},
      {"ko", "Korean"},        {"lv", "Latvian"},       {"lt", "Lithuanian"},    {"nb", "Norwegian"},
      {"nn", "Norwegian"},     {"no", "Norwegian"},     {"pl", "Polish"},        {"pt", "Portuguese"},
      {"ro", "Romanian"},      {"ru", "Russian"},       {"sr", "SerboCroatian"}, {"hr", "SerboCroatian"},
      {"bs", "SerboCroatian"}, {"sh", "SerboCroatian"}, {"sk", "Slovak"},        {"sl", "Slovenian"},
      {"es", "Spanish"},       {"sv", "Swedish"},       {"th", "Thai"},          {"tr", "Turkish"},
      {"uk", "Ukrainian"},     {"vi", "Vietnamese"}};
  for (const auto& [code, name] : kNames)
    if (language == code) return std::string(name);
  return "Unknown";
}

BrowserFacts ParseBrowserFacts(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // check below covers both bad syntax and a wrong top-level type.
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) throw DeviceProfileError("the browser's device facts: expected a JSON object");
  BrowserFacts facts;
  // An absent key or a value of another type leaves `out` untouched, so the BrowserFacts default
  // stands.
  auto string = [&](const char* name, std::string& out) {
    if (auto it = root.find(name); it != root.end() && it->is_string()) out = it->get<std::string>();
  };
  auto number = [&](const char* name, double& out) {
    if (auto it = root.find(name); it != root.end() && it->is_number()) out = it->get<double>();
  };
  string("userAgent", facts.userAgent);
  string("platform", facts.platform);
  string("language", facts.language);
  string("timeZone", facts.timeZone);
  number("screenWidth", facts.screenWidth);
  number("screenHeight", facts.screenHeight);
  number("pixelRatio", facts.pixelRatio);
  double touchPoints = 0;
  number("maxTouchPoints", touchPoints);
  // The range is checked before the cast because converting NaN or a value too large for int is
  // undefined.
  if (std::isfinite(touchPoints) && touchPoints > 0 && touchPoints < 1000)
    facts.maxTouchPoints = static_cast<int>(touchPoints);
  return facts;
}

DeviceProfile BrowserDeviceProfile(const BrowserFacts& facts) {
  DeviceProfile profile;
  // A view into `facts`, valid for the whole call.
  const std::string_view ua = facts.userAgent;
  const std::string browser = BrowserName(ua);
  if (Contains(ua, "Android")) {
    profile.platform = DevicePlatform::Android;
    const std::string version = After(ua, "Android ", ";)");
    profile.operatingSystem = "Android OS" + (version.empty() ? std::string() : " " + version);
  } else if (Contains(ua, "iPhone") || Contains(ua, "iPad") || Contains(ua, "iPod") ||
             (Contains(ua, "Macintosh") && facts.maxTouchPoints > 1)) {
    // An iPad may present itself as a Macintosh; more than one touch point tells it from a real
    // Mac. "17_5" becomes "17.5" below.
    profile.platform = DevicePlatform::IOS;
    // "iPhone OS 17_5" or (iPad, iPod) "CPU OS 17_5"; a desktop-looking iPad only has Safari's.
    std::string version = After(ua, "iPhone OS ", " ;)");
    if (version.empty()) version = After(ua, "CPU OS ", " ;)");
    if (version.empty()) version = After(ua, "Version/", " ");
    std::replace(version.begin(), version.end(), '_', '.');
    profile.operatingSystem = "iOS" + (version.empty() ? std::string() : " " + version);
  } else {
    // Every browser that is neither Android nor iOS lands here, whatever its desktop system; the
    // reported platform text becomes the system name.
    profile.platform = DevicePlatform::LinuxDesktop;
    profile.operatingSystem = facts.platform.empty() ? "Unknown" : facts.platform;
  }
  profile.model = browser + " on " +
                  (profile.platform == DevicePlatform::LinuxDesktop ? "a desktop"
                   : profile.platform == DevicePlatform::IOS        ? "iOS"
                                                                    : "Android");
  profile.systemLanguage = facts.language.empty() ? "Unknown" : SystemLanguageOfTag(facts.language);
  // A ratio that is not finite or lies outside 0 (exclusive) to 64 counts as 1, so layout sizes
  // then pass through unscaled.
  const double ratio =
      std::isfinite(facts.pixelRatio) && facts.pixelRatio > 0 && facts.pixelRatio <= 64 ? facts.pixelRatio : 1;
  profile.pixelRatio = ratio;
  // A layout width of 390 at ratio 3 gives 1170. Clamping to 1..65536 comes before rounding, so
  // the result always fits an int and a tiny positive size never becomes 0. An unusable size
  // returns the fallback, here the profile's own default.
  auto devicePixels = [&](double layout, int fallback) {
    if (!std::isfinite(layout) || layout <= 0) return fallback;
    return static_cast<int>(std::lround(std::clamp(layout * ratio, 1.0, double{1 << 16})));
  };
  profile.screenWidth = devicePixels(facts.screenWidth, profile.screenWidth);
  profile.screenHeight = devicePixels(facts.screenHeight, profile.screenHeight);
  if (!facts.timeZone.empty()) profile.timeZone = facts.timeZone;
  return profile;
}

}  // namespace Engine
