// The fault matrix: every GM exchange against every way the tracker or the network can fail it,
// on the real tracker's loopback fault routes. Each cell is a fresh install that makes the one
// exchange into one fault and checks what the sender does: what it must keep is kept (in memory
// and the preference store) and goes up once the fault is gone; what it may drop (a payment or
// an A/B report, which answer their caller instead of retrying) is answered once, with failure.
// The test prints the matrix with its pass counts. Frames on the virtual clock; the time-out
// column shortens the client's time-outs instead of waiting for them.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "gm/core/tolmar_gm/tol_gm_prefs.h"
#include "gm/integrations/tolmar_gm/live_tune/tol_gm_live_tune.h"
#include "tests/gm/telemetry/telemetry_test.h"

namespace TelemetryTests {
namespace {

using TolmarGM::TolGm;
using TolmarGM::TolGmPrefs;
using TolmarGM::TolGmSessionReporting;

/// One way an exchange fails.
struct FaultColumn {
  const char* name;
  std::vector<std::pair<std::string, std::string>> fields;  // the admin route's fault fields
  bool timeout = false;                                     // the client's time-outs are shortened for the exchange
  bool tls = false;                                         // not tied to an endpoint: the next connection's handshake
};

// The server holds a timed-out request this long, then stores it (so the retry may arrive
// first); the client's time-outs are scaled by kTimeoutScale meanwhile (10 s become 50 ms).
constexpr const char* kHoldMs = "1500";
constexpr double kTimeoutScale = 0.005;

const FaultColumn kColumns[] = {
    {"500", {{"status", "500"}}},
    {"502", {{"status", "502"}}},
    {"503", {{"status", "503"}}},
    {"401", {{"status", "401"}}},
    {"time-out", {{"delayMs", kHoldMs}}, true},
    // The server read and stored the request, then reset the connection without answering.
    {"reset", {{"reset", "1"}, {"afterStore", "1"}}},
    {"not JSON", {{"notJson", "1"}}},
    {"code 1", {{"returnCode", "1"}}},
    {"TLS", {{"tls", "1"}}, false, true},
};

class FaultMatrixRows;

class FaultMatrixTest : public TelemetryTest {
 protected:
  friend class FaultMatrixRows;

  // A fresh install: one connection per request (so a TLS fault meets the exchange's own
  // handshake), every completed request of the client counted by endpoint.
  void Fresh(Game game = Game::ImpressionBased) {
    // Each cell uses up its fault (the cell fails otherwise), so faults are cleared once per
    // exchange rather than at every launch.
    harness_.reset();
    Launch({.game = game});
    completed_.clear();
    harness_->Http().SetReuseConnections(false);
    harness_->Http().SetTraceObserver([this](const Engine::HttpTraceEntry& entry) {
      completed_.push_back({entry.endpoint, entry.status});
    });
  }
  void Ready() {
    Initialize();
    Settle();
  }
  int Completed(const std::string& endpoint) const {
    int count = 0;
    for (const auto& [path, status] : completed_) count += path.ends_with(endpoint) ? 1 : 0;
    return count;
  }
  // What the tracker holds, read once per exchange after all its cells (a dump runs the
  // tracker's command line); each cell is its own player, and the tables only grow.
  static void Refresh() { dump_ = server_->Dump(); }
  static std::size_t RowCount(const std::string& table) { return dump_[table].size(); }
  // The rows of a dump table that belong to the player the checks look at.
  static std::vector<nlohmann::json> Rows(const std::string& table) {
    std::vector<nlohmann::json> rows;
    for (const auto& row : dump_[table]) {
      if (row.value("player_id", nlohmann::json()) == player_) rows.push_back(row);
    }
    return rows;
  }
  static bool HasPlayers(const std::string& table) {
    return !dump_[table].empty() && dump_[table][0].contains("player_id");
  }

