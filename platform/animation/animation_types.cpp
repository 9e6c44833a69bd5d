// Scene-file registrations of the animation components, and the two asset kinds of this area:
// animator assets (*.animator.json) and materials (*.material.json).

#include "platform/animation/animation_types.h"

#include "platform/animation/animator.h"
#include "platform/animation/animator_controller.h"
#include "platform/animation/line_renderer.h"
#include "platform/animation/material.h"
#include "platform/animation/particle_system.h"
#include "platform/animation/spline.h"
#include "platform/animation/spline_positioner.h"
#include "platform/serial/asset_cache.h"
#include "platform/serial/component_registry.h"

// Ties the animation area's plain structs and components to the scene-file system by listing their
// fields by name. The record descriptions cover the structs, including those nested inside an
// animator asset: conditions sit in transitions, transitions in states, states in the controller.
// RegisterAnimationTypes then enters enums, asset kinds and components in the registry it is
// given, reusing the controller and material descriptions as their assets' field lists.
TOL_DESCRIBE_RECORD(Engine::AnimatorParameter, name, type, defaultBool, defaultInt, defaultFloat);
TOL_DESCRIBE_RECORD(Engine::AnimatorCondition, parameter, mode, threshold);
TOL_DESCRIBE_RECORD(Engine::AnimatorTransition, destination, conditions, exitTime, canTransitionToSelf);
TOL_DESCRIBE_RECORD(Engine::AnimatorState, name, transitions);
TOL_DESCRIBE_RECORD(Engine::AnimatorController, name, parameters, states, defaultState, anyStateTransitions);
TOL_DESCRIBE_RECORD(Engine::Material, name, shader, color, emissionColor, shaderKeywords);
TOL_DESCRIBE_RECORD(Engine::SplineTrigger, name, position);

namespace {

// Wraps the member function Check in a free function, so that its address can be handed over with
// the asset kind. An empty result means the controller is sound.
std::vector<std::string> CheckController(const Engine::AnimatorController& controller) { return controller.Check(); }

}  // namespace

namespace Engine {

void RegisterAnimationTypes(TypeRegistry& registry) {
  // The enumerators are spelled out by hand, so one added to the enum must be added here too.
  TOL_REGISTER_ENUM(registry, Engine::AnimatorParameterType, Bool, Int, Float, Trigger);
  TOL_REGISTER_ENUM(registry, Engine::AnimatorConditionMode, If, IfNot, Greater, Less, Equals, NotEqual);
  RegisterRecordAsset<AnimatorController>(registry, "AnimatorController", ".animator.json",
                                          RecordDescription<AnimatorController>::Fields(), &CheckController);
  RegisterRecordAsset<Material>(registry, "Material", ".material.json", RecordDescription<Material>::Fields());
  TOL_REGISTER_COMPONENT(registry, Engine::Animator, runtimeAnimatorController, unscaledTime);
  TOL_REGISTER_COMPONENT(registry, Engine::Renderer, sharedMaterial);
  // Only settings are listed; whether the effect plays, its clock and its play count are private
  // run-time state.
  TOL_REGISTER_COMPONENT(registry, Engine::ParticleSystem, duration, loop, playOnAwake);
  // No separate point count is listed, because the size of positions is the count.
  TOL_REGISTER_COMPONENT(registry, Engine::LineRenderer, positions, useWorldSpace, startWidth, endWidth, startColor,
                         endColor);
  TOL_REGISTER_COMPONENT(registry, Engine::Spline, points, closed, triggers);
  TOL_REGISTER_COMPONENT(registry, Engine::SplinePositioner, spline, percent, applyRotation);
}

}  // namespace Engine
