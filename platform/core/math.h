#pragma once

// Engine math: vectors, rotations, colours and scalar helpers.
//
// Coordinate frame: left-handed, +x right, +y up, +z forward. Rotations follow the left-hand rule
// (thumb along the axis, fingers curl the positive way), so +90 degrees of yaw (about +y) turns
// Forward (0,0,1) into Right (1,0,0), and Cross(Right, Up) == Forward. Angles in the public API are
// degrees unless a name says radians.
// Geometry is float; the few numerically delicate steps (decompositions, slerp, normalising)
// are carried out in double internally and rounded once.

#include <cfloat>
#include <cmath>
#include <iosfwd>

namespace Engine {

/// Scalar helpers with the usual engine meanings (floats, degrees).
namespace Mathf {

/// Pi as a float.
inline constexpr float PI = 3.14159265358979323846f;
/// Multiply degrees by this to get radians.
inline constexpr float Deg2Rad = PI / 180.0f;
/// Multiply radians by this to get degrees.
inline constexpr float Rad2Deg = 180.0f / PI;
/// Smallest positive normal float (FLT_MIN, 1.175494e-38); 8x this is the absolute floor of Approximately.
inline constexpr float Epsilon = FLT_MIN;
/// Positive infinity.
inline constexpr float Infinity = HUGE_VALF;
/// Negative infinity.
inline constexpr float NegativeInfinity = -HUGE_VALF;

/// Clamps v into [lo, hi].
constexpr float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
/// Clamps v into [lo, hi].
constexpr int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
/// Clamps v into [0, 1].
constexpr float Clamp01(float v) { return Clamp(v, 0.0f, 1.0f); }
/// a + (b - a) * t, with t not clamped.
constexpr float LerpUnclamped(float a, float b, float t) { return a + (b - a) * t; }
/// a + (b - a) * t, with t clamped to 0..1.
constexpr float Lerp(float a, float b, float t) { return LerpUnclamped(a, b, Clamp01(t)); }
/// Where v lies between a and b as 0..1 (clamped); 0 when a == b.
float InverseLerp(float a, float b, float v);
/// Steps current towards target by at most maxDelta, landing exactly on target; negative maxDelta moves away.
float MoveTowards(float current, float target, float maxDelta);
/// MoveTowards for angles in degrees, taking the short way round; returns exactly target once within reach.
float MoveTowardsAngle(float current, float target, float maxDelta);
/// Wraps t into [0, length); 0 for length <= 0 or non-finite input.
float Repeat(float t, float length);
/// Bounces t between 0 and length (0 at t = 0, length at t = length, 0 again at 2 * length).
float PingPong(float t, float length);
/// Shortest signed difference target - current in degrees, in (-180, 180].
float DeltaAngle(float current, float target);
/// Lerp between angles in degrees along the short way; t clamped to 0..1. Result is not wrapped.
float LerpAngle(float a, float b, float t);
/// Hermite interpolation from..to with ease-in/out; t clamped to 0..1.
float SmoothStep(float from, float to, float t);
/// 1 for v >= 0 (and for +0/-0), -1 otherwise.
constexpr float Sign(float v) { return v >= 0.0f ? 1.0f : -1.0f; }
/// Absolute value.
inline float Abs(float v) { return std::fabs(v); }
/// Absolute value.
constexpr int Abs(int v) { return v < 0 ? -v : v; }
/// Smaller of a and b.
constexpr float Min(float a, float b) { return a < b ? a : b; }
/// Larger of a and b.
constexpr float Max(float a, float b) { return a > b ? a : b; }
/// Smaller of a and b.
constexpr int Min(int a, int b) { return a < b ? a : b; }
/// Larger of a and b.
constexpr int Max(int a, int b) { return a > b ? a : b; }
/// True when |a - b| < max(1e-6 * max(|a|, |b|), 8 * Epsilon), or a == b (so equal infinities match).
/// The floor is tiny on purpose: near zero only near-denormal differences count as equal.
bool Approximately(float a, float b);
/// Square root.
inline float Sqrt(float v) { return std::sqrt(v); }
/// Sine of radians.
inline float Sin(float radians) { return std::sin(radians); }
/// Cosine of radians.
inline float Cos(float radians) { return std::cos(radians); }
/// Tangent of radians.
inline float Tan(float radians) { return std::tan(radians); }
/// Arc sine, radians.
inline float Asin(float v) { return std::asin(v); }
/// Arc cosine, radians.
inline float Acos(float v) { return std::acos(v); }
/// Arc tangent, radians.
inline float Atan(float v) { return std::atan(v); }
/// Angle of (x, y) in radians, -pi..pi.
inline float Atan2(float y, float x) { return std::atan2(y, x); }
/// base raised to exponent.
inline float Pow(float base, float exponent) { return std::pow(base, exponent); }
/// e raised to v.
inline float Exp(float v) { return std::exp(v); }
/// Natural logarithm.
inline float Log(float v) { return std::log(v); }
/// Largest integer value not above v.
inline float Floor(float v) { return std::floor(v); }
/// Smallest integer value not below v.
inline float Ceil(float v) { return std::ceil(v); }
/// Nearest integer value; exact halves go to the even neighbour (0.5 -> 0, 1.5 -> 2, -2.5 -> -2).
float Round(float v);
/// Floor as int, saturating at the int range; NaN gives 0.
int FloorToInt(float v);
/// Round (halves to even) as int, saturating at the int range; NaN gives 0.
int RoundToInt(float v);
/// Ceil as int, saturating at the int range; NaN gives 0.
int CeilToInt(float v);

}  // namespace Mathf

namespace detail {
/// Throws std::out_of_range for a bad component index (kept out of line so the header stays light).
[[noreturn]] void ThrowComponentIndex(int index, int count);
}  // namespace detail

/// A 2D vector (UI positions and sizes, pointer coordinates).
struct Vector2 {
  float x = 0.0f;
  float y = 0.0f;

