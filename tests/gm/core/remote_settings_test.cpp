// Remote settings bound to the real handshake: the offline fallbacks on first and later
// launches, a later handshake replacing a restored set, the deferred Initialized on scaled
// physics-step time, the getters' conversion table, lists, remote variables, and settings texts
// that are not JSON objects.

#include "gm/core/tolmar_gm/remote_settings/remote_variable.h"
#include "gm/core/tolmar_gm/remote_settings/tol_gm_remote_settings.h"
#include "gm/core/tolmar_gm/tol_gm_prefs.h"
#include "gm/foundation/tolmar_utils/internet_connection_controller.h"
#include "gm/foundation/tolmar_utils/json.h"
#include "platform/store/preference_store.h"
#include "tests/gm/core/gm_core_test.h"

namespace GmCoreTests {
namespace {

using TolmarGM::TolGm;
using TolmarGM::RemoteSettings::RemoteBool;
using TolmarGM::RemoteSettings::RemoteFloat;
using TolmarGM::RemoteSettings::RemoteInt;
using TolmarGM::RemoteSettings::RemoteString;
using TolmarGM::RemoteSettings::TolGmRemoteSettings;
using TolmarGM::RemoteSettings::TolRemoteSettingsProvider;
using TolmarUtils::JsonValue;

// Compared with whole log entries, so the text must match what the reader logs character for
// character, spelling included.
constexpr const char* kNotReceived = "[TolRemoteSettingsProvider] : QenRemoteSettings did NOT received!";
// What server/tracker.example.json sends as "settings".
constexpr const char* kServerSettings =
    R"({"idfaAuthenticationOnInitialize":true,"idfaAuthorizationEnabled":true,"idfaAuthorizationInitialThreshold":1,"idfaAuthorizationInterval":3,"idfaAuthorizationWithCustomUi":false})";

// Fixture that keeps the reader's two events in `events_`, the same list that gets the status
// changes, so a test can check the order across both. `OfflineLaunchWith` starts a fresh launch up
// to and including `Initialize`; `Frames` then supplies the scaled time that the deferred
// Initialized waits for.
class RemoteSettingsTest : public GmCoreTest {
 protected:
  // Records the reader's events; the reader is created (and bound) here, before any handshake.
  TolRemoteSettingsProvider& Reader() {
    // The reader is fetched on every call, but handlers are added only while `recording_` is
    // false. Without that guard each call would subscribe again and every event would be recorded
    // several times.
    TolRemoteSettingsProvider& reader = TolGm::RemoteSettings();
    if (!recording_) {
      recording_ = true;
      reader.RemoteSettingsReceived.Add(
          [this](bool ok) { events_.push_back(ok ? "received true" : "received false"); });
      reader.Initialized.Add([this](bool ok) { events_.push_back(ok ? "ready true" : "ready false"); });
    }
    return reader;
  }
  void GoOffline() {
    harness_->Device().SetInternetReachability(Engine::NetworkReachability::NotReachable);
    // Changing the device's reachability is not enough by itself: time has to pass before the
    // controller's own flag follows, and the next line checks that it did.
    harness_->StepSeconds(1.1);
    // A fatal assertion in a void helper returns from the helper only; the calling test carries on
    // after the failure is recorded.
    ASSERT_FALSE(TolmarUtils::InternetConnectionController::HasConnection());
  }
  // A launch with a stored settings text (or none), offline, with the reader already bound.
  void OfflineLaunchWith(const std::optional<std::string>& stored) {
    // Order matters here. The new harness comes first, the stored text and the subscriptions must
    // be in place before `Initialize`, and clearing `events_` just before it means tests see only
    // what `Initialize` and later steps raise.
    MakeHarness();
    recording_ = false;
    if (stored) TolmarGM::TolGmPrefs::SetString(TolGmRemoteSettings::_remoteSettingsKey, *stored);
    Reader();
    GoOffline();
    events_.clear();
    TolGm::Initialize(MakeConfig());
  }
  // Steps physics-step lengths of scaled time at dt 0.01 until `frames` frames have run.
  void Frames(int frames) { harness_->Runtime().StepFrames(frames, 0.01); }

