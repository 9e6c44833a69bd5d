#pragma once
// Small builders shared by the physics tests: objects with colliders and bodies, and a
// component that records the contact hooks it receives.

#include <string>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/physics/physics_world.h"

namespace Engine::testing {

/// Physics-step length the tests use; one frame of this length runs exactly one step.
inline constexpr double kStep = 0.02;

/// An object at `position` with the given tag and layer.
inline GameObject& MakeObject(Runtime& runtime, const std::string& name, Vector3 position,
                              const std::string& tag = "Untagged", const std::string& layer = "Default",
                              Transform* parent = nullptr) {
  GameObject& object = runtime.CreateObject(name, parent);
  object.SetTag(tag);
  object.SetLayer(layer);
  object.GetTransform().SetPosition(position);
  return object;
}

inline BoxCollider& AddBox(GameObject& object, Vector3 size, bool trigger = false) {
  auto& box = object.AddComponent<BoxCollider>();
  box.size = size;
  box.isTrigger = trigger;
  return box;
}

inline SphereCollider& AddSphere(GameObject& object, float radius, bool trigger = false) {
  auto& sphere = object.AddComponent<SphereCollider>();
  sphere.radius = radius;
  sphere.isTrigger = trigger;
  return sphere;
}

inline Rigidbody& AddBody(GameObject& object, bool kinematic = false, bool gravity = true) {
  auto& body = object.AddComponent<Rigidbody>();
  body.isKinematic = kinematic;
  body.useGravity = gravity;
  return body;
}

/// Writes one line per contact hook into a shared log:
/// "<own object> <hook> <other object> [<tag the handler sees>]".
class ContactRecorder : public Component {
 public:
  explicit ContactRecorder(std::vector<std::string>& log) : log_(&log) {}

  void OnTriggerEnter(Collider& other) override { Write("enter", other.GetGameObject()); }
  void OnTriggerExit(Collider& other) override { Write("exit", other.GetGameObject()); }
  void OnCollisionEnter(const Collision& collision) override {
    Write("hit", *collision.gameObject);
    last = collision;
  }

  /// The last collision this recorder received.
  Collision last;

 private:
  void Write(const char* hook, const GameObject& other) {
    log_->push_back(Name() + " " + hook + " " + other.Name() + " [" + other.Tag() + "]");
  }
  std::vector<std::string>* log_;
};

/// Moves its object by `velocity` (world units per second) every frame, the way the game's
/// vehicles drive: by transform, not by forces.
class Mover : public Component {
 public:
  Vector3 velocity{};
  void Update() override { GetTransform().SetPosition(GetTransform().Position() + velocity * Time::DeltaTime()); }
};

}  // namespace Engine::testing
