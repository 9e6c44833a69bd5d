// The answer reader's verdicts and error texts, and the merge of server game settings into the
// run-time settings.

#include <gtest/gtest.h>

#include "gm/core/tolmar_gm/models/tol_gm_game_settings.h"
#include "gm/core/tolmar_gm/tol_gm_helper.h"
#include "gm/foundation/tolmar_log/tol_log.h"
#include "gm/foundation/tolmar_utils/json.h"
#include "platform/core/log.h"

namespace GmCoreTests {
namespace {

using TolmarGM::TolGmHelper;
using TolmarGM::Models::TolGmGameSettings;
using TolmarUtils::JsonValue;

// Debug mode is a process-wide flag, so TearDown turns it off again for the tests that follow,
// which also happens after a failed assertion. The capture lives as long as one test.
class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override { TolmarLog::TolLog::IsDebugModeOn = true; }
  void TearDown() override { TolmarLog::TolLog::IsDebugModeOn = false; }
  Engine::LogCapture capture_;
};

using GetServerResultTest = DebugLog;

// The code is accepted when its text reads as the integer zero, whether it arrives as a number or
// a string. The printed number alone does not tell why an answer was refused: 0 also stands for a
// value that could not be read, and -1 for an answer without a code.
TEST_F(GetServerResultTest, AcceptsExactlyAReturnCodeThatReadsAsZero) {
  // The dictionary flag says whether the parsed answer is handed back through the out parameter. A
  // refused answer can still be handed back, for example one with code 1.
  struct Case {
    const char* response;
    bool accepted;
    bool dictionary;
    const char* error;  // the one error line, or empty
  };
  // Traces: " 0 " is trimmed and accepted. true is not an integer, so the message shows 0 beside
  // the raw text True and the answer is refused. 99999999999 does not fit an int and ends the same
  // way. A list parses but has no code to look up, so it logs -1, while a text cut off before its
  // closing brace logs the parse error with the response appended.
  const std::vector<Case> cases = {
      {R"({"ServerReturnCode":0,"playerId":5})", true, true, ""},
      {R"({"ServerReturnCode":"0"})", true, true, ""},
      {R"({"ServerReturnCode":" 0 "})", true, true, ""},
      {R"({"ServerReturnCode":-0})", true, true, ""},
      {R"({"ServerReturnCode":1})", false, true,
       "[TolGmHelper] : Server Error! ServerReturnCode: 1 result[\"ServerReturnCode\"] = 1"},
      {R"({"ServerReturnCode":"7"})", false, true,
       "[TolGmHelper] : Server Error! ServerReturnCode: 7 result[\"ServerReturnCode\"] = 7"},
      {R"({"ServerReturnCode":0.0})", true, true, ""},  // its text is "0"
      {R"({"ServerReturnCode":true})", false, true,
       "[TolGmHelper] : Server Error! ServerReturnCode: 0 result[\"ServerReturnCode\"] = True"},
      {R"({"ServerReturnCode":null})", false, true,
       "[TolGmHelper] : Server Error! ServerReturnCode: 0 result[\"ServerReturnCode\"] = "},
      {R"({"ServerReturnCode":99999999999})", false, true,
       "[TolGmHelper] : Server Error! ServerReturnCode: 0 result[\"ServerReturnCode\"] = 99999999999"},
      {R"({"playerId":5})", false, true, "[TolGmHelper] : Server Error! ServerReturnCode: -1"},
      {R"([{"ServerReturnCode":0}])", false, false, "[TolGmHelper] : Server Error! ServerReturnCode: -1"},
      {"  ", false, false, "[TolGmHelper] : Server Error! ServerReturnCode: -1"},
      {"", false, false, "[TolGmHelper] : Response CAN NOT be parsed: "},
      {R"({"ServerReturnCode":0)", false, false, "[TolGmHelper] : Response CAN NOT be parsed: {\"ServerReturnCode\":0"},
      {R"({"a":"\u12"})", false, false, "[TolGmHelper] : Response CAN NOT be parsed: {\"a\":\"\\u12\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    capture_.Clear();
    // The out parameter starts with old content, so a call that left it untouched would fail the
    // null check for answers that are not dictionaries.
    JsonValue result = TolmarUtils::Json::Deserialize(R"({"stale":1})");
    EXPECT_EQ(TolGmHelper::GetServerResult(c.response, result), c.accepted);
    EXPECT_EQ(result.IsDictionary(), c.dictionary);
    if (!c.dictionary) {
      EXPECT_TRUE(result.IsNull());
    }
    // The whole list is compared, so a second error line for the same answer fails too.
    const auto errors = capture_.Texts(Engine::LogKind::Error);
    if (*c.error) {
      EXPECT_EQ(errors, std::vector<std::string>{c.error});
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }
}

// Fields that are absent or of the wrong kind must stay distinguishable here, because CopyFrom
// treats them differently from real values.
TolGmGameSettings FromJson(const char* text) {
  return TolGmGameSettings::FromJson(TolmarUtils::Json::Deserialize(text));
}

// Strings are replaced when the server sends a string, and the version when it is a nonzero
// number. A bool is overwritten in every merge, so one that is absent or of the wrong kind
// switches the local one off.
TEST(GameSettingsMergeTest, StringsAndVersionKeepLocalValuesWhileBoolsAreAlwaysTaken) {
  // Everything set; appStoreId absent, so the local one stays.
  const char* allOn = R"({"adjustFirstOpenEvent":"open","adjustGiftEvent":"gift","minClientVersion":1.3,
      "trackProgress":true,"pushEnabled":true,"liveTuneEnabled":true,
      "subscriptionEnabled":true,"leaderboardEnabled":true,"legacyMarketingEnabled":true})";
  // Server text for the second merge, followed by the values the local settings must hold after
  // it.
  struct Case {
    const char* name;
    const char* server;
    const char* appStoreId;
    const char* gift;
    float minClientVersion;
    bool liveTune;
    bool trackProgress;
  };
  // Before each row is applied the local side holds version 1.3, gift token "gift" and both bools
  // true. With "{}" the version and token stay and both bools become false. With version 0.0001
  // the 1.3 is replaced, since just zero counts as not set.
  const std::vector<Case> cases = {
      {"empty object turns every bool off", "{}", "local-id", "gift", 1.3f, false, false},
      {"no liveTuneEnabled", R"({"trackProgress":true})", "local-id", "gift", 1.3f, false, true},
      {"null strings and zero version",
       R"({"appStoreId":null,"adjustGiftEvent":null,"minClientVersion":0,"liveTuneEnabled":true})", "local-id", "gift",
       1.3f, true, false},
      {"tiny version is not zero", R"({"minClientVersion":0.0001})", "local-id", "gift", 0.0001f, false, false},
      {"values taken", R"({"appStoreId":"","adjustGiftEvent":"g2","minClientVersion":2,"liveTuneEnabled":true})", "",
       "g2", 2.0f, true, false},
      {"wrong kinds are absent",
       R"({"appStoreId":5,"minClientVersion":"9","liveTuneEnabled":1,"trackProgress":"true"})", "local-id", "gift",
       1.3f, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor starts with its flags off, so the first merge switches everything on;
    // otherwise a false after the second merge could simply be the starting value.
    TolGmGameSettings local("local-id", false, false, /*persistentProgressEnabled=*/true);
    local.CopyFrom(FromJson(allOn));
    ASSERT_EQ(local.AppStoreId(), "local-id");
    ASSERT_TRUE(local.LegacyMarketingEnabled());
    local.CopyFrom(FromJson(c.server));
    EXPECT_EQ(local.AppStoreId(), c.appStoreId);
    EXPECT_EQ(local.AdjustGiftEventToken(), c.gift);
    // None of the rows sends this token, so the one from the first merge has to survive.
    EXPECT_EQ(local.AdjustFirstOpenEventToken(), "open");
    EXPECT_FLOAT_EQ(local.MinClientVersion(), c.minClientVersion);
    EXPECT_EQ(local.LiveTuneEnabled(), c.liveTune);
    EXPECT_EQ(local.TrackProgress(), c.trackProgress);
    EXPECT_TRUE(local.PersistentProgressEnabled) << "never merged";
  }
  // Default construction leaves the store id without a value and the version at zero, the value a
  // merge reads as not set.
  const TolGmGameSettings empty;
  EXPECT_EQ(empty.AppStoreId(), std::nullopt);
  EXPECT_EQ(empty.MinClientVersion(), 0.0f);
  // The constructor's flags reach their getters without any merge; progress tracking is not among
  // them and starts off.
  const TolGmGameSettings local("id", true, true, true);
  EXPECT_TRUE(local.LegacyMarketingEnabled());
  EXPECT_TRUE(local.SubscriptionEnabled());
  EXPECT_FALSE(local.TrackProgress());
}

}  // namespace
}  // namespace GmCoreTests
