#pragma once
// The component registry: every component type that scene files may name is registered with its
// name and editor-set fields by its area's registration function, which the program calls before
// it loads a scene file. An area has one such function (`RegisterUiTypes`, `RegisterLevelTypes`,
// ...) in its `<area>_types.{h,cpp}`; the runner calls every area's from one list,
// `TolGame::RegisterAllTypes` in apps/tolgame/type_list.cpp (docs/adding-a-component.md):
//
//     void RegisterUiTypes(ComponentRegistry& registry) {
//         TOL_REGISTER_COMPONENT(registry, Engine::Button, interactable);  // public members listed
//         TOL_REGISTER_COMPONENT(registry, Game::Spawner);  // members from its TOL_RECORD list, or none
//     }
//
// The registered name is the class name without its namespace ("Button"), the name
// Component::TypeName() gives and snapshots show. Field kinds: see scene_fields.h. Settings
// assets, record assets and enum names register through the same registry (type_registration.h).
//
// Registering a type again changes nothing, so a test may call an area's function as often as
// it likes.

#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/serial/record_fields.h"
#include "platform/serial/scene_fields.h"

#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <vector>

namespace Engine {

struct AssetKind;

/// Where a program lists its areas' registration functions; named by the loader's message for
/// an unknown type.
inline constexpr const char* kTypeListHint =
    "register it in its area's Register...Types function and call that from TolGame::RegisterAllTypes "
    "(apps/tolgame/type_list.cpp)";

/// What the loader knows of one component type.
struct ComponentType {
  std::string name;                     ///< name in scene files ("Button")
  std::type_index type = typeid(void);  ///< the C++ type
  std::vector<FieldAccess> fields;      ///< editor-set members, in declared order
  /// Adds a default-constructed instance to `object` (owned by the object).
  Component& (*add)(GameObject& object) = nullptr;
  /// A default-constructed instance attached to no object, for validating a file without
  /// building it. Only field values may be touched on it.
  std::shared_ptr<Component> (*createDetached)() = nullptr;
  /// `component` (of this type) as the owner pointer FieldAccess expects.
  void* (*ownerOf)(Component& component) = nullptr;
  const void* (*constOwnerOf)(const Component& component) = nullptr;
};

/// Process-wide table of scene-file types, filled by the areas' registration functions before the
/// first scene file is read (on the main thread) and only read afterwards.
class ComponentRegistry {
 public:
  static ComponentRegistry& Instance();

  /// Adds a type; the same type again changes nothing. A second type under a name already taken
  /// is remembered as a conflict: loading a file that names it fails with a message naming both.
  void Register(ComponentType type);
  /// Adds an asset kind (see asset_cache.h); the same type again changes nothing.
  void RegisterAssetKind(AssetKind kind);
  /// Adds the scene-file names of an enum type's values.
  void RegisterEnum(std::type_index type, std::string typeName, std::vector<std::pair<std::string, long long>> values);
  /// The type registered under `name`, or null (also for a conflicting name).
  const ComponentType* Find(std::string_view name) const;
  /// The registration of a C++ type, or null.
  const ComponentType* Find(std::type_index type) const;
  /// Why `name` cannot be used when it is registered by two types; "" otherwise.
  std::string ConflictOf(std::string_view name) const;
  /// Every registered name, sorted.
  std::vector<std::string> Names() const;

 private:
  ComponentRegistry() = default;
  std::vector<ComponentType> types_;
  std::vector<std::pair<std::string, std::string>> conflicts_;  // name, message
};

/// Field values of `component` in the scene-file shape ({"field": value, ...}); an empty object
/// when its type is not registered.
nlohmann::json WriteComponentFields(const Component& component, FieldNamer& namer);

namespace detail {

/// "Engine::Button" -> "Button".
std::string UnqualifiedName(std::string_view qualified);

/// Registers component type T under its unqualified name with `fields` (FieldAccess list).
template <class T>
void RegisterComponentType(ComponentRegistry& registry, std::string_view qualifiedName,
                           std::vector<FieldAccess> fields) {
  static_assert(std::is_base_of_v<Component, T>, "TOL_REGISTER_COMPONENT names a component type");
  static_assert(std::is_default_constructible_v<T>, "scene-file components need a default constructor");
  ComponentType type;
  type.name = UnqualifiedName(qualifiedName);
  type.type = typeid(T);
  type.fields = std::move(fields);
  type.add = [](GameObject& object) -> Component& { return object.AddComponent<T>(); };
  type.createDetached = []() -> std::shared_ptr<Component> { return std::make_shared<T>(); };
  type.ownerOf = [](Component& c) -> void* { return static_cast<T*>(&c); };
  type.constOwnerOf = [](const Component& c) -> const void* { return static_cast<const T*>(&c); };
  registry.Register(std::move(type));
}
/// As above, with the members of T's own TOL_RECORD list (or none).
template <class T>
void RegisterComponentType(ComponentRegistry& registry, std::string_view qualifiedName) {
  if constexpr (Record<T>) {
    RegisterComponentType<T>(registry, qualifiedName, MakeFieldAccess<T>(T::Fields()));
  } else {
    RegisterComponentType<T>(registry, qualifiedName, {});
  }
}
/// As above, with field descriptions (Field, Property, ...).
template <class T, class... F>
void RegisterComponentType(ComponentRegistry& registry, std::string_view qualifiedName,
                           const std::tuple<F...>& fields) {
  RegisterComponentType<T>(registry, qualifiedName, MakeFieldAccess<T>(fields));
}

}  // namespace detail
}  // namespace Engine

/// Registers a component type whose fields are given as descriptions, for members of base
/// classes under other names or values behind a getter and setter; inside a registration function:
///     TOL_REGISTER_COMPONENT_WITH(registry, Engine::CanvasGroup, TOL_FIELD(Engine::CanvasGroup, interactable),
///         Engine::Property{"alpha", &Engine::CanvasGroup::Alpha, &Engine::CanvasGroup::SetAlpha});
#define TOL_REGISTER_COMPONENT_WITH(registry, type, ...) \
  ::Engine::detail::RegisterComponentType<type>((registry), #type, std::tuple{__VA_ARGS__})
/// The description of one member for TOL_REGISTER_COMPONENT_WITH.
#define TOL_FIELD(type, member) \
  ::Engine::Field { #member, &type::member }

/// Registers a component type for scene files, inside an area's registration function; the
/// members listed are its editor-set fields (none: those of its TOL_RECORD list, if any).
#define TOL_REGISTER_COMPONENT(registry, type, ...)         \
  ::Engine::detail::RegisterComponentType<type>((registry), \
                                                #type __VA_OPT__(, std::tuple{TOL_DETAIL_FIELDS(type, __VA_ARGS__)}))

/// Registers the names scene files use for the values of an enum, inside an area's registration
/// function:
///     TOL_REGISTER_ENUM(registry, Engine::Easing, Linear, OutQuad, InOutQuad);
#define TOL_REGISTER_ENUM(registry, type, ...) \
  (registry).RegisterEnum(typeid(type), #type, {TOL_DETAIL_ENUM_ITEMS(type, __VA_ARGS__)})
