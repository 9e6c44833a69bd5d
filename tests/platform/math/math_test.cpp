/*
 * Checks the vector, quaternion, colour and scalar maths against hand-worked values and against
 * identities that must hold between functions. Most tests loop over a table of cases, and many add
 * a trace so that a failure shows its input. Rotations are mostly compared through
 * Quaternion::Angle and vectors through Vector3::Distance, so an error in either of these can
 * surface in many tests; both are also checked directly further down. Where a stepping function
 * has to land on its target, the end value is compared without a tolerance of the test's own. The
 * tests share constants and two helpers but no changing state.
 */
#include "platform/core/math.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace Engine {
namespace {

// Rotations compare by the angle between them: tighter and more telling than Quaternion's own ==.
constexpr float kRotationToleranceDegrees = 1e-3f;

// The angle ignores the overall sign of a quaternion, so q and -q, which are the same rotation,
// compare as equal here.
void ExpectSameRotation(Quaternion actual, Quaternion expected, float toleranceDegrees = kRotationToleranceDegrees) {
  EXPECT_LT(Quaternion::Angle(actual, expected), toleranceDegrees) << actual << " vs " << expected;
}

// The limit is an absolute distance, not a relative one, so the default suits vectors of about
// unit size.
void ExpectNearVector(Vector3 actual, Vector3 expected, float tolerance = 1e-5f) {
  EXPECT_LT(Vector3::Distance(actual, expected), tolerance) << actual << " vs " << expected;
}

// --- Euler angles ------------------------------------------------------------------------------

struct EulerCase {
  Vector3 input;
  Vector3 expected;  // the canonical read-back, each in [0, 360)
  float tolerance;   // degrees; near gimbal lock float rounding spreads into yaw and roll
};

TEST(QuaternionEuler, ReadsBackCanonicalAnglesThatRebuildTheSameRotation) {
  // Angles beyond the range are folded back: -30 reads 330, 400 reads 40, 720 reads 0. A pitch of
  // -100 becomes 180 + 100 = 280 with 180 added to yaw and roll, so 10 and 20 read 190 and 200.
  // Cases with tolerance 0 must match exactly.
  const std::vector<EulerCase> cases = {
      {{10, 20, 30}, {10, 20, 30}, 1e-3f},
      {{0, 0, 0}, {0, 0, 0}, 0.0f},
      {{-0.0f, -360, 360}, {0, 0, 0}, 0.0f},
      {{-3e-5f, 0, 0}, {0, 0, 0}, 0.0f},  // float noise below zero reads 0, not 359.99997
      {{-30, 400, 720}, {330, 40, 0}, 1e-3f},
      {{45, -45, -170}, {45, 315, 190}, 1e-3f},
      {{120, 0, 0}, {60, 180, 180}, 1e-3f},  // pitch beyond 90 flips yaw and roll
      {{-100, 10, 20}, {280, 190, 200}, 1e-3f},
      {{0, 180, 0}, {0, 180, 0}, 1e-3f},
      {{0, 0, 359.5f}, {0, 0, 359.5f}, 1e-3f},
      // Gimbal lock: roll folds into yaw (yaw - roll at +90, yaw + roll at 270), pitch reads exactly.
      {{90, 30, 0}, {90, 30, 0}, 1e-3f},
      {{90, 30, 20}, {90, 10, 0}, 1e-3f},
      {{270, 45, 10}, {270, 55, 0}, 1e-3f},
      {{-90, 0, 45}, {270, 45, 0}, 1e-3f},
      {{450, -20, 0}, {90, 340, 0}, 1e-3f},
      // Close to, but not at, gimbal lock: still decomposed, with float noise amplified.
      {{89.9f, 30, 10}, {89.9f, 30, 10}, 1e-2f},
      {{270.05f, 80, -40}, {270.05f, 80, 320}, 5e-2f},
  };
  for (const EulerCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "input " << c.input);
    const Quaternion q = Quaternion::Euler(c.input);
    const Vector3 e = q.EulerAngles();
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(e[i], 0.0f) << "component " << i << " of " << e;
      EXPECT_LT(e[i], 360.0f) << "component " << i << " of " << e;
      // Negative zero passes the >= 0 check above, so its sign bit is looked at separately.
      EXPECT_FALSE(std::signbit(e[i])) << "component " << i << " of " << e;
      // DeltaAngle measures round the circle, so a reading just below 360 counts as close to an
      // expected 0. The comparison is <=, which lets an exact match pass with tolerance 0.
      EXPECT_LE(std::fabs(Mathf::DeltaAngle(e[i], c.expected[i])), c.tolerance) << "component " << i << " of " << e;
    }
    // At a pitch of exactly 90 or 270, yaw and roll turn about the same axis and cannot be told
    // apart. The canonical form gives the whole turn to yaw and sets roll to 0.
    if (e[0] == 90.0f || e[0] == 270.0f) {
      EXPECT_EQ(e[2], 0.0f);
    }
    // Whatever angles are read back, they must rebuild the original rotation, which also covers
    // the folded and gimbal-lock cases.
    ExpectSameRotation(Quaternion::Euler(e), q);
  }
}

