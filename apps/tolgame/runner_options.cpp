/*
 * Turns the command line into one RunnerOptions value and builds the help text from the same table
 * of documented options. ParseRunnerOptions walks the arguments once, checks each name against
 * that table, then lets a chain of comparisons take the value, convert it and check its range.
 * ParsePref and ParseIsoUtc do the conversions that need more than a plain number. Bad input ends
 * in an OptionsError, except in ParseIsoUtc, which returns nothing and leaves the message to its
 * caller. The table is the only shared state; it is built on first use and never changes.
 */
#include "apps/tolgame/runner_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "platform/core/calendar.h"

namespace TolGame {

namespace {

// The whole text must be the number: for "12x" from_chars stops at the x, ptr differs from end and
// the option is refused. Leading spaces, a leading plus and values too large for T fail as well.
// Range checks beyond that are left to the caller.
template <class T>
T ParseNumber(const std::string& option, const std::string& text) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty())
    throw OptionsError(option + ": expected a number, not \"" + text + "\"");
  return value;
}

// Reads exactly count decimal digits starting at `at`. It returns -1 when the text is too short or
// holds another character, so callers can ask for a field before checking the length and then test
// for a negative result.
int Digits(const std::string& text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

using Engine::DaysInMonth;

}  // namespace

// The split is at the first '=', so the value may itself contain more of them, while an empty key
// is refused. An empty value is allowed and becomes an empty string preference.
PrefSeed ParsePref(const std::string& text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0)
    throw OptionsError("--pref: expected KEY=VALUE, not \"" + text + "\"");
  PrefSeed seed;
  seed.key = text.substr(0, equals);
  std::string value = text.substr(equals + 1);
  const std::string option = "--pref " + seed.key;
  // Removes the prefix from value when it is there, so the branch that follows sees only the rest.
  // That makes the order of the tests below matter: forced kinds first, then guesses from int to
  // float to string.
  auto strip = [&](std::string_view prefix) {
    if (value.compare(0, prefix.size(), prefix) != 0) return false;
    value.erase(0, prefix.size());
    return true;
  };
  // A whole, finite number of the kind, or nothing.
  auto whole = [&]<class T>(T& out) {
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, out);
    // from_chars also reads "inf" and "nan" as floats; the finiteness test refuses them, so
    // without a prefix they end up as strings.
    return !value.empty() && ec == std::errc() && ptr == end && std::isfinite(static_cast<double>(out));
  };
  // A forced kind has no fallback: "int:2.5" throws, where plain "2.5" would simply go on to be a
  // float.
  if (strip("int:")) {
    if (!whole(seed.intValue)) throw OptionsError(option + ": expected an int, not \"" + value + "\"");
    seed.kind = PrefSeed::Kind::Int;
  } else if (strip("float:")) {
    if (!whole(seed.floatValue)) throw OptionsError(option + ": expected a finite float, not \"" + value + "\"");
    seed.kind = PrefSeed::Kind::Float;
  } else if (strip("string:")) {
    // Nothing is converted after this prefix, so "string:42" stores the text 42 instead of an int.
    seed.kind = PrefSeed::Kind::String;
    seed.stringValue = value;
  } else if (whole(seed.intValue)) {
    // An integer that does not fit an int fails here and is tried as a float next: 3000000000 is
    // stored as a float.
    seed.kind = PrefSeed::Kind::Int;
  } else if (whole(seed.floatValue)) {
    seed.kind = PrefSeed::Kind::Float;
  } else {
    // The failed attempts may have left a number behind: "12ab" puts 12 into both fields before
    // the trailing letters are noticed. They are cleared so that a string seed carries no stray
    // number.
    seed.intValue = 0;
    seed.floatValue = 0;
    seed.kind = PrefSeed::Kind::String;
    seed.stringValue = value;
  }
  return seed;
}

