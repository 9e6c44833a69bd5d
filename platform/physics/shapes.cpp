#include "platform/physics/shapes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Engine::detail {
namespace {

// Below this length a direction is treated as zero (world units).
constexpr float kTiny = 1e-6f;

float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Extent of a box along each world axis.
Vector3 BoxExtent(const WorldShape& s) {
  Vector3 e{};
  for (int i = 0; i < 3; ++i) {
    e.x += std::fabs(s.axis[i].x) * s.half[i];
    e.y += std::fabs(s.axis[i].y) * s.half[i];
    e.z += std::fabs(s.axis[i].z) * s.half[i];
  }
  return e;
}

Vector3 ClosestOnBox(const WorldShape& box, const Vector3& p) {
  const Vector3 d = p - box.a;
  Vector3 q = box.a;
  for (int i = 0; i < 3; ++i) {
    const float t = std::clamp(Vector3::Dot(d, box.axis[i]), -box.half[i], box.half[i]);
    q += box.axis[i] * t;
  }
  return q;
}

// Closest points of segments p1q1 and p2q2 (either may be a point).
std::pair<Vector3, Vector3> ClosestSegmentSegment(const Vector3& p1, const Vector3& q1, const Vector3& p2,
                                                  const Vector3& q2) {
  const Vector3 d1 = q1 - p1;
  const Vector3 d2 = q2 - p2;
  const Vector3 r = p1 - p2;
  const float a = Vector3::Dot(d1, d1);
  const float e = Vector3::Dot(d2, d2);
  const float f = Vector3::Dot(d2, r);
  constexpr float eps = 1e-12f;
  float s = 0;
  float t = 0;
  if (a <= eps && e <= eps) {
    // both points
  } else if (a <= eps) {
    t = Clamp01(f / e);
  } else {
    const float c = Vector3::Dot(d1, r);
    if (e <= eps) {
      s = Clamp01(-c / a);
    } else {
      const float b = Vector3::Dot(d1, d2);
      const float denom = a * e - b * b;
      s = denom > eps * a * e ? Clamp01((b * f - c * e) / denom) : 0.0f;
      t = (b * s + f) / e;
      if (t < 0) {
        t = 0;
        s = Clamp01(-c / a);
      } else if (t > 1) {
        t = 1;
        s = Clamp01((b - c) / a);
      }
    }
  }
  return {p1 + d1 * s, p2 + d2 * t};
}

// Ends of a point or segment core.
std::pair<Vector3, Vector3> Ends(const WorldShape& s) { return {s.a, s.kind == WorldShape::Kind::Segment ? s.b : s.a}; }

// Interval of a core projected on the unit axis n (radius not included).
std::pair<float, float> Project(const WorldShape& s, const Vector3& n) {
  switch (s.kind) {
    case WorldShape::Kind::Point: {
      const float v = Vector3::Dot(s.a, n);
      return {v, v};
    }
    case WorldShape::Kind::Segment: {
      const float u = Vector3::Dot(s.a, n);
      const float v = Vector3::Dot(s.b, n);
      return {std::min(u, v), std::max(u, v)};
    }
    case WorldShape::Kind::Box: {
      const float c = Vector3::Dot(s.a, n);
      float r = 0;
      for (int i = 0; i < 3; ++i) r += std::fabs(Vector3::Dot(s.axis[i], n)) * s.half[i];
      return {c - r, c + r};
    }
  }
  return {0, 0};
}

// Separating-axis test over candidate axes: the largest gap (negative: the smallest overlap)
// and its axis oriented from a towards b. Exact penetration depth when the candidates hold
// every face normal and edge-edge cross product of the two cores.
Separation SeparatingAxes(const WorldShape& a, const WorldShape& b, const Vector3* axes, int count) {
  Separation best;
  best.distance = -Mathf::Infinity;
  bool any = false;
  for (int i = 0; i < count; ++i) {
    const float length = axes[i].Magnitude();
    if (length < kTiny) continue;
    const Vector3 n = axes[i] / length;
    const auto [loA, hiA] = Project(a, n);
    const auto [loB, hiB] = Project(b, n);
    const float bAbove = loB - hiA;  // gap when b lies on the positive side
    const float bBelow = loA - hiB;
    const float gap = std::max(bAbove, bBelow) - a.radius - b.radius;
    if (!any || gap > best.distance) {
      any = true;
      best.distance = gap;
      const bool positive = bAbove > bBelow || (bAbove == bBelow && (loB + hiB) >= (loA + hiA));
      best.normal = positive ? n : -n;
    }
  }
  if (!any) best.distance = -(a.radius + b.radius);
  return best;
}

// A unit vector at right angles to v (v non-zero).
Vector3 AnyPerpendicular(const Vector3& v) {
  const Vector3 other = std::fabs(v.y) < 0.9f ? Vector3::Up() : Vector3::Right();
  return Vector3::Cross(v, other).Normalized();
}

// Point or segment core against point or segment core.
Separation CoreVsCore(const WorldShape& a, const WorldShape& b) {
  const auto [p1, q1] = Ends(a);
  const auto [p2, q2] = Ends(b);
  const auto [c1, c2] = ClosestSegmentSegment(p1, q1, p2, q2);
  const Vector3 delta = c2 - c1;
  const float d = delta.Magnitude();
  Separation out;
  if (d > kTiny) {
    out.normal = delta / d;
  } else {
    // Cores cross: push at right angles to both segments (or any way for points).
    const Vector3 d1 = q1 - p1;
    const Vector3 d2 = q2 - p2;
    const Vector3 cross = Vector3::Cross(d1, d2);
    if (cross.Magnitude() > kTiny)
      out.normal = cross.Normalized();
    else if (d1.Magnitude() > kTiny)
      out.normal = AnyPerpendicular(d1);
    else if (d2.Magnitude() > kTiny)
      out.normal = AnyPerpendicular(d2);
    else
      out.normal = Vector3::Up();
  }
  out.distance = d - a.radius - b.radius;
  out.point = c1 + out.normal * (a.radius + out.distance * 0.5f);
  return out;
}

// Point or segment core (with its radius) against a box; normal from the core to the box.
Separation CoreVsBox(const WorldShape& core, const WorldShape& box) {
  const auto [p, q] = Ends(core);
  Vector3 nearest = p;
  if (core.kind == WorldShape::Kind::Segment) {
    // Distance to a convex set along a segment is convex in the parameter: golden section.
    auto cost = [&, p = p, q = q](float t) {
      const Vector3 x = p + (q - p) * t;
      return (ClosestOnBox(box, x) - x).SqrMagnitude();
    };
    float lo = 0;
    float hi = 1;
    constexpr float kRatio = 0.6180339887f;
    float m1 = hi - (hi - lo) * kRatio;
    float m2 = lo + (hi - lo) * kRatio;
    float f1 = cost(m1);
    float f2 = cost(m2);
    for (int i = 0; i < 48; ++i) {
      if (f1 <= f2) {
        hi = m2;
        m2 = m1;
        f2 = f1;
        m1 = hi - (hi - lo) * kRatio;
        f1 = cost(m1);
      } else {
        lo = m1;
        m1 = m2;
        f1 = f2;
        m2 = lo + (hi - lo) * kRatio;
        f2 = cost(m2);
      }
    }
    float t = (lo + hi) * 0.5f;
    float ft = cost(t);
    for (float end : {0.0f, 1.0f})
      if (const float fe = cost(end); fe < ft) {
        t = end;
        ft = fe;
      }
    nearest = p + (q - p) * t;
  }
  const Vector3 onBox = ClosestOnBox(box, nearest);
  const Vector3 delta = onBox - nearest;
  const float d = delta.Magnitude();
  Separation out;
  if (d > kTiny) {
    out.normal = delta / d;
    out.distance = d - core.radius;
    out.point = onBox;
    return out;
  }
  // The core reaches into the box: separating axes give the exact way out.
  Vector3 axes[6] = {box.axis[0], box.axis[1], box.axis[2]};
  int count = 3;
  if (core.kind == WorldShape::Kind::Segment) {
    const Vector3 dir = q - p;
    for (int i = 0; i < 3; ++i) axes[count++] = Vector3::Cross(dir, box.axis[i]);
  }
  out = SeparatingAxes(core, box, axes, count);
  out.point = nearest;
  return out;
}

Separation BoxVsBox(const WorldShape& a, const WorldShape& b) {
  Vector3 axes[15];
  int count = 0;
  for (int i = 0; i < 3; ++i) axes[count++] = a.axis[i];
  for (int i = 0; i < 3; ++i) axes[count++] = b.axis[i];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) axes[count++] = Vector3::Cross(a.axis[i], b.axis[j]);
  Separation out = SeparatingAxes(a, b, axes, count);
  out.point = (ClosestOnBox(a, b.a) + ClosestOnBox(b, a.a)) * 0.5f;
  return out;
}

