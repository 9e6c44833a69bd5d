// Time-outs, unreachable servers, URLs that are refused before sending, and the main thread's
// pump staying free while requests wait on a slow server.
//
// The wall clock is read only as ratios and orders of events measured in the same run (a
// failure before a delayed answer, one client against another, a frame against the server's
// delay), so a loaded machine, which slows both sides alike, does not fail them.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/net/http_client.h"
#include "tests/fixtures/tracker/tracker_process.h"
#include "tests/fixtures/tracker/tracker_suite.h"

namespace {

using Clock = std::chrono::steady_clock;
using TestFixtures::TrackerProcess;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A port on loopback that nothing listens on: bound once to learn a free number, then closed.
int UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class TransportTest : public TestFixtures::TrackerSuite<::testing::Test> {};

TEST_F(TransportTest, DelayPastTheTimeOutGivesStatusZeroAtTheTimeOut) {
  server_->OrderFault({{"endpoint", "/updateSessionDataSuccess"}, {"delayMs", "4000"}});
  Engine::HttpClient client({.caFile = server_->CaFile()});
  Engine::WebForm form = TestFixtures::CommonForm();
  form.AddField("keys", "1_1");
  const auto start = Clock::now();
  const long wakeupsBefore = client.IoThreadUsage().wakeups;
  auto request =
      TestFixtures::PostAndWait(client, server_->BaseUrl() + "/updateSessionDataSuccess", form, {.timeoutSeconds = 1});
  const double elapsed = SecondsSince(start);
  EXPECT_EQ(request->Status(), 0);
  EXPECT_NE(request->Error(), "");
  EXPECT_EQ(request->Body(), "");
  // Given up at the time-out: not before it, and before the server's delayed answer.
  EXPECT_GE(elapsed / 1.0, 0.95);
  EXPECT_LT(elapsed / 1.0, 4.0) << "waited for the server's answer instead of timing out";
  // While the post waits for an answer that does not come, the I/O thread sleeps: it wakes for
  // the hand-over, the connection, the TLS handshake, sending and the time-out, a few dozen
  // times at most, never at a polling rate (2 ms polling would be some 500).
  EXPECT_LT(client.IoThreadUsage().wakeups - wakeupsBefore, 40);
}

// A server that accepts the connection and never answers the TLS handshake: the connection
// time-out ends the request, also one without a total time-out (libcurl alone would wait 300 s).
TEST_F(TransportTest, StalledHandshakeEndsAtTheConnectionTimeOut) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);  // the kernel accepts; nobody reads or writes
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/tracker/initialize";
  struct Case {
    int connectSeconds;
    int totalSeconds;
    double timeoutScale;
    double expectedSeconds;
  };
  const Case cases[] = {{1, 0, 1, 1}, {1, 10, 1, 1}, {10, 0, 0.1, 1}, {5, 1, 1, 1}};
  for (const Case& c : cases) {
    Engine::HttpClient client({.caFile = server_->CaFile(), .timeoutScale = c.timeoutScale});
    const auto start = Clock::now();
    auto request =
        TestFixtures::PostAndWait(client, url, TestFixtures::CommonForm(),
                                  {.timeoutSeconds = c.totalSeconds, .connectTimeoutSeconds = c.connectSeconds});
    const double elapsed = SecondsSince(start);
    EXPECT_EQ(request->Status(), 0) << c.connectSeconds << "/" << c.totalSeconds;
    EXPECT_NE(request->Error(), "");
    EXPECT_GE(elapsed, c.expectedSeconds * 0.95) << c.connectSeconds << "/" << c.totalSeconds;
    EXPECT_LT(elapsed, c.expectedSeconds + 1.5) << c.connectSeconds << "/" << c.totalSeconds;
  }
  close(listener);
}

// Posts spaced out (each waits for the previous answer) to a client whose I/O thread sleeps
// until woken: each starts at once. A post that did not wake the sleeping thread would wait
// forever (it has no timer of its own before it is handed over), and the test would time out.
TEST_F(TransportTest, PostsStartAtOnceWhileTheIoThreadSleeps) {
  for (const int timeoutSeconds : {0, 30}) {  // without a curl timer and with one
    Engine::HttpClient client({.caFile = server_->CaFile()});
    for (int i = 0; i < 4; ++i) {
      Engine::WebForm form = TestFixtures::CommonForm();
      form.AddField("keys", "1_" + std::to_string(i));
      auto request = TestFixtures::PostAndWait(client, server_->BaseUrl() + "/updateSessionDataSuccess", form,
                                               {.timeoutSeconds = timeoutSeconds});
      EXPECT_EQ(request->Status(), 200) << request->Error();
    }
  }
}