  /// Length.
  float Magnitude() const;
  /// Squared length (cheap; for comparisons).
  constexpr float SqrMagnitude() const { return x * x + y * y; }
  /// Unit vector in the same direction; the zero vector stays zero.
  Vector2 Normalized() const;

  /// (0, 0).
  static constexpr Vector2 Zero() { return {0.0f, 0.0f}; }
  /// (1, 1).
  static constexpr Vector2 One() { return {1.0f, 1.0f}; }
  /// (0, 1).
  static constexpr Vector2 Up() { return {0.0f, 1.0f}; }
  /// (0, -1).
  static constexpr Vector2 Down() { return {0.0f, -1.0f}; }
  /// (1, 0).
  static constexpr Vector2 Right() { return {1.0f, 0.0f}; }
  /// (-1, 0).
  static constexpr Vector2 Left() { return {-1.0f, 0.0f}; }

  /// Dot product.
  static constexpr float Dot(Vector2 a, Vector2 b) { return a.x * b.x + a.y * b.y; }
  /// Distance between two points.
  static float Distance(Vector2 a, Vector2 b);
  /// a + (b - a) * t, t not clamped.
  static constexpr Vector2 LerpUnclamped(Vector2 a, Vector2 b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
  }
  /// a + (b - a) * t, t clamped to 0..1.
  static constexpr Vector2 Lerp(Vector2 a, Vector2 b, float t) { return LerpUnclamped(a, b, Mathf::Clamp01(t)); }
  /// Moves current towards target by at most maxDistanceDelta, landing exactly on target.
  static Vector2 MoveTowards(Vector2 current, Vector2 target, float maxDistanceDelta);
  /// Unsigned angle between two directions in degrees, 0..180; 0 if either is zero.
  static float Angle(Vector2 from, Vector2 to);

  /// Negation.
  constexpr Vector2 operator-() const { return {-x, -y}; }
  /// Componentwise add in place.
  constexpr Vector2& operator+=(Vector2 o) {
    x += o.x;
    y += o.y;
    return *this;
  }
  /// Componentwise subtract in place.
  constexpr Vector2& operator-=(Vector2 o) {
    x -= o.x;
    y -= o.y;
    return *this;
  }
  /// Scale in place.
  constexpr Vector2& operator*=(float s) {
    x *= s;
    y *= s;
    return *this;
  }
  /// Divide by a scalar in place.
  constexpr Vector2& operator/=(float s) {
    x /= s;
    y /= s;
    return *this;
  }
  /// Exact componentwise equality; use Approximately for computed values.
  friend constexpr bool operator==(Vector2 a, Vector2 b) { return a.x == b.x && a.y == b.y; }
};

/// Componentwise sum.
constexpr Vector2 operator+(Vector2 a, Vector2 b) { return {a.x + b.x, a.y + b.y}; }
/// Componentwise difference.
constexpr Vector2 operator-(Vector2 a, Vector2 b) { return {a.x - b.x, a.y - b.y}; }
/// Scaled by s.
constexpr Vector2 operator*(Vector2 v, float s) { return {v.x * s, v.y * s}; }
/// Scaled by s.
constexpr Vector2 operator*(float s, Vector2 v) { return {v.x * s, v.y * s}; }
/// Divided by s.
constexpr Vector2 operator/(Vector2 v, float s) { return {v.x / s, v.y / s}; }

/// A 3D vector: positions, directions, scales, Euler angles.
struct Vector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  /// Length (computed in double, so very large or tiny components neither overflow nor underflow).
  float Magnitude() const;
  /// Squared length (cheap; for comparisons).
  constexpr float SqrMagnitude() const { return x * x + y * y + z * z; }
  /// Unit vector in the same direction; the zero vector stays zero (any non-zero vector normalises).
  Vector3 Normalized() const;
  /// Normalises in place (zero stays zero).
  void Normalize() { *this = Normalized(); }

