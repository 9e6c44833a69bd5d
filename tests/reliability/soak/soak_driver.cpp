// The kill-and-outage soak: the game runs headless on the real-time clock with the GM library
// against a local tracker, and this driver kills it with SIGKILL at random moments, restarts it,
// stops and restarts the tracker at random, and orders answers dropped after the tracker stored
// the request. A last run, with the tracker up and no faults, drains what the client kept.
//
// Then it checks, from the tracker's database (its dump) and the client's own traces:
//   - every session record the client made is on the server exactly once, with its seconds,
//     or still queued in the client's store; the server holds no record the client never made;
//   - the seconds the client stored (each addition to its stored session time) equal the
//     seconds on the server plus those the client still holds, counted twice: from the
//     client's traces and from the store's own write log (the kill-point hook's, written
//     inside the store's write, right after its journal append);
//   - every record on the server is confirmed exactly once;
//   - no record key, confirmed key, progress upload id or request id is on the server twice;
//   - the preference store passes SQLite's integrity check.
// and prints cycles, kills, outages, dropped and reset answers, seconds stored, seconds on the
// server, lost and duplicated (goal 0 for both), request ids kept and repeats answered from a
// kept answer. Exit status 0 when every check holds.
//
// What a kill can cut: the client traces a change right after the store holds it, so only a
// kill between those two calls (microseconds, against cycles of seconds) could leave a change
// untraced; the trace figures would show it as duplicated seconds. The write log is written
// inside the store's write, so its window is only the one system call after the append.
//
// Usage: tolgame_soak [--cycles N] [--seed S] [--max-life SECONDS] [--work-dir DIR] [--keep]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fixtures/tracker/tracker_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

struct Options {
  int cycles = 200;
  std::uint64_t seed = 0;
  double maxLife = 5.0;  // longest a run lives before its kill, seconds
  fs::path workDir;
  bool keep = false;
};

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr,
               "tolgame_soak: %s\n"
               "usage: tolgame_soak [--cycles N] [--seed S] [--max-life SECONDS] [--work-dir DIR] [--keep]\n",
               problem.c_str());
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  options.seed = static_cast<std::uint64_t>(std::random_device{}()) << 32 | std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    try {
      if (arg == "--cycles") {
        options.cycles = std::stoi(value());
        if (options.cycles < 1) Usage("--cycles must be at least 1");
      } else if (arg == "--seed") {
        options.seed = std::stoull(value());
      } else if (arg == "--max-life") {
        options.maxLife = std::stod(value());
        if (!(options.maxLife >= 0.5)) Usage("--max-life must be at least 0.5");
      } else if (arg == "--work-dir") {
        options.workDir = value();
      } else if (arg == "--keep") {
        options.keep = true;
      } else {
        Usage("unknown argument " + arg);
      }
    } catch (const std::logic_error&) {
      Usage("bad value for " + arg);
    }
  }
  return options;
}

void WriteFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The game as a child process; its standard output and error go to `log`.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  return pid;
}

// Waits up to `limit` for `pid`; its wait status, or nullopt when it still runs.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return status;
    if (reaped < 0) throw std::runtime_error("waitpid failed");
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Tail(const fs::path& file, std::size_t bytes = 2000) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

Clock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// What `file` holds beyond the first `read` bytes; advances `read`.
std::string NewTraceText(const fs::path& file, std::size_t& read) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(read));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  read += text.size();
  return text;
}

// An input script of application pauses and focus losses at random moments: each pause or
// focus loss makes the session reporting store the seconds since the last one and report.
std::string PauseScript(std::mt19937_64& rng, double seconds) {
  std::uniform_real_distribution<double> gap(0.6, 2.4);
  std::uniform_real_distribution<double> away(0.05, 0.3);
  std::bernoulli_distribution focus(0.3);
  Json steps = Json::array();
  for (double t = 0.4 + gap(rng) / 2; t < seconds; t += gap(rng)) {
    const bool byFocus = focus(rng);
    const double back = t + away(rng);
    steps.push_back({{"at", t}, {"app", byFocus ? "focus-lost" : "pause"}});
    steps.push_back({{"at", back}, {"app", byFocus ? "focus-gained" : "resume"}});
    t = back;
  }
  return Json{{"steps", steps}}.dump(1);
}

// What the client's traces say it stored.
struct ClientLedger {
  long long secondsAdded = 0;                // every addition to the stored session time
  std::map<std::string, long long> records;  // record key -> seconds, as packed
  std::vector<std::string> conflicts;        // a key packed twice with different seconds
};

