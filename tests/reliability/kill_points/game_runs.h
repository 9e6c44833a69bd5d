#pragma once
// The game (tolgame, headless on the real-time clock) as a child process against the real
// tracker, with the preference store's kill-point hook: runs that end every way a run can end
// or are killed right after a chosen store write, and the accounting of one install from the
// tracker's database and the client's store.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fixtures/common/temp_folder.h"
#include "tests/fixtures/tracker/tracker_process.h"

namespace KillPoints {

/// How one run ends.
enum class RunEnd {
  Seconds,    ///< --seconds
  Frames,     ///< --frames
  QuitStep,   ///< a {"quit": true} step of the input script
  Terminate,  ///< SIGTERM from outside
  /// A --window run whose window is closed: SIGINT, which SDL turns into the quit event a
  /// closed window raises (needs a display: DISPLAY set, for example by a VirtualDisplay).
  WindowClosed,
};

/// One run of the game.
struct GameRunOptions {
  RunEnd end = RunEnd::Seconds;
  double seconds = 3;  ///< how long the run lasts (wall clock)
  /// Application pauses of the script: {at, back} in seconds.
  std::vector<std::pair<double, double>> pauses;
  /// Further script steps (for example GM operations: {"at": 1, "gm": {"levelStart": 1}}).
  std::vector<nlohmann::json> steps;
  /// Kill right after this counted store write (0: no kill).
  int killAfterWrite = 0;
  bool dumpPrefs = false;
};

/// What a run left.
struct GameRunResult {
  int waitStatus = 0;
  bool killed = false;  ///< ended by the kill-point hook's SIGKILL
  std::vector<nlohmann::json> trace;
  std::string log;  ///< standard output and error
};

/// One install of the game: its own data folder (a TempFolder, removed with the install) and
/// device, several runs.
class Install {
 public:
  /// `name` goes into the device id; `countKeys`: the store key prefixes whose writes the
  /// kill-point hook counts.
  Install(TestFixtures::TrackerProcess& tracker, const std::string& name, int gameId, const std::string& secret,
          std::string countKeys);

  GameRunResult Run(const GameRunOptions& options);
  /// The counted writes logged by the hook so far (every run): "N key=value,key" lines.
  std::vector<std::string> WriteLog() const;
  /// Seconds the client added to its stored session time over every run (from the hook's
  /// log, which is written before a kill can cut anything).
  long long SecondsStored() const;
  /// The device id this install reports.
  const std::string& DeviceId() const { return deviceId_; }
  /// This install's entry of the tracker's per-player view (null when absent).
  nlohmann::json OnTracker() const;

 private:
  TestFixtures::TrackerProcess& tracker_;
  TestFixtures::TempFolder scratch_{"kill-points"};
  const std::filesystem::path folder_ = scratch_.Path();
  int gameId_;
  std::string countKeys_;
  std::string deviceId_;
  int runs_ = 0;
};

/// The value of `key` in the last "prefs" line of `trace` (null when absent).
nlohmann::json PrefValue(const std::vector<nlohmann::json>& trace, const std::string& key);

}  // namespace KillPoints
