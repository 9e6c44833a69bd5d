// The GM library in game runs: tolgame plays the game's first scene on the wall clock against a
// tracker of its own that misbehaves one route at a time. A stalled exchange ends within its
// time-out and its next attempt is taken; a legacy report refused with a return code keeps its
// seconds; keys whose confirmations failed are confirmed by the next launch; an advertising id
// first delivered in a later session still reaches the tracker; a payment or progress upload
// whose answer is lost is stored once, and so are a push token, an A/B assignment and a
// performance report, stalled or with their answers lost. The scenarios run side by side
// (each its own install and its own tracker), so the whole table takes as long as its longest
// run.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fixtures/common/temp_folder.h"
#include "tests/fixtures/tracker/tracker_process.h"

namespace {

namespace fs = std::filesystem;
using Fields = std::vector<std::pair<std::string, std::string>>;

// How long the tracker holds a stalled request: longer than any time-out and any run.
constexpr const char* kHoldMs = "60000";
// What a loaded machine may add to a time-out (milliseconds).
constexpr double kSlackMs = 2500;

struct GameRun {
  int status = -1;
  std::vector<nlohmann::json> lines;
  std::string errors;  // standard error, for failure messages
};

/// One install played by tolgame against its own tracker.
class Install {
 public:
  /// `name` labels the install's folder (it goes on a command line unquoted: letters only).
  Install(const std::string& name, int gameId) : scratch_(Label(name)), gameId_(gameId) {
    std::ofstream(folder_ / "secret") << "controller-test-secret-" << gameId << "\n";
    tracker_ = std::make_unique<TestFixtures::TrackerProcess>(
        TestFixtures::TrackerOptions{.configFile = std::string(TOL_FIXTURES_DIR) + "/gm/controller_games.json"});
  }

  TestFixtures::TrackerProcess& Tracker() { return *tracker_; }
  void Fault(const std::string& endpoint, Fields fields, int count = 1) {
    fields.insert(fields.begin(), {{"endpoint", endpoint}, {"count", std::to_string(count)}});
    tracker_->OrderFault(fields);
  }
  void ClearFaults() {
    Engine::HttpClient client(Engine::HttpClientSettings{.caFile = tracker_->CaFile()});
    TestFixtures::PostAndWait(client, tracker_->Url("/admin/clear-faults"), Engine::WebForm{},
                              {.chunkedTransfer = false, .expectContinue = false});
  }
  // A file in the install's folder, for scripts and device profiles.
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name) << text;
    return (folder_ / name).string();
  }

  // One run on the wall clock for `seconds`, with the given input script steps (JSON array).
  GameRun Play(double seconds, const std::string& steps = "[]", const std::string& extra = "") const {
    const std::string script = Write("input.json", "{\"steps\": " + steps + "}");
    const std::string command = std::string(TOL_BINARY_DIR) + "/apps/tolgame/tolgame --scenes " + TOL_ASSETS_DIR +
                                "/scenes/scene_list.json --realtime --seconds " + std::to_string(seconds) +
                                " --input " + script + " --trace - --data-dir " + (folder_ / "data").string() +
                                " --tracker-url " + tracker_->BaseUrl() + " --ca-file " + tracker_->CaFile() +
                                " --gm-secret-file " + (folder_ / "secret").string() + " --gm-game-id " +
                                std::to_string(gameId_) + " " + extra + " 2>" + (folder_ / "stderr").string();
    GameRun run;
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
    run.status = ::pclose(pipe.release());
    std::ifstream err(folder_ / "stderr");
    run.errors.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    if (run.errors.size() > 2000) run.errors = run.errors.substr(run.errors.size() - 2000);
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) run.lines.push_back(nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false));
    return run;
  }

 private:
  static std::string Label(std::string name) {
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return "gm-faults-" + name;
  }

  TestFixtures::TempFolder scratch_;
  const fs::path folder_ = scratch_.Path();
  int gameId_;
  std::unique_ptr<TestFixtures::TrackerProcess> tracker_;
};

