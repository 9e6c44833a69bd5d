// The scale-out deployment as scripts/scale-out.sh starts it: two trackers on one PostgreSQL
// behind nginx. The same report sent through the balancer and straight to both trackers at the
// same moment is stored once; a tracker killed under load loses nothing it answered 200, and the
// balancer goes on serving from the other one.

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/net/http_client.h"
#include "tests/fixtures/tracker/postgres_cluster.h"
#include "tests/fixtures/tracker/tracker_process.h"

namespace {

/// scripts/scale-out.sh as a child process: started in the constructor (which waits for its
/// "ready" line), stopped with SIGTERM in the destructor.
class ScaleOut {
 public:
  explicit ScaleOut(int trackers) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes the deployment with it
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      const std::string script = std::string(TOL_SOURCE_DIR) + "/scripts/scale-out.sh";
      const std::string count = std::to_string(trackers);
      execlp("bash", "bash", script.c_str(), "-n", count.c_str(), "--tracker",
             TestFixtures::TrackerProcess::Executable(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::string line;
    while (line != "ready") {
      line = ReadLine(deadline);
      std::istringstream words(line);
      std::string what;
      words >> what;
      if (what == "postgresql") {
        words >> db_;
      } else if (what == "tracker") {
        int index = 0;
        Member member;
        words >> index >> member.url >> member.pid;
        trackers_.push_back(member);
      } else if (what == "balancer") {
        words >> balancer_.url >> balancer_.pid;
      } else if (what == "ca") {
        words >> ca_;
      }
    }
  }
  ~ScaleOut() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  ScaleOut(const ScaleOut&) = delete;
  ScaleOut& operator=(const ScaleOut&) = delete;

  struct Member {
    std::string url;  ///< base address, ".../tracker"
    int pid = 0;
  };
  const Member& Balancer() const { return balancer_; }
  const std::vector<Member>& Trackers() const { return trackers_; }
  const std::string& CaFile() const { return ca_; }

  /// Every stored session record key with how often it is stored.
  std::map<std::string, int> StoredKeys() const {
    const std::string command = std::string(TestFixtures::TrackerProcess::Executable()) + " dump --db '" + db_ + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) text.append(buffer, n);
    const nlohmann::json dump = nlohmann::json::parse(text);
    std::map<std::string, int> keys;
    for (const auto& row : dump.at("session_records")) {
      ++keys[row.at("record_key").get<std::string>()];
    }
    return keys;
  }

 private:
  std::string ReadLine(std::chrono::steady_clock::time_point deadline) {
    std::string line;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("scale-out.sh did not get ready in time (its errors are above)");
      }
      char c = 0;
      if (read(out_, &c, 1) != 1) throw std::runtime_error("scale-out.sh ended before it was ready");
      if (c == '\n') return line;
      line += c;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string db_;
  std::string ca_;
  Member balancer_;
  std::vector<Member> trackers_;
};

std::string Why() {
  if (std::string why = TestFixtures::PostgresCluster::Unavailable(); !why.empty()) return why;
  if (std::system("command -v nginx >/dev/null 2>&1") != 0) return "nginx is missing; scripts/setup.sh installs it";
  return "";
}

const Engine::WebRequestOptions kOptions{.timeoutSeconds = 10, .chunkedTransfer = false, .expectContinue = false};

long long Initialize(Engine::HttpClient& client, const std::string& base, const std::string& device) {
  auto request =
      TestFixtures::PostAndWait(client, base + "/initialize", TestFixtures::InitializeForm(device), kOptions);
  if (request->Status() != 200) throw std::runtime_error("initialize: " + request->Body());
  return nlohmann::json::parse(request->Body()).at("playerId").get<long long>();
}

/// An "/updateSessionData" form of `player` with `keys`.
Engine::WebForm Upload(long long player, const std::vector<std::string>& keys) {
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& key : keys) list.push_back({{"k", key}, {"d", 30}, {"i", "{}"}});
  Engine::WebForm form = TestFixtures::CommonForm();
  form.AddField("playerId", std::to_string(player));
  form.AddField("sessionData", nlohmann::json{{"impressionDataList", list}}.dump());
  return form;
}

/// One post that is sent again, unchanged, until it is answered 200 (as the GM library does).
struct Sender {
  std::string url;
  Engine::WebForm form;
  std::shared_ptr<Engine::WebRequest> request;
  int failures = 0;

  void Send(Engine::HttpClient& client) { request = client.Post(url, form, kOptions); }
  /// True once answered 200; a failure sends the post again.
  bool Settled(Engine::HttpClient& client) {
    if (!request->IsDone()) return false;
    if (request->Status() == 200) return true;
    ++failures;
    Send(client);
    return false;
  }
};

class TrackerScaleOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = Why(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(TrackerScaleOutTest, TwoTrackersBehindTheBalancerStoreEachReportOnceAndSurviveALostTracker) {
  constexpr int kLanes = 8;
  constexpr int kRounds = 12;              // rounds of the same report sent three ways at once
  constexpr int kAnsweredBeforeKill = 80;  // posts answered through the balancer before the kill
  constexpr int kAnsweredAfterKill = 120;  // and after it, all from the surviving tracker
  ScaleOut deployment(2);
  ASSERT_EQ(deployment.Trackers().size(), 2u);
  Engine::HttpClient client(Engine::HttpClientSettings{.caFile = deployment.CaFile()});
  const std::string balancer = deployment.Balancer().url;
  std::vector<long long> players;
  for (int i = 0; i < kLanes; ++i) players.push_back(Initialize(client, balancer, "scale-out-" + std::to_string(i)));
  int nextKey = 0;
  auto newKeys = [&](int lane, int count) {
    std::vector<std::string> keys;
    for (int k = 0; k < count; ++k) keys.push_back(std::to_string(players[lane]) + "_" + std::to_string(nextKey++));
    return keys;
  };
  std::set<std::string> expected;

  // 1. Each report goes to the balancer and to both trackers at once, every lane in flight together.
  for (int round = 0; round < kRounds; ++round) {
    std::vector<Sender> senders;
    for (int lane = 0; lane < kLanes; ++lane) {
      const std::vector<std::string> keys = newKeys(lane, 3);
      expected.insert(keys.begin(), keys.end());
      const Engine::WebForm form = Upload(players[lane], keys);
      for (const std::string& base : {balancer, deployment.Trackers()[0].url, deployment.Trackers()[1].url}) {
        senders.push_back(Sender{.url = base + "/updateSessionData", .form = form});
      }
    }
    for (Sender& s : senders) s.Send(client);
    ASSERT_TRUE(TestFixtures::PumpUntil(client,
                                        [&] {
                                          bool all = true;
                                          for (Sender& s : senders) all = s.Settled(client) && all;
                                          return all;
                                        }))
        << "round " << round;
  }
  {
    const std::map<std::string, int> stored = deployment.StoredKeys();
    std::vector<std::string> wrong;
    for (const std::string& key : expected) {
      const auto found = stored.find(key);
      if (found == stored.end() || found->second != 1) wrong.push_back(key);
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " keys not stored exactly once, e.g. " << wrong.front();
  }

  // 2. Load through the balancer only; tracker 1 is killed while posts are in flight.
  std::vector<Sender> lanes(kLanes);
  std::vector<std::vector<std::string>> laneKeys(kLanes);
  auto start = [&](int lane) {
    laneKeys[lane] = newKeys(lane, 2);
    lanes[lane] = Sender{.url = balancer + "/updateSessionData", .form = Upload(players[lane], laneKeys[lane])};
    lanes[lane].Send(client);
  };
  std::set<std::string> answered;
  int answeredBefore = 0, answeredAfter = 0, failures = 0;
  bool killed = false;
  for (int lane = 0; lane < kLanes; ++lane) start(lane);
  ASSERT_TRUE(TestFixtures::PumpUntil(
      client,
      [&] {
        for (int lane = 0; lane < kLanes; ++lane) {
          if (!lanes[lane].Settled(client)) continue;
          failures += lanes[lane].failures;
          answered.insert(laneKeys[lane].begin(), laneKeys[lane].end());
          ++(killed ? answeredAfter : answeredBefore);
          if (!killed && answeredBefore == kAnsweredBeforeKill) {
            kill(deployment.Trackers()[0].pid, SIGKILL);
            killed = true;
          }
          start(lane);
        }
        return answeredAfter >= kAnsweredAfterKill;
      },
      std::chrono::seconds(60)))
      << "the balancer stopped serving after a tracker was killed: " << answeredAfter << " answered since";
  // Let the last posts settle, so what they stored is answered too.
  ASSERT_TRUE(TestFixtures::PumpUntil(client, [&] {
    bool all = true;
    for (Sender& s : lanes) all = s.Settled(client) && all;
    return all;
  }));
  for (int lane = 0; lane < kLanes; ++lane) answered.insert(laneKeys[lane].begin(), laneKeys[lane].end());

  const std::map<std::string, int> stored = deployment.StoredKeys();
  std::vector<std::string> lost, doubled;
  for (const std::string& key : answered) {
    const auto found = stored.find(key);
    if (found == stored.end()) lost.push_back(key);
  }
  for (const auto& [key, count] : stored) {
    if (count != 1) doubled.push_back(key);
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " keys answered 200 are not stored, e.g. " << lost.front();
  EXPECT_TRUE(doubled.empty()) << doubled.size() << " keys stored more than once, e.g. " << doubled.front();
  RecordProperty("failed_posts_around_the_kill", failures);
}

}  // namespace