void ReadTrace(const fs::path& file, ClientLedger& ledger) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("\"session") == std::string::npos) continue;
    Json entry;
    try {
      entry = Json::parse(line);
    } catch (const Json::exception&) {
      continue;  // a line cut by the kill
    }
    if (entry.value("type", "") != "gm") continue;
    const std::string event = entry.value("event", "");
    if (event == "sessionSeconds") {
      ledger.secondsAdded += entry.value("added", 0LL);
    } else if (event == "sessionRecord") {
      const std::string key = entry.value("key", "");
      const long long seconds = entry.value("seconds", 0LL);
      const auto [at, inserted] = ledger.records.emplace(key, seconds);
      if (!inserted && at->second != seconds) {
        ledger.conflicts.push_back(key + " packed with " + std::to_string(at->second) + " and " +
                                   std::to_string(seconds) + " seconds");
      }
    }
  }
}

// The preference store's values after the last run (its "prefs" trace line).
Json FinalPrefs(const fs::path& trace) {
  std::ifstream in(trace);
  std::string line;
  Json prefs;
  while (std::getline(in, line)) {
    if (line.find("\"prefs\"") == std::string::npos) continue;
    try {
      Json entry = Json::parse(line);
      if (entry.value("type", "") == "prefs") prefs = entry;
    } catch (const Json::exception&) {
    }
  }
  return prefs;
}

// A preference's value from the "prefs" line (null when the store does not hold the key).
Json PrefValue(const Json& prefsLine, const std::string& key) {
  if (!prefsLine.is_object() || !prefsLine.contains("values")) return nullptr;
  const Json& values = prefsLine["values"];
  return values.contains(key) ? values[key] : Json();
}

std::string IntegrityCheck(const fs::path& file) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    const std::string error = raw ? sqlite3_errmsg(raw) : "out of memory";
    sqlite3_close(raw);
    return "cannot open: " + error;
  }
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  std::string result;
  sqlite3_exec(
      raw, "PRAGMA integrity_check",
      [](void* out, int, char** values, char**) {
        auto* text = static_cast<std::string*>(out);
        if (!text->empty()) *text += "; ";
        *text += values[0] ? values[0] : "";
        return 0;
      },
      &result, nullptr);
  return result;
}

class Soak {
 public:
  explicit Soak(Options options) : options_(std::move(options)), rng_(options_.seed) {
    if (options_.workDir.empty()) {
      options_.workDir = fs::temp_directory_path() / ("tol-soak-" + std::to_string(getpid()));
    }
    fs::remove_all(options_.workDir);
    fs::create_directories(options_.workDir / "traces");
    // The store's kill-point hook logs every write of the stored session time (no kill).
    writeLog_ = options_.workDir / "writes.log";
    setenv("TOL_STORE_COUNT_KEYS", "gmSessionDuration", 1);
    setenv("TOL_STORE_WRITE_LOG", writeLog_.c_str(), 1);
    unsetenv("TOL_STORE_KILL_AFTER_WRITE");
    secretFile_ = options_.workDir / "secret";
    WriteFile(secretFile_, std::string(TestFixtures::kExampleSecret) + "\n");
    fs::permissions(secretFile_, fs::perms::owner_read | fs::perms::owner_write);
  }

  ~Soak() {
    tracker_.reset();
    if (!options_.keep) {
      std::error_code ignored;
      fs::remove_all(options_.workDir, ignored);
    }
  }

  int Run() {
    std::printf("soak: %d cycles, seed %llu, work folder %s\n", options_.cycles,
                static_cast<unsigned long long>(options_.seed), options_.workDir.c_str());
    std::fflush(stdout);
    StartTracker();
    for (int cycle = 0; cycle < options_.cycles; ++cycle) Cycle(cycle);
    Drain();
    return Check();
  }