  // True once the current reader has the recording handlers. It must be set back to false with
  // every new harness, or `Reader()` would skip subscribing to the new reader and no reader events
  // would be recorded.
  bool recording_ = false;
};

TEST_F(RemoteSettingsTest, FirstLaunchOfflineHasNoSettingsAndEveryGetterGivesItsDefault) {
  OfflineLaunchWith(std::nullopt);
  TolRemoteSettingsProvider& reader = Reader();
  // No frame has run since `Initialize`, so this also pins that the failed delivery is raised
  // within that call, while Initialized is still pending.
  EXPECT_EQ(events_, (std::vector<std::string>{"status WaitingToConnectInternet", "received false"}));
  EXPECT_FALSE(reader.IsInitialized);
  Frames(1);
  EXPECT_FALSE(reader.IsInitialized) << "one physics-step length of scaled time: 0.02 s";
  Frames(2);
  EXPECT_TRUE(reader.IsInitialized);
  EXPECT_EQ(events_.back(), "ready false");
  EXPECT_FALSE(reader.IsRemoteSettingsReceived);

  // Emptied so that the count below covers just the six calls that follow.
  harness_->Log().Clear();
  EXPECT_FALSE(reader.HasKey("a"));
  EXPECT_EQ(reader.GetInt("a", 4), 4);
  EXPECT_FLOAT_EQ(reader.GetFloat("a", 2.5f), 2.5f);
  EXPECT_TRUE(reader.GetBool("a", true));
  EXPECT_EQ(reader.GetString("a", "d"), "d");
  EXPECT_EQ(reader.GetArray<int>("a", {7}), std::vector<int>{7});
  // One entry per call: `HasKey` logs the error too, as do the four scalar getters and `GetArray`.
  EXPECT_EQ(harness_->Log().Texts(Engine::LogKind::Error), std::vector<std::string>(6, kNotReceived));
  RemoteInt interval("idfaAuthorizationInterval", 3);
  EXPECT_EQ(static_cast<int>(interval), 3);
  EXPECT_FALSE(interval.IsUpdated);
}

// The stored 9 differs from both the variable's default and the server's value, which are 3.
// Reading 9 therefore proves the restore, and going back to 3 proves the handshake's set took
// over.
TEST_F(RemoteSettingsTest, ALaterLaunchOfflineRestoresTheStoredSetAndALaterHandshakeReplacesIt) {
  OfflineLaunchWith(R"({"idfaAuthorizationInterval":9,"only":"restored"})");
  RemoteInt interval("idfaAuthorizationInterval", 3);
  int updates = 0;
  // Subscribed after construction, when the variable has already taken the restored 9, so
  // `updates` counts only the later handshake.
  interval.ValueUpdated.Add([&] { ++updates; });
  TolRemoteSettingsProvider& reader = Reader();
  EXPECT_EQ(static_cast<int>(interval), 9) << "updated at the delivery";
  EXPECT_TRUE(interval.IsUpdated);
  Frames(3);
  EXPECT_EQ(events_, (std::vector<std::string>{"status WaitingToConnectInternet", "received true", "ready true"}));
  EXPECT_EQ(reader.GetString("only"), "restored");

  harness_->Device().SetInternetReachability(Engine::NetworkReachability::ReachableViaLocalAreaNetwork);
  ASSERT_TRUE(harness_->StepUntil([] { return TolGm::Status() == Status::Initialized; }, 0.05));
  EXPECT_EQ(static_cast<int>(interval), 3);
  EXPECT_EQ(updates, 1) << "ValueUpdated again for the received set";
  // The received set replaces the restored one as a whole; a merge would have left this key
  // behind.
  EXPECT_FALSE(reader.HasKey("only"));
  EXPECT_EQ(TolmarGM::TolGmPrefs::GetString(TolGmRemoteSettings::_remoteSettingsKey), kServerSettings)
      << "stored exactly as received";
  Frames(3);
  // One from the restored set, already seen above, and one from the handshake: each delivery
  // raises Initialized again once its own physics step has passed.
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "ready true"), 2);
}

TEST_F(RemoteSettingsTest, TwoDeliveriesWithinOnePhysicsStepRaiseOneInitializedWithTheLatestFlag) {
  OfflineLaunchWith(std::nullopt);
  ASSERT_EQ(events_.back(), "received false");
  // The connection comes back before any game time passes; network waits use frames of dt 0.
  TolmarUtils::InternetConnectionController::SetHasConnection(true);
  ASSERT_TRUE(WaitForAttempt());
  ASSERT_EQ(TolGm::Status(), Status::Initialized);
  // 0.05 s is more than two physics steps, enough for a wrongly queued second Initialized to show
  // up in the counts.
  Frames(5);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "ready true"), 1);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "ready false"), 0);
  EXPECT_FALSE(harness_->Log().Contains(Engine::LogKind::Error, "Coroutine ALREADY exists"));
  EXPECT_TRUE(Reader().IsRemoteSettingsReceived);
}

