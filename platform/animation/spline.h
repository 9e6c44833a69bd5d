#pragma once
/// Splines: a smooth curve through control points, addressed by a fraction 0..1 of its length.

#include <string>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/event.h"
#include "platform/core/math.h"

namespace Engine {

class SplinePositioner;

/// A named point on a spline that positioners report when they move across it.
struct SplineTrigger {
  std::string name;
  /// Where it lies, fraction 0..1 of the spline's length.
  double position = 0.0;
};

/// A Catmull-Rom spline through `points` (local space of the spline's object, so the curve moves
/// with it). The curve passes through every control point; an open spline's ends continue the
/// first and last chord. Fractions are of arc length, so a constant change of fraction per second
/// is a constant speed. With one point the curve is that point; with none, the object's position.
class Spline : public Component {
 public:
  /// Control points in the object's local space.
  std::vector<Vector3> points;
  /// Joins the last point back to the first.
  bool closed = false;
  /// Points that positioners report when SetPercent moves them across with triggers on.
  std::vector<SplineTrigger> triggers;
  /// Raised when a positioner crosses a trigger (see SplinePositioner::SetPercent).
  Event<const SplineTrigger&, SplinePositioner&> TriggerCrossed;

  /// World position at `percent` (clamped to 0..1) of the length.
  Vector3 EvaluatePosition(double percent) const;
  /// Unit world direction of travel at `percent`; the object's forward when the curve has none.
  Vector3 EvaluateTangent(double percent) const;
  /// Rotation facing along the tangent, up as close to world up as possible.
  Quaternion EvaluateRotation(double percent) const;
  /// Length in world units.
  float Length() const;

 private:
  struct Table {
    std::vector<Vector3> world;     // control points in world space when built
    std::vector<double> arc;        // cumulative length at each sample
    std::vector<double> parameter;  // curve parameter (segment + t) at each sample
  };
  /// The arc-length table for the current points and transform (rebuilt when they changed).
  const Table& Current() const;
  /// Curve point or derivative at parameter u (0..segment count) of the world points.
  Vector3 Point(const std::vector<Vector3>& world, double u) const;
  Vector3 Derivative(const std::vector<Vector3>& world, double u) const;
  int SegmentCount(std::size_t pointCount) const;
  double ParameterAt(const Table& table, double percent) const;

  mutable Table table_;
  mutable bool built_ = false;
};

}  // namespace Engine
