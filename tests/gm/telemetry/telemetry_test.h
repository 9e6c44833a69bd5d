#pragma once
// Shared base of the telemetry tests: the real tracker for the suite (three games: impression
// based, legacy, progress switched off), a GM-ready runtime per launch, the library's services
// created as the GM controller creates them, and the controller's readiness and lifecycle
// events raised as the controller raises them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/core/tolmar_gm/tol_gm_config.h"
#include "gm/core/tolmar_gm/tol_gm_controller_relay.h"
#include "gm/core/tolmar_gm/tol_gm_prefs.h"
#include "gm/integrations/tolmar_gm/idfa/tol_gm_idfa_controller.h"
#include "gm/telemetry/gm_telemetry.h"
#include "gm/telemetry/tolmar_gm/tol_gm_player_progress.h"
#include "gm/telemetry/tolmar_gm/tol_gm_reporting.h"
#include "tests/fixtures/gm/gm_harness.h"
#include "tests/fixtures/tracker/tracker_process.h"
#include "tests/fixtures/tracker/tracker_suite.h"

namespace TelemetryTests {

/// The games of tests/fixtures/gm/telemetry_games.json.
enum class Game { ImpressionBased = 4001, Legacy = 4002, ProgressOff = 4003 };

struct LaunchOptions {
  Game game = Game::ImpressionBased;
  bool persistent = false;
  std::filesystem::path dataDir{};
  /// Start of the injected UTC clock (a later launch of one install starts later).
  double utcOffsetSeconds = 0;
  /// What the device answers for the advertising id (default: an id after 0.25 s).
  Engine::AdvertisingIdAnswer advertisingId{};
  /// Tracking authorization undetermined when the services are created.
  bool authorizationUndetermined = false;
};

class TelemetryTest
    : public TestFixtures::TrackerSuite<::testing::Test, &TestFixtures::GamesOf<TestFixtures::kTelemetryGames>> {
 protected:
  void TearDown() override {
    harness_.reset();
    // Faults a test ordered and did not use up must not reach the next test of the process.
    Engine::HttpClient client(Engine::HttpClientSettings{.caFile = server_->CaFile()});
    TestFixtures::PostAndWait(client, server_->Url("/admin/clear-faults"), Engine::WebForm{},
                              {.chunkedTransfer = false, .expectContinue = false});
  }

  // A launch: a fresh runtime (keeping the store of `dataDir`), the facade and its services.
  void Launch(LaunchOptions options = {}) {
    if (harness_) TearDown();
    options_ = options;
    Engine::DeviceProfile profile;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    profile.advertisingId = options.advertisingId;
    profile.androidId = std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(launch_++);
    for (char& c : profile.androidId) c = (c == '/') ? '-' : c;
    TestFixtures::GmHarnessOptions harnessOptions{
        .profile = profile, .caFile = server_->CaFile(), .dataDir = options.dataDir, .trackerUrl = server_->BaseUrl()};
    harnessOptions.utcStart = harnessOptions.utcStart.AddSeconds(options.utcOffsetSeconds);
    harness_ = std::make_unique<TestFixtures::GmHarness>(harnessOptions);
    if (options.authorizationUndetermined) {
      TolmarGM::TolGmIDFAController::IDFAAuthorizationStatus() =
          TolmarGM::Models::IDFAAuthorizationStatus::NotDetermined;
    }
    TolmarGM::Telemetry::Install();
    TolmarGM::TolGm facade(TolmarGM::Models::TolGmGameSettings("", false, false, options.persistent));
  }
  // The handshake, waited for (bounded).
  void Initialize() {
    TolmarGM::TolGm::Initialize(std::make_shared<TolmarGM::TolGmConfig>(static_cast<int>(options_.game), Secret()));
    ASSERT_TRUE(harness_->StepUntil([] { return TolmarGM::TolGm::IsInitialized(); })) << "handshake";
  }
  std::string Secret() const { return "telemetry-test-secret-" + std::to_string(static_cast<int>(options_.game)); }
  // The controller's readiness (its remote settings are ready).
  static void ControllerReady() { TolmarGM::TolGmControllerRelay::SetIsInitialized(true); }
  // The application's pause and focus as the controller relays them.
  static void Pause(bool paused) { TolmarGM::TolGmControllerRelay::PauseStateChanged().Invoke(paused); }
  static void Focus(bool focused) { TolmarGM::TolGmControllerRelay::FocusStateChanged().Invoke(focused); }

  static TolmarGM::TolGmReporting& Reporting() { return *TolmarGM::TolGm::Reporting(); }
  static TolmarGM::TolGmSessionReporting& Session() { return TolmarGM::TolGm::Reporting()->SessionReporting(); }
  static TolmarGM::TolGmPlayerProgress& Progress() { return *TolmarGM::TolGm::PlayerProgress(); }

  // Steps frames of `dt` until `done` holds (bounded by wall-clock time, waiting on the tracker).
  bool StepUntil(const std::function<bool()>& done, double dt = 0.25) { return harness_->StepUntil(done, dt); }
  // Steps short frames until a few frames in a row have posted nothing (a follow-up exchange
  // starts a frame after the answer it follows). Before each frame it waits for the answers in
  // flight without stepping, so the game time a Settle() adds depends only on how many
  // exchanges follow one another, never on how fast the tracker answers.
  void Settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int idleFrames = 0;
    while (idleFrames < 10) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ASSERT_TRUE(left.count() > 0 && harness_->WaitForAnswers(left)) << "answers in flight";
      harness_->Runtime().Step(0.02);
      idleFrames = harness_->Http().InFlight() == 0 ? idleFrames + 1 : 0;
    }
  }

  // This player's entry of the dump's per-player view (null when absent).
  static nlohmann::json Mine() {
    const nlohmann::json dump = server_->Dump();
    for (const auto& entry : dump["per_player"]) {
      if (entry["player_id"] == TolmarGM::TolGm::PlayerId()) return entry;
    }
    return nullptr;
  }
  // The exchange-log rows of `endpoint` sent by this player or this game.
  static std::vector<nlohmann::json> Exchanges(const std::string& endpoint) {
    std::vector<nlohmann::json> found;
    const nlohmann::json dump = server_->Dump();
    const std::string player = std::to_string(TolmarGM::TolGm::PlayerId());
    for (const auto& exchange : dump["exchanges"]) {
      if (exchange["endpoint"] != endpoint) continue;
      bool mine = false;
      for (const auto& field : exchange["fields"]) {
        if (field.size() == 2 && field[0] == "playerId" && field[1] == player) mine = true;
        if (field.size() == 2 && field[0] == "keys" && field[1].get<std::string>().starts_with(player + "_"))
          mine = true;
      }
      if (mine) found.push_back(exchange);
    }
    return found;
  }
  // The value of form field `name` in an exchange-log row.
  static std::string Field(const nlohmann::json& exchange, const std::string& name) {
    for (const auto& field : exchange["fields"]) {
      if (field.size() == 2 && field[0] == name) return field[1];
    }
    return "<absent>";
  }
  static void OrderFault(const std::string& endpoint, std::vector<std::pair<std::string, std::string>> fields,
                         int count = 1) {
    fields.insert(fields.begin(), {{"endpoint", endpoint}, {"count", std::to_string(count)}});
    server_->OrderFault(fields);
  }

  // Legacy-mode seconds the client still holds: stored, or frozen into its pending report.
  static int LegacySecondsHeld() {
    int seconds = TolmarGM::TolGmSessionReporting::Duration();
    const std::string pending =
        TolmarGM::TolGmPrefs::GetString(TolmarGM::TolGmSessionReporting::PendingLegacySessionKey, "");
    if (!pending.empty()) seconds += nlohmann::json::parse(pending).value("duration", 0);
    return seconds;
  }
  // No legacy report pending and no seconds stored: everything went up.
  static bool LegacyDrained() {
    return TolmarGM::TolGmSessionReporting::Duration() == 0 &&
           !TolmarGM::TolGmPrefs::HasKey(TolmarGM::TolGmSessionReporting::PendingLegacySessionKey);
  }

  std::vector<std::string> Errors() const { return harness_->Log().Texts(Engine::LogKind::Error); }
  bool LoggedError(const std::string& fragment) const {
    return harness_->Log().Contains(Engine::LogKind::Error, fragment);
  }

  std::unique_ptr<TestFixtures::GmHarness> harness_;
  LaunchOptions options_;
  int launch_ = 0;  // a new device per launch; a kept store keeps its install's device id
};

}  // namespace TelemetryTests
