/*
 * Keeps the table that maps scene-file names and C++ types to component descriptions, and writes a
 * live component's fields as JSON through it. Registrations come first and fill two lists,
 * accepted types and name conflicts; lookups by name consult the conflicts before the types. Asset
 * kinds and enum names are not stored here but passed on to their own tables.
 */
#include "platform/serial/component_registry.h"

#include <algorithm>

#include "platform/serial/asset_cache.h"

namespace Engine {

ComponentRegistry& ComponentRegistry::Instance() {
  // Function-local so registrations in other translation units' static initializers find it
  // constructed whatever the initialization order.
  static ComponentRegistry registry;
  return registry;
}

void ComponentRegistry::Register(ComponentType type) {
  for (const auto& existing : types_) {
    if (existing.name == type.name && existing.type == type.type) {
      return;  // registered before: an area's function may run more than once
    }
  }
  // One message per name is enough, so a third type under a conflicting name adds nothing.
  for (const auto& [name, message] : conflicts_) {
    if (name == type.name) {
      return;
    }
  }
  // Sharing either the name or the type is a conflict, filed under the new name. A type registered
  // as "A" and then as "B" stays usable as "A", while "B" is refused.
  for (const auto& existing : types_) {
    if (existing.name == type.name || existing.type == type.type) {
      conflicts_.emplace_back(type.name, "component type name \"" + type.name + "\" is registered twice (" +
                                             existing.type.name() + " and " + type.type.name() + ")");
      return;
    }
  }
  // Growing the vector can move its elements, so pointers returned by Find hold only until the
  // next registration.
  types_.push_back(std::move(type));
}

void ComponentRegistry::RegisterAssetKind(AssetKind kind) { AssetKindRegistry::Instance().Register(std::move(kind)); }

void ComponentRegistry::RegisterEnum(std::type_index type, std::string typeName,
                                     std::vector<std::pair<std::string, long long>> values) {
  detail::RegisterEnumNames(type, std::move(typeName), std::move(values));
}

const ComponentType* ComponentRegistry::Find(std::string_view name) const {
  // The first type registered under a conflicting name is still in types_, so without this check
  // it would be returned.
  if (!ConflictOf(name).empty()) {
    return nullptr;
  }
  for (const auto& type : types_) {
    if (type.name == name) {
      return &type;
    }
  }
  return nullptr;
}

const ComponentType* ComponentRegistry::Find(std::type_index type) const {
  for (const auto& registered : types_) {
    if (registered.type == type) {
      return &registered;
    }
  }
  return nullptr;
}

std::string ComponentRegistry::ConflictOf(std::string_view name) const {
  for (const auto& [conflictName, message] : conflicts_) {
    if (conflictName == name) {
      return message;
    }
  }
  return {};
}

std::vector<std::string> ComponentRegistry::Names() const {
  std::vector<std::string> names;
  for (const auto& type : types_) {
    names.push_back(type.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

nlohmann::json WriteComponentFields(const Component& component, FieldNamer& namer) {
  // Matches the object's exact dynamic type; an unregistered subclass of a registered type yields
  // an empty object.
  const ComponentType* type = ComponentRegistry::Instance().Find(typeid(component));
  if (type == nullptr) {
    return nlohmann::json::object();
  }
  return detail::WriteFieldsOf(type->constOwnerOf(component), type->fields, namer);
}

namespace detail {

std::string UnqualifiedName(std::string_view qualified) {
  // Template arguments may hold "::" too; only the part before any '<' counts.
  const std::string_view head = qualified.substr(0, qualified.find('<'));
  const std::size_t colon = head.rfind("::");
  // Cuts from the full name, so template arguments stay: "Engine::Box<Game::Item>" has its colon
  // at 6 and gives "Box<Game::Item>".
  return std::string(colon == std::string_view::npos ? qualified : qualified.substr(colon + 2));
}

}  // namespace detail
}  // namespace Engine
