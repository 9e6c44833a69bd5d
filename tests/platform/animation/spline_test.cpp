// Splines and positioners: clamped fraction, placement and facing, arc-length fractions,
// curves through their control points that follow their object, trigger crossings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/animation/spline_positioner.h"
#include "platform/core/runtime.h"

namespace Engine {
namespace {

// Each axis is checked on its own, so a failure names the component that is off, and the tolerance
// applies per axis, not to the distance.
void ExpectNear(Vector3 actual, Vector3 expected, float tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(SplinePositioner, FractionIsClampedAndTheObjectSitsOnTheSplineFacingAlongIt) {
  struct Case {
    double set;
    double clamped;
  };
  // NaN needs its own case: it fails every comparison, so an ordinary clamp would let it through.
  // Here it must come out as 0.
  const Case cases[] = {{-0.5, 0.0},
                        {0.0, 0.0},
                        {0.25, 0.25},
                        {0.5, 0.5},
                        {1.0, 1.0},
                        {1.7, 1.0},
                        {std::numeric_limits<double>::quiet_NaN(), 0.0}};
  Runtime rt;
  auto& road = rt.CreateObject("road");
  // The offset shows that points are relative to the spline's object: a fraction of 0.25 on the 20
  // unit road puts the car at x = 5 + 5 = 10.
  road.GetTransform().SetPosition({5, 0, 5});
  auto& spline = road.AddComponent<Spline>();
  spline.points = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};  // straight along +x, evenly spaced
  auto& car = rt.CreateObject("car").AddComponent<SplinePositioner>();
  car.spline = spline;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    // The car is placed inside this call. No frame is stepped anywhere in this test.
    car.SetPercent(c.set, false);
    EXPECT_DOUBLE_EQ(car.ClampedPercent(), c.clamped);
    const Transform& t = car.GetTransform();
    ExpectNear(t.Position(), {5 + 20 * static_cast<float>(c.clamped), 0, 5}, 1e-3f);
    // The facing must also hold at fraction 1, where no curve lies ahead to aim at.
    ExpectNear(t.Forward(), {1, 0, 0}, 1e-4f);
  }
  car.percent = 3.0;  // written directly: still read clamped
  EXPECT_DOUBLE_EQ(car.ClampedPercent(), 1.0);
  EXPECT_FLOAT_EQ(spline.Length(), 20.0f);
}

TEST(Spline, CurvePassesThroughItsPointsFacesAlongItAndFollowsItsObject) {
  Runtime rt;
  auto& road = rt.CreateObject("road");
  auto& spline = road.AddComponent<Spline>();
  // An S-bend whose three chords are 10 units each, which gives the lower bound of 30 for the
  // length below.
  spline.points = {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {20, 0, 10}};
  // Through every control point.
  for (const auto& p : spline.points) {
    // On a curve of 30 to 36 units, 2000 equal steps are at most 0.018 apart. The sample nearest
    // to a point on the curve is then within about 0.009, well inside the 0.02 limit.
    float best = 1e9f;
    for (int i = 0; i <= 2000; ++i) best = std::min(best, Vector3::Distance(spline.EvaluatePosition(i / 2000.0), p));
    EXPECT_LT(best, 0.02f) << p.x << "," << p.z;
  }
  ExpectNear(spline.EvaluatePosition(0), spline.points.front(), 1e-4f);
  ExpectNear(spline.EvaluatePosition(1), spline.points.back(), 1e-4f);
  // The first and last chords both run along +x, so the curve should enter and leave in that
  // direction.
  ExpectNear(spline.EvaluateTangent(0), {1, 0, 0}, 0.05f);
  ExpectNear(spline.EvaluateTangent(1), {1, 0, 0}, 0.05f);
  // Not shorter than the chords it passes through, not much longer.
  EXPECT_GE(spline.Length(), 30.0f);
  EXPECT_LT(spline.Length(), 36.0f);
  // Facing: the positioner's forward is the curve's direction of travel, everywhere.
  auto& car = rt.CreateObject("car").AddComponent<SplinePositioner>();
  car.spline = spline;
  // The fractions keep clear of the end, so that at + 1e-3 is still on the curve and the
  // difference below is never zero.
  for (double at : {0.1, 0.3, 0.5, 0.7, 0.9}) {
    car.SetPercent(at);
    // The expected direction comes from two positions about 0.03 units apart, independently of
    // EvaluateTangent.
    const Vector3 ahead = spline.EvaluatePosition(at + 1e-3) - spline.EvaluatePosition(at);
    ExpectNear(car.GetTransform().Forward(), ahead.Normalized(), 0.02f);
    EXPECT_NEAR(car.GetTransform().Up().y, 1.0f, 1e-3f);  // stays upright on a flat road
  }
  // Moving the spline's object moves the curve.
  road.GetTransform().SetPosition({0, 0, 100});
  ExpectNear(spline.EvaluatePosition(0), {0, 0, 100}, 1e-4f);
  // The car is placed again after the road has moved; its target is the last point {20, 0, 10}
  // shifted by 100 along z.
  car.SetPercent(1.0);
  ExpectNear(car.GetTransform().Position(), {20, 0, 110}, 1e-3f);
}

TEST(Spline, EqualFractionStepsAreEqualDistancesOnUnevenlySpacedPoints) {
  Runtime rt;
  auto& spline = rt.CreateObject("road").AddComponent<Spline>();
  // The chords are about 2.2, 13 and 14.1 units long. If each segment took an equal share of the
  // fraction, steps in the first would be far shorter than in the others.
  spline.points = {{0, 0, 0}, {2, 0, 1}, {14, 0, 6}, {16, 0, 20}};
  const float total = spline.Length();
  const int steps = 40;
  for (int i = 0; i < steps; ++i) {
    const float d =
        Vector3::Distance(spline.EvaluatePosition(double(i) / steps), spline.EvaluatePosition(double(i + 1) / steps));
    // The 2 % margin leaves room for the straight distance between two samples being slightly
    // shorter than the curve between them.
    EXPECT_NEAR(d, total / steps, total / steps * 0.02f) << "step " << i;
  }
}

TEST(SplinePositioner, TriggersFireOnlyWhenAskedAndInTheOrderPassed) {
  struct Move {
    double to;
    bool fire;
    std::vector<std::string> expected;
  };
  // The moves form one chain starting at 0, so their order matters. The start of a move is
  // excluded and its end included: 0.9 to 0.6 fires b on arrival, and 0.6 to 0.3 then fires only
  // a. The silent move to 0.9 passes both, and they are not made up for later. The last move is
  // clamped to 1.0 and so still reaches "end".
  const Move moves[] = {
      {0.5, true, {"a"}}, {0.7, true, {"b"}}, {0.2, true, {"b", "a"}}, {0.9, false, {}},
      {0.9, true, {}},    {0.6, true, {"b"}}, {0.3, true, {"a"}},      {1.5, true, {"b", "end"}},
  };
  Runtime rt;
  auto& spline = rt.CreateObject("road").AddComponent<Spline>();
  spline.points = {{0, 0, 0}, {10, 0, 0}};
  // The triggers are listed out of order on purpose: firing has to follow their position along the
  // move, not their place in this list.
  spline.triggers = {{"b", 0.6}, {"a", 0.3}, {"end", 1.0}};
  std::vector<std::string> crossed;
  spline.TriggerCrossed.Add([&](const SplineTrigger& t, SplinePositioner&) { crossed.push_back(t.name); });
  auto& car = rt.CreateObject("car").AddComponent<SplinePositioner>();
  car.spline = spline;
  for (const auto& m : moves) {
    SCOPED_TRACE(m.to);
    // Clearing before each move means that `expected` holds only what that move fired.
    crossed.clear();
    car.SetPercent(m.to, m.fire);
    EXPECT_EQ(crossed, m.expected);
  }
}

TEST(SplinePositioner, WithoutASplineItKeepsItsFractionAndLeavesTheObjectAlone) {
  Runtime rt;
  auto& car = rt.CreateObject("car").AddComponent<SplinePositioner>();
  car.GetTransform().SetPosition({1, 2, 3});
  // Asking for triggers with no spline set must do nothing beyond storing the fraction.
  car.SetPercent(0.4, true);
  EXPECT_DOUBLE_EQ(car.ClampedPercent(), 0.4);
  EXPECT_EQ(car.GetTransform().Position(), (Vector3{1, 2, 3}));
  ComponentState state;
  car.DescribeState(state);
  ASSERT_EQ(state.Entries().size(), 1u);
  // The comparison is exact, so the fraction must stay a double all the way; 0.4 narrowed to float
  // would differ.
  EXPECT_EQ(std::get<double>(state.Entries()[0].second), 0.4);
}

}  // namespace
}  // namespace Engine