// The same for a chain of posts that continuations make inside the pump, each when the
// previous answer arrives, as the GM library's follow-up reports do.
TEST_F(TransportTest, PostsMadeByContinuationsStartAtOnce) {
  for (const int timeoutSeconds : {0, 10}) {
    Engine::HttpClient client({.caFile = server_->CaFile()});
    const std::string url = server_->BaseUrl() + "/updateSessionDataSuccess";
    int answered = 0;
    std::function<void(int)> post = [&](int i) {
      Engine::WebForm form = TestFixtures::CommonForm();
      form.AddField("keys", "1_" + std::to_string(i));
      client.Post(url, form, {.timeoutSeconds = timeoutSeconds})->OnCompleted([&, i] {
        ++answered;
        if (i < 3) post(i + 1);
      });
    };
    post(0);
    EXPECT_TRUE(TestFixtures::PumpUntil(
        client, [&] { return answered == 4; }, std::chrono::seconds(10)));
  }
}

struct RefusedCase {
  const char* name;
  std::string url;
};

// Each refused post is answered before a healthy post made just after it, which the tracker
// holds for half a second: failing "at once" is an order of events, not a number of seconds. A
// refused post that waited for its 10 s time-out would come second.
TEST_F(TransportTest, UnreachableOrUnusableTargetsFailAtOnceWithStatusZero) {
  const std::vector<RefusedCase> cases = {
      {"closed port", "https://127.0.0.1:" + std::to_string(UnusedPort()) + "/tracker/initialize"},
      {"plain http", "http://127.0.0.1:" + std::to_string(server_->Port()) + "/tracker/initialize"},
      {"not a URL", "::not a url::"},
  };
  Engine::HttpClient client({.caFile = server_->CaFile()});
  // Twice each: the second post goes by what the client learnt of the URL the first time.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (round ? ", again" : ""));
      server_->OrderFault({{"endpoint", "/updateSessionDataSuccess"}, {"delayMs", "500"}});
      std::vector<std::string> order;
      auto refused = client.Post(c.url, TestFixtures::InitializeForm("unreachable"), {.timeoutSeconds = 10});
      refused->OnCompleted([&] { order.push_back("refused"); });
      Engine::WebForm form = TestFixtures::CommonForm();
      form.AddField("keys", "1_" + std::to_string(round));
      auto healthy = client.Post(server_->BaseUrl() + "/updateSessionDataSuccess", form, {.timeoutSeconds = 10});
      healthy->OnCompleted([&] { order.push_back("healthy"); });
      EXPECT_TRUE(TestFixtures::PumpUntil(
          client, [&] { return order.size() == 2; }, std::chrono::seconds(30)));
      EXPECT_EQ(order, (std::vector<std::string>{"refused", "healthy"}));
      EXPECT_EQ(refused->Status(), 0);
      EXPECT_NE(refused->Error(), "");
      EXPECT_EQ(healthy->Status(), 200) << healthy->Error();
    }
  }
  EXPECT_EQ(client.InFlight(), 0u);
}

// More different URLs than the client remembers: each still gets its own answer, refused ones
// refused and the tracker's answered.
TEST_F(TransportTest, ManyDifferentUrlsEachGetTheirOwnAnswer) {
  Engine::HttpClient client({.caFile = server_->CaFile()});
  const std::string good = server_->BaseUrl() + "/updateSessionDataSuccess";
  for (int i = 0; i < 150; ++i) {
    SCOPED_TRACE(i);
    const bool refused = i % 10 != 0;
    const std::string url = refused ? "http://127.0.0.1/refused/" + std::to_string(i) : good;
    Engine::WebForm form = TestFixtures::CommonForm();
    form.AddField("keys", "1_" + std::to_string(i));
    auto request = TestFixtures::PostAndWait(client, url, form, {.timeoutSeconds = 10});
    if (refused) {
      EXPECT_EQ(request->Status(), 0);
      EXPECT_EQ(request->Error(), "only https URLs are posted");
    } else {
      EXPECT_EQ(request->Status(), 200) << request->Error();
    }
  }
}

