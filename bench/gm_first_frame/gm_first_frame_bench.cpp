// The GM controller's cost at start-up: `tolgame --frames 1` on scene 0 as shipped (the GM
// controller starting its handshake against a local tracker) against the same scene with the
// controller's object removed. Each run is a process: the time to the first frame is taken from
// the spawn to the trace's "quit" line (written once the first frame and the quit hooks are done,
// before shutdown), the whole-process time to its exit, and the peak resident memory from the
// kernel's accounting. The two kinds alternate and the medians are compared. Goal: both ratios at
// most 1.05 (the handshake must not delay the first frame).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/interleaved.h"
#include "tests/fixtures/tracker/tracker_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 21;
constexpr const char* kControllerObject = R"({"id": 43, "name": "TolGmController")";

struct Sample {
  double firstFrameSeconds = 0;
  double processSeconds = 0;
  double peakKilobytes = 0;
};

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An assets root whose scene list has only scene 0, taken from `precinct` (text of its file).
fs::path MakeRoot(const fs::path& folder, const std::string& precinct) {
  fs::create_directories(folder / "scenes");
  for (const auto& entry : fs::directory_iterator(fs::path(TOL_ASSETS_DIR)))
    if (entry.path().filename() != "scenes")
      fs::copy(entry.path(), folder / entry.path().filename(), fs::copy_options::recursive);
  std::ofstream(folder / "scenes" / "precinct.scene.json") << precinct;
  std::ofstream(folder / "scenes" / "scene_list.json") << R"({"scenes": ["scenes/precinct.scene.json"]})";
  return folder / "scenes" / "scene_list.json";
}

// The scene without the controller's object (one line of the scene file).
std::string WithoutController(const std::string& scene) {
  const auto at = scene.find(kControllerObject);
  if (at == std::string::npos) throw std::runtime_error("scene 0 holds no GM controller object");
  const auto lineStart = scene.rfind('\n', at);
  const auto lineEnd = scene.find('\n', at);
  std::string out = scene.substr(0, lineStart) + scene.substr(lineEnd);
  // The object before it was not the last one; it is now.
  const auto comma = out.rfind("},", lineStart);
  out.replace(comma, 2, "}");
  return out;
}

Sample RunOnce(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
  Sample sample;
  std::string trace;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    trace.append(buffer, static_cast<std::size_t>(n));
    if (sample.firstFrameSeconds == 0 && trace.find(R"("type":"quit")") != std::string::npos)
      sample.firstFrameSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  sample.processSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sample.peakKilobytes = static_cast<double>(usage.ru_maxrss);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || sample.firstFrameSeconds == 0)
    throw std::runtime_error("tolgame failed");
  return sample;
}

}  // namespace

int main() {
  TestFixtures::TrackerProcess tracker;
  const fs::path work = fs::temp_directory_path() / ("gm-first-frame-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string scene = ReadAll(fs::path(TOL_ASSETS_DIR) / "scenes" / "precinct.scene.json");
  const fs::path withList = MakeRoot(work / "with", scene);
  const fs::path withoutList = MakeRoot(work / "without", WithoutController(scene));
  std::ofstream(work / "secret") << TestFixtures::kExampleSecret << "\n";

  // Each kind keeps its data folder: after the warm-up every run is a later launch of one
  // install, as almost every start of the game is.
  auto command = [&](const fs::path& list) {
    return std::vector<std::string>{std::string(TOL_BINARY_DIR) + "/apps/tolgame/tolgame",
                                    "--scenes",
                                    list.string(),
                                    "--frames",
                                    "1",
                                    "--data-dir",
                                    (list.parent_path().parent_path() / "data").string(),
                                    "--tracker-url",
                                    tracker.BaseUrl(),
                                    "--ca-file",
                                    tracker.CaFile(),
                                    "--gm-secret-file",
                                    (work / "secret").string(),
                                    "--trace",
                                    "-"};
  };
  std::vector<double> timeWith, timeWithout, processWith, processWithout, memoryWith, memoryWithout;
  std::vector<double> timeRatios, memoryRatios;  // pair by pair, so drift of the machine cancels
  RunOnce(command(withList));
  RunOnce(command(withoutList));
  for (int i = 0; i < kRounds; ++i) {
    const Sample a = RunOnce(command(withList));
    const Sample b = RunOnce(command(withoutList));
    timeWith.push_back(a.firstFrameSeconds);
    timeWithout.push_back(b.firstFrameSeconds);
    processWith.push_back(a.processSeconds);
    processWithout.push_back(b.processSeconds);
    memoryWith.push_back(a.peakKilobytes);
    memoryWithout.push_back(b.peakKilobytes);
    timeRatios.push_back(a.firstFrameSeconds / b.firstFrameSeconds);
    memoryRatios.push_back(a.peakKilobytes / b.peakKilobytes);
  }
  fs::remove_all(work);
  const double tWith = Bench::Median(timeWith), tWithout = Bench::Median(timeWithout);
  const double mWith = Bench::Median(memoryWith), mWithout = Bench::Median(memoryWithout);
  const double pWith = Bench::Median(processWith), pWithout = Bench::Median(processWithout);
  std::printf(
      "gm_first_frame: tolgame --frames 1 on scene 0, medians of %d runs each: first frame done after %.1f ms, "
      "exit after %.1f ms, %.0f KiB peak with the GM controller; %.1f ms, %.1f ms, %.0f KiB without\n",
      kRounds, tWith * 1e3, pWith * 1e3, mWith, tWithout * 1e3, pWithout * 1e3, mWithout);
  std::printf(
      "gm_first_frame ratio (time to first frame, with / without the GM controller, median of pairs): %.3f "
      "(goal <= 1.05)\n",
      Bench::Median(timeRatios));
  std::printf(
      "gm_first_frame ratio (peak RSS, with / without the GM controller, median of pairs): %.3f (goal <= 1.05)\n",
      Bench::Median(memoryRatios));
  return 0;
}
