#pragma once
/// UI buttons: a click listener list and an interactable flag.

#include "platform/core/component.h"
#include "platform/core/event.h"

namespace Engine {

/// A button. A click on its element (see PointerDispatcher) runs `onClick` when the button is
/// interactable. The button needs a picture or label on its object or below it to be hit.
class Button : public Component {
 public:
  /// Click listeners, run in the order added; remove by token or by object and method.
  Event<> onClick;
  /// The button's own interactable flag.
  bool interactable = true;

  /// Own flag set and every opacity group above allows interaction.
  bool IsInteractable() const;

  void OnPointerClick(const PointerEventData& event) override;
  void DescribeState(ComponentState& state) const override;
};

}  // namespace Engine