 private:
  void StartTracker() {
    TestFixtures::TrackerOptions options;
    options.dbFile = (options_.workDir / "tracker.db").string();
    if (port_ != 0) options.listen = "127.0.0.1:" + std::to_string(port_);
    // The port was free a moment ago; another program may take it meanwhile, so a few tries.
    for (int attempt = 0;; ++attempt) {
      try {
        tracker_ = std::make_unique<TestFixtures::TrackerProcess>(options);
        break;
      } catch (const std::exception& error) {
        if (attempt >= 20) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    }
    port_ = tracker_->Port();
  }

  void StopTracker() {
    tracker_->Stop();
    tracker_.reset();
    ++outages_;
  }

  void OrderDrops() {
    std::bernoulli_distribution upload(0.35);
    std::bernoulli_distribution confirm(0.2);
    std::bernoulli_distribution reset(0.5);  // a reset connection instead of a cut answer
    auto lost = [&](const char* endpoint) {
      const bool byReset = reset(rng_);
      tracker_->OrderFault({{"endpoint", endpoint}, {byReset ? "reset" : "drop", "1"}, {"afterStore", "1"}});
      ++(byReset ? resets_ : drops_);
    };
    try {
      if (upload(rng_)) lost("/updateSessionData");
      if (confirm(rng_)) lost("/updateSessionDataSuccess");
    } catch (const std::exception& error) {
      throw std::runtime_error(std::string("ordering a dropped answer failed: ") + error.what());
    }
  }

  std::vector<std::string> GameArgs(const fs::path& script, const fs::path& trace) const {
    return {TOLGAME_EXE,
            "--headless",
            "--realtime",
            "--scenes",
            std::string(TOL_ASSETS_DIR) + "/scenes/scene_list.json",
            "--data-dir",
            (options_.workDir / "data").string(),
            "--tracker-url",
            "https://127.0.0.1:" + std::to_string(port_) + "/tracker",
            "--ca-file",
            caFile_,
            "--gm-secret-file",
            secretFile_.string(),
            "--input",
            script.string(),
            "--trace",
            trace.string()};
  }

  void Cycle(int cycle) {
    std::uniform_real_distribution<double> life(0.3, options_.maxLife);
    std::bernoulli_distribution aim(0.4);
    std::uniform_real_distribution<double> soon(0.0, 0.03);
    std::bernoulli_distribution outage(0.15);
    std::uniform_real_distribution<double> downFor(0.5, 2 * options_.maxLife);
    if (tracker_ && outage(rng_)) {
      StopTracker();
      trackerBackAt_ = Clock::now() + Seconds(downFor(rng_));
    }
    if (tracker_) OrderDrops();

    const fs::path script = options_.workDir / "script.json";
    WriteFile(script, PauseScript(rng_, 600));
    const fs::path trace = options_.workDir / "traces" / ("cycle-" + std::to_string(cycle) + ".jsonl");
    const fs::path log = options_.workDir / "game.log";
    const pid_t game = Spawn(GameArgs(script, trace), log);
    auto killAt = Clock::now() + Seconds(life(rng_));
    // Some kills are aimed at an upload: a moment just after the game queued a record, while
    // its upload (or the answer's handling) is under way.
    const bool aimed = aim(rng_);
    std::size_t traceRead = 0;
    while (Clock::now() < killAt) {
      if (!tracker_ && Clock::now() >= trackerBackAt_) StartTracker();
      if (const auto status = WaitFor(game, std::chrono::milliseconds(aimed ? 2 : 20))) {
        throw std::runtime_error("cycle " + std::to_string(cycle) + ": the game ended by itself (status " +
                                 std::to_string(*status) + "):\n" + Tail(log));
      }
      if (aimed && NewTraceText(trace, traceRead).find("\"sessionRecord\"") != std::string::npos) {
        killAt = std::min(killAt, Clock::now() + Seconds(soon(rng_)));
      }
    }
    kill(game, SIGKILL);
    if (aimed) ++aimedKills_;
    const auto status = WaitFor(game, std::chrono::seconds(10));
    if (!status || !WIFSIGNALED(*status) || WTERMSIG(*status) != SIGKILL) {
      throw std::runtime_error("cycle " + std::to_string(cycle) + ": the game did not die of the kill:\n" + Tail(log));
    }
    ++kills_;
    ReadTrace(trace, ledger_);
  }

  // Runs the game with the tracker up and no faults until the client holds nothing unsent.
  void Drain() {
    if (!tracker_) StartTracker();
    tracker_->ClearFaults();
    for (int attempt = 0; attempt < 3; ++attempt) {
      const fs::path script = options_.workDir / "script.json";
      WriteFile(script, R"({"steps": []})");
      const fs::path trace = options_.workDir / "traces" / ("drain-" + std::to_string(attempt) + ".jsonl");
      const fs::path log = options_.workDir / "game.log";
      std::vector<std::string> args = GameArgs(script, trace);
      // Longer than an upload's retry (10 s), so one failure still drains in the same run.
      args.insert(args.end(), {"--seconds", "14", "--dump-prefs"});
      const pid_t game = Spawn(args, log);
      const auto status = WaitFor(game, std::chrono::seconds(120));
      if (!status) {
        kill(game, SIGKILL);
        WaitFor(game, std::chrono::seconds(10));
        throw std::runtime_error("the drain run did not end:\n" + Tail(log));
      }
      if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        throw std::runtime_error("the drain run failed (status " + std::to_string(*status) + "):\n" + Tail(log));
      }
      ReadTrace(trace, ledger_);
      finalPrefs_ = FinalPrefs(trace);
      const Json keys = PrefValue(finalPrefs_, "gmUpdatedSessionDataKeys");
      if (PendingRecords().empty() && (!keys.is_string() || keys.get<std::string>().empty())) return;
    }
  }