// Moves `at` through the text one part at a time: date, optional time, then optional seconds,
// fraction and zone. Each part either matches completely or the result is empty, and whatever is
// left over at the end also makes it empty.
std::optional<TolmarUtils::DateTime> ParseIsoUtc(const std::string& text) {
  // YYYY-MM-DD
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  // The length test comes first because the separators are indexed directly after it, and the
  // month is checked before DaysInMonth is asked about it.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' || year < 1 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return std::nullopt;
  int hour = 0, minute = 0, second = 0, millisecond = 0, offsetMinutes = 0;
  std::size_t at = 10;
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    // With `at` on the separator, the hour is at +1, the colon at +3 and the minute at +4; adding
    // 6 then lands just behind the minute. Hours stop at 23, so 24:00 is refused.
    hour = Digits(text, at + 1, 2);
    minute = Digits(text, at + 4, 2);
    if (hour < 0 || hour > 23 || at + 3 >= text.size() || text[at + 3] != ':' || minute < 0 || minute > 59)
      return std::nullopt;
    at += 6;
    if (at < text.size() && text[at] == ':') {
      second = Digits(text, at + 1, 2);
      if (second < 0 || second > 59) return std::nullopt;
      at += 3;
      if (at < text.size() && text[at] == '.') {
        std::size_t end = at + 1;
        // The first fraction digit counts hundreds of milliseconds, the next tens, then ones:
        // ".25" gives 200 + 50 = 250. After three digits the scale is 0, so further digits are
        // accepted but cut off, not rounded.
        int scale = 100;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
          millisecond += (text[end] - '0') * scale;
          scale /= 10;
          ++end;
        }
        // A dot needs at least one digit after it.
        if (end == at + 1) return std::nullopt;
        at = end;
      }
    }
    // A zone is looked for only after a time, so a bare date followed by Z is left with an unread
    // character and refused below.
    if (at < text.size() && text[at] == 'Z') {
      ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      const int hours = Digits(text, at + 1, 2), minutes = Digits(text, at + 4, 2);
      if (hours < 0 || hours > 23 || at + 3 >= text.size() || text[at + 3] != ':' || minutes < 0 || minutes > 59)
        return std::nullopt;
      // The sign covers hours and minutes together: "-03:30" is -(3 * 60 + 30) = -210.
      offsetMinutes = (text[at] == '+' ? 1 : -1) * (hours * 60 + minutes);
      at += 6;
    }
  }
  if (at != text.size()) return std::nullopt;
  const TolmarUtils::DateTime local = TolmarUtils::DateTime::FromParts(year, month, day, hour, minute, second,
                                                                       TolmarUtils::DateTimeKind::Utc, millisecond);
  // The offset is how far local time is ahead of UTC, so it is subtracted: 11:30 with +02:00 moves
  // back 7200 seconds to 09:30.
  return local.AddSeconds(-60.0 * offsetMinutes);
}

