/*
 * Turns a pedestrian hit by a vehicle into a ragdoll and fails the level. The collision handler
 * first stops whatever else controls the body, then collects the rigidbodies, frees and pushes
 * them, and announces the failure last, so listeners find the accident already set up. A vehicle
 * leaving the trigger only plays an effect.
 */
#include "game/traffic/pedestrians/pedestrian_accident_controller.h"

#include "game/level/level_controller.h"
#include "game/traffic/pedestrians/pedestrian_movement.h"
#include "game/traffic/pedestrians/pedestrian_pool_controller.h"
#include "game/traffic/road/road_tags.h"
#include "platform/core/game_object.h"
#include "platform/core/random.h"
#include "platform/core/runtime.h"
#include "platform/physics/collider.h"
#include "platform/physics/collision.h"

namespace Pedestrians::Accident {

using Traffic::IsVehicle;

void PedestrianAccidentController::Start() {
  animator = Engine::Ref<Engine::Animator>(GetComponent<Engine::Animator>());
}

void PedestrianAccidentController::OnCollisionEnter(const Engine::Collision& collision) {
  if (!collision.gameObject || !IsVehicle(*collision.gameObject)) return;
  if (auto* movement = GetComponent<PedestrianMovement>()) movement->SetEnabled(false);
  // An animator left running would keep posing the bones that physics is about to move.
  if (Engine::Animator* a = animator.Get()) a->SetEnabled(false);
  if (auto* collider = GetComponent<Engine::Collider>()) collider->SetEnabled(false);

  if (pedestrianSettings && pedestrianSettings->emoji())
    GetRuntime().Instantiate(*pedestrianSettings->emoji(),
                             GetTransform().Position() + Engine::Vector3::Up() * kEmojiHeight,
                             Engine::Quaternion::Identity(), nullptr);

  // Must come before the push: it fills the list of bodies that the next call frees, and with an
  // empty list nothing would fall.
  ENableKinematic();
  // Up plus forward throws the body upwards and along the collision transform's heading: (0,1,0)
  // and (0,0,1) give (0,1,1), which is not normalised.
  EnableRagdoolAndApplyForce(Engine::Vector3::Up() + collision.transform->Forward());

  // The pool is looked up on the direct parent only; a pedestrian placed deeper would leave its
  // crossing running.
  if (Engine::Transform* parent = GetTransform().Parent())
    if (auto* pool = parent->GetGameObject().GetComponent<PedestrianPoolController>()) pool->SetEnabled(false);
  if (LevelController* presenter = LevelController::Instance()) presenter->LevelFailed.Invoke();
}

void PedestrianAccidentController::OnTriggerExit(Engine::Collider& other) {
  if (!IsVehicle(other.GetGameObject())) return;
  if (Engine::ParticleSystem* effect = emoji.Get()) effect->Play();
}

void PedestrianAccidentController::ENableKinematic() {
  // Cleared first so that a repeated call does not list bodies twice.
  RagdollsRigidbody.clear();
  for (Engine::Rigidbody* body : GetComponentsInChildren<Engine::Rigidbody>()) {
    body->isKinematic = true;
    RagdollsRigidbody.emplace_back(body);
  }
}

void PedestrianAccidentController::EnableRagdoolAndApplyForce(const Engine::Vector3& direction) {
  for (const auto& entry : RagdollsRigidbody)
    if (Engine::Rigidbody* body = entry.Get()) body->isKinematic = false;
  // A random index needs at least one body.
  if (RagdollsRigidbody.empty()) return;
  // One randomly chosen body takes the whole push, so falls differ; the others are freed without a
  // force of their own.
  const int chosen = GetRuntime().GetService<Engine::Random>().Range(0, static_cast<int>(RagdollsRigidbody.size()));
  if (Engine::Rigidbody* body = RagdollsRigidbody[static_cast<std::size_t>(chosen)].Get())
    body->AddForce(direction * kPushForce, Engine::ForceMode::Force);
}

void PedestrianAccidentController::DisableRagdoll() {
  for (const auto& entry : RagdollsRigidbody)
    if (Engine::Rigidbody* body = entry.Get()) body->isKinematic = true;
}

}  // namespace Pedestrians::Accident
