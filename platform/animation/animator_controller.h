#pragma once
/// Animator assets: the parameters and the small state machine that Animator components run.
/// Plain records with public fields (scene-file loading fills them); shared between every
/// animator that refers to the same asset, so it must not be changed while animators run it.

#include <string>
#include <string_view>
#include <vector>

namespace Engine {

/// Kind of an animator parameter.
enum class AnimatorParameterType { Bool, Int, Float, Trigger };

/// A parameter the asset declares, with its starting value.
struct AnimatorParameter {
  std::string name;
  AnimatorParameterType type = AnimatorParameterType::Bool;
  bool defaultBool = false;
  int defaultInt = 0;
  float defaultFloat = 0.0f;
};

/// How a condition tests its parameter.
enum class AnimatorConditionMode {
  If,        ///< bool is true, or trigger is set
  IfNot,     ///< bool is false
  Greater,   ///< int/float > threshold
  Less,      ///< int/float < threshold
  Equals,    ///< int/float == threshold
  NotEqual,  ///< int/float != threshold
};

/// One test of a transition. A parameter the animator does not have never passes.
struct AnimatorCondition {
  std::string parameter;
  AnimatorConditionMode mode = AnimatorConditionMode::If;
  float threshold = 0.0f;
};

/// A transition to the state named `destination`; taken when all conditions hold and the source
/// state has run at least `exitTime` seconds. No conditions and no exit time: taken at once.
struct AnimatorTransition {
  std::string destination;
  std::vector<AnimatorCondition> conditions;
  /// Minimum seconds in the source state (animator time); 0 = no minimum.
  float exitTime = 0.0f;
  /// Any-state transitions only: may re-enter the state the animator is already in.
  bool canTransitionToSelf = false;
};

/// A state: its name and its outgoing transitions, tested in order.
struct AnimatorState {
  std::string name;
  std::vector<AnimatorTransition> transitions;
};

/// The asset. One layer; the default state (empty: the first state) is entered at start.
/// Any-state transitions are tested before the current state's own.
struct AnimatorController {
  std::string name;
  std::vector<AnimatorParameter> parameters;
  std::vector<AnimatorState> states;
  std::string defaultState;
  std::vector<AnimatorTransition> anyStateTransitions;

  /// The state named `name`, or null.
  const AnimatorState* FindState(std::string_view stateName) const;
  /// The declared parameter named `name`, or null.
  const AnimatorParameter* FindParameter(std::string_view parameterName) const;
  /// The name of the state entered at start ("" when there are no states).
  const std::string& EntryStateName() const;
  /// Problems that make the asset unusable as written (duplicate or unknown state names,
  /// conditions on undeclared parameters, a condition mode that does not fit its parameter);
  /// one line each, empty when the asset is sound.
  std::vector<std::string> Check() const;
};

}  // namespace Engine
