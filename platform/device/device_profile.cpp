/*
 * Turns profile JSON into a DeviceProfile, and converts platform and reachability values to and
 * from their file spelling. Parsing starts from a default-built profile and overwrites just the
 * members present, so a partial file still gives a complete device. An object reader records each
 * name it is asked for, which is why its check for unknown names has to come last. Every refusal
 * is raised as DeviceProfileError through one helper that names the file and the JSON path, and no
 * half-filled profile is returned.
 */
#include "platform/device/device_profile.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace Engine {

namespace {

using Json = nlohmann::json;

/// Value for "afterSeconds" that means the request is never answered.
constexpr const char* kNeverAnswers = "never";

// Builds "file: path: message", with an empty path shown as "/", as in "phone.json: /screen/width:
// expected a positive whole number of pixels".
[[noreturn]] void Fail(std::string_view file, std::string_view path, std::string_view message) {
  std::string text(file);
  text += ": ";
  text += path.empty() ? "/" : path;
  text += ": ";
  text += message;
  throw DeviceProfileError(text);
}

/// Reads one object's members, refusing names not handled.
class ObjectReader {
 public:
  // The file name and the node are held by reference, so both must outlive the reader. The object
  // check here lets the other methods look up and iterate members without testing the kind again.
  ObjectReader(std::string_view file, std::string path, const Json& node)
      : file_(file), path_(std::move(path)), node_(node) {
    if (!node.is_object()) Fail(file_, path_, "expected an object");
  }

  // The name is recorded even when the member is absent; a name never asked for here counts as
  // unknown in RefuseUnknown. The pointer refers into the parsed tree, and null means absent,
  // while a JSON null comes back as a value and fails the caller's kind check.
  const Json* Member(std::string_view name) {
    known_.emplace_back(name);
    auto it = node_.find(name);
    return it == node_.end() ? nullptr : &*it;
  }
  std::string PathOf(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Leaves `out` untouched when the member is missing, which is how defaults survive; an empty
  // string is accepted.
  void String(std::string_view name, std::string& out) {
    if (const Json* v = Member(name)) {
      if (!v->is_string()) Fail(file_, PathOf(name), "expected a string");
      out = v->get<std::string>();
    }
  }
  void Bool(std::string_view name, bool& out) {
    if (const Json* v = Member(name)) {
      if (!v->is_boolean()) Fail(file_, PathOf(name), "expected true or false");
      out = v->get<bool>();
    }
  }
  void PositiveInt(std::string_view name, int& out) {
    if (const Json* v = Member(name)) {
      // The kind test comes first because get would throw the library's own exception on a string.
      // The range is tested as long long before narrowing to int: 65536 passes, 65537 fails, and
      // 1080.0 fails because it is parsed as a floating-point number.
      if (!v->is_number_integer() || v->get<long long>() <= 0 || v->get<long long>() > 1 << 16)
        Fail(file_, PathOf(name), "expected a positive whole number of pixels");
      out = v->get<int>();
    }
  }
  /// Call after every member was asked for.
  void RefuseUnknown() const {
    for (auto it = node_.begin(); it != node_.end(); ++it)
      if (std::find(known_.begin(), known_.end(), it.key()) == known_.end())
        Fail(file_, PathOf(it.key()), "unknown member");
  }

 private:
  std::string_view file_;
  std::string path_;
  const Json& node_;
  std::vector<std::string> known_;
};

}  // namespace

const char* ToString(DevicePlatform platform) {
  switch (platform) {
    case DevicePlatform::Android:
      return "Android";
    case DevicePlatform::IOS:
      return "iOS";
    case DevicePlatform::LinuxDesktop:
      return "LinuxDesktop";
  }
  // Reached just for a value outside the enumeration.
  return "Android";
}

const char* ToString(NetworkReachability reachability) {
  switch (reachability) {
    case NetworkReachability::NotReachable:
      return "none";
    case NetworkReachability::ReachableViaCarrierDataNetwork:
      return "carrier";
    case NetworkReachability::ReachableViaLocalAreaNetwork:
      return "wifi";
  }
  return "none";
}

// Compares against ToString, so both directions share one spelling; the match is exact and
// case-sensitive.
std::optional<NetworkReachability> NetworkReachabilityFromName(std::string_view name) {
  for (auto kind : {NetworkReachability::NotReachable, NetworkReachability::ReachableViaCarrierDataNetwork,
                    NetworkReachability::ReachableViaLocalAreaNetwork})
    if (name == ToString(kind)) return kind;
  return std::nullopt;
}

std::optional<DevicePlatform> DevicePlatformFromName(std::string_view name) {
  for (auto platform : {DevicePlatform::Android, DevicePlatform::IOS, DevicePlatform::LinuxDesktop})
    if (name == ToString(platform)) return platform;
  return std::nullopt;
}

const std::vector<std::string>& SystemLanguageNames() {
  static const std::vector<std::string> names = {
      "Afrikaans",  "Arabic",   "Basque",  "Belarusian",    "Bulgarian",  "Catalan",           "Chinese",
      "Czech",      "Danish",   "Dutch",   "English",       "Estonian",   "Faroese",           "Finnish",
      "French",     "German",   "Greek",   "Hebrew",        "Hungarian",  "Icelandic",         "Indonesian",
      "Italian",    "Japanese", "Korean",  "Latvian",       "Lithuanian", "Norwegian",         "Polish",
      "Portuguese", "Romanian", "Russian", "SerboCroatian", "Slovak",     "Slovenian",         "Spanish",
      "Swedish",    "Thai",     "Turkish", "Ukrainian",     "Vietnamese", "ChineseSimplified", "ChineseTraditional",
      "Unknown"};
  return names;
}

DeviceProfile ParseDeviceProfile(std::string_view fileName, std::string_view text) {
  // With exceptions off, bad syntax yields a discarded value, which becomes a DeviceProfileError
  // instead of the library's parse error.
  Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) Fail(fileName, "", "not valid JSON");