std::optional<RayHit> RaySphere(const Vector3& center, float radius, const Vector3& origin, const Vector3& direction,
                                float maxDistance) {
  const Vector3 m = origin - center;
  const float b = Vector3::Dot(m, direction);
  const float c = Vector3::Dot(m, m) - radius * radius;
  if (c < 0 || b > 0) return std::nullopt;  // inside, or outside (or on it) and pointing away
  const float disc = b * b - c;
  if (disc < 0) return std::nullopt;
  const float t = std::max(0.0f, -b - std::sqrt(disc));
  if (t > maxDistance) return std::nullopt;
  RayHit hit{t, (origin + direction * t - center).Normalized()};
  return hit;
}

std::optional<RayHit> RayCapsule(const WorldShape& s, const Vector3& origin, const Vector3& direction,
                                 float maxDistance) {
  const auto [c1, c2] = ClosestSegmentSegment(s.a, s.b, origin, origin);
  if ((c2 - c1).SqrMagnitude() < s.radius * s.radius) return std::nullopt;  // starts inside
  // The capsule is the union of its end spheres and its cylinder; with the origin outside all
  // three, the first entry into the union is the first entry into any of them.
  std::optional<RayHit> best = RaySphere(s.a, s.radius, origin, direction, maxDistance);
  auto keep = [&](std::optional<RayHit> hit) {
    if (hit && (!best || hit->distance < best->distance)) best = hit;
  };
  keep(RaySphere(s.b, s.radius, origin, direction, maxDistance));
  const Vector3 axisVector = s.b - s.a;
  const float length = axisVector.Magnitude();
  if (length > kTiny) {
    const Vector3 u = axisVector / length;
    const Vector3 m = origin - s.a;
    const Vector3 dd = direction - u * Vector3::Dot(direction, u);
    const Vector3 mm = m - u * Vector3::Dot(m, u);
    const float qa = Vector3::Dot(dd, dd);
    const float qb = 2 * Vector3::Dot(mm, dd);
    const float qc = Vector3::Dot(mm, mm) - s.radius * s.radius;
    const float disc = qb * qb - 4 * qa * qc;
    if (qa > 1e-12f && disc >= 0) {
      const float t = (-qb - std::sqrt(disc)) / (2 * qa);
      if (t >= 0 && t <= maxDistance) {
        const Vector3 p = origin + direction * t;
        const float along = Vector3::Dot(p - s.a, u);
        if (along >= 0 && along <= length) keep(RayHit{t, (p - (s.a + u * along)).Normalized()});
      }
    }
  }
  return best;
}

