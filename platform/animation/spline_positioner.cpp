/*
 * Places an object on a spline and reports the triggers it passes. SetPercent stores the clamped
 * fraction, places the object through Rebuild and only then raises the spline's TriggerCrossed, so
 * handlers see the object at its new place.
 */
#include "platform/animation/spline_positioner.h"

#include <algorithm>
#include <vector>

#include "platform/core/transform.h"

namespace Engine {
namespace {

double Clamp01(double v) {
  if (!(v > 0)) return 0;  // NaN too
  return v > 1 ? 1 : v;
}

}  // namespace

double SplinePositioner::ClampedPercent() const { return Clamp01(percent); }

void SplinePositioner::SetPercent(double value, bool fireTriggers) {
  const double from = ClampedPercent();
  percent = Clamp01(value);
  Rebuild();
  Spline* path = spline.Get();
  // Checked after Rebuild, so setting the same fraction again still puts back an object that other
  // code has moved.
  if (!fireTriggers || !path || percent == from) return;
  // Holds copies, so a handler may edit the spline's trigger list while the events are raised.
  std::vector<SplineTrigger> crossed;
  for (const auto& trigger : path->triggers) {
    const double p = trigger.position;
    // The start is excluded and the end included, so stopping on a trigger reports it once: 0.2 to
    // 0.5 reports one at 0.5, and 0.5 to 0.8 does not repeat it.
    if (percent > from ? (from < p && p <= percent) : (percent <= p && p < from)) crossed.push_back(trigger);
  }
  const bool forward = percent > from;
  // Stable, so triggers at the same position keep their list order in both directions.
  std::stable_sort(crossed.begin(), crossed.end(), [forward](const auto& a, const auto& b) {
    return forward ? a.position < b.position : a.position > b.position;
  });
  for (const auto& trigger : crossed) path->TriggerCrossed.Invoke(trigger, *this);
}

void SplinePositioner::Rebuild() {
  const Spline* path = spline.Get();
  if (!path) return;
  const double at = ClampedPercent();
  Transform& transform = GetTransform();
  if (applyRotation)
    transform.SetPositionAndRotation(path->EvaluatePosition(at), path->EvaluateRotation(at));
  else
    transform.SetPosition(path->EvaluatePosition(at));
}

void SplinePositioner::OnEnable() { Rebuild(); }

void SplinePositioner::DescribeState(ComponentState& state) const { state.Set("percent", ClampedPercent()); }

}  // namespace Engine