TEST(QuaternionEuler, ComposesRollThenPitchThenYaw) {
  const std::vector<Vector3> angles = {{30, 0, 0}, {0, 45, 0}, {0, 0, 60}, {10, 20, 30}, {-75, 130, 250}, {90, 45, 45}};
  // The three axes plus one skewed vector of another length, so that swapped or mirrored
  // components do not go unnoticed.
  const std::vector<Vector3> probes = {Vector3::Forward(), Vector3::Up(), Vector3::Right(), {0.3f, -2, 5}};
  for (const Vector3& a : angles) {
    SCOPED_TRACE(::testing::Message() << "angles " << a);
    const Quaternion yaw = Quaternion::AngleAxis(a.y, Vector3::Up());
    const Quaternion pitch = Quaternion::AngleAxis(a.x, Vector3::Right());
    const Quaternion roll = Quaternion::AngleAxis(a.z, Vector3::Forward());
    const Quaternion q = Quaternion::Euler(a);
    // Products apply from right to left: roll acts first, then pitch, then yaw. Another order
    // would give a different rotation for the mixed angles.
    ExpectSameRotation(q, yaw * pitch * roll);
    // Rotating step by step must agree with rotating once by the product, which ties quaternion
    // multiplication to vector rotation.
    for (const Vector3& v : probes) ExpectNearVector(q * v, yaw * (pitch * (roll * v)));
  }
}

struct TurnCase {
  const char* name;
  Quaternion rotation;
  Vector3 input;
  Vector3 expected;
};

TEST(QuaternionRotate, FollowsTheLeftHandedAxes) {
  // Each row fixes a sign or a rule by a visible turn. For "length is kept", a yaw of -90 carries
  // the forward part 3 to the left and leaves the height 1, giving -3, 1, 0. The from-to rows use
  // vectors of length 2 and 3 to show that only direction counts. For opposite vectors many axes
  // would do, so only the end direction is checked.
  const std::vector<TurnCase> cases = {
      {"yaw +90 turns forward to right", Quaternion::Euler(0, 90, 0), Vector3::Forward(), Vector3::Right()},
      {"yaw +90 turns right to back", Quaternion::Euler(0, 90, 0), Vector3::Right(), Vector3::Back()},
      {"pitch +90 turns forward down", Quaternion::Euler(90, 0, 0), Vector3::Forward(), Vector3::Down()},
      {"roll +90 turns right up", Quaternion::Euler(0, 0, 90), Vector3::Right(), Vector3::Up()},
      {"yaw 180 keeps up", Quaternion::Euler(0, 180, 0), Vector3::Up(), Vector3::Up()},
      {"axis is normalised", Quaternion::AngleAxis(90, {0, 5, 0}), Vector3::Forward(), Vector3::Right()},
      {"zero axis is identity", Quaternion::AngleAxis(90, Vector3::Zero()), Vector3::Forward(), Vector3::Forward()},
      {"length is kept", Quaternion::Euler(0, -90, 0), {0, 1, 3}, {-3, 1, 0}},
      {"inverse undoes", Quaternion::Inverse(Quaternion::Euler(0, 90, 0)), Vector3::Right(), Vector3::Forward()},
      {"from-to", Quaternion::FromToRotation({0, 0, 2}, {0, 3, 0}), Vector3::Forward(), Vector3::Up()},
      {"from-to opposite", Quaternion::FromToRotation(Vector3::Right(), Vector3::Left()), Vector3::Right(),
       Vector3::Left()},
  };
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectNearVector(c.rotation * c.input, c.expected);
  }
  EXPECT_EQ(Vector3::Cross(Vector3::Right(), Vector3::Up()), Vector3::Forward());
  EXPECT_EQ(Vector3::Cross(Vector3::Up(), Vector3::Forward()), Vector3::Right());
  // The sign of an angle follows the same sense as yaw: forward to right about up is +90, and
  // swapping the two vectors flips it.
  EXPECT_FLOAT_EQ(Vector3::SignedAngle(Vector3::Forward(), Vector3::Right(), Vector3::Up()), 90.0f);
  EXPECT_FLOAT_EQ(Vector3::SignedAngle(Vector3::Right(), Vector3::Forward(), Vector3::Up()), -90.0f);
}

