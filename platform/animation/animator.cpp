/*
 * Runs a state machine whose transitions are driven by typed, named parameters and by time spent
 * in the current state. Parameter and state calls go through Sync first, so they see a newly
 * assigned asset at once. OnEnable puts the animator in the service's list, and each Animate call
 * then runs Evaluate, which adds time, asks FindTransition for the first ready transition and
 * enters its destination. Parameter values survive a change of asset, while state and state time
 * start over.
 */
#include "platform/animation/animator.h"

#include <algorithm>

#include "platform/core/game_object.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"

namespace Engine {
namespace {

/// Transition timing tolerance: state time summed from float frame steps may land a hair under
/// an exit time that the frames reach exactly (5 x 0.1f vs 0.5f).
constexpr double kExitTimeToleranceSeconds = 1e-6;

// GetCurrentStateName returns a reference, so the answer for other layers needs a string that
// outlives the call.
const std::string kNoState;

const char* KindName(AnimatorParameterType type) {
  switch (type) {
    case AnimatorParameterType::Bool:
      return "bool";
    case AnimatorParameterType::Int:
      return "int";
    case AnimatorParameterType::Float:
      return "float";
    case AnimatorParameterType::Trigger:
      return "trigger";
  }
  return "?";
}

}  // namespace

// ---- parameters ----

void Animator::WarnOnce(const std::string& key, const std::string& text) const {
  // The set insertion fails for a key already seen, which silences repeats from per-frame calls.
  // Binding another asset doesn't empty the set.
  if (!warned_.insert(key).second) return;
  Log::Warning("Animator on \"" + Name() + "\": " + text);
}

// The first Set call fixes the kind of an undeclared name: after SetInteger("speed", 1),
// SetFloat("speed", 2) gets null here and changes nothing.
Animator::Value* Animator::Writable(std::string_view name, AnimatorParameterType type) {
  Sync();
  auto it = parameters_.find(name);
  if (it == parameters_.end()) {
    Value value;
    value.type = type;
    return &parameters_.emplace(std::string(name), value).first->second;
  }
  if (it->second.type != type) {
    WarnOnce("set:" + std::string(name), "parameter \"" + std::string(name) + "\" is a " + KindName(it->second.type) +
                                             ", not a " + KindName(type) + "; the value is ignored");
    return nullptr;
  }
  return &it->second;
}

const Animator::Value* Animator::Readable(std::string_view name, AnimatorParameterType type) const {
  Sync();
  auto it = parameters_.find(name);
  if (it == parameters_.end()) {
    WarnOnce("get:" + std::string(name), "parameter \"" + std::string(name) + "\" does not exist; reading the default");
    return nullptr;
  }
  // GetBool may also read a trigger, but Writable has no such exception, so SetBool on a trigger
  // is ignored.
  const bool fits = it->second.type == type ||
                    (type == AnimatorParameterType::Bool && it->second.type == AnimatorParameterType::Trigger);
  if (!fits) {
    WarnOnce("get:" + std::string(name), "parameter \"" + std::string(name) + "\" is a " + KindName(it->second.type) +
                                             ", not a " + KindName(type) + "; reading the default");
    return nullptr;
  }
  return &it->second;
}

void Animator::SetBool(std::string_view name, bool value) {
  if (auto* v = Writable(name, AnimatorParameterType::Bool)) v->b = value;
}
bool Animator::GetBool(std::string_view name) const {
  const auto* v = Readable(name, AnimatorParameterType::Bool);
  return v && v->b;
}
void Animator::SetInteger(std::string_view name, int value) {
  if (auto* v = Writable(name, AnimatorParameterType::Int)) v->i = value;
}
int Animator::GetInteger(std::string_view name) const {
  const auto* v = Readable(name, AnimatorParameterType::Int);
  return v ? v->i : 0;
}
void Animator::SetFloat(std::string_view name, float value) {
  if (auto* v = Writable(name, AnimatorParameterType::Float)) v->f = value;
}
float Animator::GetFloat(std::string_view name) const {
  const auto* v = Readable(name, AnimatorParameterType::Float);
  return v ? v->f : 0.0f;
}
void Animator::SetTrigger(std::string_view name) {
  if (auto* v = Writable(name, AnimatorParameterType::Trigger)) v->b = true;
}
void Animator::ResetTrigger(std::string_view name) {
  if (auto* v = Writable(name, AnimatorParameterType::Trigger)) v->b = false;
}
bool Animator::HasParameter(std::string_view name) const {
  Sync();
  return parameters_.contains(name);
}

// ---- states ----

const std::string& Animator::GetCurrentStateName(int layer) const {
  Sync();
  return layer == 0 ? state_ : kNoState;
}

// Without an asset state_ is empty; testing bound_ keeps an empty name from matching it.
bool Animator::IsInState(std::string_view stateName, int layer) const {
  Sync();
  return layer == 0 && bound_ && state_ == stateName;
}

AnimatorStateInfo Animator::GetCurrentAnimatorStateInfo(int layer) const {
  Sync();
  if (layer != 0) return {};
  return {state_, static_cast<float>(stateTime_)};
}

void Animator::Play(std::string_view stateName) {
  Sync();
  if (!bound_ || !bound_->FindState(stateName)) {
    WarnOnce("play:" + std::string(stateName), "state \"" + std::string(stateName) + "\" does not exist");
    return;
  }
  // Playing the current state restarts it. Triggers stay as they are, and transitions are next
  // tested in Evaluate.
  state_ = std::string(stateName);
  stateTime_ = 0;
}

void Animator::Sync() const {
  // Pointers are compared, not contents, so editing the bound asset in place neither resets the
  // state nor adds defaults for new parameters. hasBound_ makes the first call bind even when the
  // asset is null.
  if (!hasBound_ || bound_ != runtimeAnimatorController) Bind();
}

void Animator::Bind() const {
  bound_ = runtimeAnimatorController;
  hasBound_ = true;
  state_.clear();
  stateTime_ = 0;
  if (!bound_) return;
  // Old parameters aren't cleared, so a value also carries over between assets: an Int left at 3
  // stays 3 under a new asset that declares it as Int with default 0. A different kind is replaced
  // by the declared default.
  for (const auto& declared : bound_->parameters) {
    auto it = parameters_.find(declared.name);
    // A value set before binding (another component's creation hook ran first) is kept.
    if (it != parameters_.end() && it->second.type == declared.type) continue;
    Value value;
    value.type = declared.type;
    value.b = declared.defaultBool;
    value.i = declared.defaultInt;
    value.f = declared.defaultFloat;
    parameters_[declared.name] = value;
  }
  state_ = bound_->EntryStateName();
}

bool Animator::Passes(const AnimatorCondition& condition) const {
  auto it = parameters_.find(condition.parameter);
  // A missing parameter fails the condition in every mode, IfNot and NotEqual included.
  if (it == parameters_.end()) return false;
  const Value& v = it->second;
  using Mode = AnimatorConditionMode;
  switch (v.type) {
    case AnimatorParameterType::Bool:
    case AnimatorParameterType::Trigger:
      if (condition.mode == Mode::If) return v.b;
      // An unset trigger doesn't satisfy IfNot; that mode works for bools alone.
      if (condition.mode == Mode::IfNot) return !v.b && v.type == AnimatorParameterType::Bool;
      return false;
    case AnimatorParameterType::Int:
    case AnimatorParameterType::Float: {
      // Thresholds are floats, so ints beyond 16777216 may be rounded before the comparison.
      const float x = v.type == AnimatorParameterType::Int ? static_cast<float>(v.i) : v.f;
      switch (condition.mode) {
        case Mode::Greater:
          return x > condition.threshold;
        case Mode::Less:
          return x < condition.threshold;
        case Mode::Equals:
          return x == condition.threshold;
        case Mode::NotEqual:
          return x != condition.threshold;
        default:
          return false;
      }
    }
  }
  return false;
}

// Needs a non-null bound_, which Evaluate checks first. List order is priority, and the returned
// pointer refers into the asset.
const AnimatorTransition* Animator::FindTransition() const {
  auto ready = [&](const AnimatorTransition& t) {
    // The exit time is in seconds: 0.5 is reached from about 0.499999. With no conditions all_of
    // is true, so time alone decides.
    if (stateTime_ < static_cast<double>(t.exitTime) - kExitTimeToleranceSeconds) return false;
    return std::all_of(t.conditions.begin(), t.conditions.end(), [&](const AnimatorCondition& c) { return Passes(c); });
  };
  // Without the self check, an any-state transition on a bool that stays true would re-enter its
  // own state each frame and hold its time at 0.
  for (const auto& t : bound_->anyStateTransitions)
    if ((t.canTransitionToSelf || t.destination != state_) && ready(t)) return &t;
  if (const auto* current = bound_->FindState(state_))
    for (const auto& t : current->transitions)
      if (ready(t)) return &t;
  return nullptr;
}

void Animator::Evaluate(float seconds) {
  Sync();
  if (!bound_) return;
  // Time is added before the test, and the excess is dropped: at 0.45 with a step of 0.1 and an
  // exit time of 0.5, the next state starts at 0, not 0.05.
  stateTime_ += seconds;
  const AnimatorTransition* transition = FindTransition();
  if (!transition) return;
  // Checked before the triggers are cleared, so a skipped transition consumes none and the current
  // state keeps its time.
  if (!bound_->FindState(transition->destination)) {
    WarnOnce("state:" + transition->destination,
             "transition to missing state \"" + transition->destination + "\" is skipped");
    return;
  }
  // Clears just the triggers this transition tested; others remain set for later frames, and bools
  // are untouched.
  for (const auto& condition : transition->conditions) {
    auto it = parameters_.find(condition.parameter);
    if (it != parameters_.end() && it->second.type == AnimatorParameterType::Trigger) it->second.b = false;
  }
  state_ = transition->destination;
  stateTime_ = 0;
}

// ---- lifecycle ----

void Animator::Awake() { Sync(); }

void Animator::OnEnable() { GetRuntime().GetService<AnimatorService>().Register(*this); }

void Animator::OnDisable() {
  // FindService may return null, in which case there is no list to leave.
  if (auto* service = GetRuntime().FindService<AnimatorService>()) service->Unregister(*this);
}

void Animator::DescribeState(ComponentState& state) const {
  Sync();
  state.Set("state", state_);
  for (const auto& [name, v] : parameters_) {
    const std::string key = "parameters." + name;
    switch (v.type) {
      case AnimatorParameterType::Bool:
      case AnimatorParameterType::Trigger:
        state.Set(key, v.b);
        break;
      case AnimatorParameterType::Int:
        state.Set(key, v.i);
        break;
      case AnimatorParameterType::Float:
        state.Set(key, v.f);
        break;
    }
  }
}

// ---- service ----

void AnimatorService::Register(Animator& animator) {
  // A second entry would advance the same animator twice per frame.
  for (const auto& ref : animators_)
    if (ref.Get() == &animator) return;
  animators_.emplace_back(animator);
}

void AnimatorService::Unregister(Animator& animator) {
  std::erase_if(animators_, [&](const Ref<Animator>& ref) { return ref.Get() == &animator; });
}

void AnimatorService::Animate(Runtime& runtime) {
  const TimeState& time = runtime.Time();
  std::erase_if(animators_, [](const Ref<Animator>& ref) { return !ref; });
  // Evaluate must not register or unregister animators, as changing the vector would invalidate
  // this loop. A step of 0 still tests transitions, so a trigger can act while scaled time stands
  // still.
  for (const auto& ref : animators_)
    if (auto* animator = ref.Get(); animator && animator->IsActiveAndEnabled())
      animator->Evaluate(animator->unscaledTime ? time.unscaledDeltaTime : time.deltaTime);
}

}  // namespace Engine