// A new option needs an entry here and a branch in ParseRunnerOptions. Without the entry its name
// is unknown; without the branch it reaches the final error there. The returned reference stays
// valid because the table is a function-local static.
const std::vector<RunnerOptionDoc>& RunnerOptionDocs() {
  static const std::vector<RunnerOptionDoc> docs{
      {"--scenes", "FILE", "assets/scenes/scene_list.json", "scene list (default assets/scenes/scene_list.json)"},
      {"--scene", "N", "0",
       "first scene's number (default: 0, then on to the scene the last run got to, see --start-over)"},
      {"--start-over", "", "",
       "forget the scene the player got to and the level sequencer's level, and start at scene 0"},
      {"--headless", "", "", "no window; frames as fast as possible (the default)"},
      {"--window", "", "", "play in a desktop window on the wall clock (mouse, touch, keys)"},
      {"--window-scale", "F", "1", "window pixels per device pixel (default: fit the display)"},
      {"--fixed-step", "", "", "with --window: steps of --dt as fast as frames draw"},
      {"--screenshot-dir", "DIR", ".", "folder for the PNGs of screenshot steps (default .)"},
      {"--realtime", "", "", "pace frames to the wall clock"},
      {"--dt", "SECONDS", "0.02", "frame step (default 1/60)"},
      {"--seconds", "S", "4", "run S seconds of unscaled time, then quit"},
      {"--frames", "N", "100", "run N frames, then quit"},
      {"--until-gm-initialized", "", "",
       "quit after the frame in which the GM controller is initialized (--seconds/--frames: the longest wait)"},
      {"--input", "FILE", "assets/scripts/precinct.input.json", "scripted input (JSON with \"steps\")"},
      {"--trace", "FILE|-", "-", "trace as JSON lines (- for standard output)"},
      {"--data-dir", "DIR", "/tmp/tolgame-data",
       "preference store and other run-time files (default $XDG_DATA_HOME/tolgame or ~/.local/share/tolgame)"},
      {"--pref", "KEY=VALUE", "LastLevel=2",
       "store a preference before the run (repeatable); VALUE typed as the store types it: an integer is an "
       "int, another number a float, anything else a string; int:, float: or string: before VALUE forces the kind"},
      {"--dump-prefs", "", "",
       "print every preference at the end: a \"prefs\" trace line (standard output without --trace)"},
      {"--device", "FILE", "assets/devices/ios_phone.json", "device profile (default: the built-in Android phone)"},
      {"--check", "", "", "validate every scene, template, asset and device profile and the --input script, then exit"},
      {"--tracker-url", "URL", "https://127.0.0.1:8443/tracker", "tracker server base address for the GM library"},
      {"--ca-file", "FILE", "build/dev-certs/dev/ca.crt", "CA certificates trusted for HTTPS"},
      {"--gm-secret-file", "FILE", "secret.txt", "the GM secret key (else $TOLGM_SECRET_KEY)"},
      {"--gm-debug", "", "", "the GM library's log lines (to stderr and the trace)"},
      {"--gm-game-id", "N", "7", "GM game id instead of the scene's"},
      {"--utc-start", "ISO-8601", "2031-05-14T09:30:00Z",
       "the device's UTC clock starts there and runs with the frames"},
      {"--seed", "N", "42",
       "seed of the engine's random source (default: from the clock), so a run's random choices repeat"},
      {"--help", "", "", "this text"},
  };
  return docs;
}

std::string RunnerUsage() {
  // Help texts start in column kHelpColumn and wrap before kUsageWidth.
  constexpr std::size_t kHelpColumn = 24;
  constexpr std::size_t kUsageWidth = 100;
  std::string usage = "usage: tolgame [options]\n";
  for (const RunnerOptionDoc& doc : RunnerOptionDocs()) {
    std::string line = "  " + doc.name + (doc.argument.empty() ? "" : " " + doc.argument);
    // At least two spaces follow the name and argument. "  --scenes FILE" has 15 characters and is
    // padded to 24, while "  --until-gm-initialized" already has 24, so its help starts at 26.
    line.resize(std::max(line.size() + 2, kHelpColumn), ' ');
    std::size_t lineStart = 0;
    std::size_t pos = 0;
    while (pos < doc.help.size()) {
      std::size_t end = doc.help.find(' ', pos);
      if (end == std::string::npos) end = doc.help.size();
      const std::string word = doc.help.substr(pos, end - pos);
      // The extra 1 is the space before the word. The second condition keeps a word on a line that
      // holds only the indent, so an overlong word goes past the width instead of leaving an empty
      // line.
      if (line.size() - lineStart + word.size() + 1 > kUsageWidth && line.size() - lineStart > kHelpColumn) {
        usage += line + "\n";
        lineStart = 0;
        line.assign(kHelpColumn, ' ');
      } else if (line.back() != ' ') {
        line += ' ';
      }
      line += word;
      pos = end + 1;
    }
    usage += line + "\n";
  }
  return usage;
}

// A variable that is set but empty counts as unset. The last fallback is relative, so it depends
// on the working directory.
std::filesystem::path DefaultDataDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "tolgame";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "tolgame";
  return "tolgame-data";
}

