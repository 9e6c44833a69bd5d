#pragma once
// The scale-out row of the tracker's load benchmark: 1, 2 and 4 trackers behind nginx on one
// PostgreSQL, the same wrk load through the balancer, with the processor time each part used.

#include <array>
#include <string>

#include "tests/fixtures/tracker/tracker_process.h"

namespace TrackerLoad {

/// Medians over interleaved runs, per tracker count (1, 2, 4).
struct ScaleOutFigures {
  static constexpr std::array<int, 3> kTrackers = {1, 2, 4};
  std::array<double, 3> postsPerSecond{};
  std::array<double, 3> databaseCores{};  ///< cores the postgres processes used
  std::array<double, 3> trackerCores{};   ///< of all trackers together
  std::array<double, 3> nginxCores{};
  /// How busy the measured trackers' cores, the database's, nginx's and wrk's cores were, by anything (other
  /// programs on a shared machine included); -1 when not pinned.
  std::array<double, 3> trackerCoresBusy{}, databaseCoresBusy{}, nginxCoresBusy{}, loadCoresBusy{};
  std::string databaseCpus, trackerCpus, nginxCpus, loadCpus;  ///< where each ran ("" anywhere)
  int connections = 0;
  long bad = 0;                  ///< answers that were not 2xx, over all runs
  bool answeredIsStored = true;  ///< in every run, up to the posts in flight when wrk stopped
};

/// Runs the row; `config` is the trackers' configuration file. Throws std::runtime_error.
ScaleOutFigures MeasureScaleOut(const TestFixtures::DevCertificate& cert, const std::string& config);
/// Prints the row's lines ("tracker_load: scale-out ...").
void PrintScaleOut(const ScaleOutFigures& figures);

}  // namespace TrackerLoad
