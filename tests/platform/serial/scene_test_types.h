#pragma once
// Component and settings types the scene-loader tests load from their fixtures; one member of
// every field kind and reference kind.

#include "platform/core/runtime.h"
#include "platform/serial/record_fields.h"

#include <memory>
#include <string>
#include <vector>

namespace SceneTest {

enum class Direction { North, East, South, West };

/// A settings asset (settings/*.asset.json).
struct SpeedSettings {
  float speed = 1.0f;
  int lanes = 2;
  TOL_RECORD(SpeedSettings, speed, lanes)
};

/// A settings asset that refers to another asset.
struct DurationSettings {
  double seconds = 0.0;
  std::shared_ptr<SpeedSettings> speed;
  TOL_RECORD(DurationSettings, seconds, speed)
};

/// A nested record holding an object reference.
struct Waypoint {
  Engine::Vector3 point;
  float wait = 0.0f;
  std::string label;
  Engine::Ref<Engine::GameObject> target;
  TOL_RECORD(Waypoint, point, wait, label, target)
};

/// Target of component references.
class Partner : public Engine::Component {
 public:
  int value = 0;
};

/// One field of every kind; Awake records what the fields held when creation hooks ran.
class Probe : public Engine::Component {
 public:
  int count = 0;
  float speed = 0.0f;
  double precise = 0.0;
  bool flag = false;
  std::string label;
  Direction direction = Direction::North;
  Engine::Vector2 offset;
  Engine::Vector3 position;
  Engine::Quaternion rotation;
  Engine::Color tint;
  std::vector<int> numbers;
  std::vector<std::string> names;
  std::vector<Direction> turns;
  std::vector<bool> switches;
  std::vector<Engine::Ref<Engine::GameObject>> others;
  Engine::Ref<Engine::GameObject> target;
  Engine::Ref<Engine::GameObject> nothing;
  Engine::Ref<Partner> partner;
  std::shared_ptr<SpeedSettings> settings;
  std::shared_ptr<DurationSettings> duration;
  std::shared_ptr<Engine::ObjectTemplate> spawn;
  Waypoint home;
  std::vector<Waypoint> route;

  // What Awake saw.
  std::string labelAtAwake;
  int partnerValueAtAwake = -1;

  void Awake() override;
};

/// Private editor-set members, listed by the class's own TOL_RECORD.
class Secret : public Engine::Component {
 public:
  int Hidden() const { return hidden_; }
  TOL_RECORD(Secret, hidden_)

 private:
  int hidden_ = 0;
};

/// Root component of the car template: refers inside its own copy, to a shared settings asset
/// and to its own template.
class Mover : public Engine::Component {
 public:
  Engine::Ref<Engine::GameObject> wheel;
  std::shared_ptr<SpeedSettings> settings;
  std::shared_ptr<Engine::ObjectTemplate> self;
  int wheelValueAtAwake = -1;

  void Awake() override;
};

}  // namespace SceneTest

namespace Engine {
class TypeRegistry;
}  // namespace Engine

/// Registers the test types above (enum, settings assets, components); repeatable.
void RegisterSceneTestTypes(Engine::TypeRegistry& registry);
