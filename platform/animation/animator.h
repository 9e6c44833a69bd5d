#pragma once
/// Animator components: named parameters and the state machine of an animator asset, evaluated
/// once per frame at frame step 9.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/animation/animator_controller.h"
#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/core/runtime_service.h"

namespace Engine {

/// What an animator tells about its current state.
struct AnimatorStateInfo {
  std::string name;
  /// Seconds spent in the state so far (animator time).
  float time = 0.0f;
  bool IsName(std::string_view stateName) const { return name == stateName; }
};

/// Runs one animator asset on its object.
///
/// Parameters: the asset's declared parameters start at their defaults; a name the asset does
/// not declare is created by its first Set call (so game code can drive animators whose asset
/// lacks it, and snapshots show it). Reading a name that was never set or declared gives false /
/// 0 and logs one warning per animator and name. A Set of the wrong kind is ignored with a
/// warning. Triggers stay set until a transition that tests them is taken (or ResetTrigger).
///
/// State machine: the asset's entry state is entered when the animator binds the asset: at
/// creation, and at the first call or frame after `runtimeAnimatorController` changes. Each frame while the animator
/// is enabled on an active object, its state time advances (scaled time unless `unscaledTime`),
/// then at most one transition is taken: any-state transitions first, then the current state's,
/// each list in order. Disabled animators keep their state and time.
class Animator : public Component {
 public:
  /// The shared animator asset (may be null: parameters only, no states).
  std::shared_ptr<AnimatorController> runtimeAnimatorController;
  /// Advance by real time rather than scaled time.
  bool unscaledTime = false;

  void SetBool(std::string_view name, bool value);
  bool GetBool(std::string_view name) const;
  void SetInteger(std::string_view name, int value);
  int GetInteger(std::string_view name) const;
  void SetFloat(std::string_view name, float value);
  float GetFloat(std::string_view name) const;
  /// Sets a trigger; it stays set until a transition consumes it.
  void SetTrigger(std::string_view name);
  void ResetTrigger(std::string_view name);
  /// True when the parameter has been declared or set.
  bool HasParameter(std::string_view name) const;

  /// Name of the current state on `layer` ("" without an asset, or for a layer other than 0).
  const std::string& GetCurrentStateName(int layer = 0) const;
  /// The current state on `layer` is named `stateName`.
  bool IsInState(std::string_view stateName, int layer = 0) const;
  AnimatorStateInfo GetCurrentAnimatorStateInfo(int layer = 0) const;
  /// Jumps to the state named `stateName` with its time at 0 (unknown names are logged, ignored).
  void Play(std::string_view stateName);

  /// Advances the state machine by `seconds` (the service calls this each frame).
  void Evaluate(float seconds);

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void DescribeState(ComponentState& state) const override;

 private:
  struct Value {
    AnimatorParameterType type = AnimatorParameterType::Bool;
    bool b = false;
    int i = 0;
    float f = 0.0f;
  };
  /// Binds `runtimeAnimatorController` when it differs from the bound asset (first use after a
  /// change), entering its entry state.
  void Sync() const;
  void Bind() const;
  Value* Writable(std::string_view name, AnimatorParameterType type);
  const Value* Readable(std::string_view name, AnimatorParameterType type) const;
  bool Passes(const AnimatorCondition& condition) const;
  const AnimatorTransition* FindTransition() const;
  void WarnOnce(const std::string& key, const std::string& text) const;

  // Binding is lazy so that a const query right after the asset field changes already sees the
  // new asset's entry state; hence mutable.
  mutable std::map<std::string, Value, std::less<>> parameters_;
  mutable std::shared_ptr<AnimatorController> bound_;
  mutable bool hasBound_ = false;
  mutable std::string state_;
  mutable double stateTime_ = 0;
  mutable std::set<std::string, std::less<>> warned_;
};

/// Evaluates the enabled animators of one runtime at frame step 9 (created on first use).
class AnimatorService : public RuntimeService {
 public:
  AnimatorService() = default;
  explicit AnimatorService(Runtime&) {}
  void Register(Animator& animator);
  void Unregister(Animator& animator);
  void Animate(Runtime& runtime) override;

 private:
  std::vector<Ref<Animator>> animators_;
};

}  // namespace Engine
