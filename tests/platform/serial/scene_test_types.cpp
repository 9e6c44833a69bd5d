#include "tests/platform/serial/scene_test_types.h"

#include "platform/serial/asset_cache.h"
#include "platform/serial/component_registry.h"

namespace SceneTest {

void Probe::Awake() {
    labelAtAwake = label;
    partnerValueAtAwake = partner ? partner->value : -1;
}

void Mover::Awake() {
    const Partner* partner = wheel ? wheel->GetComponent<Partner>() : nullptr;
    wheelValueAtAwake = partner ? partner->value : -1;
}

}  // namespace SceneTest

TOL_ENUM(SceneTest::Direction, North, East, South, West);
TOL_SETTINGS_ASSET(SceneTest::SpeedSettings);
TOL_SETTINGS_ASSET(SceneTest::DurationSettings);
TOL_COMPONENT(SceneTest::Partner, value);
TOL_COMPONENT(SceneTest::Probe, count, speed, precise, flag, label, direction, offset, position, rotation, tint,
              numbers, names, turns, switches, others, target, nothing, partner, settings, duration, spawn, home,
              route);
TOL_COMPONENT(SceneTest::Secret);
TOL_COMPONENT(SceneTest::Mover, wheel, settings, self);