  /// Component 0 (x), 1 (y) or 2 (z); throws std::out_of_range otherwise.
  constexpr float& operator[](int i) {
    switch (i) {
      case 0:
        return x;
      case 1:
        return y;
      case 2:
        return z;
      default:
        detail::ThrowComponentIndex(i, 3);
    }
  }
  /// Component 0 (x), 1 (y) or 2 (z); throws std::out_of_range otherwise.
  constexpr float operator[](int i) const {
    switch (i) {
      case 0:
        return x;
      case 1:
        return y;
      case 2:
        return z;
      default:
        detail::ThrowComponentIndex(i, 3);
    }
  }

  /// (0, 0, 0).
  static constexpr Vector3 Zero() { return {0.0f, 0.0f, 0.0f}; }
  /// (1, 1, 1).
  static constexpr Vector3 One() { return {1.0f, 1.0f, 1.0f}; }
  /// (0, 1, 0).
  static constexpr Vector3 Up() { return {0.0f, 1.0f, 0.0f}; }
  /// (0, -1, 0).
  static constexpr Vector3 Down() { return {0.0f, -1.0f, 0.0f}; }
  /// (0, 0, 1).
  static constexpr Vector3 Forward() { return {0.0f, 0.0f, 1.0f}; }
  /// (0, 0, -1).
  static constexpr Vector3 Back() { return {0.0f, 0.0f, -1.0f}; }
  /// (1, 0, 0).
  static constexpr Vector3 Right() { return {1.0f, 0.0f, 0.0f}; }
  /// (-1, 0, 0).
  static constexpr Vector3 Left() { return {-1.0f, 0.0f, 0.0f}; }

