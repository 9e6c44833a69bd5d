#pragma once
/// A ragdoll that stands in its built pose while its animator plays.

#include <tuple>
#include <vector>

#include "platform/animation/animator.h"
#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/physics/rigidbody.h"
#include "platform/serial/record_fields.h"

/// On the root of a ragdoll (rigid bodies under this object, held together by joints). While
/// `animator` is enabled the animation holds the figure: every physics step, before the
/// simulation, its bodies are put to sleep, so gravity leaves them standing where the scene built
/// them. Once the animator has been disabled, every body is woken
/// once and physics takes over: a force given in the same frame throws the whole figure. Without
/// an animator the figure is left to physics from the start.
class AnimatedRagdoll : public Engine::Component {
 public:
  /// Physics has taken over (the animator was disabled).
  bool Released() const { return released_; }

  void Start() override;
  void FixedUpdate() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(AnimatedRagdoll, animator)

 private:
  Engine::Ref<Engine::Animator> animator;
  std::vector<Engine::Ref<Engine::Rigidbody>> bodies_;
  bool released_ = false;
};
