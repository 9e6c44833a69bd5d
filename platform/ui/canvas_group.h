#pragma once
/// Opacity groups: opacity and pointer settings for an element and everything under it.

#include "platform/core/component.h"
#include "platform/ui/pointer_event_data.h"

namespace Engine {

/// Opacity group on a UI object. Affects the object and its descendants; nested groups combine
/// (opacities multiply, the flags must all allow), up to and including a group that ignores its
/// parent groups. Opacity does not affect hits: a fully transparent element still catches the
/// pointer unless a group says it does not.
class CanvasGroup : public Component, public PointerTransparent {
 public:
  /// The combined settings of the enabled groups that affect one object.
  struct Effect {
    float alpha = 1.0f;
    bool blocksRaycasts = true;
    bool interactable = true;
  };

  /// Whether elements under this group catch pointer hits.
  bool blocksRaycasts = true;
  /// Whether buttons under this group take clicks.
  bool interactable = true;
  /// Whether groups on the ancestors are ignored (this group starts afresh).
  bool ignoreParentGroups = false;

  /// Opacity 0..1 of this group alone.
  float Alpha() const { return alpha_; }
  /// Sets the opacity, clamped to 0..1 (NaN reads as 0).
  void SetAlpha(float alpha);
  /// The opacity that shows: this group's times its parents' (as Effect combines them).
  float EffectiveAlpha() const;

  /// The combined settings of the enabled groups on `object` and its ancestors.
  static Effect EffectOn(const GameObject& object);

  void DescribeState(ComponentState& state) const override;

 private:
  float alpha_ = 1.0f;
};

}  // namespace Engine