  /// Dot product.
  static constexpr float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  /// Cross product; Cross(Right, Up) == Forward, Cross(Up, Forward) == Right.
  static constexpr Vector3 Cross(Vector3 a, Vector3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  }
  /// Distance between two points.
  static float Distance(Vector3 a, Vector3 b);
  /// a + (b - a) * t, t not clamped.
  static constexpr Vector3 LerpUnclamped(Vector3 a, Vector3 b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
  }
  /// a + (b - a) * t, t clamped to 0..1.
  static constexpr Vector3 Lerp(Vector3 a, Vector3 b, float t) { return LerpUnclamped(a, b, Mathf::Clamp01(t)); }
  /// Spherical interpolation of direction with linearly interpolated length; t clamped to 0..1.
  /// Returns exactly a at t = 0 and b at t = 1; plain Lerp if either is zero.
  static Vector3 Slerp(Vector3 a, Vector3 b, float t);
  /// Slerp without clamping t (extrapolates the rotation and the length).
  static Vector3 SlerpUnclamped(Vector3 a, Vector3 b, float t);
  /// Moves current towards target by at most maxDistanceDelta (world units), landing exactly on target;
  /// negative maxDistanceDelta moves away.
  static Vector3 MoveTowards(Vector3 current, Vector3 target, float maxDistanceDelta);
  /// Turns current's direction towards target's by at most maxRadiansDelta (radians) and moves its
  /// length towards target's by at most maxMagnitudeDelta; returns exactly target once both are within
  /// reach. If either vector is zero this is MoveTowards(current, target, maxMagnitudeDelta).
  static Vector3 RotateTowards(Vector3 current, Vector3 target, float maxRadiansDelta, float maxMagnitudeDelta);
  /// Unsigned angle between two directions in degrees, 0..180; 0 if either is zero.
  static float Angle(Vector3 from, Vector3 to);
  /// Angle from -> to in degrees, -180..180, positive when Cross(from, to) points along axis
  /// (so SignedAngle(Forward, Right, Up) == +90).
  static float SignedAngle(Vector3 from, Vector3 to, Vector3 axis);
  /// Componentwise product.
  static constexpr Vector3 Scale(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
  /// Projection of v onto the line along onNormal (need not be unit); zero if onNormal is zero.
  static Vector3 Project(Vector3 v, Vector3 onNormal);
  /// v minus its projection onto planeNormal (need not be unit).
  static Vector3 ProjectOnPlane(Vector3 v, Vector3 planeNormal);
  /// v shortened to at most maxLength.
  static Vector3 ClampMagnitude(Vector3 v, float maxLength);
  /// Componentwise minimum.
  static constexpr Vector3 Min(Vector3 a, Vector3 b) {
    return {Mathf::Min(a.x, b.x), Mathf::Min(a.y, b.y), Mathf::Min(a.z, b.z)};
  }
  /// Componentwise maximum.
  static constexpr Vector3 Max(Vector3 a, Vector3 b) {
    return {Mathf::Max(a.x, b.x), Mathf::Max(a.y, b.y), Mathf::Max(a.z, b.z)};
  }
  /// Mirror of inDirection off a plane with the given unit normal.
  static constexpr Vector3 Reflect(Vector3 inDirection, Vector3 inNormal) {
    const float f = -2.0f * Dot(inNormal, inDirection);
    return {inDirection.x + f * inNormal.x, inDirection.y + f * inNormal.y, inDirection.z + f * inNormal.z};
  }

  /// Negation.
  constexpr Vector3 operator-() const { return {-x, -y, -z}; }
  /// Componentwise add in place.
  constexpr Vector3& operator+=(Vector3 o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  /// Componentwise subtract in place.
  constexpr Vector3& operator-=(Vector3 o) {
    x -= o.x;
    y -= o.y;
    z -= o.z;
    return *this;
  }
  /// Scale in place.
  constexpr Vector3& operator*=(float s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  /// Divide by a scalar in place.
  constexpr Vector3& operator/=(float s) {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }
  /// Exact componentwise equality; use Approximately for computed values.
  friend constexpr bool operator==(Vector3 a, Vector3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};

/// Componentwise sum.
constexpr Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
/// Componentwise difference.
constexpr Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
/// Scaled by s.
constexpr Vector3 operator*(Vector3 v, float s) { return {v.x * s, v.y * s, v.z * s}; }
/// Scaled by s.
constexpr Vector3 operator*(float s, Vector3 v) { return {v.x * s, v.y * s, v.z * s}; }
/// Divided by s.
constexpr Vector3 operator/(Vector3 v, float s) { return {v.x / s, v.y / s, v.z / s}; }

/// True when |a - b| < max(1e-6 * max(|a|, |b|), 8 * Mathf::Epsilon): the tolerance scales with the
/// vectors' lengths, not per component, so a component that is 1e-8 instead of 0 in a unit vector matches.
bool Approximately(const Vector3& a, const Vector3& b);
/// Same rule as the Vector3 overload, for 2D vectors.
bool Approximately(const Vector2& a, const Vector2& b);

/// A rotation as a unit quaternion (x, y, z vector part, w scalar part).
struct Quaternion {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;

  /// The rotation that does nothing.
  static constexpr Quaternion Identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }
  /// Rotation by Euler angles in degrees: z (roll) first, then x (pitch), then y (yaw),
  /// i.e. AngleAxis(y, Up) * AngleAxis(x, Right) * AngleAxis(z, Forward). Any range of input.
  static Quaternion Euler(float x, float y, float z);
  /// Euler(e.x, e.y, e.z).
  static Quaternion Euler(Vector3 euler);
  /// Rotation of angleDegrees about axis (need not be unit); Identity for a zero axis.
  static Quaternion AngleAxis(float angleDegrees, Vector3 axis);
  /// Rotation whose Forward is along forward and whose Up is as close to up as possible.
  /// Identity for a zero forward; if up is parallel to forward, the shortest turn from Forward.
  static Quaternion LookRotation(Vector3 forward, Vector3 up = Vector3::Up());
  /// Shortest rotation turning direction from into direction to; Identity if either is zero;
  /// for opposite directions a half turn about an axis perpendicular to from.
  static Quaternion FromToRotation(Vector3 from, Vector3 to);
  /// The opposite rotation (conjugate divided by the squared norm).
  static Quaternion Inverse(Quaternion q);
  /// 4D dot product.
  static constexpr float Dot(Quaternion a, Quaternion b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
  /// Angle in degrees (0..180) of the rotation taking a to b; accurate for tiny angles too.
  static float Angle(Quaternion a, Quaternion b);
  /// Spherical interpolation along the shorter arc; t clamped to 0..1; exactly a at 0 and b at 1.
  static Quaternion Slerp(Quaternion a, Quaternion b, float t);
  /// Spherical interpolation along the shorter arc, t not clamped.
  static Quaternion SlerpUnclamped(Quaternion a, Quaternion b, float t);
  /// Normalised linear interpolation along the shorter arc; t clamped to 0..1 (cheaper than Slerp).
  static Quaternion Lerp(Quaternion a, Quaternion b, float t);
  /// Turns from towards to by at most maxDegreesDelta; returns exactly to once within reach.
  /// Negative maxDegreesDelta turns away.
  static Quaternion RotateTowards(Quaternion from, Quaternion to, float maxDegreesDelta);
  /// q scaled to unit length; Identity for a zero or non-finite quaternion.
  static Quaternion Normalize(Quaternion q);

  /// Euler angles in degrees that Euler() turns back into this rotation, each in [0, 360)
  /// (x in [0, 90] or [270, 360)). At gimbal lock (x = 90 or 270) z reads 0 and y carries the turn.
  /// Angles within 5e-5 degrees of 0 or 360 (float noise) read back as exactly 0, never 359.99997 or -0.
  Vector3 EulerAngles() const;
  /// This rotation scaled to unit length (Identity for zero).
  Quaternion Normalized() const { return Normalize(*this); }

  /// Composition: (a * b) applies b first, then a.
  friend Quaternion operator*(Quaternion a, Quaternion b);
  /// Rotates a vector.
  friend Vector3 operator*(Quaternion q, Vector3 v);
  /// Approximate: the same rotation up to float noise, |Dot| > 1 - 1e-6 (q and -q are equal).
  friend bool operator==(Quaternion a, Quaternion b);
};

/// An RGBA colour with channels usually 0..1 (linear, not premultiplied).
struct Color {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;

  /// Each channel clamped to 0..1.
  constexpr Color Clamped() const {
    return {Mathf::Clamp01(r), Mathf::Clamp01(g), Mathf::Clamp01(b), Mathf::Clamp01(a)};
  }

  /// (1, 1, 1, 1).
  static constexpr Color White() { return {1.0f, 1.0f, 1.0f, 1.0f}; }
  /// (0, 0, 0, 1).
  static constexpr Color Black() { return {0.0f, 0.0f, 0.0f, 1.0f}; }
  /// Transparent black.
  static constexpr Color Clear() { return {0.0f, 0.0f, 0.0f, 0.0f}; }
  /// (1, 0, 0, 1).
  static constexpr Color Red() { return {1.0f, 0.0f, 0.0f, 1.0f}; }
  /// (0, 1, 0, 1).
  static constexpr Color Green() { return {0.0f, 1.0f, 0.0f, 1.0f}; }
  /// (0, 0, 1, 1).
  static constexpr Color Blue() { return {0.0f, 0.0f, 1.0f, 1.0f}; }
  /// (1, 0.92, 0.016, 1): a warm yellow rather than pure (1, 1, 0).
  static constexpr Color Yellow() { return {1.0f, 0.92156863f, 0.015686275f, 1.0f}; }
  /// (0.5, 0.5, 0.5, 1).
  static constexpr Color Gray() { return {0.5f, 0.5f, 0.5f, 1.0f}; }

  /// Channelwise a + (b - a) * t, t clamped to 0..1.
  static constexpr Color Lerp(Color from, Color to, float t) {
    t = Mathf::Clamp01(t);
    return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
            from.a + (to.a - from.a) * t};
  }
  /// Exact channelwise equality.
  friend constexpr bool operator==(Color p, Color q) { return p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a; }
};

/// Prints "(x, y)" with enough digits to tell nearby floats apart.
std::ostream& operator<<(std::ostream& out, const Vector2& v);
/// Prints "(x, y, z)".
std::ostream& operator<<(std::ostream& out, const Vector3& v);
/// Prints "(x, y, z, w)".
std::ostream& operator<<(std::ostream& out, const Quaternion& q);
/// Prints "RGBA(r, g, b, a)".
std::ostream& operator<<(std::ostream& out, const Color& c);

}  // namespace Engine
