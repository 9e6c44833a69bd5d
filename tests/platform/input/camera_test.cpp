// Screen points, rays and world points of perspective cameras; main-camera lookup; screen size.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/input/camera.h"
#include "platform/input/screen.h"

namespace Engine {
namespace {

// One camera set-up. The angles are in degrees as pitch, yaw and roll, and fieldOfView is the full
// vertical angle in degrees.
struct Pose {
  const char* name;
  Vector3 position;
  Vector3 euler;
  float fieldOfView;
  int width;
  int height;
};
// GoogleTest finds this through the namespace of Pose and prints the name when a case fails;
// without it the parameter would appear as raw bytes.
void PrintTo(const Pose& c, std::ostream* os) { *os << c.name; }

class CameraRoundTrip : public ::testing::TestWithParam<Pose> {};

// From a screen point through the ray to a world point and back: the same pixel, the same depth,
// and ScreenToWorldPoint lands on the ray point.
TEST_P(CameraRoundTrip, ScreenRayWorldAndBackAgree) {
  const Pose& pose = GetParam();
  Runtime rt;
  // The camera has no size of its own to set. It takes width, height and aspect from the Screen
  // service of its runtime.
  rt.GetService<Screen>().SetResolution(pose.width, pose.height);
  auto& object = rt.CreateObject("cam");
  object.GetTransform().SetPosition(pose.position);
  object.GetTransform().SetEulerAngles(pose.euler);
  auto& camera = object.AddComponent<Camera>();
  camera.fieldOfView = pose.fieldOfView;
  // Read after the rotation is set, since all depth checks below measure along this direction.
  const Vector3 forward = object.GetTransform().Forward();

  const float w = static_cast<float>(pose.width), h = static_cast<float>(pose.height);
  // The centre, two opposite corners and two points inside, given as fractions of the size so that
  // they fit portrait and landscape alike.
  const Vector2 points[] = {{w / 2, h / 2}, {0, 0}, {w, h}, {w * 0.1f, h * 0.8f}, {w * 0.9f, h * 0.3f}};
  for (const Vector2 p : points) {
    const Ray ray = camera.ScreenPointToRay(p);
    EXPECT_NEAR(ray.direction.Magnitude(), 1.0f, 1e-5f);
    // The ray starts on the near plane.
    EXPECT_NEAR(Vector3::Dot(ray.origin - pose.position, forward), camera.nearClipPlane, 1e-4f);
    for (const float distance : {1.0f, 7.5f, 120.0f}) {
      const Vector3 world = ray.GetPoint(distance);
      const Vector3 screen = camera.WorldToScreenPoint(world);
      // The pixel tolerance scales with the longer side: 3.84 pixels at 1920, 1.6 at 800.
      const float tolerance = 2e-3f * std::max(w, h);
      EXPECT_NEAR(screen.x, p.x, tolerance) << pose.name << " d=" << distance;
      EXPECT_NEAR(screen.y, p.y, tolerance) << pose.name << " d=" << distance;
      // The z of a screen point is the depth along the camera's forward axis, not the distance
      // along the ray. The two differ for pixels away from the centre. The tolerance grows with
      // distance, to 0.12 at 120.
      EXPECT_NEAR(screen.z, Vector3::Dot(world - pose.position, forward), 1e-3f * distance);
      // The depth in screen.z must be passed along with the pixel, because a pixel alone names a
      // whole ray and not one point.
      const Vector3 back = camera.ScreenToWorldPoint(screen);
      EXPECT_NEAR(Vector3::Distance(back, world), 0.0f, 1e-3f * distance) << pose.name;
    }
  }

  // The centre pixel looks straight ahead; the top edge is half the vertical field of view up;
  // world right and up appear to the right of and above the centre.
  EXPECT_NEAR(Vector3::Angle(camera.ScreenPointToRay(Vector2{w / 2, h / 2}).direction, forward), 0.0f, 0.05f);
  // For a field of view of 60 degrees the middle of the top edge lies 30 degrees above forward,
  // whatever the aspect.
  EXPECT_NEAR(Vector3::Angle(camera.ScreenPointToRay(Vector2{w / 2, h}).direction, forward), pose.fieldOfView / 2,
              0.05f);
  const Vector3 ahead = pose.position + forward * 10.0f;
  // The offset uses the object's own right and up axes, so the check also holds for the rolled
  // pose.
  EXPECT_GT(camera.WorldToScreenPoint(ahead + object.GetTransform().Right()).x, w / 2);
  EXPECT_GT(camera.WorldToScreenPoint(ahead + object.GetTransform().Up()).y, h / 2);
  // A point behind the camera is marked by a negative depth, which is the sign callers can test
  // before using x and y.
  EXPECT_LT(camera.WorldToScreenPoint(pose.position - forward * 5.0f).z, 0.0f);
}

// The names become part of the test names, so they may hold only letters, digits and underscores.
// The last pose looks down at 89 degrees, just short of the 90 where yaw and roll turn about one
// axis.
INSTANTIATE_TEST_SUITE_P(Poses, CameraRoundTrip,
                         ::testing::Values(Pose{"PortraitAtOrigin", {0, 0, 0}, {0, 0, 0}, 60, 1080, 1920},
                                           Pose{"LandscapeTiltedDown", {3, 12, -8}, {35, 20, 0}, 45, 1920, 1080},
                                           Pose{"RolledAndTurned", {-40, 2, 15}, {-10, 250, 30}, 75, 720, 1280},
                                           Pose{"NarrowLens", {0, 100, 0}, {89, 0, 0}, 10, 800, 600}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two separate switches: enabled belongs to the camera component, active to the object that
// carries it. Either one being off rules the camera out.
struct CameraSpec {
  const char* tag;
  bool enabled;
  bool active;
};
struct MainCase {
  const char* name;
  std::vector<CameraSpec> cameras;
  int expected;  // index into cameras, -1 for none
};
void PrintTo(const MainCase& c, std::ostream* os) { *os << c.name; }

class MainCamera : public ::testing::TestWithParam<MainCase> {};

TEST_P(MainCamera, IsTheFirstCreatedEnabledCameraTaggedMainCamera) {
  const MainCase& c = GetParam();
  Runtime rt;
  // Keeps addresses while further objects are created, so components must not move in memory once
  // added.
  std::vector<Camera*> cameras;
  for (const CameraSpec& spec : c.cameras) {
    auto& object = rt.CreateObject("cam");
    object.SetTag(spec.tag);
    auto& camera = object.AddComponent<Camera>();
    camera.SetEnabled(spec.enabled);
    object.SetActive(spec.active);
    cameras.push_back(&camera);
  }
  // The negative index is handled before the cast, because -1 turned into std::size_t would index
  // far outside the vector.
  EXPECT_EQ(Camera::Main(), c.expected < 0 ? nullptr : cameras[static_cast<std::size_t>(c.expected)]);
}

INSTANTIATE_TEST_SUITE_P(
    Lookup, MainCamera,
    ::testing::Values(
        MainCase{"NoCamera", {}, -1}, MainCase{"Untagged", {{"Untagged", true, true}}, -1},
        MainCase{"Tagged", {{"Untagged", true, true}, {"MainCamera", true, true}}, 1},
        MainCase{"TaggedButDisabled", {{"MainCamera", false, true}}, -1},
        MainCase{"TaggedOnInactiveObject", {{"MainCamera", true, false}}, -1},
        MainCase{"TwoTaggedFirstCreatedWins", {{"MainCamera", true, true}, {"MainCamera", true, true}}, 0},
        MainCase{"FirstDisabledSecondWins", {{"MainCamera", false, true}, {"MainCamera", true, true}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MainCamera, FollowsEnablingDestructionAndRetagging) {
  Runtime rt;
  auto& a = rt.CreateObject("a");
  a.SetTag(Camera::kMainCameraTag);
  auto& first = a.AddComponent<Camera>();
  auto& b = rt.CreateObject("b");
  b.SetTag(Camera::kMainCameraTag);
  auto& second = b.AddComponent<Camera>();
  // Camera::Main() is read after each change and compared as one sequence at the end. The first
  // entry, taken before any change, is the camera created first.
  std::vector<Camera*> seen{Camera::Main()};
  first.SetEnabled(false);
  seen.push_back(Camera::Main());
  // Switching the first camera back on makes it the main one again, so creation order decides and
  // not the order of enabling.
  first.SetEnabled(true);
  seen.push_back(Camera::Main());
  // Retagging takes effect at once, without a frame in between, and leaves the second camera as
  // the only candidate.
  a.SetTag("Untagged");
  seen.push_back(Camera::Main());
  rt.Destroy(b);
  seen.push_back(Camera::Main());  // still there until the frame ends
  // Destruction is carried out by this step; after it no tagged camera is left and the lookup
  // gives nullptr.
  rt.Step(1.0 / 60.0);
  seen.push_back(Camera::Main());
  EXPECT_EQ(seen, (std::vector<Camera*>{&first, &second, &first, &second, &second, nullptr}));
}

TEST(ScreenSize, ResolutionRequestsChangeCamerasAndRaiseOnlyOnChange) {
  Runtime rt;
  Screen& screen = rt.GetService<Screen>();
  EXPECT_EQ(screen.Width(), Screen::kDefaultWidth);
  EXPECT_EQ(screen.Height(), Screen::kDefaultHeight);
  std::vector<std::string> raised;
  screen.ResolutionChanged.Add([&](int w, int h) { raised.push_back(std::to_string(w) + "x" + std::to_string(h)); });
  auto& camera = rt.CreateObject("cam").AddComponent<Camera>();
  const Vector3 ahead{0.0f, 0.0f, 10.0f};
  const Vector3 upperRight{3.0f, 4.0f, 10.0f};
  // Projected at the default size, for comparison after the change. The divisions below use 1080
  // by 1920, so they depend on those defaults.
  const Vector3 portrait = camera.WorldToScreenPoint(upperRight);

  // Starts just before the requests, so the two errors counted below come from the two bad sizes.
  LogCapture log;
  screen.SetResolution(1920, 1080);
  // The same size again raises no event, yet the full-screen flag is still taken over.
  screen.SetResolution(1920, 1080, false);
  // A zero or negative side logs an error and leaves the whole size as it was, including the side
  // that was valid.
  screen.SetResolution(0, 1080);
  screen.SetResolution(960, -1);
  EXPECT_EQ(raised, (std::vector<std::string>{"1920x1080"}));
  EXPECT_EQ(log.Texts(LogKind::Error).size(), 2u);
  EXPECT_FALSE(screen.FullScreen());
  EXPECT_EQ(screen.Width(), 1920);
  EXPECT_EQ(camera.PixelHeight(), 1080);
  EXPECT_FLOAT_EQ(camera.Aspect(), 1920.0f / 1080.0f);
  const Vector3 centre = camera.WorldToScreenPoint(ahead);
  EXPECT_NEAR(centre.x, 960.0f, 1e-3f);
  EXPECT_NEAR(centre.y, 540.0f, 1e-3f);
  // The vertical field of view stays: the same point keeps its height fraction but moves
  // towards the centre horizontally in proportion to the wider aspect.
  const Vector3 landscape = camera.WorldToScreenPoint(upperRight);
  EXPECT_NEAR(landscape.y / 1080.0f, portrait.y / 1920.0f, 1e-5f);
  // Subtracting 0.5 turns a width fraction into an offset from the centre, the quantity that
  // shrinks with a wider aspect. The expected ratio is 0.5625 / 1.7778, about 0.316.
  const float portraitX = portrait.x / 1080.0f - 0.5f, landscapeX = landscape.x / 1920.0f - 0.5f;
  EXPECT_NEAR(landscapeX / portraitX, (1080.0f / 1920.0f) / (1920.0f / 1080.0f), 1e-4f);
}

}  // namespace
}  // namespace Engine