// The reply has no "settings" member at all, which differs from one whose settings are unusable:
// the handshake succeeds, yet nothing is delivered and Initialized stays pending however many
// frames pass.
TEST_F(RemoteSettingsTest, AHandshakeWithoutSettingsLeavesTheReaderWaiting) {
  Reader();
  server_->OrderFault(
      {{"endpoint", "/initialize"}, {"body", R"({"ServerReturnCode":0,"playerId":77,"gameSettings":"{}"})"}});
  InitializeAndWait();
  ASSERT_EQ(TolGm::Status(), Status::Initialized);
  Frames(5);
  EXPECT_FALSE(Reader().IsInitialized);
  EXPECT_FALSE(Reader().IsRemoteSettingsReceived);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "received true"), 0);
}

// Unusable text still counts as a delivery. Getters return their defaults as for a missing key,
// without the not-received error that the first offline launch produces.
TEST_F(RemoteSettingsTest, SettingsTextsThatAreNotObjectsAreHeldAsAnEmptySet) {
  const std::vector<std::string> texts = {"[1,2]", "not json", "", "\"text\"", "{\"a\":"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    OfflineLaunchWith(text);
    TolRemoteSettingsProvider& reader = Reader();
    EXPECT_TRUE(reader.IsRemoteSettingsReceived);
    EXPECT_FALSE(reader.HasKey("a"));
    EXPECT_EQ(reader.GetInt("a", 5), 5);
    EXPECT_EQ(reader.GetArray<int>("a", {1}), std::vector<int>{1});
    EXPECT_FALSE(harness_->Log().Contains(Engine::LogKind::Error, kNotReceived));
  }
  // Received from the server as well.
  MakeHarness();
  recording_ = false;
  Reader();
  server_->OrderFault({{"endpoint", "/initialize"},
                       {"body", R"({"ServerReturnCode":0,"playerId":77,"gameSettings":"{}","settings":"[3]"})"}});
  InitializeAndWait();
  EXPECT_TRUE(Reader().IsRemoteSettingsReceived);
  // The held set is empty while the preference keeps the raw "[3]": the text is stored as it came,
  // not rebuilt from what was parsed.
  EXPECT_EQ(TolGmRemoteSettings::Settings().Size(), 0u);
  EXPECT_EQ(TolmarGM::TolGmPrefs::GetString(TolGmRemoteSettings::_remoteSettingsKey), "[3]");
}

// A key that exists never yields the caller's default from the scalar getters. For "a" the text is
// "1.5", which is no integer, so `GetInt` gives 0 and not 9; only a missing key gives 9.
TEST_F(RemoteSettingsTest, GettersConvertTheValuesTextAndFallBackToZeroNotTheDefault) {
  OfflineLaunchWith(
      R"({"a":1.5,"i":2,"s":"7","t":true,"big":"1,234.5","neg":" -12 ","word":"TRUE","n":null,"o":{"x":1},"e":1e3})");
  TolRemoteSettingsProvider& reader = Reader();
  struct Row {
    const char* key;
    int asInt;
    float asFloat;
    bool asBool;
    const char* asString;
  };
  // Conversion goes through the text in the last column. Group separators pass for floats but not
  // for ints ("1,234.5" gives 1234.5 and 0), surrounding spaces are ignored for numbers, bool
  // words match in any case, and 1e3 has become "1000".
  const std::vector<Row> rows = {
      {"a", 0, 1.5f, false, "1.5"},
      {"i", 2, 2.0f, false, "2"},
      {"s", 7, 7.0f, false, "7"},
      {"t", 0, 0.0f, true, "True"},
      {"big", 0, 1234.5f, false, "1,234.5"},
      {"neg", -12, -12.0f, false, " -12 "},
      {"word", 0, 0.0f, true, "TRUE"},
      {"n", 0, 0.0f, false, ""},
      {"e", 1000, 1000.0f, false, "1000"},
      {"o", 0, 0.0f, false, "{\"x\":1}"},
  };
  // The defaults 9, 9.0 and "default" match no expected value, so a getter that wrongly fell back
  // would fail the row. For bools, only the rows expecting false can show this.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(reader.GetInt(r.key, 9), r.asInt);
    EXPECT_FLOAT_EQ(reader.GetFloat(r.key, 9.0f), r.asFloat);
    EXPECT_EQ(reader.GetBool(r.key, true), r.asBool);
    EXPECT_EQ(reader.GetString(r.key, "default"), r.asString);
  }
  harness_->Log().Clear();
  EXPECT_EQ(reader.GetInt("missing", 9), 9);
  EXPECT_EQ(reader.GetString("missing", "d"), "d");
  EXPECT_TRUE(harness_->Log().Texts(Engine::LogKind::Error).empty()) << "a missing key is not an error";

  JsonValue fallback = TolmarUtils::Json::Deserialize(R"({"fallback":true})");
  EXPECT_EQ(reader.GetObject("o", fallback).ToJson(), R"({"x":1})");
  // Unlike the scalar getters, `GetObject` does return the fallback when the key exists but holds
  // something other than an object.
  EXPECT_EQ(reader.GetObject("a", fallback), fallback);
  EXPECT_EQ(reader.GetObject("missing", fallback), fallback);
}

