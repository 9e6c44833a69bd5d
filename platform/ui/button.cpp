/*
 * Runs the click listeners once the event's button, the component's state and the groups above it
 * all allow it.
 */
#include "platform/ui/button.h"

#include "platform/ui/canvas_group.h"
#include "platform/ui/pointer_event_data.h"

namespace Engine {

bool Button::IsInteractable() const { return interactable && CanvasGroup::EffectOn(GetGameObject()).interactable; }

void Button::OnPointerClick(const PointerEventData& event) {
  if (event.button != 0 || !IsActiveAndEnabled() || !IsInteractable()) return;
  onClick.Invoke();
}

// Reports the button's own flag, whatever the groups say.
void Button::DescribeState(ComponentState& state) const { state.Set("interactable", interactable); }

}  // namespace Engine