// Later arguments override earlier ones, except --pref, which adds up. Reading goes on after
// --help, so a mistake further along still throws.
RunnerOptions ParseRunnerOptions(const std::vector<std::string>& args) {
  RunnerOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument and moves the loop past it. It is taken as it stands, even if it
    // begins with dashes, which is what lets "--trace -" work.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw OptionsError(arg + ": needs a value");
      return args[++i];
    };
    // Only documented options are accepted, so --help lists every option there is.
    const auto& docs = RunnerOptionDocs();
    const std::string name = arg == "-h" ? "--help" : arg;
    if (std::none_of(docs.begin(), docs.end(), [&](const RunnerOptionDoc& doc) { return doc.name == name; }))
      throw OptionsError("unknown option \"" + arg + "\" (tolgame --help lists them)");
    if (arg == "--scenes")
      options.scenes = value();
    else if (arg == "--scene") {
      options.scene = ParseNumber<int>(arg, value());
      if (options.scene < 0) throw OptionsError("--scene: must not be negative");
      // Keeps an explicit "--scene 0" apart from the default 0.
      options.sceneGiven = true;
    } else if (arg == "--start-over") {
      options.startOver = true;
    } else if (arg == "--headless") {
      // --headless and --window each undo the other, so the last one given wins.
      options.headless = true;
      options.window = false;
    } else if (arg == "--window") {
      options.window = true;
      options.headless = false;
    } else if (arg == "--window-scale") {
      options.windowScale = ParseNumber<float>(arg, value());
      // Written as a negated condition so that NaN, which fails every comparison, is refused too.
      if (!(options.windowScale > 0 && options.windowScale <= 4))
        throw OptionsError("--window-scale: must be above 0 and at most 4");
    } else if (arg == "--fixed-step")
      options.fixedStep = true;
    else if (arg == "--screenshot-dir")
      options.screenshotDir = value();
    else if (arg == "--realtime")
      options.realtime = true;
    else if (arg == "--dt") {
      options.dt = ParseNumber<double>(arg, value());
      // Zero has to be refused because ScriptPlayer and the script check divide by this step.
      if (!(options.dt > 0) || !std::isfinite(options.dt))
        throw OptionsError("--dt: must be a positive number of seconds");
    } else if (arg == "--seconds") {
      options.seconds = ParseNumber<double>(arg, value());
      if (!(*options.seconds >= 0) || !std::isfinite(*options.seconds))
        throw OptionsError("--seconds: must not be negative");
    } else if (arg == "--frames") {
      options.frames = ParseNumber<long long>(arg, value());
      if (*options.frames < 0) throw OptionsError("--frames: must not be negative");
    } else if (arg == "--input")
      options.input = value();
    else if (arg == "--trace")
      options.trace = value();
    else if (arg == "--data-dir")
      options.dataDir = value();
    else if (arg == "--device")
      options.device = value();
    else if (arg == "--check")
      options.check = true;
    else if (arg == "--tracker-url")
      options.trackerUrl = value();
    else if (arg == "--ca-file")
      options.caFile = value();
    else if (arg == "--until-gm-initialized")
      options.untilGmInitialized = true;
    else if (arg == "--gm-secret-file")
      options.gmSecretFile = value();
    else if (arg == "--gm-debug")
      options.gmDebug = true;
    else if (arg == "--gm-game-id") {
      options.gmGameId = ParseNumber<int>(arg, value());
      if (*options.gmGameId <= 0) throw OptionsError("--gm-game-id: must be a positive game id");
    } else if (arg == "--utc-start") {
      const std::string& text = value();
      options.utcStart = ParseIsoUtc(text);
      if (!options.utcStart)
        throw OptionsError("--utc-start: expected an ISO-8601 date-time such as 2031-05-14T09:30:00Z, not \"" + text +
                           "\"");
    } else if (arg == "--seed") {
      // Being unsigned, the seed rejects a minus sign as not a number.
      options.seed = ParseNumber<std::uint64_t>(arg, value());
    } else if (arg == "--pref") {
      options.prefs.push_back(ParsePref(value()));
    } else if (arg == "--dump-prefs")
      options.dumpPrefs = true;
    else if (arg == "--help" || arg == "-h")
      options.help = true;
    else
      throw OptionsError("option \"" + arg + "\" is documented but not handled");
  }
  // Checked after the loop so the order of the two options does not matter. Presence is what
  // counts: "--seconds 0 --frames 5" is refused too.
  if (options.seconds && options.frames) throw OptionsError("give --seconds or --frames, not both");
  return options;
}

}  // namespace TolGame
