#pragma once
/// Seam through which the engine's services (physics, UI, input, tweens, network, device)
/// take part in the frame without platform/core depending on them.

namespace Engine {

class Runtime;
class GameObject;

/// A service owned by one Runtime (see Runtime::GetService / AddService). The runtime calls
/// each phase hook at its place in the frame, for every service, in the order added.
class RuntimeService {
 public:
  virtual ~RuntimeService() = default;

  /// Frame step 4, first half: sample this frame's input (scripted steps or window events).
  virtual void SampleInput(Runtime&) {}
  /// Frame step 4, second half: hand finished background work (network replies, device
  /// callbacks) to the main thread. Must never block.
  virtual void Pump(Runtime&) {}
  /// Frame step 5, once per physics step, after the per-physics-step hooks: simulate
  /// `stepSeconds` and deliver contact hooks.
  virtual void PhysicsStep(Runtime&, float /*stepSeconds*/) {}
  /// Frame step 6: dispatch pointer events to UI elements.
  virtual void DispatchPointer(Runtime&) {}
  /// Frame step 9: advance tweens and animators.
  virtual void Animate(Runtime&) {}
  /// Frame step 10: draw (only services that own a window do anything here).
  virtual void Draw(Runtime&) {}
  /// Frame step 12: `object` is about to be removed; drop everything that refers to it.
  virtual void ObjectRemoved(Runtime&, GameObject& /*object*/) {}
  /// End of the last frame: the runtime is shutting down.
  virtual void Shutdown(Runtime&) {}
};

}  // namespace Engine