TEST(QuaternionLookRotation, PointsForwardAlongDirectionAndKeepsUpInItsPlane) {
  const std::vector<Vector3> directions = {
      {1, 1, 1}, Vector3::Back(), Vector3::Right(), {0.3f, -0.8f, 0.2f}, {0, 0, 7}};
  const std::vector<Vector3> ups = {Vector3::Up(), {0.2f, 1, -0.4f}, Vector3::Right()};
  for (const Vector3& up : ups) {
    for (const Vector3& d : directions) {
      // When forward and up nearly coincide, up gives no usable hint about roll and the checks
      // below would not hold. This skips Right paired with Right; parallel vectors are handled
      // after the loops.
      if (Vector3::Angle(d, up) < 1.0f) continue;
      SCOPED_TRACE(::testing::Message() << "forward " << d << " up " << up);
      const Quaternion q = Quaternion::LookRotation(d, up);
      // Some of the directions are not of unit length, so the expected vector is normalised first.
      ExpectNearVector(q * Vector3::Forward(), d.Normalized());
      const Vector3 newUp = q * Vector3::Up();
      EXPECT_NEAR(Vector3::Dot(newUp, d.Normalized()), 0.0f, 1e-5f);
      EXPECT_NEAR(Vector3::Dot(q * Vector3::Right(), up), 0.0f, 1e-5f);  // up stays in the up-forward plane
      // The two checks before this one would also accept an upside-down result; the positive dot
      // product rules that out.
      EXPECT_GT(Vector3::Dot(newUp, up), 0.0f);
    }
  }
  ExpectSameRotation(Quaternion::LookRotation(Vector3::Forward()), Quaternion::Identity());
  ExpectSameRotation(Quaternion::LookRotation(Vector3::Right()), Quaternion::Euler(0, 90, 0));
  // A zero direction gives no way to look, and the answer is the identity rather than NaN.
  ExpectSameRotation(Quaternion::LookRotation(Vector3::Zero()), Quaternion::Identity());
  // Forward parallel to up still gives a rotation that looks the right way.
  ExpectNearVector(Quaternion::LookRotation(Vector3::Up()) * Vector3::Forward(), Vector3::Up());
  ExpectNearVector(Quaternion::LookRotation(Vector3::Down()) * Vector3::Forward(), Vector3::Down());
}

// --- Interpolation and stepping ----------------------------------------------------------------

