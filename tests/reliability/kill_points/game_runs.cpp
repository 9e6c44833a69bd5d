/*
 * Starts the game as a child process and gathers what it left behind: its exit status, trace,
 * output and store write log. The constructor lays down the secret and device file once; after
 * that each run reuses the same data folder, so a later launch finds the store as the previous one
 * left it, even after a kill. Script, trace and log files are numbered per run, while the write
 * log has one path for the whole install. The accounting methods read that log and look up the
 * tracker's entry by the device id made in the constructor.
 */
#include "tests/reliability/kill_points/game_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace KillPoints {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A file that cannot be opened reads as an empty string, so a run that ended before creating its
// trace gives an empty trace, not an error.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A pause of {1.5, 1.7} becomes a pause step at 1.5 and a resume step at 1.7. Steps are appended
// group by group, not sorted by time.
std::string Script(const GameRunOptions& options) {
  Json steps = Json::array();
  for (const auto& [at, back] : options.pauses) {
    steps.push_back({{"at", at}, {"app", "pause"}});
    steps.push_back({{"at", back}, {"app", "resume"}});
  }
  for (const Json& step : options.steps) steps.push_back(step);
  if (options.end == RunEnd::QuitStep) steps.push_back({{"at", options.seconds}, {"quit", true}});
  return Json{{"steps", steps}}.dump();
}

}  // namespace

Install::Install(TestFixtures::TrackerProcess& tracker, const std::string& name, int gameId, const std::string& secret,
                 std::string countKeys)
    : tracker_(tracker), gameId_(gameId), countKeys_(std::move(countKeys)) {
  WriteAll(folder_ / "secret", secret + "\n");
  fs::permissions(folder_ / "secret", fs::perms::owner_read | fs::perms::owner_write);
  // A device of its own, so the tracker gives this install a player of its own.
  Json profile = Json::parse(ReadAll(fs::path(TOL_ASSETS_DIR) / "devices" / "android_phone.json"));
  // The process id keeps simultaneous test processes apart on one tracker; within a process, each
  // install needs its own name. Process 4321 with name "a" gives "kp4321-a".
  deviceId_ = "kp" + std::to_string(::getpid()) + "-" + name;
  profile["androidId"] = deviceId_;
  WriteAll(folder_ / "device.json", profile.dump());
}

