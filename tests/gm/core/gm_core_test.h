#pragma once
// Shared base of the GM core tests: the real tracker for the test suite, a GM-ready runtime per
// test with its own install id, and a record of the facade's events in order.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/core/tolmar_gm/tol_gm_config.h"
#include "tests/fixtures/gm/gm_harness.h"
#include "tests/fixtures/tracker/tracker_process.h"
#include "tests/fixtures/tracker/tracker_suite.h"

namespace GmCoreTests {

using Status = TolmarGM::TolGm::InitializationStatus;

class GmCoreTest : public TestFixtures::TrackerSuite<::testing::Test> {
 protected:
  void SetUp() override { MakeHarness(); }
  void TearDown() override { harness_.reset(); }

  // The device of this test: its own install id at the tracker.
  Engine::DeviceProfile Profile() const {
    Engine::DeviceProfile profile;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    profile.androidId = std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(launch_);
    for (char& c : profile.androidId) c = (c == '/') ? '-' : c;
    return profile;
  }
  // A new launch (a fresh runtime) with `profile`, keeping the preference store when asked.
  void MakeHarness(Engine::DeviceProfile profile, std::filesystem::path dataDir = {}) {
    MakeHarness(TestFixtures::GmHarnessOptions{.profile = std::move(profile), .dataDir = std::move(dataDir)});
  }
  // The previous launch ends before the next begins (the static calls reach the newest runtime).
  void MakeHarness(TestFixtures::GmHarnessOptions options) {
    harness_.reset();
    options.caFile = server_->CaFile();
    options.trackerUrl = server_->BaseUrl();
    harness_ = std::make_unique<TestFixtures::GmHarness>(std::move(options));
    RecordEvents();
  }
  void MakeHarness() { MakeHarness(Profile()); }

  void RecordEvents() {
    events_.clear();
    TolmarGM::TolGm::StatusChanged().Add([this](Status s) { events_.push_back(std::string("status ") + ToString(s)); });
    TolmarGM::TolGm::Initialized().Add([this](const TolmarUtils::JsonValue&, TolmarGM::Models::TolGmGameSettings&) {
      events_.push_back(std::string("Initialized while ") + ToString(TolmarGM::TolGm::Status()));
    });
  }

  std::shared_ptr<TolmarGM::TolGmConfig> MakeConfig(int gameId = static_cast<int>(TestFixtures::kExampleGameId),
                                                    const std::string& secret = TestFixtures::kExampleSecret) {
    return std::make_shared<TolmarGM::TolGmConfig>(gameId, secret);
  }

  // Starts the handshake with a fresh configuration and waits (bounded) for its outcome.
  void InitializeAndWait() {
    TolmarGM::TolGm::Initialize(MakeConfig());
    WaitForAttempt();
  }
  // Steps until the running attempt is over (the status leaves Initializing/Retrying).
  bool WaitForAttempt() {
    return harness_->StepUntil([] {
      const Status s = TolmarGM::TolGm::Status();
      return s != Status::Initializing && s != Status::RetryingToSolveConnectionProblems;
    });
  }

  // The tracker's exchange log entries of `endpoint` sent for this test's device.
  static std::vector<nlohmann::json> Exchanges(const std::string& deviceId,
                                               const std::string& endpoint = "/initialize") {
    std::vector<nlohmann::json> found;
    const nlohmann::json dump_exchanges = server_->Dump();
    for (const auto& exchange : dump_exchanges["exchanges"]) {
      if (exchange["endpoint"] != endpoint) continue;
      for (const auto& field : exchange["fields"]) {
        if (field.size() == 2 && field[0] == "deviceId" && field[1] == deviceId) found.push_back(exchange);
      }
    }
    return found;
  }
  // This install's "/initialize" exchanges (its device id is the configuration's).
  std::vector<nlohmann::json> MyExchanges() const {
    TolmarGM::TolGmConfig* config = TolmarGM::TolGm::Config();
    return Exchanges(config ? config->DeviceId() : harness_->Device().Profile().androidId);
  }

  std::vector<std::string> Errors() const { return harness_->Log().Texts(Engine::LogKind::Error); }

  std::unique_ptr<TestFixtures::GmHarness> harness_;
  std::vector<std::string> events_;
  int launch_ = 0;
};

}  // namespace GmCoreTests
