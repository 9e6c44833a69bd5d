/*
 * Supplies the creation hooks and the registration for the types the scene-loader tests use. The
 * hooks copy what a field or reference held at that moment, so a test can tell whether loading had
 * filled it before they ran.
 */
#include "tests/platform/serial/scene_test_types.h"

#include "platform/serial/asset_cache.h"
#include "platform/serial/component_registry.h"

namespace SceneTest {

void Probe::Awake() {
  labelAtAwake = label;
  // A result of -1 means the reference was empty; a Partner left at its default would give 0.
  partnerValueAtAwake = partner ? partner->value : -1;
}

void Mover::Awake() {
  // -1 covers both an empty wheel and a wheel object without a Partner.
  const Partner* partner = wheel ? wheel->GetComponent<Partner>() : nullptr;
  wheelValueAtAwake = partner ? partner->value : -1;
}

}  // namespace SceneTest

void RegisterSceneTestTypes(Engine::TypeRegistry& registry) {
  TOL_REGISTER_ENUM(registry, SceneTest::Direction, North, East, South, West);
  TOL_REGISTER_SETTINGS_ASSET(registry, SceneTest::SpeedSettings);
  TOL_REGISTER_SETTINGS_ASSET(registry, SceneTest::DurationSettings);
  TOL_REGISTER_COMPONENT(registry, SceneTest::Partner, value);
  TOL_REGISTER_COMPONENT(registry, SceneTest::Probe, count, speed, precise, flag, label, direction, offset, position,
                         rotation, tint, numbers, names, turns, switches, others, target, nothing, partner, settings,
                         duration, spawn, home, route);
  TOL_REGISTER_COMPONENT(registry, SceneTest::Secret);
  TOL_REGISTER_COMPONENT(registry, SceneTest::Mover, wheel, settings, self);
}