TEST(QuaternionSlerp, MovesAlongTheShorterArcAtConstantRate) {
  const Quaternion a = Quaternion::Euler(10, 20, 30);
  const Quaternion b = Quaternion::Euler(-40, 170, 5);
  // The same rotation as b with the opposite sign. Without a correction for the sign,
  // interpolating towards it would take the long way round.
  const Quaternion bNegated{-b.x, -b.y, -b.z, -b.w};
  const float total = Quaternion::Angle(a, b);
  for (const Quaternion target : {b, bNegated}) {
    for (const float t : {0.1f, 0.25f, 0.5f, 0.9f}) {
      SCOPED_TRACE(::testing::Message() << "t " << t << " target " << target);
      const Quaternion s = Quaternion::Slerp(a, target, t);
      // A constant rate means that the angle covered is the total times t: a quarter of the way at
      // t = 0.25, with three quarters left.
      EXPECT_NEAR(Quaternion::Angle(a, s), total * t, 1e-3f);
      EXPECT_NEAR(Quaternion::Angle(s, b), total * (1 - t), 1e-3f);
      const Quaternion l = Quaternion::Lerp(a, target, t);  // same path, uneven rate
      // The two partial angles add up to the total only if the point lies on the shorter arc
      // itself. Where on the arc it lies is left open, because Lerp does not keep a steady rate.
      EXPECT_NEAR(Quaternion::Angle(a, l) + Quaternion::Angle(l, b), total, 1e-3f);
    }
  }
  ExpectSameRotation(Quaternion::Slerp(Quaternion::Identity(), Quaternion::Euler(0, 90, 0), 0.5f),
                     Quaternion::Euler(0, 45, 0));
  // Slerp clamps t, so 2 ends at b and -1 stays at a. SlerpUnclamped goes on past the end: twice
  // 40 degrees gives 80.
  EXPECT_EQ(Quaternion::Slerp(a, b, 2.0f), b);
  ExpectSameRotation(Quaternion::Slerp(a, b, -1.0f), a, 1e-6f);
  ExpectSameRotation(Quaternion::SlerpUnclamped(Quaternion::Identity(), Quaternion::Euler(0, 40, 0), 2.0f),
                     Quaternion::Euler(0, 80, 0));
}

struct VectorSlerpCase {
  Vector3 a, b;
  float t;
  Vector3 expected;
};

TEST(Vector3Slerp, TurnsDirectionAndLerpsLength) {
  // Sine and cosine of 45 degrees, the components of the direction halfway between two axes.
  const float h = std::sqrt(0.5f);
  // Direction and length are handled separately. Between lengths 2 and 4 the midpoint has length 3
  // and points at 45 degrees. A third of the way from forward to up is 30 degrees, so the height
  // is 0.5 and the forward part is the root of 0.75.
  const std::vector<VectorSlerpCase> cases = {
      {Vector3::Forward() * 2, Vector3::Right() * 4, 0.5f, Vector3{h, 0, h} * 3},
      {Vector3::Forward(), Vector3::Up(), 1.0f / 3, {0, 0.5f, std::sqrt(0.75f)}},
      {Vector3::Forward(), Vector3::Right(), 5.0f, Vector3::Right()},   // clamped
      {Vector3::Zero(), Vector3::Right() * 2, 0.5f, Vector3::Right()},  // zero end: plain lerp
      {{1, 2, 3}, {1, 2, 3}, 0.7f, {1, 2, 3}},
  };
  for (const VectorSlerpCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " -> " << c.b << " t " << c.t);
    ExpectNearVector(Vector3::Slerp(c.a, c.b, c.t), c.expected);
  }
  // Opposite directions: the midpoint is some perpendicular unit vector, not zero.
  const Vector3 mid = Vector3::Slerp(Vector3::Forward(), Vector3::Back(), 0.5f);
  // No single plane is given between opposite vectors, so the test asks for unit length and a
  // right angle and does not name a direction.
  EXPECT_NEAR(mid.Magnitude(), 1.0f, 1e-5f);
  EXPECT_NEAR(Vector3::Dot(mid, Vector3::Forward()), 0.0f, 1e-5f);
}

