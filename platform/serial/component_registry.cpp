/*
 * Keeps the lists of component types, enums and asset kinds that reading and writing scene files
 * look things up in. Registration may be repeated, and a clash between component types is stored
 * as a message instead of thrown, to surface when the name is looked up. Lookups are linear scans
 * in registration order, apart from enums, and give null when nothing fits.
 */
#include "platform/serial/component_registry.h"

#include <algorithm>

#include "platform/core/runtime.h"
#include "platform/serial/asset_cache.h"

namespace Engine {

TypeRegistry& TypesOf(Runtime& runtime) { return runtime.State<TypeRegistry>(); }

void TypeRegistry::Register(ComponentType type) {
  // The order of the three passes matters: an exact repeat is ignored first, then a name already
  // in conflict, so each name keeps one message. If "A" is registered for two types, the first
  // stays in types_ but Find("A") gives null.
  for (const auto& existing : types_) {
    if (existing.name == type.name && existing.type == type.type) {
      return;  // registered before: an area's function may run more than once
    }
  }
  for (const auto& [name, message] : conflicts_) {
    if (name == type.name) {
      return;
    }
  }
  for (const auto& existing : types_) {
    if (existing.name == type.name || existing.type == type.type) {
      conflicts_.emplace_back(type.name, "component type name \"" + type.name + "\" is registered twice (" +
                                             existing.type.name() + " and " + type.type.name() + ")");
      return;
    }
  }
  types_.push_back(std::move(type));
}

void TypeRegistry::RegisterEnum(std::type_index type, std::string typeName,
                                std::vector<std::pair<std::string, long long>> values) {
  // Unlike the other registrations, a repeated one replaces the earlier names.
  enums_[type] = EnumNames{detail::UnqualifiedName(typeName), std::move(values)};
}

const EnumNames* TypeRegistry::FindEnum(std::type_index type) const {
  const auto it = enums_.find(type);
  return it == enums_.end() ? nullptr : &it->second;
}

// ---- asset kinds ----------------------------------------------------------------------------------

void TypeRegistry::RegisterAssetKind(AssetKind kind) {
  for (const auto& existing : assetKinds_) {
    if (existing.type == kind.type || existing.name == kind.name) {
      return;  // one registration per type; a repeated one changes nothing
    }
  }
  assetKinds_.push_back(std::move(kind));
}

const AssetKind* TypeRegistry::FindAssetKind(std::type_index type) const {
  for (const auto& kind : assetKinds_) {
    if (kind.type == type) {
      return &kind;
    }
  }
  return nullptr;
}

const AssetKind* TypeRegistry::FindAssetKindByName(std::string_view name) const {
  for (const auto& kind : assetKinds_) {
    if (kind.name == name) {
      return &kind;
    }
  }
  return nullptr;
}

// The longest matching suffix wins: with kinds ending in ".json" and ".asset.json", "a.asset.json"
// yields only the latter. Several kinds may share that suffix, and they come back in registration
// order.
std::vector<const AssetKind*> TypeRegistry::AssetKindsForFile(std::string_view path) const {
  std::size_t longest = 0;
  for (const auto& kind : assetKinds_) {
    if (path.ends_with(kind.suffix)) {
      longest = std::max(longest, kind.suffix.size());
    }
  }
  std::vector<const AssetKind*> out;
  for (const auto& kind : assetKinds_) {
    if (longest != 0 && kind.suffix.size() == longest && path.ends_with(kind.suffix)) {
      out.push_back(&kind);
    }
  }
  return out;
}

const ComponentType* TypeRegistry::Find(std::string_view name) const {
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

// Conflicts are not consulted here, so the type registered first is still found by its C++ type.
const ComponentType* TypeRegistry::Find(std::type_index type) const {
  for (const auto& registered : types_) {
    if (registered.type == type) {
      return &registered;
    }
  }
  return nullptr;
}

std::string TypeRegistry::ConflictOf(std::string_view name) const {
  for (const auto& [conflictName, message] : conflicts_) {
    if (conflictName == name) {
      return message;
    }
  }
  return {};
}

std::vector<std::string> TypeRegistry::Names() const {
  std::vector<std::string> names;
  for (const auto& type : types_) {
    names.push_back(type.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

nlohmann::json WriteComponentFields(const Component& component, FieldNamer& namer) {
  // An unregistered component is written as an empty object, not treated as an error.
  const ComponentType* type = namer.Types().Find(typeid(component));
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
  // For "N::Box<M::T>" the head is "N::Box", so the result is "Box<M::T>", template arguments
  // included.
  return std::string(colon == std::string_view::npos ? qualified : qualified.substr(colon + 2));
}

}  // namespace detail
}  // namespace Engine
