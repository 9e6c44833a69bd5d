#pragma once
/// Polyline renderer: a line through indexed points (nothing is drawn headless).

#include <span>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/math.h"

namespace Engine {

/// A line through `positions`, in world space unless `useWorldSpace` is off (then in the
/// object's local space). Starts with two points, (0, 0, 0) and (0, 0, 1).
class LineRenderer : public Component {
 public:
  /// The points, index order. The point count is their number.
  std::vector<Vector3> positions{Vector3::Zero(), Vector3::Forward()};
  bool useWorldSpace = true;
  /// Line width at the first and the last point, world units.
  float startWidth = 1.0f;
  float endWidth = 1.0f;
  Color startColor = Color::White();
  Color endColor = Color::White();

  int PositionCount() const { return static_cast<int>(positions.size()); }
  /// Resizes to `count` points (negative counts as 0); new points are (0, 0, 0), kept ones stay.
  void SetPositionCount(int count);
  /// Sets point `index`; an index outside 0..count-1 is logged as an error and ignored.
  void SetPosition(int index, Vector3 position);
  /// Point `index`; an index outside 0..count-1 is logged as an error and reads (0, 0, 0).
  Vector3 GetPosition(int index) const;
  /// Replaces all points (the count becomes their number).
  void SetPositions(std::span<const Vector3> points);

  void DescribeState(ComponentState& state) const override;
};

}  // namespace Engine