TEST(RotateTowards, StepsByTheLimitWithoutOvershootAndLandsExactly) {
  struct Case {
    Quaternion from, to;
    float step;
  };
  // The first row needs 12 full steps of 7 degrees, 84 in all, and a last one of 6. In the last
  // two rows the step is larger than the whole angle, so a single call must land.
  const std::vector<Case> cases = {
      {Quaternion::Identity(), Quaternion::Euler(0, 90, 0), 7.0f},
      {Quaternion::Euler(10, 20, 30), Quaternion::Euler(-60, 200, 10), 25.0f},
      {Quaternion::Euler(0, 0, 0), Quaternion::Euler(0, 179, 0), 180.0f},
      {Quaternion::Euler(5, 5, 5), Quaternion::Euler(5.001f, 5, 5), 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << " by " << c.step);
    Quaternion current = c.from;
    float remaining = Quaternion::Angle(current, c.to);
    // The guard ends the loop if the steps stall short of the target. The exact comparisons below
    // then report it.
    for (int guard = 0; guard < 1000 && remaining > 0.0f; ++guard) {
      const Quaternion next = Quaternion::RotateTowards(current, c.to, c.step);
      const float moved = Quaternion::Angle(current, next);
      // A step turns by the limit, or by what is left if that is less, so the last step must not
      // overshoot.
      EXPECT_NEAR(moved, std::min(c.step, remaining), 2e-3f);
      EXPECT_LE(Quaternion::Angle(next, c.to), std::max(remaining - c.step, 0.0f) + 2e-3f);
      current = next;
      remaining = Quaternion::Angle(current, c.to);
    }
    // The components are compared one by one because the == of Quaternion has a tolerance and
    // would accept a result that is merely close.
    EXPECT_EQ(current.x, c.to.x);
    EXPECT_EQ(current.y, c.to.y);
    EXPECT_EQ(current.z, c.to.z);
    EXPECT_EQ(current.w, c.to.w);
  }

  // Each step has two independent limits: the turn in radians and the change of length.
  struct VectorCase {
    Vector3 from, to;
    float radians, magnitude;
  };
  const std::vector<VectorCase> vectorCases = {
      {Vector3::Forward(), Vector3::Right() * 3, 0.2f, 0.3f},
      {{1, 2, 3}, {-3, -2, 1}, 0.05f, 10.0f},
      {Vector3::Forward() * 5, Vector3::Back(), 0.4f, 0.5f},  // opposite: picks a plane
      {Vector3::Zero(), {0, 3, 4}, 0.1f, 1.0f},               // zero start: moves like MoveTowards
  };
  for (const VectorCase& c : vectorCases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    Vector3 current = c.from;
    for (int guard = 0; guard < 1000 && !(current == c.to); ++guard) {
      const Vector3 next = Vector3::RotateTowards(current, c.to, c.radians, c.magnitude);
      // A zero vector has no direction to turn from, so the turn limit applies once the vector has
      // left zero.
      if (!(current == Vector3::Zero())) {
        EXPECT_LE(Vector3::Angle(current, next), c.radians * Mathf::Rad2Deg + 1e-3f);
      }
      EXPECT_LE(std::fabs(next.Magnitude() - current.Magnitude()), c.magnitude + 1e-5f);
      // The step must not turn away from the target. The small slack covers rounding when the
      // direction is already reached and only the length still changes.
      EXPECT_LE(Vector3::Angle(next, c.to), Vector3::Angle(current, c.to) + 1e-3f);
      current = next;
    }
    EXPECT_EQ(current, c.to);
  }
}

TEST(MoveTowards, StepsExactlyAndLandsOnTarget) {
  struct Case {
    Vector3 from, to;
    float step;
  };
  // The first row covers 10 units in steps of 3, leaving 7, 4, 1 and then 0. The third starts on
  // its target, so its loops do not run at all, and the last has a step far larger than the
  // distance.
  const std::vector<Case> cases = {
      {{0, 0, 0}, {10, 0, 0}, 3.0f},
      {{1, 2, 3}, {-4.2f, 7.7f, 0.1f}, 0.37f},
      {{5, 5, 5}, {5, 5, 5}, 1.0f},
      {{0, 0, 0}, {0, 0, 1e-3f}, 100.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << " by " << c.step);
    Vector3 v = c.from;
    // The 2D and scalar versions run on the x and y parts of the same rows, so all three must
    // follow the same landing rule.
    Vector2 v2{c.from.x, c.from.y};
    const Vector2 to2{c.to.x, c.to.y};
    float f = c.from.x;
    for (int guard = 0; guard < 1000 && !(v == c.to); ++guard) {
      const float before = Vector3::Distance(v, c.to);
      v = Vector3::MoveTowards(v, c.to, c.step);
      EXPECT_NEAR(Vector3::Distance(v, c.to), std::max(before - c.step, 0.0f), 1e-4f);
    }
    for (int guard = 0; guard < 1000 && !(v2 == to2); ++guard) v2 = Vector2::MoveTowards(v2, to2, c.step);
    // This is a plain float comparison, so the loop ends early only if the function returns the
    // target itself and does not creep up to it.
    for (int guard = 0; guard < 1000 && f != c.to.x; ++guard) f = Mathf::MoveTowards(f, c.to.x, c.step);
    EXPECT_EQ(v, c.to);
    EXPECT_EQ(v2, to2);
    EXPECT_EQ(f, c.to.x);
  }
}