TEST_F(RemoteSettingsTest, ArraysKeepTheElementsThatConvert) {
  OfflineLaunchWith(
      R"({"mixed":["1","x",3],"none":["x",null],"reals":[1,"2.5",true],"flags":["true",0,"no"],"not":5})");
  TolRemoteSettingsProvider& reader = Reader();
  // "x" is dropped and the rest keep their order, giving {1, 3}. The default is used only when no
  // element converts, as with "none" below.
  EXPECT_EQ(reader.GetArray<int>("mixed", {9}), (std::vector<int>{1, 3}));
  EXPECT_EQ(reader.GetArray<std::string>("mixed", {}), (std::vector<std::string>{"1", "x", "3"}));
  EXPECT_EQ(reader.GetArray<int>("none", {9}), std::vector<int>{9}) << "nothing converted";
  // Elements follow other rules than `GetFloat`: here true becomes 1.0, whereas `GetFloat` gives 0
  // for a value of true.
  EXPECT_EQ(reader.GetArray<double>("reals", {}), (std::vector<double>{1.0, 2.5, 1.0}));
  // "true" and the number 0 convert, while "no" is dropped instead of being read as false, so
  // three elements become two.
  EXPECT_EQ(reader.GetArray<bool>("flags", {}), (std::vector<bool>{true, false}));
  harness_->Log().Clear();
  EXPECT_EQ(reader.GetArray<int>("not", {4}), std::vector<int>{4});
  EXPECT_TRUE(harness_->Log().Contains(Engine::LogKind::Error, "Incoming object is NOT list!!!!"));
}

TEST_F(RemoteSettingsTest, RemoteVariablesTakeTheirKeyOrKeepTheirDefaultAndSayWhy) {
  OfflineLaunchWith(R"({"i":"41","f":2,"b":"false","s":12.25})");
  // Each default differs from the stored value, so a variable that failed to update would be
  // noticed. The set mixes types on purpose: an int from "41", a bool from "false" and a string
  // from the number 12.25.
  RemoteInt i("i", 1);
  RemoteFloat f("f", 0.5f);
  RemoteBool b("b", true);
  RemoteString s("s", "d");
  RemoteBool missing("k", true);
  RemoteInt local("", 8);
  EXPECT_EQ(static_cast<int>(i), 41);
  EXPECT_FLOAT_EQ(static_cast<float>(f), 2.0f);
  EXPECT_FALSE(static_cast<bool>(b));
  EXPECT_EQ(static_cast<std::string>(s), "12.25");
  EXPECT_TRUE(static_cast<bool>(missing));
  EXPECT_FALSE(missing.IsUpdated);
  EXPECT_TRUE(missing.Default());
  EXPECT_EQ(static_cast<int>(local), 8);
  EXPECT_FALSE(local.IsUpdated);
  EXPECT_TRUE(harness_->Log().Contains(Engine::LogKind::Error,
                                       "[RemoteVariable] : Key: 'k' does not exist in QenRemoteSettings."));
  EXPECT_EQ(i.ToString(), "41");
  // Whole floats print without a decimal part, and bools print capitalised as in the next line.
  EXPECT_EQ(f.ToString(), "2");
  EXPECT_EQ(b.ToString(), "False");
  EXPECT_EQ(missing.ConvertToString(), "True");
  EXPECT_EQ(s.ToString(), "12.25");
}

TEST_F(RemoteSettingsTest, AVariableOutlivingItsReaderKeepsItsValue) {
  OfflineLaunchWith(R"({"i":5})");
  // Held by pointer so the test decides the order of destruction: the harness goes first, then the
  // variable.
  auto variable = std::make_unique<RemoteInt>("i", 1);
  harness_.reset();  // the runtime goes, and its reader with it
  EXPECT_EQ(static_cast<int>(*variable), 5);
  variable.reset();  // must not touch the destroyed reader
  // The destructor above is the real check; a bad access there would crash the test or be caught
  // by a memory checker, so there is no value left to compare.
  SUCCEED();
}

}  // namespace
}  // namespace GmCoreTests
