// Player progress against the real tracker, frames on the virtual clock; the kill-and-restart
// case in a child process killed with SIGKILL.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"
#include "platform/serial/record_json.h"
#include "tests/gm/telemetry/telemetry_test.h"

namespace TelemetryTests {
namespace {

using TolmarGM::PlayerProgress;
using TolmarGM::TolGmPlayerProgress;
using TolmarGM::TolGmPrefs;

/// One step as the tests compare them.
struct Step {
  std::string name;
  int count;
  int seconds;
  int status;
  // Compares all four fields, so one expected step checks name, count, seconds and status
  // together.
  bool operator==(const Step&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Step& s) {
    return out << s.name << " x" << s.count << " " << s.seconds << "s status " << s.status;
  }
};

// Orders by name, status and seconds so that comparisons do not depend on the order of a
// dictionary or of the server's rows. The count is not part of the order: steps that differ in it
// alone may come out either way round.
std::vector<Step> Sorted(std::vector<Step> steps) {
  std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
    return std::tie(a.name, a.status, a.seconds) < std::tie(b.name, b.status, b.seconds);
  });
  return steps;
}

std::vector<Step> Steps(const TolGmPlayerProgress::ProgressDictionary& dictionary) {
  std::vector<Step> steps;
  for (const auto& [key, p] : dictionary) steps.push_back({p.stepName, p.stepCount, p.stepDuration, p.status});
  return Sorted(steps);
}

class PlayerProgressTest : public TelemetryTest {
 protected:
  // Leaves the client past its handshake, with GameStart as the open step on a fresh install.
  void StartTracking(LaunchOptions options = {}) {
    Launch(options);
    Initialize();
    Settle();
  }
  // The progress rows this player has on the server.
  static std::vector<Step> ServerSteps() {
    std::vector<Step> steps;
    const nlohmann::json mine = Mine();
    // With no data for this player the list is empty, so a comparison fails with a readable
    // difference instead of a JSON error.
    if (mine.is_null()) return steps;
    for (const auto& row : mine["progress"])
      steps.push_back({row["step"], row["count"], row["duration"], row["status"]});
    return Sorted(steps);
  }
  // Keeps the ids in a vector, not a set, so an upload listed twice would show in the size.
  static std::vector<std::string> UploadIds() {
    std::vector<std::string> ids;
    const nlohmann::json mine = Mine();
    if (!mine.is_null()) {
      for (const auto& id : mine["progress_uploads"]) ids.push_back(id);
    }
    return ids;
  }
};

