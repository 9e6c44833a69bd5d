// Component logger: level filter, master switch, line formats and routing.
#include "gm/foundation/tolmar_log/tol_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/log.h"

using Engine::LogCapture;
using Engine::LogKind;
using TolmarLog::DebugLevels;
using TolmarLog::TolLog;

namespace {

class TolLogTest : public ::testing::Test {
 protected:
  // The master switch is static and so shared by every logger. It is turned on for these tests and
  // off again in TearDown, which keeps the setting from leaking into other tests of the same
  // process.
  void SetUp() override { TolLog::IsDebugModeOn = true; }
  void TearDown() override { TolLog::IsDebugModeOn = false; }
  LogCapture capture_;
};

// Which of Debug, Info, Warning, Error pass for each logger level.
struct LevelCase {
  DebugLevels level;
  bool debug, info, warning, error;
};

TEST_F(TolLogTest, LevelFilterPassesCallsAtOrAboveTheLoggerLevel) {
  const LevelCase cases[] = {
      {DebugLevels::None, true, true, true, true},         {DebugLevels::Debug, true, true, true, true},
      {DebugLevels::Info, false, true, true, true},        {DebugLevels::Warning, false, false, true, true},
      {DebugLevels::Exception, false, false, false, true}, {DebugLevels::Error, false, false, false, true},
      {DebugLevels::Special, false, false, false, false},
  };
  // None filters nothing, just like Debug, while Exception and Error both let through the error
  // line alone. Special stands above all four calls and silences even Error. At Info, for example,
  // the expected list is the i, w and e lines.
  for (const LevelCase& c : cases) {
    capture_.Clear();
    TolLog log("L", c.level);
    log.Debug("d");
    log.Info("i");
    log.Warning("w");
    log.Error("e");
    std::vector<std::string> expected;
    if (c.debug) expected.push_back("[DEBUG] [L] : d");
    if (c.info) expected.push_back("[L] : i");
    if (c.warning) expected.push_back("[L] : w");
    if (c.error) expected.push_back("[L] : e");
    std::vector<std::string> got;
    // Entries of every kind are gathered into one list, so a missing line, an extra line and a
    // wrong order all show up in a single comparison.
    for (const auto& e : capture_.Entries()) got.push_back(e.text);
    EXPECT_EQ(got, expected) << "level " << static_cast<int>(c.level);
  }
}

TEST_F(TolLogTest, SwitchOffWritesNothing) {
  TolLog::IsDebugModeOn = false;
  // Includes None and Debug, the levels that pass everything while the switch is on, so the
  // silence here can come from the switch alone.
  for (DebugLevels level : {DebugLevels::None, DebugLevels::Debug, DebugLevels::Error}) {
    TolLog log("L", level);
    log.Debug("d");
    log.Info("i");
    log.Warning("w");
    log.Error("e");
  }
  EXPECT_TRUE(capture_.Entries().empty());
}

struct FormatCase {
  const char* name;
  const char* prefix;
  // Points to the logging method under test, whose arguments are the message first and the prefix
  // second. That lets one loop cover Debug, Info, Warning and Error.
  void (TolLog::*call)(std::string_view, std::string_view) const;
  LogKind kind;
  const char* line;
};

TEST_F(TolLogTest, LineFormatAndRouting) {
  const FormatCase cases[] = {
      {"TolGmConfig", "", &TolLog::Info, LogKind::Info, "[TolGmConfig] : Saved"},
      {"TolGmConfig", "Init", &TolLog::Info, LogKind::Info, "[TolGmConfig] [Init]: Saved"},
      {"", "", &TolLog::Info, LogKind::Info, ": Saved"},
      {"", "p", &TolLog::Warning, LogKind::Warning, "[p]: Saved"},
      {"A", "", &TolLog::Debug, LogKind::Warning, "[DEBUG] [A] : Saved"},
      {"A", "", &TolLog::Warning, LogKind::Warning, "[A] : Saved"},
      {"A", "", &TolLog::Error, LogKind::Error, "[A] : Saved"},
  };
  // The line is the decorated name, then the bracketed prefix, then a colon and the message. The
  // name brings its own trailing space and the prefix has none, hence "[A] : Saved" but "[p]:
  // Saved". Debug lines are routed as warnings, with [DEBUG] in front.
  for (const FormatCase& c : cases) {
    capture_.Clear();
    TolLog log(c.name, DebugLevels::Debug);
    (log.*c.call)("Saved", c.prefix);
    auto entries = capture_.Entries();
    // Stops the test when the count is wrong, since the next lines read the first entry.
    ASSERT_EQ(entries.size(), 1u) << c.line;
    EXPECT_EQ(entries[0].kind, c.kind) << c.line;
    EXPECT_EQ(entries[0].text, c.line);
  }
}

TEST_F(TolLogTest, RenamingAffectsLaterLinesAndReadsBackDecorated) {
  TolLog log("TolGmControllerBase", DebugLevels::Debug);
  log.Info("x");
  log.SetComponentName("TolGmController");
  log.Info("x");
  // The name is kept with its brackets and trailing space, and the getter returns that form. An
  // empty name stays empty instead of becoming a pair of empty brackets, which is why an unnamed
  // logger's line starts directly with the colon or the prefix.
  EXPECT_EQ(log.ComponentName(), "[TolGmController] ");
  EXPECT_EQ(capture_.Texts(LogKind::Info),
            (std::vector<std::string>{"[TolGmControllerBase] : x", "[TolGmController] : x"}));
  log.SetComponentName("");
  EXPECT_EQ(log.ComponentName(), "");
}

}  // namespace