// --- Angles ------------------------------------------------------------------------------------

TEST(Angle, VectorAndRotationAnglesIncludingTinyAndOpposite) {
  struct VectorCase {
    Vector3 a, b;
    float degrees;
  };
  const std::vector<VectorCase> vectorCases = {
      {Vector3::Forward(), Vector3::Right(), 90},
      {Vector3::Forward(), {1, 0, 1}, 45},
      {Vector3::Forward() * 3, Vector3::Back(), 180},
      {{1, 1, 1}, {2, 2, 2}, 0},
      {Vector3::Forward(), {0, 1e-4f, 1}, 1e-4f * Mathf::Rad2Deg},  // acos of a dot would read 0 here
      {Vector3::Zero(), Vector3::Up(), 0},
  };
  for (const VectorCase& c : vectorCases) {
    SCOPED_TRACE(::testing::Message() << c.a << " , " << c.b);
    // The tolerance is relative with a floor: 180 degrees allows 0.018, while angles up to 1
    // degree get 0.0001. The floor still tells the tiny angle of about 0.0057 degrees from 0.
    EXPECT_NEAR(Vector3::Angle(c.a, c.b), c.degrees, std::max(1e-4f, c.degrees * 1e-4f));
    // Rows that lie flat in the x-z plane can be checked in two dimensions as well, using z as the
    // second coordinate.
    if (c.a.y == 0 && c.b.y == 0) {
      EXPECT_NEAR(Vector2::Angle(Vector2{c.a.x, c.a.z}, Vector2{c.b.x, c.b.z}), c.degrees, 1e-4f);
    }
  }

  struct RotationCase {
    Quaternion a, b;
    float degrees;
  };
  const Quaternion q = Quaternion::Euler(10, 20, 30);
  // The result is the smaller angle between two rotations: a yaw of 270 is 90 away from none. In
  // the last row q cancels out and leaves the extra roll of 45.
  const std::vector<RotationCase> rotationCases = {
      {Quaternion::Identity(), Quaternion::Euler(0, 90, 0), 90},
      {Quaternion::Identity(), Quaternion::Euler(0, 270, 0), 90},  // shorter way round
      {Quaternion::Identity(), Quaternion::Euler(180, 0, 0), 180},
      {q, {-q.x, -q.y, -q.z, -q.w}, 0},                             // same rotation, other sign
      {q, q * Quaternion::AngleAxis(0.01f, Vector3::Up()), 0.01f},  // below the == tolerance
      {q, Quaternion::Euler(10, 20, 30) * Quaternion::Euler(0, 0, 45), 45},
  };
  for (const RotationCase& c : rotationCases) {
    SCOPED_TRACE(::testing::Message() << c.a << " , " << c.b);
    EXPECT_NEAR(Quaternion::Angle(c.a, c.b), c.degrees, std::max(1e-4f, c.degrees * 1e-3f));
  }
  // Equality also treats q and -q as one rotation, while a difference of a single degree already
  // makes two rotations unequal.
  EXPECT_TRUE(q == (Quaternion{-q.x, -q.y, -q.z, -q.w}));
  EXPECT_FALSE(q == q * Quaternion::AngleAxis(1.0f, Vector3::Up()));
}