TEST_F(PlayerProgressTest, FreshInstallClosesGameStartAtTheFirstLevelAndMovesTheStoredLevelOnCompletion) {
  StartTracking();
  EXPECT_TRUE(Progress().IsTrackProgressActive());
  EXPECT_EQ(Progress().NonFinalizedProgress().Keys(), std::vector<std::string>{"GameStart"});
  // These 4 s fall before the first level opens and so become the duration of GameStart.
  harness_->StepSeconds(4, 0.25);
  // A slow answer to the GameStart upload adds no game time to the L001 step opened meanwhile.
  OrderFault("/updatePlayerProgress", {{"delayMs", "700"}});
  // Without an argument the level comes from the preferences, here 1. Opening it closes GameStart
  // with status 1 and starts that upload.
  Progress().StartProgress();
  EXPECT_EQ(TolGmPrefs::GetInt(TolGmPlayerProgress::GameStartKey), 1);
  EXPECT_EQ(Progress().NonFinalizedProgress().Keys(), std::vector<std::string>{"L001"});
  Settle();
  EXPECT_EQ(ServerSteps(), (std::vector<Step>{{"GameStart", 1, 4, 1}}));
  // L001 has been open since before the delayed answer, yet must end with exactly these 6 s;
  // waiting in Settle must not count.
  harness_->StepSeconds(6, 0.25);
  // The single argument is the status, not the level. Status 1 completes the stored level and
  // moves it from 1 to 2.
  Progress().StopProgress(1);
  Settle();
  EXPECT_EQ(ServerSteps(), (std::vector<Step>{{"GameStart", 1, 4, 1}, {"L001", 1, 6, 1}}));
  EXPECT_EQ(TolGmPlayerProgress::StoredLevel(), 2);
  EXPECT_FALSE(TolGmPrefs::HasKey(TolGmPlayerProgress::PlayerProgressKey));
  EXPECT_FALSE(TolGmPrefs::HasKey(TolGmPlayerProgress::PendingUploadKey));
  const auto uploads = Exchanges("/updatePlayerProgress");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(Field(uploads[1], "progress"), R"([{"stepName":"L001","stepCount":1,"stepDuration":6,"status":1}])");
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

// Two closes of level 7 with status 2 must become one record, while the later close with status 1
// gets its own, because the key is the step name followed by the status.
TEST_F(PlayerProgressTest, RepeatedClosesOfOneLevelAndStatusSumIntoOneRecord) {
  StartTracking();
  OrderFault("/updatePlayerProgress", {{"status", "503"}}, 100);  // nothing accepted meanwhile
  TolGmPrefs::SetInt(TolGmPlayerProgress::ProgressLevel, 7);
  for (int seconds : {3, 5}) {
    Progress().StartProgress();
    harness_->StepSeconds(seconds, 0.25);
    Progress().StopProgress(2);
    // Status 2 leaves the stored level alone, so the second round opens L007 again.
    EXPECT_EQ(TolGmPlayerProgress::StoredLevel(), 7);
    Settle();
  }
  Progress().StartProgress();
  harness_->StepSeconds(2, 0.25);
  Progress().StopProgress(1);
  Settle();
  EXPECT_EQ(TolGmPlayerProgress::StoredLevel(), 8);
  // The first close froze GameStart and L0072 (3 s) into the pending upload; later closes sum.
  ASSERT_TRUE(Progress().PendingUpload().has_value());
  // What was closed is split between the frozen upload and the finalized dictionary, so the two
  // are added up by key before checking. For L0072 the closes of 3 s and 5 s give count 2 and 8 s,
  // wherever each part lies.
  std::map<std::string, Step> all;
  for (const PlayerProgress& p : Progress().PendingUpload()->ProgressList)
    all[p.Key()] = {p.stepName, p.stepCount, p.stepDuration, p.status};
  for (const auto& [key, p] : Progress().FinalizedProgress()) {
    // try_emplace leaves an existing entry untouched, so a key found in both places is added to
    // below rather than replaced.
    auto [it, added] = all.try_emplace(key, Step{p.stepName, p.stepCount, p.stepDuration, p.status});
    if (!added) {
      it->second.count += p.stepCount;
      it->second.seconds += p.stepDuration;
    }
  }
  EXPECT_EQ(all["L0072"], (Step{"L007", 2, 8, 2}));
  EXPECT_EQ(all["L0071"], (Step{"L007", 1, 2, 1}));
}

TEST_F(PlayerProgressTest, LevelNamesHaveAtLeastThreeDigitsAndLevelsBelowOneAreRefused) {
  const std::pair<int, const char*> names[] = {
      {1, "L001"}, {12, "L012"}, {123, "L123"}, {1000, "L1000"}, {1234, "L1234"}};
  for (const auto& [level, name] : names) EXPECT_EQ(TolGmPlayerProgress::LevelStepName(level), name);
  StartTracking();
  Progress().StartProgress(1000);
  EXPECT_TRUE(Progress().NonFinalizedProgress().ContainsKey("L1000"));
  // Drops earlier messages, so that the exact list below holds just what the next four calls log.
  harness_->Log().Clear();
  Progress().StartProgress(0);
  Progress().StopProgress(-3, 1);
  // Level 5 was never opened. This one call logs two errors, one from the lookup and one from the
  // pause itself, which is why four calls give five messages.
  Progress().PauseProgress(5);
  Progress().StartProgress(1000);
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "[TolGm] : Level can NOT be lower than 1!", "[TolGm] : Level can NOT be lower than 1!",
                          "[TolGm] [GetNonFinalizedProgress]: Player progress with key L005 does NOT exist!",
                          "[TolGm] [PauseProgress]: Player progress with key L005 does NOT exist!",
                          "[TolGm] : Same progress with key: L1000is ALREADY being tracked!"}));
}