  DeviceProfile profile;
  ObjectReader top(fileName, "", root);
  if (const Json* v = top.Member("platform")) {
    // A value that is not a string becomes nullopt, so it fails with the same message as an
    // unknown name.
    auto platform = v->is_string() ? DevicePlatformFromName(v->get<std::string>()) : std::nullopt;
    if (!platform) Fail(fileName, "/platform", "expected \"Android\", \"iOS\" or \"LinuxDesktop\"");
    profile.platform = *platform;
  }
  top.String("model", profile.model);
  top.String("operatingSystem", profile.operatingSystem);
  top.String("systemLanguage", profile.systemLanguage);
  // This also runs when the member is missing; the default "English" is in the list and passes.
  const auto& languages = SystemLanguageNames();
  if (std::find(languages.begin(), languages.end(), profile.systemLanguage) == languages.end())
    Fail(fileName, "/systemLanguage", "not a system language name (\"English\", \"German\", ...)");
  top.String("applicationIdentifier", profile.applicationIdentifier);
  top.String("applicationVersion", profile.applicationVersion);
  if (const Json* screen = top.Member("screen")) {
    // Width and height are independent: {"width": 720} alone gives 720 by 2340.
    ObjectReader reader(fileName, "/screen", *screen);
    reader.PositiveInt("width", profile.screenWidth);
    reader.PositiveInt("height", profile.screenHeight);
    if (const Json* ratio = reader.Member("pixelRatio")) {
      if (!ratio->is_number() || !(ratio->get<double>() > 0) || ratio->get<double>() > 64)
        Fail(fileName, "/screen/pixelRatio", "expected a positive number (device pixels per layout pixel)");
      profile.pixelRatio = ratio->get<double>();
    }
    reader.RefuseUnknown();
  }
  if (const Json* v = top.Member("networkReachability")) {
    auto kind = v->is_string() ? NetworkReachabilityFromName(v->get<std::string>()) : std::nullopt;
    if (!kind) Fail(fileName, "/networkReachability", "expected \"none\", \"carrier\" or \"wifi\"");
    profile.networkReachability = *kind;
  }
  if (const Json* ad = top.Member("advertisingId")) {
    ObjectReader reader(fileName, "/advertisingId", *ad);
    reader.String("id", profile.advertisingId.id);
    reader.Bool("trackingEnabled", profile.advertisingId.trackingEnabled);
    reader.String("error", profile.advertisingId.error);
    // Missing keeps 0.25, "never" clears the optional, and 0 is a valid delay; other strings and
    // negative numbers are refused.
    if (const Json* after = reader.Member("afterSeconds")) {
      if (after->is_string() && after->get<std::string>() == kNeverAnswers) {
        profile.advertisingId.afterSeconds.reset();
      } else if (after->is_number() && std::isfinite(after->get<double>()) && after->get<double>() >= 0) {
        profile.advertisingId.afterSeconds = after->get<double>();
      } else {
        Fail(fileName, "/advertisingId/afterSeconds", "expected seconds (>= 0) or \"never\"");
      }
    }
    reader.RefuseUnknown();
  }
  top.String("androidId", profile.androidId);
  top.String("timeZone", profile.timeZone);
  // The default is "UTC", so this catches an explicit empty string; the name is not checked
  // against a time zone list.
  if (profile.timeZone.empty()) Fail(fileName, "/timeZone", "expected a time zone name (\"Europe/Berlin\")");
  // Must follow the last Member call on `top`, or a valid member read later would be refused as
  // unknown.
  top.RefuseUnknown();
  return profile;
}

DeviceProfile LoadDeviceProfile(const std::filesystem::path& file) {
  // An empty file opens normally and then fails in the parser as invalid JSON.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw DeviceProfileError(file.string() + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return ParseDeviceProfile(file.string(), text.str());
}

}  // namespace Engine