TEST(MathfAngles, DeltaAngleAndFriendsWrapTheShortWay) {
  struct Case {
    float current, target, delta;
  };
  // Differences are reduced to the range above -180 up to and including 180. From 1000 to -1000 is
  // -2000, and adding 6 * 360 gives 160. A half turn reads +180 in both directions.
  const std::vector<Case> cases = {
      {0, 90, 90},    {0, 270, -90}, {350, 10, 20}, {10, 350, -20}, {0, 180, 180}, {180, 0, 180},
      {0, -180, 180}, {720, 30, 30}, {0, 540, 180}, {-1e-8f, 0, 0}, {45, 45, 0},   {1000, -1000, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.current << " -> " << c.target);
    const float delta = Mathf::DeltaAngle(c.current, c.target);
    EXPECT_NEAR(delta, c.delta, 1e-3f);
    EXPECT_GT(delta, -180.0f);
    EXPECT_LE(delta, 180.0f);
    // The result is not wrapped again: halfway from 350 to 10 is 360 and not 0. Callers that need
    // a value below 360 must wrap it themselves.
    EXPECT_NEAR(Mathf::LerpAngle(c.current, c.target, 0.5f), c.current + c.delta / 2, 1e-3f);
    // Within 5 degrees the target itself is returned; otherwise the value moves 5 along the
    // shorter way, so 350 towards 10 gives 355 and 0 towards 270 gives -5.
    EXPECT_NEAR(Mathf::MoveTowardsAngle(c.current, c.target, 5.0f),
                std::fabs(c.delta) <= 5 ? c.target : c.current + Mathf::Sign(c.delta) * 5.0f, 1e-3f);
  }
}

// --- Scalars -----------------------------------------------------------------------------------