// The http lines of `endpoint` in a run, in order: status and milliseconds.
std::vector<std::pair<long, double>> Http(const GameRun& run, const std::string& endpoint) {
  std::vector<std::pair<long, double>> found;
  for (const auto& line : run.lines) {
    if (line.value("type", "") == "http" && line.value("endpoint", "") == "/tracker" + endpoint)
      found.emplace_back(line.value("status", 0L), line.value("milliseconds", 0.0));
  }
  return found;
}
// The gm events of a run in order ("status Failed", "Initialized", "UpdateRequired", ...).
std::vector<std::string> GmEvents(const GameRun& run) {
  std::vector<std::string> events;
  for (const auto& line : run.lines) {
    if (line.value("type", "") != "gm") continue;
    std::string event = line.value("event", "");
    if (line.contains("status")) event += " " + line["status"].get<std::string>();
    events.push_back(event);
  }
  return events;
}
std::string Join(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : ", ") + text;
  return out;
}

// A stalled exchange: its first attempt ended at its time-out with no answer, a later one was
// taken. Returns what is wrong.
std::string StalledThenTaken(const GameRun& run, const std::string& endpoint, double timeoutSeconds) {
  const auto http = Http(run, endpoint);
  if (http.empty()) return endpoint + " never ended; ";
  std::string wrong;
  const auto [status, ms] = http.front();
  if (status != 0) wrong += endpoint + " first attempt got " + std::to_string(status) + "; ";
  if (ms < timeoutSeconds * 1000 * 0.95 || ms > timeoutSeconds * 1000 + kSlackMs)
    wrong += endpoint + " ended after " + std::to_string(ms) + " ms, not at its time-out; ";
  bool taken = false;
  for (std::size_t i = 1; i < http.size(); ++i) taken = taken || http[i].first == 200;
  if (!taken) wrong += endpoint + " next attempt not taken; ";
  return wrong;
}

// The rows of a tracker table that belong to the player of `playerId`.
std::vector<nlohmann::json> RowsOf(const nlohmann::json& dump, const std::string& table, std::int64_t playerId) {
  std::vector<nlohmann::json> rows;
  for (const auto& row : dump[table])
    if (row.value("player_id", std::int64_t{0}) == playerId) rows.push_back(row);
  return rows;
}
// The one player of a tracker that served one install.
std::int64_t OnlyPlayer(const nlohmann::json& dump) {
  return dump["players"].size() == 1 ? dump["players"][0].value("player_id", std::int64_t{0}) : 0;
}

std::string Expect(bool holds, const std::string& what) { return holds ? std::string() : what + "; "; }

struct Scenario {
  const char* name;
  int gameId;
  std::function<std::string(Install&)> play;  // returns what is wrong
};

