/*
 * Builds, multiplies and inverts 4x4 matrices stored column by column, the element at a row and
 * column being m[column * 4 + row]. Vectors are columns, so a product applies its right factor
 * first, and a point goes from object space to clip space through projection * View *
 * LocalToWorld. World space is left-handed; View makes the switch to GL's right-handed eye space,
 * which Perspective relies on.
 */
#include "platform/render/render_math.h"

#include <cmath>

#include "platform/core/transform.h"

namespace Engine {

Mat4 operator*(const Mat4& a, const Mat4& b) {
  Mat4 r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      // Row `row` of `a` against column `c` of `b`. The sum goes into a separate matrix, so
      // assigning the product to one of its factors works.
      for (int k = 0; k < 4; ++k) s += a.m[k * 4 + row] * b.m[c * 4 + k];
      r.m[c * 4 + row] = s;
    }
  return r;
}

// Scales first, then rotates, then moves.
Mat4 Mat4::TRS(Vector3 p, Quaternion q, Vector3 s) {
  // Columns are the rotated, scaled basis vectors.
  const Vector3 x = q * Vector3{s.x, 0, 0};
  const Vector3 y = q * Vector3{0, s.y, 0};
  const Vector3 z = q * Vector3{0, 0, s.z};
  Mat4 r;
  r.m = {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, p.x, p.y, p.z, 1};
  return r;
}

// Maps eye z = -n to depth -1 and z = -f to 1 after the division by w = -z. With n = 1 and f = 3
// the z terms are -2 and -3: z = -3 gives (6 - 3) / 3 = 1. `n` and `f` must differ and `aspect`
// must not be 0.
Mat4 Mat4::Perspective(float fovYDegrees, float aspect, float n, float f) {
  const float t = 1.0f / std::tan(fovYDegrees * 0.5f * Mathf::Deg2Rad);
  Mat4 r;
  r.m = {t / aspect, 0, 0, 0, 0, t, 0, 0, 0, 0, (f + n) / (n - f), -1, 0, 0, 2 * f * n / (n - f), 0};
  return r;
}

// Maps l..rr and b..t to -1..1: with l = 0 and rr = 800, x = 800 gives 2 - 1 = 1. There are no
// depth planes; z is merely negated. Equal bounds would divide by zero.
Mat4 Mat4::Ortho(float l, float rr, float b, float t) {
  Mat4 r;
  r.m = {2 / (rr - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, -1, 0, -(rr + l) / (rr - l), -(t + b) / (t - b), 0, 1};
  return r;
}

Mat4 Mat4::View(Vector3 position, Quaternion rotation) {
  // Inverse of the camera's rigid pose, then z flipped: the camera's +z becomes GL's -z.
  const Quaternion inv = Quaternion::Inverse(rotation);
  const Vector3 x = inv * Vector3::Right();
  const Vector3 y = inv * Vector3::Up();
  const Vector3 z = inv * Vector3::Forward();
  const Vector3 t = inv * (position * -1.0f);
  Mat4 r;
  // Negating the third row does the flip: for an unrotated camera at z = -10, the world origin
  // lands at eye z = -10, in front of it.
  r.m = {x.x, x.y, -x.z, 0, y.x, y.y, -y.z, 0, z.x, z.y, -z.z, 0, t.x, t.y, -t.z, 1};
  return r;
}

// Leaves out the w row and does not divide by w, so the result holds for affine matrices, not for
// a perspective projection.
Vector3 Mat4::MultiplyPoint(Vector3 p) const {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

// Ignores the translation, as suits directions and offsets.
Vector3 Mat4::MultiplyVector(Vector3 v) const {
  return {m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
          m[2] * v.x + m[6] * v.y + m[10] * v.z};
}

// Climbs to the root on every call, one product per ancestor. The parent stands on the left so
// that the local transform applies first.
Mat4 LocalToWorld(const Transform& transform) {
  const Mat4 local = Mat4::TRS(transform.LocalPosition(), transform.LocalRotation(), transform.LocalScale());
  return transform.Parent() ? LocalToWorld(*transform.Parent()) * local : local;
}

// Returns false and leaves `out` untouched when there is no inverse, for instance after a scale of
// 0 on one axis. `out` may be this same matrix, since it is written only once all cofactors are
// computed.
bool Mat4::Inverse(Mat4& out) const {
  // Cofactors (column-major m as GL takes it), then one division by the determinant.
  const auto& a = m;
  std::array<float, 16> inv{};
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
           a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
           a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
           a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
            a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
           a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
           a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
           a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
            a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] + a[13] * a[2] * a[7] -
           a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
           a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
            a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
            a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] - a[9] * a[2] * a[7] +
           a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] + a[8] * a[2] * a[7] -
           a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] - a[8] * a[1] * a[7] +
            a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] -
            a[8] * a[2] * a[5];
  // The first column of the matrix times the first row of the undivided inverse gives the
  // determinant without further cofactors.
  const float det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  if (det == 0 || !std::isfinite(det)) return false;
  for (std::size_t i = 0; i < 16; ++i) out.m[i] = inv[i] / det;
  return true;
}

}  // namespace Engine