// Minimal fire-and-forget coroutine, the shape of an awaited upload task.
struct Task {
  struct promise_type {
    Task get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
};

struct AwaitLog {
  std::vector<std::string> events;
  std::thread::id resumedOn;
  long status = -1;
};

Task AwaitPost(Engine::HttpClient& client, std::string url, AwaitLog& log) {
  log.events.push_back("posted");
  auto request = co_await client.Post(url, TestFixtures::InitializeForm("awaiting task"));
  log.resumedOn = std::this_thread::get_id();
  log.status = request->Status();
  log.events.push_back("resumed");
}

Engine::Routine WaitInRoutine(std::shared_ptr<Engine::WebRequest> request, AwaitLog& log) {
  log.events.push_back("routine waits");
  co_yield std::shared_ptr<Engine::AsyncOperation>(request);
  log.status = request->Status();
  log.events.push_back("routine resumed");
}

TEST_F(TransportTest, EightSlowRequestsLeaveFramesAndPumpFree) {
  // Eight requests on a server that answers after two seconds; frames keep stepping, each pump
  // returns at once, and completions resume their awaiters on the main thread at the pump. A
  // frame that blocked on the network would last about the server's delay: the slowest frame is
  // compared with that delay, and the frames are counted, not timed.
  constexpr double kDelaySeconds = 2.0;
  server_->OrderFault({{"endpoint", "/initialize"}, {"delayMs", "2000"}, {"count", "9"}});
  Engine::Runtime runtime;
  auto& client = runtime.GetService<Engine::HttpClient>();
  client.SetCaFile(server_->CaFile());

  std::vector<std::shared_ptr<Engine::WebRequest>> requests;
  int completedInContinuations = 0;
  const auto mainThread = std::this_thread::get_id();
  for (int i = 0; i < 7; ++i) {
    requests.push_back(
        client.Post(server_->BaseUrl() + "/initialize", TestFixtures::InitializeForm("slow " + std::to_string(i))));
    requests.back()->OnCompleted([&] {
      EXPECT_EQ(std::this_thread::get_id(), mainThread);
      ++completedInContinuations;
    });
  }
  AwaitLog taskLog;
  AwaitPost(client, server_->BaseUrl() + "/initialize", taskLog);  // the eighth
  AwaitLog routineLog;
  runtime.StartRoutine(WaitInRoutine(requests[0], routineLog));
  EXPECT_EQ(client.InFlight(), 8u);

  const auto start = Clock::now();
  int frames = 0;
  double slowestStep = 0;
  while (client.InFlight() > 0 && SecondsSince(start) < 20) {
    const auto before = Clock::now();
    runtime.Step(1.0 / 60.0);
    slowestStep = std::max(slowestStep, SecondsSince(before));
    ++frames;
    if (SecondsSince(start) < 1.5) {
      EXPECT_EQ(completedInContinuations, 0) << "answered before the server's delay";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a frame's worth of other work
  }
  const double waited = SecondsSince(start);
  EXPECT_EQ(client.InFlight(), 0u);
  EXPECT_GE(waited / kDelaySeconds, 0.95) << "answered before the server's delay";
  EXPECT_GT(frames, 20) << "frames stalled while requests waited";
  EXPECT_LT(slowestStep / kDelaySeconds, 0.25) << "a frame blocked on the network";
  EXPECT_EQ(completedInContinuations, 7);
  for (const auto& r : requests) EXPECT_EQ(r->Status(), 200) << r->Error();
  EXPECT_EQ(taskLog.events, (std::vector<std::string>{"posted", "resumed"}));
  EXPECT_EQ(taskLog.resumedOn, mainThread);
  EXPECT_EQ(taskLog.status, 200);
  runtime.Step(1.0 / 60.0);  // the routine pass after the pump sees the completion
  EXPECT_EQ(routineLog.events, (std::vector<std::string>{"routine waits", "routine resumed"}));
  EXPECT_EQ(routineLog.status, 200);
}

TEST_F(TransportTest, ShutdownAbandonsPendingRequestsWithoutCompletingThem) {
  server_->OrderFault({{"endpoint", "/initialize"}, {"delayMs", "3000"}});
  std::shared_ptr<Engine::WebRequest> request;
  bool completed = false;
  {
    Engine::HttpClient client({.caFile = server_->CaFile()});
    request = client.Post(server_->BaseUrl() + "/initialize", TestFixtures::InitializeForm("abandoned"));
    request->OnCompleted([&] { completed = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_FALSE(request->IsDone());
  EXPECT_FALSE(completed);
}

}  // namespace
