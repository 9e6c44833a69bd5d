// Gap, penetration and push direction for every pairing of collider cores.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "platform/physics/shapes.h"

namespace Engine::detail {
namespace {

// The core is a single point and the radius pads it. Separate measures between padded surfaces, so
// centres 3 apart with two radii of 1 give a gap of 1.
WorldShape Sphere(Vector3 c, float r) {
  WorldShape s;
  s.kind = WorldShape::Kind::Point;
  s.a = c;
  s.radius = r;
  return s;
}

WorldShape Capsule(Vector3 a, Vector3 b, float r) {
  WorldShape s;
  s.kind = WorldShape::Kind::Segment;
  s.a = a;
  s.b = b;
  s.radius = r;
  return s;
}

// The size is given as half extents: {2, 1, 2} puts the top face 1 above the centre. Axes are the
// world axes turned about y, so at 45 degrees a vertical edge points along x.
WorldShape Box(Vector3 c, Vector3 half, float yawDegrees = 0) {
  WorldShape s;
  s.kind = WorldShape::Kind::Box;
  s.a = c;
  s.half = half;
  const Quaternion q = Quaternion::Euler(0, yawDegrees, 0);
  s.axis[0] = q * Vector3::Right();
  s.axis[1] = q * Vector3::Up();
  s.axis[2] = q * Vector3::Forward();
  return s;
}

// A negative distance is the depth of overlap. Swapping a and b keeps the distance but turns the
// normal round.
struct SeparationCase {
  std::string name;
  WorldShape a;
  WorldShape b;
  float distance;
  Vector3 normal;  // from a towards b
};

// In SphereCentreInsideBox the centre at 0.8 lies 0.2 under the face at 1, and the radius adds
// 0.5, giving -0.7. In TurnedBoxCornerIntoFace the edge reaches back 0.5 * diag from the centre to
// x = 0.8, which is 0.2 inside the face at x = 1.
TEST(Shapes, SeparationOfEachPairing) {
  const float diag = std::sqrt(2.0f);
  const SeparationCase cases[] = {
      {"SpheresApart", Sphere({0, 0, 0}, 1), Sphere({3, 0, 0}, 1), 1, {1, 0, 0}},
      {"SpheresOverlap", Sphere({0, 0, 0}, 1), Sphere({0, 1.5f, 0}, 1), -0.5f, {0, 1, 0}},
      {"SphereAboveBox", Box({0, 0, 0}, {2, 1, 2}), Sphere({0.5f, 2, 0}, 0.5f), 0.5f, {0, 1, 0}},
      {"SphereCentreInsideBox", Box({0, 0, 0}, {2, 1, 2}), Sphere({0, 0.8f, 0}, 0.5f), -0.7f, {0, 1, 0}},
      {"SphereOffBoxCorner", Box({0, 0, 0}, {1, 1, 1}), Sphere({2, 2, 0}, 0.5f), diag - 0.5f, {1 / diag, 1 / diag, 0}},
      {"BoxBelowSphereFlipsNormal", Sphere({0, 3, 0}, 1), Box({0, 0, 0}, {1, 1, 1}), 1, {0, -1, 0}},
      {"LyingCapsuleOverBox", Box({0, 0, 0}, {3, 1, 3}), Capsule({-1, 1.2f, 0}, {1, 1.2f, 0}, 0.5f), -0.3f, {0, 1, 0}},
      {"CapsuleThroughBoxSide",
       Box({0, 0, 0}, {1, 1, 1}),
       Capsule({0.9f, -3, 0}, {0.9f, 3, 0}, 0.25f),
       -0.35f,
       {1, 0, 0}},
      {"CapsulesCrossing",
       Capsule({-1, 0, 0}, {1, 0, 0}, 0.5f),
       Capsule({0, -1, 0.6f}, {0, 1, 0.6f}, 0.5f),
       -0.4f,
       {0, 0, 1}},
      {"ParallelCapsulesApart", Capsule({0, 0, 0}, {0, 2, 0}, 0.5f), Capsule({3, 1, 0}, {3, 5, 0}, 0.5f), 2, {1, 0, 0}},
      {"BoxesStacked", Box({0, 0, 0}, {1, 1, 1}), Box({0.3f, 1.9f, 0}, {1, 1, 1}), -0.1f, {0, 1, 0}},
      {"TurnedBoxCornerIntoFace",
       Box({0, 0, 0}, {1, 1, 1}),
       Box({1 + diag * 0.5f - 0.2f, 0, 0}, {0.5f, 0.5f, 0.5f}, 45),
       -0.2f,
       {1, 0, 0}},
  };
  for (const SeparationCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Separation s = Separate(c.a, c.b);
    EXPECT_NEAR(s.distance, c.distance, 1e-4f);
    // The length of the difference checks direction and unit length together; a flipped normal
    // would be 2 away.
    EXPECT_LT(Vector3::Distance(s.normal, c.normal), 1e-4f) << s.normal.x << " " << s.normal.y << " " << s.normal.z;
  }
}

}  // namespace
}  // namespace Engine::detail