  // Records still queued in the client's store: key -> seconds.
  std::map<std::string, long long> PendingRecords() const {
    std::map<std::string, long long> pending;
    const Json queueText = PrefValue(finalPrefs_, "gmSentImpressionData");
    if (!queueText.is_string()) return pending;
    try {
      const Json queue = Json::parse(queueText.get<std::string>());
      for (const Json& record : queue.value("impressionDataList", Json::array())) {
        pending[record.value("k", "")] = record.value("d", 0LL);
      }
    } catch (const Json::exception&) {
    }
    return pending;
  }

  int Check() {
    std::vector<std::string> failures = ledger_.conflicts;
    const Json dump = tracker_->Dump();
    // Keys and ids the server holds twice.
    auto countTwice = [&](const char* table, const char* column, const char* what) {
      std::map<std::string, int> seen;
      for (const Json& row : dump.value(table, Json::array())) ++seen[row.value(column, "")];
      for (const auto& [key, count] : seen) {
        if (count > 1)
          failures.push_back(std::string(what) + " " + key + " is on the server " + std::to_string(count) + " times");
      }
    };
    countTwice("session_records", "record_key", "record key");
    countTwice("confirmed_keys", "record_key", "confirmed key");
    countTwice("progress_uploads", "upload_id", "upload id");
    {
      std::map<std::string, int> seen;
      for (const Json& row : dump.value("request_ids", Json::array())) {
        ++seen[row.value("endpoint", "") + " " + row.value("request_id", "")];
      }
      for (const auto& [id, count] : seen) {
        if (count > 1) failures.push_back("request id " + id + " is on the server " + std::to_string(count) + " times");
      }
      requestIds_ = static_cast<long long>(seen.size());
      // Requests whose id was sent before: answered from the kept answer, stored nothing.
      std::map<std::string, int> sent;
      for (const Json& exchange : dump.value("exchanges", Json::array())) {
        for (const Json& field : exchange.value("fields", Json::array())) {
          if (field.size() == 2 && field[0] == "requestId")
            ++sent[exchange.value("endpoint", "") + " " + field[1].get<std::string>()];
        }
      }
      for (const auto& [id, count] : sent) repeats_ += count - 1;
    }

    std::map<std::string, long long> server;
    long long serverSeconds = 0;
    for (const Json& row : dump.value("session_records", Json::array())) {
      const long long seconds = row.value("duration", 0LL);
      server[row.value("record_key", "")] += seconds;
      serverSeconds += seconds;
    }
    const std::map<std::string, long long> pending = PendingRecords();
    const Json durationValue = PrefValue(finalPrefs_, "gmSessionDuration");
    const long long unpacked = durationValue.is_number() ? durationValue.get<long long>() : 0;

    long long lost = 0;
    long long duplicated = 0;
    long long packed = 0;
    for (const auto& [key, seconds] : ledger_.records) {
      packed += seconds;
      const auto onServer = server.find(key);
      if (onServer == server.end()) {
        if (!pending.contains(key)) {
          lost += seconds;
          failures.push_back("record " + key + " (" + std::to_string(seconds) +
                             " s) is neither on the server nor kept");
        }
      } else if (onServer->second != seconds) {
        failures.push_back("record " + key + " has " + std::to_string(onServer->second) + " s on the server, " +
                           std::to_string(seconds) + " s in the client");
        if (onServer->second > seconds)
          duplicated += onServer->second - seconds;
        else
          lost += seconds - onServer->second;
      }
    }
    for (const auto& [key, seconds] : server) {
      if (!ledger_.records.contains(key)) {
        duplicated += seconds;
        failures.push_back("record " + key + " (" + std::to_string(seconds) + " s) on the server was never made");
      }
    }
    // Seconds stored but never packed (nor still held), or packed more often than stored.
    const long long held = packed + unpacked;
    if (ledger_.secondsAdded > held) lost += ledger_.secondsAdded - held;
    if (held > ledger_.secondsAdded) duplicated += held - ledger_.secondsAdded;
    if (ledger_.secondsAdded != held) {
      failures.push_back("the client stored " + std::to_string(ledger_.secondsAdded) + " s but packed " +
                         std::to_string(packed) + " s and holds " + std::to_string(unpacked) + " s");
    }
    long long pendingSeconds = 0;
    for (const auto& [key, seconds] : pending) pendingSeconds += seconds;
    // The same from the store's write log against the tracker's database alone.
    const long long storeSeconds = SecondsInWriteLog();
    const long long onServerOrHeld = serverSeconds + unpacked + pendingSeconds;
    if (storeSeconds != onServerOrHeld) {
      failures.push_back("the store took " + std::to_string(storeSeconds) + " s; the tracker has " +
                         std::to_string(serverSeconds) + " s and the client holds " +
                         std::to_string(unpacked + pendingSeconds) + " s");
      if (storeSeconds > onServerOrHeld)
        lost += storeSeconds - onServerOrHeld;
      else
        duplicated += onServerOrHeld - storeSeconds;
    }
    // Every record on the server is confirmed, once (a key is kept once there).
    std::set<std::string> confirmedKeys;
    for (const Json& row : dump.value("confirmed_keys", Json::array()))
      confirmedKeys.insert(row.value("record_key", ""));
    long long unconfirmed = 0;
    for (const auto& [key, seconds] : server) unconfirmed += !confirmedKeys.contains(key);
    if (unconfirmed > 0)
      failures.push_back(std::to_string(unconfirmed) + " records on the server were never confirmed");
    if (!pending.empty()) failures.push_back(std::to_string(pending.size()) + " records were not drained");
    if (ledger_.records.empty()) failures.push_back("the client made no session record: nothing was tested");

    const std::string integrity = IntegrityCheck(options_.workDir / "data" / "prefs.sqlite");
    if (integrity != "ok") failures.push_back("preference store integrity check: " + integrity);

    std::printf(
        "soak: cycles %d, kills %d (%d aimed at an upload), outages %d, dropped answers %d, reset answers %d, "
        "records %zu (%lld unconfirmed), seconds stored %lld (store's write log %lld), "
        "seconds on the server %lld (%lld still held by the client), lost %lld, duplicated %lld; "
        "request ids kept %lld, repeats answered from a kept answer %lld; store integrity %s\n",
        options_.cycles, kills_, aimedKills_, outages_, drops_, resets_, ledger_.records.size(), unconfirmed,
        ledger_.secondsAdded, storeSeconds, serverSeconds, unpacked + pendingSeconds, lost, duplicated, requestIds_,
        repeats_, integrity.c_str());
    for (const std::string& failure : failures) std::printf("soak: FAILED: %s\n", failure.c_str());
    return failures.empty() ? 0 : 1;
  }

