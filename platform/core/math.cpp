/*
 * Computes scalar, vector and rotation maths, doing the sensitive steps in double precision and
 * rounding to float on return. Inputs are widened to D3 or DQ, pass through shared helpers for
 * normalising, turning and multiplying, and are narrowed by ToF. Directions or rotations of zero
 * length mostly lead to a fixed fallback, such as zero, identity or a linear step, instead of a
 * division by zero. Public angles are in degrees, but the vector RotateTowards and the internal
 * turning helpers take radians. Calls share no mutable state.
 */
#include "platform/core/math.h"

#include <algorithm>
#include <climits>
#include <ostream>
#include <stdexcept>
#include <string>

namespace Engine {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;

// Relative tolerance and absolute floor shared by every Approximately overload.
constexpr double kRelativeTolerance = 1e-6;
constexpr double kAbsoluteFloor = 8.0 * static_cast<double>(Mathf::Epsilon);

// Quaternion equality: |Dot| above this means the same rotation up to float noise (about 0.16 degrees).
constexpr float kQuaternionEqualDot = 1.0f - 1e-6f;

// Below this cos(pitch) the Euler decomposition is treated as gimbal-locked (pitch within ~6e-5 degrees
// of +-90). Fresh float quaternions built at exactly +-90 land around 1e-7 here; the rotation lost by
// folding roll into yaw is at most about this many radians.
constexpr double kGimbalCosPitch = 1e-6;

// Angles read back from EulerAngles this close to 0 (from either side) read as exactly 0: that is float
// noise of the quaternion (its resolution is ~7e-6 degrees), not a real turn.
constexpr double kFullTurnSnapDegrees = 5e-5;

// Slerp falls back to normalised lerp when the quaternions are this close (|dot| above this).
constexpr double kSlerpLinearDot = 0.9999;

// Double-precision 3-vector for the intermediate steps.
struct D3 {
  double x = 0, y = 0, z = 0;
};
D3 ToD(Vector3 v) { return {v.x, v.y, v.z}; }
Vector3 ToF(const D3& v) { return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)}; }
double DotD(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 CrossD(const D3& a, const D3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
D3 Add(const D3& a, const D3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 Mul(const D3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Length(const D3& a) { return std::sqrt(DotD(a, a)); }
// A zero or NaN length gives the zero vector, which AngleAxis, LookRotation and FromToRotation
// test for to detect a missing direction.
D3 Unit(const D3& a) {
  const double len = Length(a);
  return len > 0.0 ? Mul(a, 1.0 / len) : D3{};
}

// Double-precision quaternion.
struct DQ {
  double x = 0, y = 0, z = 0, w = 1;
};
DQ ToD(Quaternion q) { return {q.x, q.y, q.z, q.w}; }
Quaternion ToF(const DQ& q) {
  return {static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z), static_cast<float>(q.w)};
}
// Order matters: the product turns a vector by b first and then by a.
DQ Mul(const DQ& a, const DQ& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
          a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// Unit quaternion; Identity when zero or not finite.
DQ Unit(const DQ& q) {
  const double len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // The negated comparison also catches NaN, which a plain len <= 0.0 would let through.
  if (!(len > 0.0) || !std::isfinite(len)) return {};
  return {q.x / len, q.y / len, q.z / len, q.w / len};
}

// sin and cos of an angle in degrees, exact at multiples of 90 (so half turns give exact zeros).
void SinCosDegrees(double degrees, double& s, double& c) {
  double r = std::fmod(degrees, 360.0);
  const double quadrant = std::nearbyint(r / 90.0);
  r -= quadrant * 90.0;  // now in [-45, 45]
  const double rs = std::sin(r * kDegToRad);
  const double rc = std::cos(r * kDegToRad);
  // The remainder of a negative quadrant is negative in C++, so 4 is added: -90 gives quadrant -1,
  // which becomes 3, and s = -1, c = 0.
  switch ((static_cast<int>(quadrant) % 4 + 4) % 4) {
    case 0:
      s = rs;
      c = rc;
      break;
    case 1:
      s = rc;
      c = -rs;
      break;
    case 2:
      s = -rs;
      c = -rc;
      break;
    default:
      s = -rc;
      c = rs;
      break;
  }
}

// A quaternion stores half angles, so a 180 degree turn about one axis uses 90 here and gets a w
// of exactly zero.
DQ EulerD(double xDeg, double yDeg, double zDeg) {
  double sx, cx, sy, cy, sz, cz;
  SinCosDegrees(xDeg * 0.5, sx, cx);
  SinCosDegrees(yDeg * 0.5, sy, cy);
  SinCosDegrees(zDeg * 0.5, sz, cz);
  // Roll first, then pitch, then yaw: qy * qx * qz.
  const DQ qx{sx, 0, 0, cx};
  const DQ qy{0, sy, 0, cy};
  const DQ qz{0, 0, sz, cz};
  return Mul(Mul(qy, qx), qz);
}

// A unit vector perpendicular to the unit vector v.
D3 AnyPerpendicular(const D3& v) {
  D3 p = CrossD(v, D3{1, 0, 0});
  // Crossing with X nearly vanishes when v lies within about 0.001 radians of the X axis; Y is
  // then far from parallel and serves instead.
  if (DotD(p, p) < 1e-6) p = CrossD(v, D3{0, 1, 0});
  return Unit(p);
}

// Turns unit direction from towards unit direction to by angle radians in their common plane.
D3 TurnTowards(const D3& from, const D3& to, double radians) {
  D3 axis = CrossD(from, to);
  // The cross product's length is the sine of the angle, so this means a sine below 1e-12. Equal
  // directions need no turn; opposite ones share no single plane, so an arbitrary perpendicular
  // axis settles it.
  if (DotD(axis, axis) < 1e-24) {
    if (DotD(from, to) > 0.0) return from;
    axis = AnyPerpendicular(from);
  } else {
    axis = Unit(axis);
  }
  // Rodrigues with axis perpendicular to from: from*cos + (axis x from)*sin.
  return Add(Mul(from, std::cos(radians)), Mul(CrossD(axis, from), std::sin(radians)));
}

// Unsigned angle between two vectors in radians, robust for tiny and near-opposite angles.
double AngleRad(const D3& a, const D3& b) { return std::atan2(Length(CrossD(a, b)), DotD(a, b)); }

// Wraps degrees into [0, 360), mapping -0 and noise around 0 / 360 to 0.
float WrapDegrees(double degrees) {
  double r = std::fmod(degrees, 360.0);
  if (r < 0.0) r += 360.0;
  // Also turns -0 into +0 and keeps float rounding from producing 360.
  if (r < kFullTurnSnapDegrees || r >= 360.0 - kFullTurnSnapDegrees) return 0.0f;
  return static_cast<float>(r);
}

// Converting an out-of-range double or NaN to int is undefined, so both are handled before the
// cast. The cast truncates, but callers pass values that are already whole.
int SaturateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

// The limit follows the larger magnitude: around 1000 it is 0.001, so 1000 and 1000.0005 match.
// Near zero that limit vanishes and the absolute floor takes over.
bool WithinRelative(double difference, double magnitudeA, double magnitudeB) {
  return difference < std::max(kRelativeTolerance * std::max(magnitudeA, magnitudeB), kAbsoluteFloor);
}

// Restores a stream's precision on scope exit.
class PrecisionScope {
 public:
  // Setting the precision returns the old one, which is how it gets saved. Nine significant digits
  // are enough to read a float back unchanged.
  explicit PrecisionScope(std::ostream& out) : out_(out), saved_(out.precision(9)) {}
  ~PrecisionScope() { out_.precision(saved_); }
  PrecisionScope(const PrecisionScope&) = delete;
  PrecisionScope& operator=(const PrecisionScope&) = delete;

 private:
  std::ostream& out_;
  std::streamsize saved_;
};

}  // namespace

namespace detail {
// The message names the last valid index: index 3 with count 3 reports the range 0..2.
void ThrowComponentIndex(int index, int count) {
  throw std::out_of_range("vector component index " + std::to_string(index) + " is outside 0.." +
                          std::to_string(count - 1));
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Mathf

namespace Mathf {

float InverseLerp(float a, float b, float v) {
  // Equal ends would divide by zero. Reversed ends work: from 20 to 10, the value 15 gives -5 /
  // -10 = 0.5.
  if (a == b) return 0.0f;
  return Clamp01((v - a) / (b - a));
}

float MoveTowards(float current, float target, float maxDelta) {
  // Landing on the target when it is within reach prevents overshooting; a negative maxDelta moves
  // away from it.
  if (std::fabs(target - current) <= maxDelta) return target;
  return current + Sign(target - current) * maxDelta;
}

// Goes the short way round: from 350 to 10 with a step of 5, the difference is 20 and the result
// 355. The result is not wrapped, so it can leave 0..360.
float MoveTowardsAngle(float current, float target, float maxDelta) {
  const float delta = DeltaAngle(current, target);
  if (-maxDelta < delta && delta < maxDelta) return target;
  return MoveTowards(current, current + delta, maxDelta);
}

float Repeat(float t, float length) {
  // The negated test rejects a NaN length along with zero and negative ones.
  if (!(length > 0.0f) || !std::isfinite(t) || !std::isfinite(length)) return 0.0f;
  double r = std::fmod(static_cast<double>(t), static_cast<double>(length));
  // fmod keeps the sign of t, so -30 with length 360 is lifted to 330.
  if (r < 0.0) r += length;
  const float f = static_cast<float>(r);
  // A tiny negative t, lifted by length, can round up to length itself as a float. Mapping that to
  // 0 keeps the result below length, and the zero test turns -0 into +0.
  return (f >= length || f == 0.0f) ? 0.0f : f;
}

// Folds a sawtooth of twice the length: with length 3, t = 4 gives 3 - |4 - 3| = 2, already on the
// way back.
float PingPong(float t, float length) {
  const float r = Repeat(t, length * 2.0f);
  return length - std::fabs(r - length);
}

// The result lies above -180 and up to 180: 350 to 10 gives 20, 10 to 350 gives -20, and an exact
// half turn stays positive.
float DeltaAngle(float current, float target) {
  float delta = Repeat(target - current, 360.0f);
  if (delta > 180.0f) delta -= 360.0f;
  return delta;
}

// The result is not wrapped: halfway from 350 to 10 is 360, not 0.
float LerpAngle(float a, float b, float t) { return a + DeltaAngle(a, b) * Clamp01(t); }

float SmoothStep(float from, float to, float t) {
  t = Clamp01(t);
  // The cubic 3t² - 2t³ has zero slope at both ends, which gives the soft start and stop; t = 0.25
  // becomes 0.15625.
  t = -2.0f * t * t * t + 3.0f * t * t;
  return to * t + from * (1.0f - t);
}

bool Approximately(float a, float b) {
  // Needed for equal infinities, whose difference is NaN and would fail the tolerance test.
  if (a == b) return true;
  const double da = a, db = b;
  return WithinRelative(std::fabs(da - db), std::fabs(da), std::fabs(db));
}

float Round(float v) {
  const double d = v;
  const double lower = std::floor(d);
  const double fraction = d - lower;
  double r;
  if (fraction > 0.5)
    r = lower + 1.0;
  else if (fraction < 0.5)
    r = lower;
  else
    r = (std::fmod(lower, 2.0) == 0.0) ? lower : lower + 1.0;
  return static_cast<float>(r);
}

// Values beyond the int range stick at its ends, so 3e9 returns INT_MAX.
int FloorToInt(float v) { return SaturateToInt(std::floor(static_cast<double>(v))); }
int RoundToInt(float v) { return std::isnan(v) ? 0 : SaturateToInt(Round(v)); }
int CeilToInt(float v) { return SaturateToInt(std::ceil(static_cast<double>(v))); }

}  // namespace Mathf

// ---------------------------------------------------------------------------------------------
// Vector2

float Vector2::Magnitude() const {
  // Working in double avoids overflow: 1e30 squared does not fit in a float.
  return static_cast<float>(std::hypot(static_cast<double>(x), static_cast<double>(y)));
}

Vector2 Vector2::Normalized() const {
  const double len = std::hypot(static_cast<double>(x), static_cast<double>(y));
  if (!(len > 0.0)) return Zero();
  return {static_cast<float>(x / len), static_cast<float>(y / len)};
}

float Vector2::Distance(Vector2 a, Vector2 b) { return (a - b).Magnitude(); }

Vector2 Vector2::MoveTowards(Vector2 current, Vector2 target, float maxDistanceDelta) {
  const Vector2 delta = target - current;
  const float distance = delta.Magnitude();
  // The separate zero test matters when the step is negative, because the division below would
  // otherwise be 0 / 0.
  if (distance <= maxDistanceDelta || distance == 0.0f) return target;
  return current + delta / distance * maxDistanceDelta;
}

// Unsigned, from 0 to 180, and independent of the lengths: (1, 0) to (0, 2) has cross 2 and dot 0,
// which gives 90.
float Vector2::Angle(Vector2 from, Vector2 to) {
  const double cross = static_cast<double>(from.x) * to.y - static_cast<double>(from.y) * to.x;
  const double dot = static_cast<double>(from.x) * to.x + static_cast<double>(from.y) * to.y;
  if (cross == 0.0 && dot == 0.0) return 0.0f;
  return static_cast<float>(std::atan2(std::fabs(cross), dot) * kRadToDeg);
}

bool Approximately(const Vector2& a, const Vector2& b) {
  if (a == b) return true;
  // Compares the distance between the points against the longer vector, so a small component may
  // differ by more than its own relative tolerance.
  return WithinRelative(Vector3::Distance({a.x, a.y, 0}, {b.x, b.y, 0}), a.Magnitude(), b.Magnitude());
}

// ---------------------------------------------------------------------------------------------
// Vector3

float Vector3::Magnitude() const { return static_cast<float>(Length(ToD(*this))); }

Vector3 Vector3::Normalized() const { return ToF(Unit(ToD(*this))); }

float Vector3::Distance(Vector3 a, Vector3 b) { return static_cast<float>(Length(Add(ToD(a), Mul(ToD(b), -1.0)))); }

Vector3 Vector3::Slerp(Vector3 a, Vector3 b, float t) {
  // Returning the inputs at the ends keeps them exact, free of rounding from the turn.
  if (t <= 0.0f) return a;
  if (t >= 1.0f) return b;
  return SlerpUnclamped(a, b, t);
}

// Direction and length are blended separately: halfway from (2, 0, 0) to (0, 4, 0) points at 45
// degrees with length 3, about (2.12, 2.12, 0).
Vector3 Vector3::SlerpUnclamped(Vector3 a, Vector3 b, float t) {
  const D3 da = ToD(a), db = ToD(b);
  const double la = Length(da), lb = Length(db);
  // A zero vector has no direction to turn from or to, so the blend is a straight line.
  if (la == 0.0 || lb == 0.0) return LerpUnclamped(a, b, t);
  const D3 ua = Mul(da, 1.0 / la), ub = Mul(db, 1.0 / lb);
  const D3 direction = TurnTowards(ua, ub, AngleRad(ua, ub) * t);
  return ToF(Mul(direction, la + (lb - la) * t));
}

Vector3 Vector3::MoveTowards(Vector3 current, Vector3 target, float maxDistanceDelta) {
  const D3 delta = Add(ToD(target), Mul(ToD(current), -1.0));
  const double distance = Length(delta);
  // A negative step moves directly away from the target; the zero test keeps coincident points
  // from dividing by zero.
  if (distance <= maxDistanceDelta || distance == 0.0) return target;
  return ToF(Add(ToD(current), Mul(delta, maxDistanceDelta / distance)));
}

Vector3 Vector3::RotateTowards(Vector3 current, Vector3 target, float maxRadiansDelta, float maxMagnitudeDelta) {
  const D3 dc = ToD(current), dt = ToD(target);
  const double lc = Length(dc), lt = Length(dt);
  if (lc == 0.0 || lt == 0.0) return MoveTowards(current, target, maxMagnitudeDelta);
  const D3 uc = Mul(dc, 1.0 / lc), ut = Mul(dt, 1.0 / lt);
  const double angle = AngleRad(uc, ut);
  const bool directionReached = angle <= maxRadiansDelta;
  const bool lengthReached = std::fabs(lt - lc) <= maxMagnitudeDelta;
  // Returning the target itself lets callers compare for arrival without rounding error.
  if (directionReached && lengthReached) return target;
  const D3 direction = directionReached ? ut : TurnTowards(uc, ut, maxRadiansDelta);
  const double length = lengthReached ? lt : lc + (lt > lc ? 1.0 : -1.0) * maxMagnitudeDelta;
  return ToF(Mul(direction, length));
}

float Vector3::Angle(Vector3 from, Vector3 to) {
  const D3 a = ToD(from), b = ToD(to);
  if (DotD(a, a) == 0.0 || DotD(b, b) == 0.0) return 0.0f;
  return static_cast<float>(AngleRad(a, b) * kRadToDeg);
}

float Vector3::SignedAngle(Vector3 from, Vector3 to, Vector3 axis) {
  const float angle = Angle(from, to);
  // The sign tells on which side of the axis the turn lies: X to Y is +90 about +Z and -90 about
  // -Z. The axis length does not matter, and a side of zero keeps the angle positive.
  const double side = DotD(ToD(axis), CrossD(ToD(from), ToD(to)));
  return side < 0.0 ? -angle : angle;
}

Vector3 Vector3::Project(Vector3 v, Vector3 onNormal) {
  const D3 n = ToD(onNormal);
  const double sqr = DotD(n, n);
  if (sqr == 0.0) return Zero();
  // Dividing by the squared length means the normal need not be unit: (3, 4, 0) onto (2, 0, 0) has
  // factor 6 / 4 = 1.5, which gives (3, 0, 0).
  return ToF(Mul(n, DotD(ToD(v), n) / sqr));
}

Vector3 Vector3::ProjectOnPlane(Vector3 v, Vector3 planeNormal) {
  const D3 n = ToD(planeNormal);
  const double sqr = DotD(n, n);
  // A zero normal defines no plane, so nothing is taken away.
  if (sqr == 0.0) return v;
  const D3 dv = ToD(v);
  return ToF(Add(dv, Mul(n, -DotD(dv, n) / sqr)));
}

Vector3 Vector3::ClampMagnitude(Vector3 v, float maxLength) {
  const D3 dv = ToD(v);
  const double length = Length(dv);
  if (length <= maxLength) return v;
  // Scaling keeps the direction: (3, 4, 0) limited to 2.5 becomes (1.5, 2, 0).
  return ToF(Mul(dv, std::max(0.0, static_cast<double>(maxLength)) / length));
}

bool Approximately(const Vector3& a, const Vector3& b) {
  if (a == b) return true;
  const D3 da = ToD(a), db = ToD(b);
  return WithinRelative(Length(Add(da, Mul(db, -1.0))), Length(da), Length(db));
}

// ---------------------------------------------------------------------------------------------
// Quaternion

Quaternion Quaternion::Euler(float x, float y, float z) { return ToF(EulerD(x, y, z)); }

Quaternion Quaternion::Euler(Vector3 euler) { return Euler(euler.x, euler.y, euler.z); }

// The axis may have any non-zero length. A 90 degree turn about Y uses the half angle 45 and gives
// about (0, 0.7071, 0, 0.7071).
Quaternion Quaternion::AngleAxis(float angleDegrees, Vector3 axis) {
  const D3 unit = Unit(ToD(axis));
  if (DotD(unit, unit) == 0.0) return Identity();
  double s, c;
  SinCosDegrees(static_cast<double>(angleDegrees) * 0.5, s, c);
  return ToF(DQ{unit.x * s, unit.y * s, unit.z * s, c});
}

Quaternion Quaternion::LookRotation(Vector3 forward, Vector3 up) {
  const D3 f = Unit(ToD(forward));
  if (DotD(f, f) == 0.0) return Identity();
  D3 r = CrossD(ToD(up), f);
  const double rLength = Length(r);
  // With up zero or parallel to forward there is no right vector, so the shortest turn from
  // Forward is used and the roll is left to it. Scaling the limit by the length of up makes the
  // test depend on the angle alone.
  if (!(rLength > 1e-9 * Length(ToD(up)))) return FromToRotation(Vector3::Forward(), forward);
  r = Mul(r, 1.0 / rLength);
  // Needs no normalising, because f and r are perpendicular unit vectors.
  const D3 u = CrossD(f, r);
  // Rotation matrix with columns right, up, forward -> quaternion.
  const double m00 = r.x, m01 = u.x, m02 = f.x;
  const double m10 = r.y, m11 = u.y, m12 = f.y;
  const double m20 = r.z, m21 = u.z, m22 = f.z;
  const double trace = m00 + m11 + m22;
  DQ q;
  // Here s is four times the component taken as 0.25 * s, and the branches pick one of at least
  // about 0.5, so the divisions stay accurate. A half turn about Y has diagonal -1, 1, -1 and
  // trace -1; it takes the m11 branch with s = 4 and y = 1.
  if (trace > 0.0) {
    const double s = std::sqrt(trace + 1.0) * 2.0;
    q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25 * s};
  } else if (m00 > m11 && m00 > m22) {
    const double s = std::sqrt(1.0 + m00 - m11 - m22) * 2.0;
    q = {0.25 * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    const double s = std::sqrt(1.0 + m11 - m00 - m22) * 2.0;
    q = {(m01 + m10) / s, 0.25 * s, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    const double s = std::sqrt(1.0 + m22 - m00 - m11) * 2.0;
    q = {(m02 + m20) / s, (m12 + m21) / s, 0.25 * s, (m10 - m01) / s};
  }
  return ToF(Unit(q));
}

Quaternion Quaternion::FromToRotation(Vector3 from, Vector3 to) {
  const D3 a = Unit(ToD(from)), b = Unit(ToD(to));
  if (DotD(a, a) == 0.0 || DotD(b, b) == 0.0) return Identity();
  const D3 axis = CrossD(a, b);
  // The cross product holds the sine of the angle and w is one plus its cosine, so normalising
  // yields the half-angle quaternion without trigonometry. X to Y gives (0, 0, 1, 1), which
  // becomes a 90 degree turn about Z.
  const DQ q{axis.x, axis.y, axis.z, 1.0 + DotD(a, b)};
  const double norm2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  // Opposite directions cancel to nearly zero, leaving no axis to normalise; a half turn about
  // some perpendicular axis replaces it.
  if (norm2 < 1e-20) {
    const D3 p = AnyPerpendicular(a);
    return ToF(DQ{p.x, p.y, p.z, 0.0});
  }
  return ToF(Unit(q));
}

Quaternion Quaternion::Inverse(Quaternion q) {
  const double norm2 = static_cast<double>(q.x) * q.x + static_cast<double>(q.y) * q.y +
                       static_cast<double>(q.z) * q.z + static_cast<double>(q.w) * q.w;
  if (!(norm2 > 0.0)) return Identity();
  // Dividing by the squared length, not the length, makes this the true inverse of a non-unit
  // quaternion too.
  return ToF(DQ{-q.x / norm2, -q.y / norm2, -q.z / norm2, q.w / norm2});
}

float Quaternion::Angle(Quaternion a, Quaternion b) {
  const DQ qa = Unit(ToD(a)), qb = Unit(ToD(b));
  const DQ relative = Mul(DQ{-qa.x, -qa.y, -qa.z, qa.w}, qb);
  const double vectorLength = std::sqrt(relative.x * relative.x + relative.y * relative.y + relative.z * relative.z);
  // q and -q are the same rotation, so the sign of w is dropped and the result stays within 0 to
  // 180.
  return static_cast<float>(2.0 * std::atan2(vectorLength, std::fabs(relative.w)) * kRadToDeg);
}

Quaternion Quaternion::Slerp(Quaternion a, Quaternion b, float t) {
  // At the ends the inputs come back as given, not normalised like the results in between.
  if (t <= 0.0f) return a;
  if (t >= 1.0f) return b;
  return SlerpUnclamped(a, b, t);
}

Quaternion Quaternion::SlerpUnclamped(Quaternion a, Quaternion b, float t) {
  const DQ qa = Unit(ToD(a));
  DQ qb = Unit(ToD(b));
  double cosine = qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w;
  // Negating b leaves its rotation unchanged but makes the blend take the shorter arc.
  if (cosine < 0.0) {
    qb = {-qb.x, -qb.y, -qb.z, -qb.w};
    cosine = -cosine;
  }
  double wa, wb;
  // Close to parallel the sine below approaches zero and the division loses accuracy. Linear
  // weights differ negligibly there, and the final Unit restores the length.
  if (cosine > kSlerpLinearDot) {
    wa = 1.0 - t;
    wb = t;
  } else {
    const double theta = std::acos(std::min(cosine, 1.0));
    const double sine = std::sin(theta);
    wa = std::sin((1.0 - t) * theta) / sine;
    wb = std::sin(t * theta) / sine;
  }
  return ToF(Unit(DQ{wa * qa.x + wb * qb.x, wa * qa.y + wb * qb.y, wa * qa.z + wb * qb.z, wa * qa.w + wb * qb.w}));
}

// Blends the components in a straight line and normalises, so the turning speed varies along the
// way, unlike Slerp.
Quaternion Quaternion::Lerp(Quaternion a, Quaternion b, float t) {
  const double ct = Mathf::Clamp01(t);
  const DQ qa = ToD(a);
  DQ qb = ToD(b);
  if (qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w < 0.0) qb = {-qb.x, -qb.y, -qb.z, -qb.w};
  return ToF(Unit(
      DQ{qa.x + (qb.x - qa.x) * ct, qa.y + (qb.y - qa.y) * ct, qa.z + (qb.z - qa.z) * ct, qa.w + (qb.w - qa.w) * ct}));
}

Quaternion Quaternion::RotateTowards(Quaternion from, Quaternion to, float maxDegreesDelta) {
  const float angle = Angle(from, to);
  // The zero test prevents 0 / 0 when the rotations coincide and the limit is negative.
  if (angle == 0.0f || maxDegreesDelta >= angle) return to;
  // The limit becomes a fraction of the whole turn: 30 out of 90 degrees gives t = 1/3. A negative
  // limit turns away from the target.
  return SlerpUnclamped(from, to, maxDegreesDelta / angle);
}

Quaternion Quaternion::Normalize(Quaternion q) { return ToF(Unit(ToD(q))); }

Vector3 Quaternion::EulerAngles() const {
  const DQ q = Unit(ToD(*this));
  // Entries of the rotation matrix R = Ry(yaw) * Rx(pitch) * Rz(roll) that the decomposition needs:
  //   R02 = sin(yaw)cos(pitch)   R12 = -sin(pitch)          R22 = cos(yaw)cos(pitch)
  //   R10 = cos(pitch)sin(roll)  R11 = cos(pitch)cos(roll)
  //   and with roll = 0: R00 = cos(yaw), R20 = -sin(yaw).
  const double r02 = 2.0 * (q.x * q.z + q.w * q.y);
  const double r22 = 1.0 - 2.0 * (q.x * q.x + q.y * q.y);
  const double r12 = 2.0 * (q.y * q.z - q.w * q.x);
  const double r10 = 2.0 * (q.x * q.y + q.w * q.z);
  const double r11 = 1.0 - 2.0 * (q.x * q.x + q.z * q.z);
  const double r00 = 1.0 - 2.0 * (q.y * q.y + q.z * q.z);
  const double r20 = 2.0 * (q.x * q.z - q.w * q.y);
  // cos(pitch) from the two yaw entries keeps first-order accuracy near +-90 (asin would lose half the digits).
  const double cosPitch = std::hypot(r02, r22);
  double pitch, yaw, roll;
  if (cosPitch < kGimbalCosPitch) {
    // Gimbal lock: yaw and roll turn about the same axis; put the whole turn in yaw.
    pitch = r12 < 0.0 ? 90.0 : -90.0;
    roll = 0.0;
    // At pitch 90, yaw 40 with roll 10 reads back as yaw 30 and roll 0, which is the same
    // rotation.
    yaw = std::atan2(-r20, r00) * kRadToDeg;
  } else {
    // cosPitch is not negative, so pitch stays within -90 to 90 before wrapping. Euler(120, 0, 0)
    // therefore reads back as (60, 180, 180), an equal rotation with different angles.
    pitch = std::atan2(-r12, cosPitch) * kRadToDeg;
    yaw = std::atan2(r02, r22) * kRadToDeg;
    roll = std::atan2(r10, r11) * kRadToDeg;
  }
  return {WrapDegrees(pitch), WrapDegrees(yaw), WrapDegrees(roll)};
}

// The product is not normalised again, so rounding error builds up over long chains.
Quaternion operator*(Quaternion a, Quaternion b) { return ToF(Mul(ToD(a), ToD(b))); }

// Expects a unit quaternion, since nothing divides by its length. For 90 degrees about Y and v =
// (0, 0, 1), the two added terms are (1, 0, 0) and (0, 0, -1), giving (1, 0, 0).
Vector3 operator*(Quaternion q, Vector3 v) {
  // v + 2w(u x v) + 2u x (u x v), with u the vector part.
  const D3 u{q.x, q.y, q.z};
  const D3 dv = ToD(v);
  const D3 uv = CrossD(u, dv);
  const D3 uuv = CrossD(u, uv);
  return ToF(Add(dv, Add(Mul(uv, 2.0 * q.w), Mul(uuv, 2.0))));
}

// Taking the absolute value makes q equal to -q. Being a tolerance test, this is not transitive,
// so it does not suit keys or hashing.
bool operator==(Quaternion a, Quaternion b) { return std::fabs(Quaternion::Dot(a, b)) > kQuaternionEqualDot; }

// ---------------------------------------------------------------------------------------------
// Printing

std::ostream& operator<<(std::ostream& out, const Vector2& v) {
  // The scope needs a name: an unnamed temporary would restore the precision before the values are
  // written.
  const PrecisionScope scope(out);
  return out << '(' << v.x << ", " << v.y << ')';
}

std::ostream& operator<<(std::ostream& out, const Vector3& v) {
  const PrecisionScope scope(out);
  return out << '(' << v.x << ", " << v.y << ", " << v.z << ')';
}

std::ostream& operator<<(std::ostream& out, const Quaternion& q) {
  const PrecisionScope scope(out);
  return out << '(' << q.x << ", " << q.y << ", " << q.z << ", " << q.w << ')';
}

std::ostream& operator<<(std::ostream& out, const Color& c) {
  // With nine digits a component of 0.1f prints as 0.100000001.
  const PrecisionScope scope(out);
  return out << "RGBA(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ')';
}

}  // namespace Engine