  std::vector<std::pair<std::string, long>> completed_;
  static inline nlohmann::json dump_;
  static inline std::int64_t player_ = 0;
};

/// What a sender does with a failed exchange.
enum class Rule {
  Keep,    // keeps it and sends it again until the tracker takes it
  Answer,  // answers its caller with failure once and sends nothing more
};

/// One exchange: how a cell brings it about and what it checks. Each check returns what is
/// wrong, or nothing.
struct ExchangeRow {
  const char* name;
  const char* endpoint;
  std::function<void(FaultMatrixTest&)> setUp;
  std::function<void(FaultMatrixTest&)> start;
  std::function<Rule(const FaultColumn&)> rule;
  std::function<std::string(FaultMatrixTest&, const FaultColumn&)> afterFault;
  std::function<bool()> drained;  // with Keep: what was kept has gone up
  std::function<std::string(FaultMatrixTest&, const FaultColumn&)> afterDrain;
  const char* table = nullptr;  // with Keep: a dump table that must hold the cell's report
  bool readsTracker = true;     // afterDrain reads the tracker's dump (checked after the row)
};

// The outcome of one payment or A/B report as its caller saw it.
struct Answers {
  int calls = 0;
  bool success = false;
};

std::string Expect(bool holds, const std::string& what) { return holds ? std::string() : what + "; "; }

class FaultMatrixRows {
 public:
  static std::vector<ExchangeRow> Make(Answers& answers, std::shared_ptr<TolmarGM::TolGmLiveTune>& tune) {
    using T = FaultMatrixTest;
    const auto keep = [](const FaultColumn&) { return Rule::Keep; };
    const auto nothingMore = [](T&, const FaultColumn&) { return std::string(); };
    return {
        {"/initialize", "/initialize", [](T& t) { t.Fresh(); },
         [](T& t) {
           TolGm::Initialize(
               std::make_shared<TolmarGM::TolGmConfig>(static_cast<int>(Game::ImpressionBased), t.Secret()));
         },
         keep,
         [](T&, const FaultColumn&) { return Expect(!TolGm::IsInitialized(), "initialized by a failed handshake"); },
         [] { return TolGm::IsInitialized(); },
         [](T& t, const FaultColumn&) {
           const auto mine = t.Rows("players");
           if (mine.size() != 1) return std::string("no player; ");
           int installs = 0;
           for (const auto& row : T::dump_["players"]) installs += row["device_id"] == mine[0]["device_id"];
           return Expect(installs == 1, "more than one player for the device");
         }},

        {"session", "/updateSessionData",
         [](T& t) {
           t.Fresh();
           t.Ready();
           t.ControllerReady();
           t.harness_->StepSeconds(5, 0.25);
         },
         [](T&) { T::Pause(true); }, keep,
         [](T&, const FaultColumn&) {
           return Expect(TolGmSessionReporting::SentSessionData() != "{}", "record not kept in the queue");
         },
         [] {
           return TolGmSessionReporting::SentSessionData() == "{}" &&
                  TolGmSessionReporting::UpdatedSessionDataKeyString().empty();
         },
         [](T& t, const FaultColumn&) {
           const auto rows = t.Rows("session_records");
           return Expect(rows.size() == 1 && rows[0]["duration"] == 5, "not one record of 5 s on the tracker");
         }},

        {"confirmation", "/updateSessionDataSuccess",
         [](T& t) {
           // An accepted upload whose first confirmation failed: the key waits for the retry.
           t.Fresh();
           t.Ready();
           t.ControllerReady();
           t.harness_->StepSeconds(5, 0.25);
           t.OrderFault("/updateSessionDataSuccess", {{"status", "500"}});
           T::Pause(true);
           t.Settle();
         },
         [](T& t) { t.harness_->StepSeconds(9.75, 0.25); },  // the retry is due 10 s after the failure
         keep,
         [](T&, const FaultColumn&) {
           return Expect(!TolGmSessionReporting::UpdatedSessionDataKeyString().empty(),
                         "key not kept for confirmation");
         },
         [] { return TolGmSessionReporting::UpdatedSessionDataKeyString().empty(); },
         [](T& t, const FaultColumn&) {
           const auto records = t.Rows("session_records");
           if (records.size() != 1) return std::string("not one record on the tracker; ");
           int confirmed = 0;
           for (const auto& row : T::dump_["confirmed_keys"])
             confirmed += row["record_key"] == records[0]["record_key"];
           return Expect(confirmed == 1, "key not confirmed once");
         }},

        {"legacy session", "/updateSession",
         [](T& t) {
           t.Fresh(Game::Legacy);
           t.Ready();
           t.ControllerReady();
           t.harness_->StepSeconds(5, 0.25);
         },
         [](T&) { T::Pause(true); }, keep,
         // A 200 with a return code other than 0 is a refusal too: the seconds stay.
         [](T&, const FaultColumn&) { return Expect(T::LegacySecondsHeld() == 5, "the 5 s not kept"); },
         [] { return T::LegacyDrained(); },
         [](T& t, const FaultColumn&) {
           // Exactly once whatever the fault: an answer lost after the tracker stored the report
           // (a reset, or a time-out the tracker answers later) brings a retry with the same
           // request id, which the tracker does not store again.
           const auto rows = t.Rows("legacy_sessions");
           int seconds = 0;
           for (const auto& row : rows) seconds += row["duration"].get<int>();
           return Expect(rows.size() == 1 && seconds == 5, "not one report of the 5 s on the tracker");
         }},

        {"progress", "/updatePlayerProgress",
         [](T& t) {
           t.Fresh();
           t.Ready();
           T::Progress().StartProgress(1);  // closes and sends "GameStart"
           t.Settle();
           t.harness_->StepSeconds(2, 0.25);
         },
         [](T&) { T::Progress().StopProgress(1, 1); }, keep,
         [](T&, const FaultColumn&) {
           return Expect(T::Progress().PendingUpload().has_value() &&
                             TolGmPrefs::HasKey(TolmarGM::TolGmPlayerProgress::PendingUploadKey),
                         "upload not kept");
         },
         [] { return !T::Progress().PendingUpload(); },
         [](T& t, const FaultColumn&) {
           int level = 0;
           for (const auto& row : t.Rows("progress"))
             level += row["step_name"] == "L001" ? row["step_count"].get<int>() : 0;
           return Expect(level == 1, "L001 not stored once");
         }},

        {"payment", "/payment",
         [](T& t) {
           t.Fresh();
           t.Ready();
         },
         [&answers](T&) {
           answers = {};
           T::Reporting().Payment(false, "receipt-matrix", true, 0.99, std::string("EUR"),
                                  [&answers](bool success, const std::optional<TolmarUtils::JsonValue>&) {
                                    ++answers.calls;
                                    answers.success = success;
                                  });
         },
         // A slow answer times out like any failure: the caller learns of it, and the next
         // payment is free to go.
         [](const FaultColumn&) { return Rule::Answer; },
         [&answers](T&, const FaultColumn&) {
           return Expect(answers.calls == 1 && !answers.success, "caller not answered once with failure") +
                  Expect(!T::Reporting().IsPaymentInProgress(), "still in progress");
         },
         [&answers] { return answers.calls > 0; },
         [&answers](T& t, const FaultColumn&) {
           return Expect(answers.calls == 1 && !answers.success, "caller answered more than once or wrongly") +
                  Expect(t.Completed("/payment") == 1, "payment sent again");
         },
         nullptr, false},

        {"push", "/updatePlayerPushAttributes",
         [](T& t) {
           t.Fresh();
           t.Ready();
         },
         [](T&) { T::Reporting().UpdatePushToken("push-token-matrix"); }, keep,
         [](T&, const FaultColumn&) { return Expect(!TolGm::Config()->IsPushTokenSent(), "marked sent"); },
         [] { return TolGm::Config()->IsPushTokenSent(); }, nothingMore, "push_tokens"},

        {"A/B", "/updatePlayerAbTestAttributes",
         [](T& t) {
           t.Fresh();
           t.Ready();
         },
         [&answers](T&) {
           answers = {};
           T::Reporting().UpdateAbTestAttributes(3, 2, [&answers](bool success) {
             ++answers.calls;
             answers.success = success;
           });
         },
         [](const FaultColumn&) { return Rule::Answer; },
         [&answers](T&, const FaultColumn&) {
           return Expect(answers.calls == 1 && !answers.success, "caller not answered once with failure");
         },
         [] { return true; },
         [&answers](T& t, const FaultColumn&) {
           return Expect(answers.calls == 1, "caller answered again") +
                  Expect(t.Completed("/updatePlayerAbTestAttributes") == 1, "A/B report sent again");
         },
         nullptr, false},

        {"advertising id", "/updatePlayerAdvertiserId",
         [](T& t) {
           t.Fresh();
           t.Ready();  // the id is known; its report waits for the controller's readiness
         },
         [](T&) { T::ControllerReady(); }, keep,
         [](T&, const FaultColumn&) { return Expect(!TolGm::Config()->IsAdvertisingIdUpdated(), "marked sent"); },
         [] { return TolGm::Config()->IsAdvertisingIdUpdated(); }, nothingMore, "advertiser_ids"},

        {"performance", "/performance",
         [&tune](T& t) {
           t.Fresh();
           t.Ready();
           TolGmPrefs::SetInt(TolmarGM::TolGmLiveTune::LiveTuneEnabledKey, 0);  // no tuning of its own
           tune = TolmarGM::TolGmLiveTune::Create();
         },
         [&tune](T&) { tune->ReportPerformance(5, 40, 60); }, keep,
         [&tune](T&, const FaultColumn&) { return Expect(tune->IsPerformanceReportPending(), "report not kept"); },
         [&tune] { return !tune->IsPerformanceReportPending(); }, nothingMore, "performance"},
    };
  }
};

TEST_F(FaultMatrixTest, EveryExchangeKeepsWhatItMustThroughEveryFault) {
  Answers answers;
  std::shared_ptr<TolmarGM::TolGmLiveTune> tune;
  const std::vector<ExchangeRow> rows = FaultMatrixRows::Make(answers, tune);
  std::vector<std::vector<std::string>> problems(rows.size(), std::vector<std::string>(std::size(kColumns)));

  for (std::size_t r = 0; r < rows.size(); ++r) {
    TearDown();                                                                   // clears the faults
    const std::size_t tableBefore = rows[r].table ? RowCount(rows[r].table) : 0;  // the last dump's
    std::vector<std::pair<std::size_t, std::int64_t>> onTracker;                  // cells to check there, by player
    for (std::size_t c = 0; c < std::size(kColumns); ++c) {
      const ExchangeRow& row = rows[r];
      const FaultColumn& column = kColumns[c];
      std::string& wrong = problems[r][c];
      tune.reset();
      row.setUp(*this);
      const int before = Completed(row.endpoint);
      if (column.tls) {
        server_->OrderFault({{"tls", "1"}});
      } else {
        OrderFault(row.endpoint, column.fields);
      }
      if (column.timeout) harness_->Http().SetTimeoutScale(kTimeoutScale);
      row.start(*this);
      // The faulted exchange ends: every exchange has a time-out.
      const bool ended = harness_->StepUntil([&] { return Completed(row.endpoint) > before; }, 0.02,
                                             std::chrono::milliseconds(column.timeout ? 1000 : 10000));
      harness_->Http().SetTimeoutScale(1);
      if (!ended) wrong += "the exchange never ended; ";
      wrong += row.afterFault(*this, column);
      // The fault is used up; retries (10 s of real time) go to a healthy tracker.
      if (row.rule(column) != Rule::Answer && !StepUntil(row.drained, 0.25)) wrong += "not drained; ";
      if (row.rule(column) == Rule::Answer) harness_->StepSeconds(12, 0.25);
      Settle();
      if (row.readsTracker) {
        onTracker.emplace_back(c, TolGm::PlayerId());
      } else {
        wrong += row.afterDrain(*this, column);
      }
      tune.reset();
    }
    Refresh();
    for (const auto& [c, player] : onTracker) {
      player_ = player;
      std::string& wrong = problems[r][c];
      wrong += rows[r].afterDrain(*this, kColumns[c]);
      if (!rows[r].table) continue;
      // Exactly one report per cell, whatever the fault: a retry after a lost answer carries
      // the same request id. A table without players (performance) grows by one per cell.
      const bool once = HasPlayers(rows[r].table) ? Rows(rows[r].table).size() == 1
                                                  : RowCount(rows[r].table) == tableBefore + onTracker.size();
      if (!once) wrong += std::string("not stored once in ") + rows[r].table + "; ";
    }
    for (std::size_t c = 0; c < std::size(kColumns); ++c) {
      EXPECT_EQ(problems[r][c], "") << rows[r].name << " / " << kColumns[c].name;
    }
  }

  // The matrix: one mark per cell, pass counts per row, per column and in all.
  std::string text = "fault matrix (" + std::to_string(rows.size()) + " exchanges x " +
                     std::to_string(std::size(kColumns)) + " faults)\n";
  char cell[64];
  std::snprintf(cell, sizeof cell, "%-15s", "");
  text += cell;
  for (const FaultColumn& column : kColumns) {
    std::snprintf(cell, sizeof cell, "%-9s", column.name);
    text += cell;
  }
  text += "passed\n";
  std::vector<int> columnPasses(std::size(kColumns), 0);
  int total = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::snprintf(cell, sizeof cell, "%-15s", rows[r].name);
    text += cell;
    int passes = 0;
    for (std::size_t c = 0; c < std::size(kColumns); ++c) {
      const bool ok = problems[r][c].empty();
      const Rule rule = rows[r].rule(kColumns[c]);
      const char* mark = rule == Rule::Keep ? "kept" : "answered";
      std::snprintf(cell, sizeof cell, "%-9s", ok ? mark : "FAIL");
      text += cell;
      passes += ok;
      columnPasses[c] += ok;
    }
    total += passes;
    text += std::to_string(passes) + "/" + std::to_string(std::size(kColumns)) + "\n";
  }
  std::snprintf(cell, sizeof cell, "%-15s", "passed");
  text += cell;
  for (int passes : columnPasses) {
    std::snprintf(cell, sizeof cell, "%-9s", (std::to_string(passes) + "/" + std::to_string(rows.size())).c_str());
    text += cell;
  }
  text += std::to_string(total) + "/" + std::to_string(rows.size() * std::size(kColumns)) + "\n";
  std::printf("%s", text.c_str());
}

}  // namespace
}  // namespace TelemetryTests
