/*
 * Flattens a runtime's object tree into one JSON array. SnapshotObjects starts at each root;
 * AddObject appends an entry for the object, then recurses into its children with the path built
 * so far, and DescribeComponent adds what each component reports about itself. Measured numbers go
 * through TraceWriter's rounding. The ordered JSON type keeps members in insertion order, so the
 * order of the assignments here is the order in the written text.
 */
#include "apps/tolgame/scene_snapshot.h"

#include <string>
#include <type_traits>

#include "apps/tolgame/trace_writer.h"
#include "platform/core/runtime.h"

namespace TolGame {

namespace {

nlohmann::ordered_json StateValue(const Engine::ComponentState::Value& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::ordered_json {
        using V = std::decay_t<decltype(v)>;
        // Only doubles are rounded; the other alternatives convert to JSON as they are.
        if constexpr (std::is_same_v<V, double>)
          return TraceWriter::Round(v);
        else
          return v;
      },
      value);
}

/// An angle read back in 0..360, rounded; a value that rounds up to 360 is written as 0, so an
/// angle a hair below 0 and one a hair above it give the same text.
double Degrees(float angle) {
  const double rounded = TraceWriter::Round(angle);
  // For example 359.99997 rounds to 360.0 at four decimals and is written as 0.
  return rounded >= 360.0 ? 0.0 : rounded;
}

nlohmann::ordered_json DescribeComponent(const Engine::Component& component) {
  Engine::ComponentState state;
  component.DescribeState(state);
  nlohmann::ordered_json entries = nlohmann::ordered_json::object();
  for (const auto& [name, value] : state.Entries()) entries[name] = StateValue(value);
  nlohmann::ordered_json out;
  out["type"] = component.TypeName();
  out["enabled"] = component.IsEnabled();
  out["state"] = std::move(entries);
  return out;
}

void AddObject(const Engine::GameObject& object, const std::string& parentPath, nlohmann::ordered_json& out) {
  // Siblings with the same name get the same path, so a path need not identify one object.
  const std::string path = parentPath.empty() ? object.Name() : parentPath + "/" + object.Name();
  const auto& transform = object.GetTransform();
  const auto position = transform.Position();
  const auto euler = transform.EulerAngles();
  nlohmann::ordered_json entry;
  entry["path"] = path;
  entry["activeSelf"] = object.ActiveSelf();
  entry["activeInHierarchy"] = object.ActiveInHierarchy();
  entry["tag"] = object.Tag();
  entry["position"] = TraceWriter::Vector(position.x, position.y, position.z);
  entry["euler"] = nlohmann::ordered_json::array({Degrees(euler.x), Degrees(euler.y), Degrees(euler.z)});
  nlohmann::ordered_json components = nlohmann::ordered_json::array();
  for (const auto& component : object.Components())
    if (!component->IsDestroying()) components.push_back(DescribeComponent(*component));
  entry["components"] = std::move(components);
  // Appended before the recursion, so a parent always precedes its children in the list.
  out.push_back(std::move(entry));
  for (const auto* child : transform.Children()) AddObject(child->GetGameObject(), path, out);
}

}  // namespace

nlohmann::ordered_json SnapshotObjects(const Engine::Runtime& runtime) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto* root : runtime.RootObjects()) AddObject(*root, "", out);
  return out;
}

}  // namespace TolGame