TEST_F(PlayerProgressTest, StepClosedDuringAnUploadWaitsAndGoesInASecondUploadOnePhysicsStepLater) {
  StartTracking();
  Progress().StartProgress(1);
  Settle();  // GameStart sent
  // Level 2 opens while level 1 is still open; steps are tracked side by side, so each can be
  // closed on its own.
  Progress().StartProgress(2);
  OrderFault("/updatePlayerProgress", {{"delayMs", "400"}});
  Progress().StopProgress(1, 1);
  // The rest of the test depends on this upload still being under way: only then does the next
  // close go to the waiting list.
  ASSERT_TRUE(TolmarCoroutine::CoroutineController::IsCoroutineRunning(TolGmPlayerProgress::SendCoroutineKey));
  harness_->StepSeconds(1, 0.25);
  Progress().StopProgress(2, 3);
  EXPECT_EQ(Progress().WaitingToBeSent().size(), 1u);
  Settle();
  EXPECT_TRUE(Progress().WaitingToBeSent().empty());
  EXPECT_TRUE(
      harness_->Log().Contains(Engine::LogKind::Warning, "Adding Waiting Progress: L0023 to Finalized Dictionary"));
  const auto uploads = Exchanges("/updatePlayerProgress");
  // GameStart, then L001, then L002 on its own: the step closed meanwhile was not added to the
  // upload already sent.
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_NE(Field(uploads[1], "progress").find("L001"), std::string::npos);
  EXPECT_NE(Field(uploads[2], "progress").find("L002"), std::string::npos);
  EXPECT_EQ(UploadIds().size(), 3u);
}

struct RejectCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> fault;
};

// Each case refuses the L001 upload in another way. In the last one the server has already stored
// it, so the repeated upload must be recognised by its unchanged id and not counted again.
TEST_F(PlayerProgressTest, RefusedUploadIsSentAgainUnchangedWithNewerStepsAfterIt) {
  const RejectCase cases[] = {
      {"status_500_with_code_0", {{"status", "500"}, {"returnCode", "0"}}},
      {"status_200_with_code_1", {{"returnCode", "1"}}},
      {"status_200_with_code_minus_1", {{"returnCode", "-1"}}},
      {"not_json", {{"notJson", "1"}}},
      {"answer_lost_after_storing", {{"drop", "1"}, {"afterStore", "1"}}},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartTracking();
    Progress().StartProgress(1);
    Settle();
    harness_->StepSeconds(2, 0.25);
    OrderFault("/updatePlayerProgress", c.fault);
    Progress().StopProgress(1, 1);
    Settle();
    EXPECT_TRUE(LoggedError("UpdatePlayerProgress REJECTED!"));
    ASSERT_TRUE(TolGmPrefs::HasKey(TolGmPlayerProgress::PendingUploadKey)) << "kept";
    Progress().StartProgress(2);
    harness_->StepSeconds(1, 0.25);
    Progress().StopProgress(2, 2);  // closed while the refused upload waits for its retry
    Settle();
    // Gives the retry time to come due; the fault is used up by then, so the repeat is accepted.
    harness_->StepSeconds(10, 0.25);
    Settle();
    const auto uploads = Exchanges("/updatePlayerProgress");
    // At least GameStart, the refused L001, its repeat and L002. As there may be more, the last
    // two are counted from the end, while index 1 is the refused upload.
    ASSERT_GE(uploads.size(), 4u);
    const std::size_t n = uploads.size();
    // The refused upload went again unchanged (same records, same id), then the newer step.
    EXPECT_EQ(Field(uploads[n - 2], "progress"), Field(uploads[1], "progress"));
    EXPECT_EQ(Field(uploads[n - 2], "uploadId"), Field(uploads[1], "uploadId"));
    EXPECT_EQ(Field(uploads[n - 1], "progress"), R"([{"stepName":"L002","stepCount":1,"stepDuration":1,"status":2}])");
    // GameStart has 0 s because no play time was stepped before level 1 opened.
    EXPECT_EQ(ServerSteps(), (std::vector<Step>{{"GameStart", 1, 0, 1}, {"L001", 1, 2, 1}, {"L002", 1, 1, 2}}))
        << "each step once on the server";
    EXPECT_FALSE(TolGmPrefs::HasKey(TolGmPlayerProgress::PendingUploadKey));
    EXPECT_FALSE(TolGmPrefs::HasKey(TolGmPlayerProgress::PlayerProgressKey));
  }
}