std::optional<RayHit> RayBox(const WorldShape& s, const Vector3& origin, const Vector3& direction, float maxDistance) {
  float tMin = -Mathf::Infinity;
  float tMax = Mathf::Infinity;
  Vector3 normal{};
  const Vector3 rel = origin - s.a;
  for (int i = 0; i < 3; ++i) {
    const float o = Vector3::Dot(rel, s.axis[i]);
    const float d = Vector3::Dot(direction, s.axis[i]);
    const float h = s.half[i];
    if (std::fabs(d) < 1e-12f) {
      if (o < -h || o > h) return std::nullopt;
      continue;
    }
    float t1 = (-h - o) / d;
    float t2 = (h - o) / d;
    Vector3 faceNormal = -s.axis[i];  // entering through the low face
    if (t1 > t2) {
      std::swap(t1, t2);
      faceNormal = s.axis[i];
    }
    if (t1 > tMin) {
      tMin = t1;
      normal = faceNormal;
    }
    tMax = std::min(tMax, t2);
    if (tMin > tMax) return std::nullopt;
  }
  if (tMin < 0 || tMin > maxDistance) return std::nullopt;  // inside, behind or too far
  return RayHit{tMin, normal};
}

}  // namespace

Aabb WorldShape::Bounds() const {
  Vector3 lo;
  Vector3 hi;
  switch (kind) {
    case Kind::Point:
      lo = hi = a;
      break;
    case Kind::Segment:
      lo = Vector3::Min(a, b);
      hi = Vector3::Max(a, b);
      break;
    case Kind::Box: {
      const Vector3 e = BoxExtent(*this);
      lo = a - e;
      hi = a + e;
      break;
    }
  }
  const Vector3 r{radius, radius, radius};
  return {lo - r, hi + r};
}

void WorldShape::Translate(const Vector3& delta) {
  a += delta;
  b += delta;
}

float WorldShape::LowestY() const {
  switch (kind) {
    case Kind::Point:
      return a.y - radius;
    case Kind::Segment:
      return std::min(a.y, b.y) - radius;
    case Kind::Box:
      return a.y - BoxExtent(*this).y;
  }
  return a.y;
}

Separation Separate(const WorldShape& a, const WorldShape& b) {
  const bool aBox = a.kind == WorldShape::Kind::Box;
  const bool bBox = b.kind == WorldShape::Kind::Box;
  if (aBox && bBox) return BoxVsBox(a, b);
  if (bBox) return CoreVsBox(a, b);
  if (aBox) {
    Separation flipped = CoreVsBox(b, a);
    flipped.normal = -flipped.normal;
    return flipped;
  }
  return CoreVsCore(a, b);
}

std::optional<RayHit> RayCast(const WorldShape& shape, const Vector3& origin, const Vector3& direction,
                              float maxDistance) {
  switch (shape.kind) {
    case WorldShape::Kind::Point:
      return RaySphere(shape.a, shape.radius, origin, direction, maxDistance);
    case WorldShape::Kind::Segment:
      return RayCapsule(shape, origin, direction, maxDistance);
    case WorldShape::Kind::Box:
      return RayBox(shape, origin, direction, maxDistance);
  }
  return std::nullopt;
}

}  // namespace Engine::detail
