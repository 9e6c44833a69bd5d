/*
 * Keeps a root canvas's transform in step with the screen: the scale comes from the settings and
 * the screen's size, and Refresh writes it to the object. Enabling subscribes to resolution
 * changes and registers with the pointer dispatcher before refreshing; disabling undoes both
 * registrations.
 */
#include "platform/ui/canvas.h"

#include <cmath>

#include "platform/core/game_object.h"
#include "platform/core/runtime.h"
#include "platform/input/screen.h"
#include "platform/ui/pointer_dispatcher.h"
#include "platform/ui/rect_transform.h"

namespace Engine {

namespace {

// Floor of the scale, so a zero or negative setting can never collapse the canvas.
constexpr float kMinimumScale = 1e-4f;

}  // namespace

float Canvas::ScaleFactor() const {
  float scale = scaleFactor;
  if (referenceResolution.x > 0.0f && referenceResolution.y > 0.0f) {
    const Screen& screen = GetRuntime().GetService<Screen>();
    const float logW = std::log2(static_cast<float>(screen.Width()) / referenceResolution.x);
    const float logH = std::log2(static_cast<float>(screen.Height()) / referenceResolution.y);
    // Mixing logarithms lets opposite ratios cancel: width ratio 2, height ratio 0.5 and match 0.5
    // give an exponent of 0, so scale 1.
    scale = std::exp2(Mathf::Lerp(logW, logH, matchWidthOrHeight));
  }
  // A screen side of 0 has a logarithm of minus infinity, which can end as 0 or NaN here; both
  // fall to the floor, so Size never divides by zero.
  return std::isfinite(scale) && scale > kMinimumScale ? scale : kMinimumScale;
}

Vector2 Canvas::Size() const {
  const Screen& screen = GetRuntime().GetService<Screen>();
  const float scale = ScaleFactor();
  return {static_cast<float>(screen.Width()) / scale, static_cast<float>(screen.Height()) / scale};
}

bool Canvas::IsRootCanvas() const {
  for (const Transform* t = GetTransform().Parent(); t; t = t->Parent())
    if (t->GetGameObject().GetComponent<Canvas>()) return false;
  return true;
}

void Canvas::Refresh() {
  // A nested canvas keeps its own transform, since the root's scale already reaches it through the
  // parents.
  if (!IsRootCanvas()) return;
  const float scale = ScaleFactor();
  Transform& t = GetTransform();
  t.SetPositionAndRotation(Vector3{0.0f, 0.0f, 0.0f}, Quaternion::Identity());
  t.SetLocalScale({scale, scale, scale});
  if (auto* rect = GetComponent<RectTransform>()) {
    rect->sizeDelta = Size();
    rect->pivot = {0.0f, 0.0f};
  }
}

void Canvas::OnEnable() {
  Runtime& runtime = GetRuntime();
  runtime.GetService<Screen>().ResolutionChanged.Add(this, &Canvas::OnResolutionChanged);
  runtime.GetService<PointerDispatcher>().AddCanvas(*this);
  Refresh();
}

void Canvas::OnDisable() {
  Runtime& runtime = GetRuntime();
  // Unlike OnEnable, this skips a service that is not found.
  if (auto* screen = runtime.FindService<Screen>())
    screen->ResolutionChanged.Remove(this, &Canvas::OnResolutionChanged);
  if (auto* dispatcher = runtime.FindService<PointerDispatcher>()) dispatcher->RemoveCanvas(*this);
}

void Canvas::OnResolutionChanged(int, int) { Refresh(); }

}  // namespace Engine