  // Seconds added to the stored session time over every run: each rise of the value the store's
  // write log shows ("N gmSessionDuration=V" lines).
  long long SecondsInWriteLog() const {
    static constexpr std::string_view kKey = "gmSessionDuration=";
    std::ifstream in(writeLog_);
    long long added = 0;
    long long last = 0;
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find(kKey);
      if (at == std::string::npos) continue;
      long long value = 0;
      try {
        value = std::stoll(line.substr(at + kKey.size()));
      } catch (const std::logic_error&) {
        continue;  // a line cut by the kill
      }
      if (value > last) added += value - last;
      last = value;
    }
    return added;
  }

  Options options_;
  std::mt19937_64 rng_;
  fs::path writeLog_;
  fs::path secretFile_;
  std::string caFile_ = TestFixtures::EnsureDevCertificate().caFile;
  std::unique_ptr<TestFixtures::TrackerProcess> tracker_;
  int port_ = 0;
  Clock::time_point trackerBackAt_{};
  int kills_ = 0;
  int aimedKills_ = 0;
  int outages_ = 0;
  int drops_ = 0;
  int resets_ = 0;
  long long requestIds_ = 0;
  long long repeats_ = 0;
  ClientLedger ledger_;
  Json finalPrefs_;
};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  try {
    Soak soak(ParseOptions(argc, argv));
    return soak.Run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "soak: %s\n", error.what());
    return 1;
  }
}
