#pragma once
/// Command-line options of tolgame (docs/runner.md lists them with examples).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gm/foundation/tolmar_utils/date_time.h"

namespace TolGame {

/// Default frame step, seconds.
inline constexpr double kDefaultDt = 1.0 / 60.0;

/// One --pref KEY=VALUE: a preference stored before the first frame.
struct PrefSeed {
  enum class Kind { Int, Float, String };
  std::string key;
  Kind kind = Kind::String;
  int intValue = 0;
  float floatValue = 0;
  std::string stringValue;
};

/// One run's settings; the defaults are those of a run without options.
struct RunnerOptions {
  std::filesystem::path scenes = "assets/scenes/scene_list.json";  ///< --scenes FILE
  int scene = 0;                                                   ///< --scene N: first scene's number
  /// --scene was given: the run starts in that scene, not where the player got to last time.
  bool sceneGiven = false;
  /// --start-over: forget where the player got to (and the level sequencer's level) first.
  bool startOver = false;
  bool headless = true;               ///< --headless (the only mode so far)
  bool realtime = false;              ///< --realtime: pace frames to the wall clock
  double dt = kDefaultDt;             ///< --dt SECONDS (> 0)
  std::optional<double> seconds;      ///< --seconds S: run this long (unscaled), then quit
  std::optional<long long> frames;    ///< --frames N: run this many frames, then quit
  bool untilGmInitialized = false;    ///< --until-gm-initialized: quit after the frame the GM controller is initialized
  std::filesystem::path input;        ///< --input FILE: scripted input; empty: none
  std::string trace;                  ///< --trace FILE|-: JSON lines; "-" standard output; empty: none
  std::filesystem::path dataDir;      ///< --data-dir DIR; empty: DefaultDataDir()
  std::filesystem::path device;       ///< --device FILE; empty: the built-in Android phone
  bool check = false;                 ///< --check: validate the assets and exit
  std::string trackerUrl;             ///< --tracker-url URL (for the GM library); empty: its default
  std::filesystem::path caFile;       ///< --ca-file FILE: CAs trusted for HTTPS; empty: system store
  std::optional<std::uint64_t> seed;  ///< --seed N: the engine's random source; none: from the clock
  bool help = false;                  ///< --help
  std::vector<PrefSeed> prefs;        ///< --pref KEY=VALUE (repeatable), stored in order before the first frame
  bool dumpPrefs = false;             ///< --dump-prefs: every preference in a "prefs" line at the end
  bool window = false;                ///< --window: draw in a desktop window (wall clock)
  float windowScale = 0;              ///< --window-scale F: window pixels per device pixel; 0 fits the display
  bool fixedStep = false;  ///< --fixed-step: with --window, steps of --dt as fast as frames draw (virtual clock)
  std::filesystem::path screenshotDir = ".";  ///< --screenshot-dir DIR: where screenshot steps write PNGs
  std::filesystem::path gmSecretFile;         ///< --gm-secret-file FILE: the GM secret key; empty: $TOLGM_SECRET_KEY
  bool gmDebug = false;                       ///< --gm-debug: the GM library's log lines reach the trace
  std::optional<int> gmGameId;                ///< --gm-game-id N (> 0): replaces the scene's game id
  std::optional<TolmarUtils::DateTime> utcStart;  ///< --utc-start ISO-8601: the device's UTC clock starts there
};

/// A bad command line; the message says which option and why.
class OptionsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// One documented option: what --help prints and the only names the parser accepts.
struct RunnerOptionDoc {
  std::string name;      ///< "--scenes"
  std::string argument;  ///< "FILE"; empty for a switch
  std::string example;   ///< a valid value (tests parse every option with it)
  std::string help;      ///< one line
};
/// Every option, in --help order.
const std::vector<RunnerOptionDoc>& RunnerOptionDocs();
/// Reads "KEY=VALUE" of --pref: an integer is an int, another number a float, anything else a
/// string; "int:", "float:" or "string:" before VALUE forces the kind. Throws OptionsError.
PrefSeed ParsePref(const std::string& text);

/// Reads the arguments after the program name. Throws OptionsError.
RunnerOptions ParseRunnerOptions(const std::vector<std::string>& args);
/// The usage text printed by --help and after an option error.
std::string RunnerUsage();
/// An ISO-8601 date-time as UTC: "2031-05-14", "2031-05-14T09:30", "2031-05-14T09:30:15.250Z",
/// "2031-05-14T11:30:00+02:00" (no zone: UTC). None for any other text or an impossible date.
std::optional<TolmarUtils::DateTime> ParseIsoUtc(const std::string& text);
/// The per-user data folder: $XDG_DATA_HOME/tolgame, else ~/.local/share/tolgame, else
/// ./tolgame-data when neither variable is set.
std::filesystem::path DefaultDataDir();

}  // namespace TolGame
