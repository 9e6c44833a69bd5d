/*
 * Turns control points into a curve that can be addressed by fraction of its length. An evaluation
 * first calls Current for the arc-length table, then ParameterAt to turn the fraction into a curve
 * parameter u, then Point or Derivative at that u. The integer part of u is the segment and the
 * rest the position t within it. Point, Derivative and ParameterAt need at least two control
 * points, so the public methods deal with shorter splines before calling them.
 */
#include "platform/animation/spline.h"

#include <algorithm>
#include <cmath>

#include "platform/core/transform.h"

namespace Engine {
namespace {

/// Arc-length samples per segment: enough that the fraction-to-length error stays far below a
/// thousandth of a segment for road-sized curves.
constexpr int kSamplesPerSegment = 64;

/// Control point `i` with the open spline's phantom ends (reflections of the end chords).
Vector3 ControlPoint(const std::vector<Vector3>& w, int i, bool closed) {
  const int n = static_cast<int>(w.size());
  // The double modulo also wraps negative indices: with n = 4, i = -1 gives (-1 + 4) % 4 = 3, the
  // last point.
  if (closed) return w[static_cast<std::size_t>(((i % n) + n) % n)];
  // Mirrors the second point through the first: points at 0 and 1 give a phantom at -1. This needs
  // two points.
  if (i < 0) return w[0] * 2.0f - w[1];
  if (i >= n) return w[static_cast<std::size_t>(n - 1)] * 2.0f - w[static_cast<std::size_t>(n - 2)];
  return w[static_cast<std::size_t>(i)];
}

}  // namespace

int Spline::SegmentCount(std::size_t pointCount) const {
  if (pointCount < 2) return 0;
  // A closed spline has one more segment, from the last point back to the first.
  return closed ? static_cast<int>(pointCount) : static_cast<int>(pointCount) - 1;
}

Vector3 Spline::Point(const std::vector<Vector3>& w, double u) const {
  const int segments = SegmentCount(w.size());
  // The clamp lets the curve's end belong to the last segment: with 2 segments, u = 2 gives seg 1
  // and t = 1 instead of a segment that does not exist.
  const int seg = std::clamp(static_cast<int>(std::floor(u)), 0, segments - 1);
  const float t = static_cast<float>(u - seg);
  const Vector3 p0 = ControlPoint(w, seg - 1, closed), p1 = ControlPoint(w, seg, closed);
  const Vector3 p2 = ControlPoint(w, seg + 1, closed), p3 = ControlPoint(w, seg + 2, closed);
  // Coefficients of the Catmull-Rom cubic in t, halved at the end. At t = 0 the result is p1 and
  // at t = 1 it is p2, so neighbouring segments join.
  const Vector3 a = p1 * 2.0f;
  const Vector3 b = p2 - p0;
  const Vector3 c = p0 * 2.0f - p1 * 5.0f + p2 * 4.0f - p3;
  const Vector3 d = p1 * 3.0f - p0 - p2 * 3.0f + p3;
  return (a + b * t + c * (t * t) + d * (t * t * t)) * 0.5f;
}

Vector3 Spline::Derivative(const std::vector<Vector3>& w, double u) const {
  const int segments = SegmentCount(w.size());
  const int seg = std::clamp(static_cast<int>(std::floor(u)), 0, segments - 1);
  const float t = static_cast<float>(u - seg);
  const Vector3 p0 = ControlPoint(w, seg - 1, closed), p1 = ControlPoint(w, seg, closed);
  const Vector3 p2 = ControlPoint(w, seg + 1, closed), p3 = ControlPoint(w, seg + 2, closed);
  // The coefficients of Point without the constant one, which drops out of the derivative. They
  // must stay in step with Point or tangents leave the curve.
  const Vector3 b = p2 - p0;
  const Vector3 c = p0 * 2.0f - p1 * 5.0f + p2 * 4.0f - p3;
  const Vector3 d = p1 * 3.0f - p0 - p2 * 3.0f + p3;
  return (b + c * (2.0f * t) + d * (3.0f * t * t)) * 0.5f;
}

const Spline::Table& Spline::Current() const {
  // The points are transformed on every call, since comparing world positions is how a moved
  // object or edited point is noticed. Only the sampling below is saved when they are equal.
  const Transform& transform = GetTransform();
  std::vector<Vector3> world;
  world.reserve(points.size());
  for (const auto& p : points) world.push_back(transform.TransformPoint(p));
  if (built_ && world == table_.world) return table_;

  table_ = Table{};
  table_.world = std::move(world);
  built_ = true;
  const int segments = SegmentCount(table_.world.size());
  if (segments == 0) return table_;
  // Both ends are sampled, hence one entry more than this: 2 segments give 128 steps and 129
  // entries.
  const int samples = segments * kSamplesPerSegment;
  table_.arc.reserve(static_cast<std::size_t>(samples) + 1);
  table_.parameter.reserve(static_cast<std::size_t>(samples) + 1);
  Vector3 previous = table_.world.front();
  double length = 0;
  for (int j = 0; j <= samples; ++j) {
    const double u = static_cast<double>(j) / kSamplesPerSegment;
    const Vector3 p = j == 0 ? previous : Point(table_.world, u);
    length += Vector3::Distance(previous, p);
    previous = p;
    table_.arc.push_back(length);
    table_.parameter.push_back(u);
  }
  return table_;
}

double Spline::ParameterAt(const Table& table, double percent) const {
  if (!(percent > 0)) percent = 0;  // NaN too
  if (percent > 1) percent = 1;
  const double total = table.arc.back();
  const double segments = table.parameter.back();
  // All samples coincide, so length cannot tell them apart; the fraction is spread evenly over the
  // segments instead.
  if (total <= 0) return percent * segments;
  const double s = percent * total;
  // Finds the first sample beyond s and steps back one, so s lies between samples i and i + 1.
  // With lengths 0, 1, 3 and s = 2, i is 1 and frac is 0.5. At the full length no sample lies
  // beyond, and the last parameter is returned.
  auto it = std::upper_bound(table.arc.begin(), table.arc.end(), s);
  std::size_t i = it == table.arc.begin() ? 0 : static_cast<std::size_t>(it - table.arc.begin()) - 1;
  if (i + 1 >= table.arc.size()) return segments;
  const double span = table.arc[i + 1] - table.arc[i];
  const double frac = span > 0 ? (s - table.arc[i]) / span : 0;
  return table.parameter[i] + frac * (table.parameter[i + 1] - table.parameter[i]);
}

Vector3 Spline::EvaluatePosition(double percent) const {
  const Table& table = Current();
  if (table.world.empty()) return GetTransform().Position();
  if (table.world.size() == 1) return table.world.front();
  return Point(table.world, ParameterAt(table, percent));
}

Vector3 Spline::EvaluateTangent(double percent) const {
  const Table& table = Current();
  const Vector3 fallback = GetTransform().Forward();
  if (table.world.size() < 2) return fallback;
  const double u = ParameterAt(table, percent);
  Vector3 d = Derivative(table.world, u);
  // The limit is on the squared length, so derivatives up to 1e-6 long count as having no
  // direction.
  if (d.SqrMagnitude() > 1e-12f) return d.Normalized();
  // Coincident neighbours: fall back to the segment's chord.
  const int seg = std::clamp(static_cast<int>(std::floor(u)), 0, SegmentCount(table.world.size()) - 1);
  d = ControlPoint(table.world, seg + 1, closed) - ControlPoint(table.world, seg, closed);
  return d.SqrMagnitude() > 1e-12f ? d.Normalized() : fallback;
}

Quaternion Spline::EvaluateRotation(double percent) const {
  return Quaternion::LookRotation(EvaluateTangent(percent), Vector3::Up());
}

float Spline::Length() const {
  const Table& table = Current();
  // The table has no samples with fewer than two points, which makes the length 0.
  return table.arc.empty() ? 0.0f : static_cast<float>(table.arc.back());
}

}  // namespace Engine
