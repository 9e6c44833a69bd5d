/*
 * Works out a graphic's shown colour and pointer hits from its own settings, its rectangle and the
 * groups above.
 */
#include "platform/ui/graphic.h"

#include "platform/core/game_object.h"
#include "platform/ui/canvas_group.h"
#include "platform/ui/rect_transform.h"

namespace Engine {

Color Graphic::DisplayColor() const {
  Color shown = color.Clamped();
  // Clamped first: a stored alpha of 2 under a group at 0.5 shows 0.5, not 1.
  shown.a *= CanvasGroup::EffectOn(GetGameObject()).alpha;
  return shown;
}

RectTransform* Graphic::Rect() const { return GetComponent<RectTransform>(); }

bool Graphic::CatchesPointerAt(Vector2 screenPoint) const {
  if (!raycastTarget || !IsActiveAndEnabled()) return false;
  const RectTransform* rect = Rect();
  if (!rect || !rect->ScreenRect().Contains(screenPoint)) return false;
  return CanvasGroup::EffectOn(GetGameObject()).blocksRaycasts;
}

}  // namespace Engine
