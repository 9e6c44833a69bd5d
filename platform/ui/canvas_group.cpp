/*
 * Folds the enabled groups from an object up through its ancestors into one effect, walked afresh
 * on each call, so nothing cached can go stale.
 */
#include "platform/ui/canvas_group.h"

#include <cmath>

#include "platform/core/game_object.h"

namespace Engine {

// NaN is replaced before clamping, so it cannot spread through the products in EffectOn.
void CanvasGroup::SetAlpha(float alpha) { alpha_ = std::isnan(alpha) ? 0.0f : Mathf::Clamp01(alpha); }

float CanvasGroup::EffectiveAlpha() const { return EffectOn(GetGameObject()).alpha; }

CanvasGroup::Effect CanvasGroup::EffectOn(const GameObject& object) {
  Effect effect;
  for (const Transform* t = &object.GetTransform(); t; t = t->Parent()) {
    bool stop = false;
    for (const CanvasGroup* group : t->GetGameObject().GetComponents<CanvasGroup>()) {
      if (!group->IsEnabled()) continue;
      effect.alpha *= group->alpha_;
      effect.blocksRaycasts = effect.blocksRaycasts && group->blocksRaycasts;
      effect.interactable = effect.interactable && group->interactable;
      stop = stop || group->ignoreParentGroups;
    }
    // Tested after all groups on this object are combined, so their order does not matter.
    if (stop) break;
  }
  return effect;
}

void CanvasGroup::DescribeState(ComponentState& state) const {
  state.Set("alpha", alpha_);
  state.Set("blocksRaycasts", blocksRaycasts);
  state.Set("interactable", interactable);
}

}  // namespace Engine
