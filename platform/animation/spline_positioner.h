#pragma once
/// Spline positioners: place their object at a fraction of a spline, facing along it.

#include "platform/animation/spline.h"
#include "platform/core/component.h"
#include "platform/core/object.h"

namespace Engine {

/// Places its object at `percent` of `spline` (world position), turned to face along the curve
/// unless `applyRotation` is off. The object is placed when the component becomes enabled and on
/// every SetPercent; in between, other code may move it.
class SplinePositioner : public Component {
 public:
  /// The spline followed (a component on any object; empty: the positioner does nothing).
  Ref<Spline> spline;
  /// Fraction 0..1 of the spline's length. SetPercent keeps it in range; ClampedPercent reads it
  /// clamped in case it was written directly.
  double percent = 0.0;
  /// Turn the object to face along the spline.
  bool applyRotation = true;

  /// `percent` clamped to 0..1 (NaN reads as 0).
  double ClampedPercent() const;
  /// Moves to `value` (clamped to 0..1) and places the object. With `fireTriggers`, raises the
  /// spline's TriggerCrossed for every trigger passed on the way (old < p <= new going forward,
  /// new <= p < old going back), in the order passed.
  void SetPercent(double value, bool fireTriggers = false);
  /// Places the object at the current fraction.
  void Rebuild();

  void OnEnable() override;
  void DescribeState(ComponentState& state) const override;
};

}  // namespace Engine
