/*
 * Derives a UI element's local position and screen rectangle from its transform, size and pivot.
 */
#include "platform/ui/rect_transform.h"

#include "platform/core/transform.h"

namespace Engine {

Vector2 RectTransform::AnchoredPosition() const {
  const Vector3 p = GetTransform().LocalPosition();
  return {p.x, p.y};
}

void RectTransform::SetAnchoredPosition(Vector2 position) {
  Transform& t = GetTransform();
  t.SetLocalPosition({position.x, position.y, t.LocalPosition().z});
}

Rect RectTransform::ScreenRect() const {
  const Transform& t = GetTransform();
  const Vector3 p = t.Position();
  const Vector3 s = t.LossyScale();
  const float w = sizeDelta.x * s.x;
  const float h = sizeDelta.y * s.y;
  // Size 100 x 40 at scale 2 with pivot (0.5, 0) and position (300, 50) gives corner (200, 50),
  // width 200, height 80.
  Rect r{p.x - pivot.x * w, p.y - pivot.y * h, w, h};
  // A negative scale mirrors the rectangle; keep width and height positive.
  if (r.width < 0) {
    r.x += r.width;
    r.width = -r.width;
  }
  if (r.height < 0) {
    r.y += r.height;
    r.height = -r.height;
  }
  return r;
}

}  // namespace Engine
