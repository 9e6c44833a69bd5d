#pragma once
/// What happens to a pedestrian whom a vehicle hits or only brushes past.

#include <memory>
#include <vector>

#include "game/traffic/pedestrians/pedestrian_settings.h"
#include "platform/animation/animator.h"
#include "platform/animation/particle_system.h"
#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/physics/rigidbody.h"
#include "platform/serial/record_fields.h"

namespace Pedestrians::Accident {

/// On a collision with a body tagged "Car" or "Bulldozer", in this order: the pedestrian stops
/// walking and animating and its own collider goes off; an emoji copy appears 2 units above
/// it; its ragdoll (every rigid body on its object and active children) falls under physics
/// and one body, chosen by the engine's random source, is pushed with (up + the vehicle's
/// forward) × 2000 N for one physics step; its crossing's pool is disabled; the level is lost.
/// When a "Car" or "Bulldozer" collider leaves the pedestrian's trigger, the startled effect
/// plays.
class PedestrianAccidentController : public Engine::Component {
 public:
  /// Newtons of the push on the chosen ragdoll body (per unit of the push direction).
  static constexpr float kPushForce = 2000.0f;
  /// World units above the pedestrian at which the emoji copy appears.
  static constexpr float kEmojiHeight = 2.0f;

  // ---- set in the level template ----
  /// Source of the emoji template.
  std::shared_ptr<PedestrianSettings> pedestrianSettings;
  /// The startled effect played when a vehicle passes close.
  Engine::Ref<Engine::ParticleSystem> emoji;

  // ---- run-time state ----
  /// The pedestrian's animator, found before the first frame.
  Engine::Ref<Engine::Animator> animator;
  /// The ragdoll's bodies, collected at the accident.
  std::vector<Engine::Ref<Engine::Rigidbody>> RagdollsRigidbody;

  /// Makes every collected ragdoll body kinematic again.
  void DisableRagdoll();

  void Start() override;
  void OnCollisionEnter(const Engine::Collision& collision) override;
  void OnTriggerExit(Engine::Collider& other) override;

  TOL_RECORD(PedestrianAccidentController, pedestrianSettings, emoji)

 private:
  /// Collects the ragdoll's bodies into RagdollsRigidbody, marking each kinematic.
  void ENableKinematic();
  /// Lets the ragdoll fall and pushes one random body along `direction` (unit up + forward).
  void EnableRagdoolAndApplyForce(const Engine::Vector3& direction);
};

}  // namespace Pedestrians::Accident