const Scenario kScenarios[] = {
    // A second launch whose first handshake stalls: it ends at 5 s, the controller becomes
    // ready from the stored remote settings meanwhile, the retry is taken, and the update check
    // (minimum version 1.3 above the client's 1.2) runs once it is.
    {"handshake", 3001,
     [](Install& install) {
       std::string wrong;
       const GameRun first = install.Play(3, "[]", "--until-gm-initialized");
       wrong += Expect(first.status == 0, "first launch failed: " + first.errors);
       install.Fault("/initialize", {{"delayMs", kHoldMs}});
       const GameRun run = install.Play(18);
       wrong += StalledThenTaken(run, "/initialize", 5);
       const std::vector<std::string> events = GmEvents(run);
       std::vector<std::string> order;
       for (const std::string& event : events)
         if (event == "status Failed" || event == "Initialized" || event == "status Initialized" ||
             event == "UpdateRequired")
           order.push_back(event);
       // The facade's handlers (the update check among them) run before its status changes.
       wrong += Expect(
           order == std::vector<std::string>{"status Failed", "Initialized", "UpdateRequired", "status Initialized"},
           "events " + Join(order));
       return wrong;
     }},

    // The session upload and the advertising-id report stall: each ends at its 10 s time-out,
    // keeps what it had, and its retry is taken; the record is stored once and confirmed.
    {"reports", 3002,
     [](Install& install) {
       install.Fault("/updateSessionData", {{"delayMs", kHoldMs}});
       install.Fault("/updatePlayerAdvertiserId", {{"delayMs", kHoldMs}});
       const GameRun run = install.Play(26, R"([{"at": 3, "app": "pause"}])");
       std::string wrong = Expect(run.status == 0, "run failed: " + run.errors);
       wrong += StalledThenTaken(run, "/updateSessionData", 10);
       wrong += StalledThenTaken(run, "/updatePlayerAdvertiserId", 10);
       const nlohmann::json dump = install.Tracker().Dump();
       const std::int64_t player = OnlyPlayer(dump);
       std::set<std::string> keys;
       for (const auto& line : run.lines)
         if (line.value("event", "") == "sessionRecord") keys.insert(line["key"].get<std::string>());
       const auto records = RowsOf(dump, "session_records", player);
       wrong += Expect(keys.size() == 1 && records.size() == 1 && keys.contains(records[0]["record_key"]),
                       "not the one record on the tracker");
       wrong += Expect(dump["confirmed_keys"].size() == 1, "record not confirmed once");
       wrong += Expect(RowsOf(dump, "advertiser_ids", player).size() == 1, "advertising id not stored once");
       return wrong;
     }},

    // Legacy mode: a stalled report ends at its 10 s time-out, and its retry is taken.
    {"legacy stalled", 3005,
     [](Install& install) {
       install.Fault("/updateSession", {{"delayMs", kHoldMs}});
       const GameRun run = install.Play(24, R"([{"at": 2, "app": "pause"}])");
       std::string wrong = Expect(run.status == 0, "run failed: " + run.errors);
       wrong += StalledThenTaken(run, "/updateSession", 10);
       const nlohmann::json dump = install.Tracker().Dump();
       wrong += Expect(RowsOf(dump, "legacy_sessions", OnlyPlayer(dump)).size() == 1, "report not stored once");
       return wrong;
     }},

    // Legacy mode: a 200 answer with return code 1 is a refusal; the seconds go again.
    {"legacy refused", 3005,
     [](Install& install) {
       install.Fault("/updateSession", {{"returnCode", "1"}});
       const GameRun run = install.Play(14, R"([{"at": 2, "app": "pause"}])");
       std::string wrong = Expect(run.status == 0, "run failed: " + run.errors);
       const auto http = Http(run, "/updateSession");
       wrong += Expect(http.size() == 2 && http[0].first == 200 && http[1].first == 200, "not refused then sent again");
       const nlohmann::json dump = install.Tracker().Dump();
       const auto rows = RowsOf(dump, "legacy_sessions", OnlyPlayer(dump));
       wrong += Expect(rows.size() == 1 && rows[0].value("duration", 0) >= 1, "the seconds not stored once");
       return wrong;
     }},

    // Three uploads whose confirmations are refused; the next launch, with nothing new to
    // upload, confirms all three keys.
    {"confirmations", 3002,
     [](Install& install) {
       install.Fault("/updateSessionDataSuccess", {{"status", "500"}}, 1000);
       const GameRun first = install.Play(9, R"([{"at": 2, "app": "pause"}, {"at": 2.5, "app": "resume"},
                                                 {"at": 4.5, "app": "pause"}, {"at": 5, "app": "resume"},
                                                 {"at": 7, "app": "pause"}])");
       std::string wrong = Expect(first.status == 0, "first launch failed: " + first.errors);
       std::set<std::string> keys;
       for (const auto& line : first.lines)
         if (line.value("event", "") == "sessionRecord") keys.insert(line["key"].get<std::string>());
       wrong += Expect(keys.size() == 3, std::to_string(keys.size()) + " records, not 3");
       install.ClearFaults();
       const GameRun second = install.Play(4);
       wrong += Expect(Http(second, "/updateSessionData").empty(), "a new upload was made");
       std::set<std::string> confirmed;
       const nlohmann::json dump = install.Tracker().Dump();
       for (const auto& row : dump["confirmed_keys"]) confirmed.insert(row["record_key"].get<std::string>());
       wrong += Expect(confirmed == keys, "not every key confirmed");
       return wrong;
     }},

    // A stalled payment ends at its 30 s time-out, and the next payment is not refused as one
    // still in progress: it goes and is stored once.
    {"payment stalled", 3002,
     [](Install& install) {
       install.Fault("/payment", {{"delayMs", kHoldMs}});
       const GameRun run = install.Play(36, R"([{"at": 1, "gm": {"payment": "stalled-receipt"}},
                                                {"at": 33, "gm": {"payment": "next-receipt"}}])");
       std::string wrong = Expect(run.status == 0, "run failed: " + run.errors);
       wrong += StalledThenTaken(run, "/payment", 30);
       const nlohmann::json dump = install.Tracker().Dump();
       int next = 0;
       for (const auto& row : RowsOf(dump, "payments", OnlyPlayer(dump))) next += row["receipt"] == "next-receipt";
       wrong += Expect(next == 1, "the next payment not stored once");
       return wrong;
     }},

    // Player progress: the first upload ("GameStart") stalls, ends at its 30 s time-out and is
    // sent again; each closed step is stored once.
    {"progress stalled", 3004,
     [](Install& install) {
       install.Fault("/updatePlayerProgress", {{"delayMs", kHoldMs}});
       const GameRun run =
           install.Play(46, R"([{"at": 1, "gm": {"levelStart": 1}}, {"at": 2, "gm": {"levelEnd": 1}}])");
       std::string wrong = Expect(run.status == 0, "run failed: " + run.errors);
       wrong += StalledThenTaken(run, "/updatePlayerProgress", 30);
       const nlohmann::json dump = install.Tracker().Dump();
       int gameStart = 0;
       int level = 0;
       for (const auto& row : RowsOf(dump, "progress", OnlyPlayer(dump))) {
         if (row["step_name"] == "GameStart") gameStart += row["step_count"].get<int>();
         if (row["step_name"] == "L001") level += row["step_count"].get<int>();
       }
       wrong += Expect(gameStart == 1 && level == 1, "GameStart " + std::to_string(gameStart) + " and L001 " +
                                                         std::to_string(level) + " on the tracker, not once each");
       return wrong;
     }},

    // Answers lost after the tracker stored the request (the connection reset): a payment and
    // a progress upload are each stored once.
    {"lost answers", 3004,
     [](Install& install) {
       const Fields lost{{"reset", "1"}, {"afterStore", "1"}};
       install.Fault("/payment", lost);
       install.Fault("/updatePlayerProgress", lost);
       const GameRun run = install.Play(16, R"([{"at": 1, "gm": {"levelStart": 1}}, {"at": 2, "gm": {"levelEnd": 1}},
                                                {"at": 2.5, "gm": {"payment": "lost-answer-receipt"}}])");
       std::string wrong = Expect(run.status == 0, "run failed: " + run.errors);
       const nlohmann::json dump = install.Tracker().Dump();
       const std::int64_t player = OnlyPlayer(dump);
       std::set<std::string> faulted;
       for (const auto& row : dump["exchanges"])
         if (row["fault"].is_string()) faulted.insert(row["endpoint"].get<std::string>());
       for (const char* endpoint : {"/payment", "/updatePlayerProgress"})
         wrong += Expect(faulted.contains(endpoint), std::string(endpoint) + ": no answer was lost");
       wrong += Expect(RowsOf(dump, "payments", player).size() == 1, "payment not stored once");
       int level = 0;
       for (const auto& row : RowsOf(dump, "progress", player))
         if (row["step_name"] == "L001") level += row["step_count"].get<int>();
       wrong += Expect(level == 1, "L001 not stored once");
       return wrong;
     }},

    // The push token, the A/B assignment and the live tuning's performance report, each first
    // sent to a stalled route: each ends at its 10 s time-out with no answer, the next attempt
    // goes (the library retries the push token and the report; the game itself assigns the A/B
    // group again) and each is stored once.
    {"attributes stalled", 3002,
     [](Install& install) {
       for (const char* endpoint : {"/updatePlayerPushAttributes", "/updatePlayerAbTestAttributes", "/performance"})
         install.Fault(endpoint, {{"delayMs", kHoldMs}});
       const GameRun run = install.Play(27, R"([{"at": 1, "gm": {"pushToken": "stalled-token"}},
                                                {"at": 1, "gm": {"abTest": [4, 1]}},
                                                {"at": 1, "gm": {"performance": [5, 24, 40]}},
                                                {"at": 14, "gm": {"abTest": [4, 1]}}])");
       std::string wrong = Expect(run.status == 0, "run failed: " + run.errors);
       for (const char* endpoint : {"/updatePlayerPushAttributes", "/updatePlayerAbTestAttributes", "/performance"})
         wrong += StalledThenTaken(run, endpoint, 10);
       const nlohmann::json dump = install.Tracker().Dump();
       const std::int64_t player = OnlyPlayer(dump);
       wrong += Expect(RowsOf(dump, "push_tokens", player).size() == 1, "push token not stored once");
       wrong += Expect(RowsOf(dump, "ab_attributes", player).size() == 1, "A/B assignment not stored once");
       wrong += Expect(dump["performance"].size() == 1, "performance report not stored once");
       return wrong;
     }},

    // The same three reports with their answers lost after the tracker stored them: each is
    // stored once (the push token and the report are sent again under their request ids).
    {"attributes lost answers", 3002,
     [](Install& install) {
       const Fields lost{{"reset", "1"}, {"afterStore", "1"}};
       for (const char* endpoint : {"/updatePlayerPushAttributes", "/updatePlayerAbTestAttributes", "/performance"})
         install.Fault(endpoint, lost);
       const GameRun run = install.Play(16, R"([{"at": 1, "gm": {"pushToken": "lost-answer-token"}},
                                                {"at": 1, "gm": {"abTest": [4, 1]}},
                                                {"at": 1, "gm": {"performance": [5, 24, 40]}}])");
       std::string wrong = Expect(run.status == 0, "run failed: " + run.errors);
       const nlohmann::json dump = install.Tracker().Dump();
       const std::int64_t player = OnlyPlayer(dump);
       std::set<std::string> faulted;
       for (const auto& row : dump["exchanges"])
         if (row["fault"].is_string()) faulted.insert(row["endpoint"].get<std::string>());
       for (const char* endpoint : {"/updatePlayerPushAttributes", "/updatePlayerAbTestAttributes", "/performance"})
         wrong += Expect(faulted.contains(endpoint), std::string(endpoint) + ": no answer was lost");
       for (const char* endpoint : {"/updatePlayerPushAttributes", "/performance"})
         wrong += Expect(Http(run, endpoint).size() >= 2, std::string(endpoint) + ": not sent again");
       wrong += Expect(RowsOf(dump, "push_tokens", player).size() == 1, "push token not stored once");
       wrong += Expect(RowsOf(dump, "ab_attributes", player).size() == 1, "A/B assignment not stored once");
       wrong += Expect(dump["performance"].size() == 1, "performance report not stored once");
       return wrong;
     }},

    // The platform delivers no advertising id in the first session; in the next one it comes
    // after the handshake has gone without it, and is reported.
    {"late advertising id", 3002,
     [](Install& install) {
       const std::string device = install.Write("no-id.json", R"({"advertisingId": {"afterSeconds": "never"}})");
       const GameRun first = install.Play(3, "[]", "--device " + device);
       std::string wrong = Expect(first.status == 0, "first launch failed: " + first.errors);
       const GameRun second = install.Play(4);
       const nlohmann::json dump = install.Tracker().Dump();
       wrong += Expect(RowsOf(dump, "advertiser_ids", OnlyPlayer(dump)).size() == 1, "advertising id not stored once");
       return wrong;
     }},
};

TEST(GmFaultsInGameRuns, EachFaultIsSurvivedInAGameRun) {
  // The installs and their trackers first, one after the other; then the runs side by side.
  std::vector<std::unique_ptr<Install>> installs;
  for (const Scenario& scenario : kScenarios)
    installs.push_back(std::make_unique<Install>(scenario.name, scenario.gameId));
  std::vector<std::future<std::string>> results;
  for (std::size_t i = 0; i < std::size(kScenarios); ++i)
    results.push_back(std::async(std::launch::async, [&, i] { return kScenarios[i].play(*installs[i]); }));
  for (std::size_t i = 0; i < std::size(kScenarios); ++i) EXPECT_EQ(results[i].get(), "") << kScenarios[i].name;
  for (auto& install : installs) EXPECT_EQ(install->Tracker().Stop(), 0) << "tracker exit status";
}

}  // namespace
