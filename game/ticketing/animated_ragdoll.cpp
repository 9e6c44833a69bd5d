/*
 * Keeps the rigid bodies found at start asleep until the animator is off, then wakes them once and
 * latches released_, after which each physics step returns at once.
 */
#include "game/ticketing/animated_ragdoll.h"

#include "platform/core/game_object.h"

void AnimatedRagdoll::Start() {
  for (Engine::Rigidbody* body : GetComponentsInChildren<Engine::Rigidbody>()) bodies_.emplace_back(body);
}

void AnimatedRagdoll::FixedUpdate() {
  if (released_) return;
  const Engine::Animator* pose = animator.Get();
  const bool held = pose != nullptr && pose->IsEnabled();
  for (const auto& handle : bodies_) {
    Engine::Rigidbody* body = handle.Get();
    if (body == nullptr) continue;
    // A body that something woke since the last step is put back to sleep here.
    if (held && !body->IsSleeping())
      body->Sleep();
    else if (!held)
      body->WakeUp();
  }
  released_ = !held;
}

void AnimatedRagdoll::DescribeState(Engine::ComponentState& state) const { state.Set("released", released_); }