GameRunResult Install::Run(const GameRunOptions& options) {
  const int run = runs_++;
  const fs::path script = folder_ / ("script-" + std::to_string(run) + ".json");
  const fs::path trace = folder_ / ("trace-" + std::to_string(run) + ".jsonl");
  const fs::path log = folder_ / ("log-" + std::to_string(run) + ".txt");
  WriteAll(script, Script(options));
  const bool window = options.end == RunEnd::WindowClosed;
  std::vector<std::string> args = {std::string(TOL_BINARY_DIR) + "/apps/tolgame/tolgame",
                                   window ? "--window" : "--headless",
                                   "--realtime",
                                   "--scenes",
                                   std::string(TOL_ASSETS_DIR) + "/scenes/scene_list.json",
                                   "--data-dir",
                                   (folder_ / "data").string(),
                                   "--device",
                                   (folder_ / "device.json").string(),
                                   "--tracker-url",
                                   tracker_.BaseUrl(),
                                   "--ca-file",
                                   tracker_.CaFile(),
                                   "--gm-secret-file",
                                   (folder_ / "secret").string(),
                                   "--gm-game-id",
                                   std::to_string(gameId_),
                                   "--input",
                                   script.string(),
                                   "--trace",
                                   trace.string()};
  // 2.5 seconds at this step makes 125 frames; the cast below drops any part of a frame.
  constexpr double kDt = 0.02;
  switch (options.end) {
    case RunEnd::Seconds:
      args.insert(args.end(), {"--seconds", std::to_string(options.seconds)});
      break;
    case RunEnd::Frames:
      args.insert(args.end(),
                  {"--dt", std::to_string(kDt), "--frames", std::to_string(static_cast<int>(options.seconds / kDt))});
      break;
    // No time argument here: the quit step that Script adds ends the run.
    case RunEnd::QuitStep:
      break;
    case RunEnd::Terminate:
    case RunEnd::WindowClosed:
      // Longer than the 60-second limit of the wait loop, so a run that ignores its signal is
      // reported as stuck instead of passing as a normal end.
      args.insert(args.end(), {"--seconds", "120"});
      break;
  }
  if (options.dumpPrefs) args.push_back("--dump-prefs");

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const bool asanOptions = std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0;
    // Inherited store hook settings are dropped so that only the ones set below reach the child.
    // ASAN_OPTIONS is dropped just for window runs, which get their own value; headless runs keep
    // the caller's.
    if (std::strncmp(*e, "TOL_STORE_", 10) != 0 && !(window && asanOptions)) env.emplace_back(*e);
  }
  env.push_back("TOL_STORE_COUNT_KEYS=" + countKeys_);
  env.push_back("TOL_STORE_WRITE_LOG=" + (folder_ / "writes.log").string());
  // The GL driver and the X libraries keep allocations until exit (as in the window tests).
  if (window) env.push_back("ASAN_OPTIONS=detect_leaks=0");
  if (options.killAfterWrite > 0) env.push_back("TOL_STORE_KILL_AFTER_WRITE=" + std::to_string(options.killAfterWrite));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Duplicating the descriptor, rather than opening the log twice, gives both streams one file
  // offset, so neither overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  // These pointers refer into the strings of args, which must stay unchanged until the spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // The error comes back as the return value, so the message uses rc and not errno.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("cannot start tolgame: ") + std::strerror(rc));

  const auto start = std::chrono::steady_clock::now();
  const auto limit = start + std::chrono::seconds(60);
  bool terminated = false;
  GameRunResult result;
  for (;;) {
    int status = 0;
    const pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == pid) {
      result.waitStatus = status;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    // The flag limits this to one signal; the loop then keeps polling to collect the exit status.
    if ((options.end == RunEnd::Terminate || window) && !terminated &&
        now - start >= std::chrono::duration<double>(options.seconds)) {
      kill(pid, window ? SIGINT : SIGTERM);
      terminated = true;
    }
    if (now >= limit) {
      kill(pid, SIGKILL);
      // Reaps the killed child before throwing, so no zombie stays behind.
      waitpid(pid, &status, 0);
      throw std::runtime_error("tolgame did not end:\n" + ReadAll(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The timeout's own SIGKILL throws above and cannot be counted here.
  result.killed = WIFSIGNALED(result.waitStatus) && WTERMSIG(result.waitStatus) == SIGKILL;
  result.log = ReadAll(log);
  std::istringstream in(ReadAll(trace));
  for (std::string line; std::getline(in, line);) {
    Json entry = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!entry.is_discarded()) result.trace.push_back(std::move(entry));  // a line cut by a kill is dropped
  }
  return result;
}

std::vector<std::string> Install::WriteLog() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(folder_ / "writes.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

long long Install::SecondsStored() const {
  // Every rise of the stored session time is seconds added; a fall is seconds packed or sent.
  static constexpr std::string_view kKey = "gmSessionDuration=";
  // Values 3, 0, 2 add 3 + 0 + 2 = 5 seconds. The last value carries over between runs because the
  // store does too: 4 at the end of one run and 6 in the next adds 2.
  long long added = 0;
  long long last = 0;
  for (const std::string& line : WriteLog()) {
    const std::size_t at = line.find(kKey);
    if (at == std::string::npos) continue;
    // Parsing stops at the first character after the digits, so further keys on the line do no
    // harm.
    const long long value = std::stoll(line.substr(at + kKey.size()));
    if (value > last) added += value - last;
    last = value;
  }
  return added;
}

Json Install::OnTracker() const {
  const Json dump = tracker_.Dump();
  for (const Json& player : dump["per_player"]) {
    if (player["device_id"] == deviceId_) return player;
  }
  return nullptr;
}

Json PrefValue(const std::vector<Json>& trace, const std::string& key) {
  Json prefs;
  for (const Json& line : trace) {
    // Later lines replace earlier ones; without any such line prefs stays null and the check below
    // returns null.
    if (line.value("type", "") == "prefs") prefs = line;
  }
  if (!prefs.is_object() || !prefs.contains("values") || !prefs["values"].contains(key)) return nullptr;
  return prefs["values"][key];
}

}  // namespace KillPoints
