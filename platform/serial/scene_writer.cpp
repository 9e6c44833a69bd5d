/*
 * Turns live objects into scene-file JSON in two passes over the same trees: the first gives each
 * object an id, the second writes its values, components and children. The id map is complete
 * before any field is written, so a reference can point to an object that comes later in the
 * output. While fields are written, a FieldNamer turns object pointers into ids and asset pointers
 * into paths.
 */
#include "platform/serial/scene_writer.h"

#include "platform/serial/component_registry.h"

namespace Engine {

namespace {

// Keeps references to the registry and the id map, so both must outlive it.
class SceneWriterNamer final : public FieldNamer {
 public:
  SceneWriterNamer(const TypeRegistry& types, const std::map<const GameObject*, long long>& ids,
                   const AssetCache* cache)
      : types_(types), ids_(ids), cache_(cache) {}
  const TypeRegistry& Types() const override { return types_; }
  nlohmann::json ObjectKey(const GameObject& object) override {
    const auto it = ids_.find(&object);
    return it == ids_.end() ? nlohmann::json(nullptr) : nlohmann::json(it->second);
  }
  std::string AssetPath(const void* asset) override { return cache_ ? cache_->PathOf(asset) : std::string(); }

 private:
  const TypeRegistry& types_;
  const std::map<const GameObject*, long long>& ids_;
  const AssetCache* cache_;
};

void NumberObjects(const GameObject& object, std::map<const GameObject*, long long>& ids) {
  // The size is read before the insert, so the first object gets 0 + 1 = 1. Numbering is depth
  // first: a child's own children come before its next sibling.
  ids.emplace(&object, static_cast<long long>(ids.size()) + 1);
  for (const Transform* child : object.GetTransform().Children()) {
    NumberObjects(child->GetGameObject(), ids);
  }
}

nlohmann::json WriteObject(const GameObject& object, const std::map<const GameObject*, long long>& ids,
                           FieldNamer& namer) {
  const Transform& transform = object.GetTransform();
  nlohmann::json entry{{"id", ids.at(&object)},
                       {"name", object.Name()},
                       {"tag", object.Tag()},
                       {"layer", object.Layer()},
                       {"active", object.ActiveSelf()}};
  entry["transform"] = {{"position", detail::WriteField(transform.LocalPosition(), namer)},
                        {"rotation", detail::WriteField(transform.LocalRotation(), namer)},
                        {"scale", detail::WriteField(transform.LocalScale(), namer)}};
  // Starts as an array so that an object without components gets [] and not null.
  nlohmann::json components = nlohmann::json::array();
  for (const auto& component : object.Components()) {
    // typeid on a reference to the component gives its dynamic type, which is what the registry is
    // searched for.
    const Component& held = *component;
    const ComponentType* type = namer.Types().Find(typeid(held));
    if (type == nullptr || component->IsDestroying()) {
      continue;
    }
    components.push_back({{"type", type->name},
                          {"enabled", component->IsEnabled()},
                          {"fields", WriteComponentFields(*component, namer)}});
  }
  entry["components"] = std::move(components);
  nlohmann::json children = nlohmann::json::array();
  for (const Transform* child : transform.Children()) {
    children.push_back(WriteObject(child->GetGameObject(), ids, namer));
  }
  entry["children"] = std::move(children);
  return entry;
}

}  // namespace

nlohmann::json WriteSceneObjects(const TypeRegistry& types, const std::vector<GameObject*>& roots,
                                 const AssetCache* cache) {
  std::map<const GameObject*, long long> ids;
  for (const GameObject* root : roots) {
    NumberObjects(*root, ids);
  }
  SceneWriterNamer namer(types, ids, cache);
  nlohmann::json objects = nlohmann::json::array();
  for (const GameObject* root : roots) {
    objects.push_back(WriteObject(*root, ids, namer));
  }
  return nlohmann::json{{"objects", std::move(objects)}};
}

}  // namespace Engine