TEST(MathfApproximately, RelativeToleranceWithATinyFloor) {
  struct Case {
    float a, b;
    bool equal;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The allowed difference grows with the values: at 1e6 a gap of 0.5 passes and 2 fails, while at
  // 1 a gap of 0.00001 already fails. Next to 0 a tiny fixed floor applies, between 1e-38 and
  // 1e-37. Equal infinities must match although their difference is NaN, and NaN matches nothing,
  // not even itself.
  const std::vector<Case> cases = {
      {0, 0, true},
      {0, -0.0f, true},
      {1, 1 + 1e-7f, true},
      {1, 1.00001f, false},
      {1e6f, 1e6f + 0.5f, true},
      {1e6f, 1e6f + 2, false},
      {-1, 1, false},
      {1e-10f, 1.0000005e-10f, true},
      {1e-10f, 1.00001e-10f, false},
      {0, 1e-30f, false},
      {0, 1e-38f, true},
      {0, 1e-37f, false},
      {inf, inf, true},
      {inf, -inf, false},
      {nan, nan, false},
      {nan, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Mathf::Approximately(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    // Run again with the arguments swapped, because a tolerance taken from one side alone would
    // make the result depend on the order.
    EXPECT_EQ(Mathf::Approximately(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }

  struct VectorCase {
    Vector3 a, b;
    bool equal;
  };
  // Judged alone, 0 and 0.05 are far apart, but beside a length of 1e5 the gap is negligible.
  // Beside a zero vector even 1e-30 counts as a difference.
  const std::vector<VectorCase> vectorCases = {
      {{1, 0, 0}, {1, 0, 1e-8f}, true},  // tolerance follows the length, not the zero component
      {{1, 0, 0}, {1, 0, 1e-5f}, false},      {{0, 0, 0}, {0, 0, 1e-30f}, false},
      {{1e5f, 0, 0}, {1e5f, 0.05f, 0}, true}, {{1e5f, 0, 0}, {1e5f, 0.5f, 0}, false},
      {{1, 2, 3}, {1, 2, 3}, true},
  };
  for (const VectorCase& c : vectorCases) {
    EXPECT_EQ(Approximately(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(Approximately(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(MathfScalars, RoundingWrappingAndSaturation) {
  struct RoundCase {
    float v, round;
    int floorInt, roundInt, ceilInt;
  };
  // Ties go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2. Values outside the
  // range of int stop at INT_MAX or INT_MIN, since converting such a float directly is undefined
  // in C++.
  const std::vector<RoundCase> cases = {
      {0.5f, 0, 0, 0, 1},
      {1.5f, 2, 1, 2, 2},
      {2.5f, 2, 2, 2, 3},
      {-0.5f, 0, -1, 0, 0},
      {-1.5f, -2, -2, -2, -1},
      {-2.5f, -2, -3, -2, -2},
      {2.4f, 2, 2, 2, 3},
      {2.6f, 3, 2, 3, 3},
      {-2.6f, -3, -3, -3, -2},
      {1e20f, 1e20f, INT_MAX, INT_MAX, INT_MAX},
      {-1e20f, -1e20f, INT_MIN, INT_MIN, INT_MIN},
  };
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "value " << c.v);
    EXPECT_EQ(Mathf::Round(c.v), c.round);
    EXPECT_EQ(Mathf::FloorToInt(c.v), c.floorInt);
    EXPECT_EQ(Mathf::RoundToInt(c.v), c.roundInt);
    EXPECT_EQ(Mathf::CeilToInt(c.v), c.ceilInt);
  }
  // NaN has no nearest integer and cannot be clamped by comparison either, so it needs a fixed
  // answer, 0.
  EXPECT_EQ(Mathf::RoundToInt(std::numeric_limits<float>::quiet_NaN()), 0);

  struct WrapCase {
    float t, length, repeat, pingPong;
  };
  // Repeat wraps upwards, so -10 in 360 gives 350, while PingPong runs back and forth: 370 is 10
  // past the turn and gives 350. A length of 0 gives 0 for both instead of dividing by zero.
  const std::vector<WrapCase> wraps = {
      {370, 360, 10, 350},   {-10, 360, 350, 10}, {-1e-8f, 360, 0, 0}, {720, 360, 0, 0},
      {2.5f, 2, 0.5f, 1.5f}, {3, 2, 1, 1},        {5, 0, 0, 0},
  };
  for (const WrapCase& c : wraps) {
    SCOPED_TRACE(::testing::Message() << "t " << c.t << " length " << c.length);
    const float r = Mathf::Repeat(c.t, c.length);
    EXPECT_NEAR(r, c.repeat, 1e-4f);
    // The result must stay strictly below the length. Adding 360 to -1e-8 rounds to 360 in float,
    // which this check would catch. With length 0 nothing lies below it, so that row is left out.
    if (c.length > 0) {
      EXPECT_LT(r, c.length);
    }
    EXPECT_NEAR(Mathf::PingPong(c.t, c.length), c.pingPong, 1e-4f);
  }
}

TEST(Vector3Basics, NormalizeIndexAndHelpers) {
  EXPECT_EQ(Vector3::Zero().Normalized(), Vector3::Zero());
  // The squares, about 1e-40, are below the normal float range. The result is multiplied by 1e20
  // so that the tolerance means something at this scale.
  EXPECT_NEAR(Vector3::Distance({1e-20f, 0, 1e-20f}, Vector3::Zero()) * 1e20f, std::sqrt(2.0f), 1e-5f);  // no underflow
  // The squares would be about 1e41, beyond the largest float. The tolerance of 1e14 looks large
  // but is only about three float steps at 5e20.
  EXPECT_NEAR(Vector3::Distance({3e20f, 4e20f, 0}, Vector3::Zero()), 5e20f, 1e14f);                      // no overflow
  Vector3 v{1, 2, 3};
  // Indexing gives a writable reference, and an index on either side of 0 to 2 throws instead of
  // reading past the vector.
  v[1] = 7;
  EXPECT_EQ(v, (Vector3{1, 7, 3}));
  EXPECT_THROW(v[3], std::out_of_range);
  EXPECT_THROW(v[-1], std::out_of_range);
  // The second vector has length 5, which must not scale the result: projecting keeps the y part
  // 3, and projecting on the plane removes it.
  ExpectNearVector(Vector3::Project({2, 3, 4}, {0, 5, 0}), {0, 3, 0});
  ExpectNearVector(Vector3::ProjectOnPlane({2, 3, 4}, {0, 5, 0}), {2, 0, 4});
  ExpectNearVector(Vector3::Reflect({1, -1, 0}, Vector3::Up()), {1, 1, 0});
  // A vector of length 50 is scaled to 5 with its direction kept. One that is already shorter than
  // the limit comes back unchanged.
  ExpectNearVector(Vector3::ClampMagnitude({0, 30, 40}, 5), {0, 3, 4});
  EXPECT_EQ(Vector3::ClampMagnitude({0, 3, 4}, 10), (Vector3{0, 3, 4}));
  // Each channel is limited to the range 0 to 1 on its own, alpha included.
  EXPECT_EQ((Color{2, -1, 0.5f, 1.5f}).Clamped(), (Color{1, 0, 0.5f, 1}));
  EXPECT_EQ(Color::Lerp(Color::Black(), Color::White(), 2.0f), Color::White());
}

}  // namespace
}  // namespace Engine
