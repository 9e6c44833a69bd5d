/*
 * Resolves an animator asset's states and parameters by name and reports what makes the asset
 * unusable. Check goes through the same FindState and FindParameter lookups, so a name it accepts
 * is one they can resolve. Everything works directly on the asset's own vectors, so a returned
 * pointer or reference holds only until those vectors or the names in them change.
 */
#include "platform/animation/animator_controller.h"

#include <set>

namespace Engine {
namespace {

// EntryStateName returns a reference, so its empty result needs an object that outlives the call.
const std::string kEmpty;

bool ModeFits(AnimatorConditionMode mode, AnimatorParameterType type) {
  switch (type) {
    case AnimatorParameterType::Bool:
      return mode == AnimatorConditionMode::If || mode == AnimatorConditionMode::IfNot;
    // A trigger can only be tested for being set, so IfNot on a trigger counts as a misfit.
    case AnimatorParameterType::Trigger:
      return mode == AnimatorConditionMode::If;
    case AnimatorParameterType::Int:
    case AnimatorParameterType::Float:
      return mode != AnimatorConditionMode::If && mode != AnimatorConditionMode::IfNot;
  }
  return false;
}

}  // namespace

const AnimatorState* AnimatorController::FindState(std::string_view stateName) const {
  // The first match wins, so a later state with the same name cannot be reached by name; Check
  // reports such duplicates.
  for (const auto& state : states)
    if (state.name == stateName) return &state;
  return nullptr;
}

const AnimatorParameter* AnimatorController::FindParameter(std::string_view parameterName) const {
  for (const auto& parameter : parameters)
    if (parameter.name == parameterName) return &parameter;
  return nullptr;
}

const std::string& AnimatorController::EntryStateName() const {
  // Returned as written even when no state has that name; only Check looks it up.
  if (!defaultState.empty()) return defaultState;
  return states.empty() ? kEmpty : states.front().name;
}

std::vector<std::string> AnimatorController::Check() const {
  std::vector<std::string> problems;
  std::set<std::string, std::less<>> seen;
  for (const auto& state : states)
    if (!seen.insert(state.name).second) problems.push_back("state \"" + state.name + "\" is declared twice");
  std::set<std::string, std::less<>> parameterNames;
  for (const auto& parameter : parameters)
    if (!parameterNames.insert(parameter.name).second)
      problems.push_back("parameter \"" + parameter.name + "\" is declared twice");
  if (!defaultState.empty() && !FindState(defaultState))
    problems.push_back("default state \"" + defaultState + "\" does not exist");

  auto checkTransition = [&](const std::string& from, const AnimatorTransition& transition) {
    const std::string where = "transition " + from + " -> \"" + transition.destination + "\"";
    // A failed test adds its line and checking goes on, so one transition can yield several
    // problems.
    if (!FindState(transition.destination)) problems.push_back(where + ": no such state");
    if (transition.exitTime < 0) problems.push_back(where + ": negative exit time");
    for (const auto& condition : transition.conditions) {
      const auto* parameter = FindParameter(condition.parameter);
      if (!parameter)
        problems.push_back(where + ": parameter \"" + condition.parameter + "\" is not declared");
      else if (!ModeFits(condition.mode, parameter->type))
        problems.push_back(where + ": the test does not fit parameter \"" + condition.parameter + "\"");
    }
  };
  for (const auto& transition : anyStateTransitions) checkTransition("from any state", transition);
  for (const auto& state : states)
    for (const auto& transition : state.transitions) checkTransition("from \"" + state.name + "\"", transition);
  return problems;
}

}  // namespace Engine
