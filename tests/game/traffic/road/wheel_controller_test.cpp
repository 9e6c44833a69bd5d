// The wheel spinner: each wheel turns about its own local x axis at the settings' rate while
// the component is enabled, and not at all while it is disabled or has no settings.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "game/traffic/road/wheel_controller.h"
#include "platform/core/runtime.h"

namespace {

using Engine::Quaternion;
using Engine::Vector3;
using Vehicles::Wheels::WheelController;
using Vehicles::Wheels::WheelSettings;

struct SpinCase {
  const char* name;
  float rate;  // hundreds of degrees per second; negative: no settings asset
  bool enabled;
  double dt;
  int frames;
  float expectedDegrees;
};

class WheelSpinTest : public ::testing::TestWithParam<SpinCase> {};

TEST_P(WheelSpinTest, TurnsEachWheelAboutItsLocalX) {
  const SpinCase c = GetParam();
  Engine::Runtime rt;
  Engine::GameObject& car = rt.CreateObject("Car");
  car.GetTransform().SetRotation(Quaternion::Euler(0, 90, 0));  // the car's x is world -z
  Engine::GameObject& front = rt.CreateObject("Front", &car.GetTransform());
  Engine::GameObject& rear = rt.CreateObject("Rear", &car.GetTransform());
  rear.GetTransform().SetLocalRotation(Quaternion::Euler(0, 0, 30));  // a tilted hub
  auto& wheels = car.AddComponent<WheelController>();
  wheels.wheels = {Engine::Ref<Engine::GameObject>(&front), Engine::Ref<Engine::GameObject>(&rear)};
  if (c.rate >= 0) wheels.wheelSettings = std::make_shared<WheelSettings>(c.rate);
  wheels.SetEnabled(c.enabled);
  const Quaternion rearStart = rear.GetTransform().LocalRotation();

  rt.StepFrames(c.frames, c.dt);

  const Quaternion expectedFront = Quaternion::AngleAxis(c.expectedDegrees, Vector3::Right());
  const Quaternion expectedRear = rearStart * expectedFront;
  EXPECT_LT(Quaternion::Angle(front.GetTransform().LocalRotation(), expectedFront), 0.05f);
  EXPECT_LT(Quaternion::Angle(rear.GetTransform().LocalRotation(), expectedRear), 0.05f);
}

INSTANTIATE_TEST_SUITE_P(Wheels, WheelSpinTest,
                         ::testing::Values(
                             // 2 x 100 degrees per second for 0.25 s.
                             SpinCase{"Enabled", 2.0f, true, 0.05, 5, 50.0f},
                             // The same turn in smaller steps: the spin follows time, not frames.
                             SpinCase{"FrameRateIndependent", 2.0f, true, 0.01, 25, 50.0f},
                             SpinCase{"Disabled", 2.0f, false, 0.05, 5, 0.0f},
                             SpinCase{"NoSettings", -1.0f, true, 0.05, 5, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
