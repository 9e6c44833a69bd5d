#pragma once
/// The object tree of a runtime as a snapshot trace line shows it.

#include <nlohmann/json.hpp>

namespace Engine {
class Runtime;
}  // namespace Engine

namespace TolGame {

/// Every object of `runtime` (inactive ones included), depth first from the roots in creation
/// order, as a list of {"path", "activeSelf", "activeInHierarchy", "tag", "position", "euler",
/// "components": [{"type", "enabled", "state": {...}}]}. Paths join names with "/"; positions
/// and Euler angles (degrees, 0..360) are world values, rounded as the trace rounds them.
nlohmann::ordered_json SnapshotObjects(const Engine::Runtime& runtime);

}  // namespace TolGame