TEST_F(PlayerProgressTest, ServerSwitchOffDiscardsAllProgress) {
  StartTracking({.game = Game::ProgressOff});
  EXPECT_FALSE(Progress().IsTrackProgressActive());
  Progress().StartProgress(1);
  Settle();
  EXPECT_TRUE(LoggedError("Player Progress is disabled in GM. Please enable it."));
  // The steps are dropped, not held back: nothing stays in memory or in the store, and nothing is
  // sent.
  EXPECT_EQ(Progress().NonFinalizedProgress().Count(), 0u);
  EXPECT_EQ(Progress().FinalizedProgress().Count(), 0u);
  EXPECT_FALSE(TolGmPrefs::HasKey(TolGmPlayerProgress::PlayerProgressKey));
  EXPECT_TRUE(Exchanges("/updatePlayerProgress").empty());
}

TEST_F(PlayerProgressTest, StepsClosedBeforeTheHandshakeAreStoredAndSentOnceItSucceeds) {
  Launch();
  Progress().StartProgress(1);
  harness_->Runtime().StepFrames(2);
  EXPECT_TRUE(LoggedError("TolGm is NOT Initialized yet!"));
  // The closed GameStart is already written to the store as a pending upload, although there is no
  // session to send it with.
  EXPECT_TRUE(TolGmPrefs::HasKey(TolGmPlayerProgress::PendingUploadKey));
  Initialize();
  Settle();
  // L001 is still open at this point, so GameStart is the only row.
  EXPECT_EQ(ServerSteps(), (std::vector<Step>{{"GameStart", 1, 0, 1}}));
}

// Persistent mode: the child opens level 3, plays 20 s, is paused and then killed with
// SIGKILL; the next launch on the same store resumes the step with its 20 seconds.
TEST_F(PlayerProgressTest, PersistentStepSurvivesAKillAndContinuesAfterTheNextResume) {
  // Parent and child use the same folder, so it is created before the fork.
  TestFixtures::TempFolder store;
  int ready[2];
  // The child reports through the pipe once it has paused. Without that signal the kill could come
  // before the step is stored.
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child must never leave this block, or it would run the rest of the test as a second
  // process.
  if (child == 0) {
    close(ready[0]);
    Launch({.persistent = true, .dataDir = store.Path()});
    Progress().StartProgress(3);
    harness_->StepSeconds(20, 0.25);
    Pause(true);
    const char done = 1;
    (void)!write(ready[1], &done, 1);
    while (true) pause();  // killed here, without any clean-up
  }
  // The parent has to close its copy of the write end. Otherwise read would block forever if the
  // child died early, instead of returning 0 at end of file.
  close(ready[1]);
  char done = 0;
  const ssize_t got = read(ready[0], &done, 1);
  close(ready[0]);
  if (got != 1) {
    int early = 0;
    waitpid(child, &early, 0);
    FAIL() << "the child ended early, status " << early;
  }
  // SIGKILL cannot be caught, so no destructor or exit handler runs and only what was already
  // stored survives.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  // Same store, but with a clock offset of one hour set; the restored step must still read 20 s.
  Launch({.persistent = true, .dataDir = store.Path(), .utcOffsetSeconds = 3600});
  const auto open = Steps(Progress().NonFinalizedProgress());
  // Count and status are 0 because the step has not been closed yet; only its seconds were carried
  // over.
  EXPECT_EQ(open, (std::vector<Step>{{"L003", 0, 20, 0}}));
  harness_->Log().Clear();
  Progress().StartProgress(3);  // resumes the restored step instead of refusing
  EXPECT_EQ(Errors(), std::vector<std::string>{});
  harness_->StepSeconds(5, 0.25);
  Initialize();
  Settle();
  Progress().StopProgress(3, 1);
  Settle();
  std::vector<Step> level;
  for (const Step& s : ServerSteps()) {
    if (s.name == "L003") level.push_back(s);
  }
  ASSERT_EQ(level.size(), 1u) << ::testing::PrintToString(ServerSteps()) << ::testing::PrintToString(Errors());
  // 20 restored seconds plus the 5 just played. It is a lower bound because the step also stays
  // open through Initialize and Settle.
  EXPECT_GE(level[0].seconds, 25);
  // The closed step must also leave the stored open steps, or the next launch would restore it
  // again.
  EXPECT_EQ(TolGmPrefs::GetString(TolGmPlayerProgress::NonFinalizedPlayerProgressKey).find("L003"), std::string::npos);
}

}  // namespace
}  // namespace TelemetryTests
