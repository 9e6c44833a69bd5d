// The device layer: profiles from files, advertising-id answers on the virtual clock,
// reachability changes, resolution requests, logged URLs and the Java bridge per platform.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/device/device.h"
#include "platform/input/camera.h"
#include "platform/input/screen.h"

namespace {

using Engine::Device;
using Engine::DevicePlatform;
using Engine::DeviceProfile;

const std::filesystem::path kDevices = std::filesystem::path(TOL_ASSETS_DIR) / "devices";

/// The secure-id read exactly as the GM library makes it.
std::string ReadSecureId(const Device& device) {
  // The order is fixed by the data: the activity yields the resolver, and the resolver is the
  // first argument of the static call. On a device without Java the first step already throws.
  Engine::JavaObject activity = device.CurrentActivity();
  Engine::JavaObject resolver = activity.CallObject("getContentResolver");
  return Engine::JavaClass(device, "android.provider.Settings$Secure")
      .CallStaticString("getString", {resolver, std::string("android_id")});
}

// Each shipped file is loaded into a fresh runtime and checked both against the table, for what
// depends on the platform, and against its own profile, for what the device must pass on
// unchanged.
TEST(DeviceProfiles, ShippedProfilesDescribeTheirPlatform) {
  struct Case {
    const char* file;
    DevicePlatform platform;
    const char* runtimeName;
    bool hasJava;
    bool hasAdvertisingId;
  };
  const Case cases[] = {
      {"android_phone.json", DevicePlatform::Android, "Android", true, true},
      {"ios_phone.json", DevicePlatform::IOS, "IPhonePlayer", false, true},
      {"linux_desktop.json", DevicePlatform::LinuxDesktop, "LinuxPlayer", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Engine::Runtime runtime;
    const DeviceProfile profile = Engine::LoadDeviceProfile(kDevices / c.file);
    // Registers the device explicitly, before the Screen service is asked for its size, so that
    // the loaded profile is used and not the default one.
    auto& device = runtime.AddService<Device>(runtime, profile);
    EXPECT_EQ(device.Platform(), c.platform);
    EXPECT_STREQ(device.PlatformName(), c.runtimeName);
    // The screen takes its size from the device's profile without a frame being stepped.
    EXPECT_EQ(runtime.GetService<Engine::Screen>().Width(), profile.screenWidth);
    EXPECT_EQ(runtime.GetService<Engine::Screen>().Height(), profile.screenHeight);
    EXPECT_EQ(device.InternetReachability(), profile.networkReachability);
    if (c.hasJava) {
      EXPECT_EQ(ReadSecureId(device), profile.androidId);
    } else {
      // No Java VM: the caller sees the failure, never an empty id.
      EXPECT_THROW(device.CurrentActivity(), Engine::JavaBridgeUnavailable);
      EXPECT_THROW(Engine::JavaClass(device, "android.provider.Settings$Secure"), Engine::JavaBridgeUnavailable);
    }
    bool called = false;
    // The return value tells whether the platform accepts the request at all. No frame is stepped
    // here, so this checks acceptance and not the answer.
    EXPECT_EQ(device.RequestAdvertisingIdentifierAsync([&](auto&&...) { called = true; }), c.hasAdvertisingId);
  }
}

// A runtime that was given no device creates one by itself from values built into the code. Those
// values and the JSON file are kept separately, so a change to one of the compared members has to
// be made in both.
TEST(DeviceProfiles, DefaultDeviceIsTheShippedAndroidPhone) {
  Engine::Runtime runtime;
  const DeviceProfile shipped = Engine::LoadDeviceProfile(kDevices / "android_phone.json");
  const Device& device = runtime.GetService<Device>();
  EXPECT_EQ(device.Platform(), shipped.platform);
  EXPECT_EQ(device.DeviceModel(), shipped.model);
  EXPECT_EQ(device.OperatingSystem(), shipped.operatingSystem);
  EXPECT_EQ(device.ApplicationIdentifier(), shipped.applicationIdentifier);
  EXPECT_EQ(device.ApplicationVersion(), shipped.applicationVersion);
  EXPECT_EQ(device.SystemLanguage(), shipped.systemLanguage);
  EXPECT_EQ(device.ScreenWidth(), shipped.screenWidth);
  EXPECT_EQ(device.PixelRatio(), shipped.pixelRatio);
  EXPECT_EQ(device.TimeZone(), shipped.timeZone);
  EXPECT_EQ(ReadSecureId(device), shipped.androidId);
}

// The error text is built from the name passed in, the JSON path of the offending member and the
// reason. Each row breaks one thing, so the path it must report is unambiguous. Errors about the
// text as a whole use the path "/".
TEST(DeviceProfiles, MalformedProfilesNameFileAndPath) {
  struct Case {
    const char* text;
    // Searched for inside the error text, so a row may give just the beginning of the reason.
    const char* message;
  };
  const Case cases[] = {
      {R"({"platform":"Windows"})", "p.json: /platform: expected"},
      {R"({"screen":{"width":0}})", "p.json: /screen/width: expected a positive whole number"},
      {R"({"screen":{"width":1.5}})", "p.json: /screen/width: expected a positive whole number"},
      {R"({"screen":{"depth":3}})", "p.json: /screen/depth: unknown member"},
      {R"({"screen":{"pixelRatio":0}})", "p.json: /screen/pixelRatio: expected a positive number"},
      {R"({"screen":{"pixelRatio":"2x"}})", "p.json: /screen/pixelRatio: expected a positive number"},
      {R"({"timeZone":""})", "p.json: /timeZone: expected a time zone name"},
      {R"({"timeZone":1})", "p.json: /timeZone: expected a string"},
      {R"({"advertisingId":{"afterSeconds":-1}})", "p.json: /advertisingId/afterSeconds: expected seconds"},
      {R"({"advertisingId":{"afterSeconds":"later"}})", "p.json: /advertisingId/afterSeconds: expected seconds"},
      {R"({"advertisingId":{"trackingEnabled":"yes"}})", "p.json: /advertisingId/trackingEnabled: expected true"},
      {R"({"networkReachability":"5g"})", "p.json: /networkReachability: expected"},
      {R"({"systemLanguage":"Klingon"})", "p.json: /systemLanguage: not a system language name"},
      {R"({"model":3})", "p.json: /model: expected a string"},
      {R"({"colour":"red"})", "p.json: /colour: unknown member"},
      {R"([1, 2])", "p.json: /: expected an object"},
      {R"({"model":)", "p.json: /: not valid JSON"},
  };
  for (const auto& c : cases) {
    try {
      Engine::ParseDeviceProfile("p.json", c.text);
      // Non-fatal, so the rows after a wrongly accepted profile are still tried.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const Engine::DeviceProfileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Answers are tied to frames and not to real time: a request waits until a frame's pump finds that
// its delay has passed.
TEST(DeviceAdvertisingId, CallbackArrivesAtThePumpOfTheFrameThatReachesTheDelay) {
  struct Case {
    std::optional<double> afterSeconds;  // none: never
    double dt;
    int requestAfterFrames;              // frames stepped before the request
    // The frames before the request plus the first whole number of steps that covers the delay.
    // 0.25 s at 0.1 s a step needs 3, and 0.5 s asked for after 3 frames gives 3 + 5 = 8. A delay
    // of 0 still waits for the next pump, so it gives 1. Where the steps fit exactly, as 60 steps
    // of 1/60 s in 1 s, rounding must not push the answer to the following frame.
    std::optional<std::uint64_t> frame;  // frame whose pump answers; none: never
  };
  const Case cases[] = {
      {0.5, 0.1, 0, 5}, {0.0, 0.1, 0, 1},         {0.25, 0.1, 0, 3},
      {0.5, 0.1, 3, 8}, {1.0, 1.0 / 60.0, 0, 60}, {std::nullopt, 0.1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // The row that never answers is traced as -1.
    SCOPED_TRACE(c.afterSeconds ? *c.afterSeconds : -1.0);
    Engine::Runtime runtime;
    DeviceProfile profile;
    profile.advertisingId = {.id = "ad-1", .trackingEnabled = false, .error = "e", .afterSeconds = c.afterSeconds};
    auto& device = runtime.AddService<Device>(runtime, profile);
    // Moves the clock on first, which shows that the delay counts from the request and not from
    // the start of the runtime.
    runtime.StepFrames(c.requestAfterFrames, c.dt);
    std::vector<std::string> answers;
    ASSERT_TRUE(device.RequestAdvertisingIdentifierAsync([&](const std::string& id, bool tracking,
                                                             const std::string& error) {
      // The frame number is read inside the callback, so it is the frame of delivery. A delay of
      // 0.5 s at 0.1 s a step gives "ad-1 off e @5".
      answers.push_back(id + (tracking ? " on " : " off ") + error + " @" + std::to_string(runtime.Time().frameCount));
    }));
    // Goes far beyond the latest expected frame, 60, so a second answer to the same request would
    // show up as an extra entry.
    runtime.StepFrames(200, c.dt);
    if (c.frame) {
      EXPECT_EQ(answers, (std::vector<std::string>{"ad-1 off e @" + std::to_string(*c.frame)}));
      EXPECT_EQ(device.PendingAdvertisingIdRequests(), 0u);
    } else {
      EXPECT_TRUE(answers.empty());
      // A request with no delay set is neither answered nor dropped; it stays in the count.
      EXPECT_EQ(device.PendingAdvertisingIdRequests(), 1u);
    }
  }
}

TEST(DeviceAdvertisingId, RequestFromACallbackIsAnsweredAtALaterPump) {
  Engine::Runtime runtime;
  DeviceProfile profile;
  // With no delay, a new request is due at once. If the pump also served requests added while it
  // runs, the chain below would finish within one frame.
  profile.advertisingId.afterSeconds = 0.0;
  auto& device = runtime.AddService<Device>(runtime, profile);
  std::vector<std::uint64_t> frames;
  // A named std::function, captured by reference, so that the callback can ask again through it.
  std::function<void()> ask = [&] {
    device.RequestAdvertisingIdentifierAsync([&](auto&&...) {
      frames.push_back(runtime.Time().frameCount);
      // Three answers end the chain, although five frames are stepped, so the expected frames are
      // 1, 2 and 3.
      if (frames.size() < 3) ask();
    });
  };
  ask();
  runtime.StepFrames(5, 0.1);
  EXPECT_EQ(frames, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(DeviceState, ReachabilityResolutionFrameRateAndUrls) {
  Engine::LogCapture log;
  Engine::Runtime runtime;
  auto& device = runtime.GetService<Device>();
  std::vector<Engine::NetworkReachability> changes;
  device.ReachabilityChanged.Add([&](Engine::NetworkReachability r) { changes.push_back(r); });
  using R = Engine::NetworkReachability;
  // Only real changes are announced. The first value is the one the device already has and the
  // third repeats the second, so four calls give two events.
  for (R r : {R::ReachableViaLocalAreaNetwork, R::NotReachable, R::NotReachable, R::ReachableViaCarrierDataNetwork})
    device.SetInternetReachability(r);
  EXPECT_EQ(changes, (std::vector<R>{R::NotReachable, R::ReachableViaCarrierDataNetwork}));

  auto& cameraObject = runtime.CreateObject("Main Camera");
  auto& camera = cameraObject.AddComponent<Engine::Camera>();
  // The camera already exists at this point and must follow the new size at once, with no frame in
  // between.
  device.SetResolution(800, 600);
  EXPECT_EQ(device.ScreenWidth(), 800);
  EXPECT_EQ(device.ScreenHeight(), 600);
  EXPECT_EQ(camera.PixelWidth(), 800);
  EXPECT_FLOAT_EQ(camera.Aspect(), 800.0f / 600.0f);

  // The value before anything has been requested.
  EXPECT_EQ(device.TargetFrameRate(), -1);
  device.SetTargetFrameRate(57);
  device.SetVSyncCount(0);
  EXPECT_EQ(device.TargetFrameRate(), 57);
  EXPECT_EQ(device.VSyncCount(), 0);
  // Values above the range are clamped to 4 and not refused.
  device.SetVSyncCount(9);
  EXPECT_EQ(device.VSyncCount(), 4);

  // The address is kept in the device's list and logged, which is what the test can observe of the
  // call.
  device.OpenURL("https://play.example/store/apps/details?id=com.tolmar.trafficpolice");
  EXPECT_EQ(device.OpenedUrls().size(), 1u);
  EXPECT_TRUE(log.Contains(Engine::LogKind::Info, "Open URL: https://play.example/store/apps/details"));
}

// The bridge answers one exact chain of calls. Each line below changes a single link of it and
// expects a JavaException, which is distinct from the JavaBridgeUnavailable of a device with no
// Java at all.
TEST(DeviceJava, CallsOutsideTheSecureIdReadFailAsMissingMethods) {
  Engine::Runtime runtime;
  const Device& device = runtime.GetService<Device>();
  Engine::JavaObject activity = device.CurrentActivity();
  Engine::JavaObject resolver = activity.CallObject("getContentResolver");
  Engine::JavaClass secure(device, "android.provider.Settings$Secure");
  EXPECT_THROW(activity.CallObject("getWindow"), Engine::JavaException);
  // The method exists on the activity but not on the resolver it returns, so the kind of object
  // counts as well as the name.
  EXPECT_THROW(resolver.CallObject("getContentResolver"), Engine::JavaException);
  // Right class and arguments, wrong method name.
  EXPECT_THROW(secure.CallStaticString("getInt", {resolver, std::string("android_id")}), Engine::JavaException);
  // The resolver argument is left out.
  EXPECT_THROW(secure.CallStaticString("getString", {std::string("android_id")}), Engine::JavaException);
  // An activity in the resolver's place: the number of arguments is right but the first is the
  // wrong kind of object.
  EXPECT_THROW(secure.CallStaticString("getString", {activity, std::string("android_id")}), Engine::JavaException);
  // Creating the class is inside the expectation too, so the test holds whether the creation or
  // the call is what throws.
  EXPECT_THROW(
      Engine::JavaClass(device, "android.os.Build").CallStaticString("getString", {resolver, std::string("x")}),
      Engine::JavaException);
  // The current-runtime form reaches the same device.
  EXPECT_EQ(Engine::JavaClass("android.provider.Settings$Secure")
                .CallStaticString("getString", {resolver, std::string("android_id")}),
            device.Profile().androidId);
}

}  // namespace
