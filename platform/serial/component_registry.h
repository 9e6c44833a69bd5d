#pragma once
// The type registry: every component type, settings or record asset kind and enum that scene
// files may name, with its name and editor-set fields. A program builds one from its areas'
// registration functions before it loads a scene file. An area has one such function
// (`RegisterUiTypes`, `RegisterLevelTypes`, ...) in its `<area>_types.{h,cpp}`; the runner
// calls every area's from one list, `TolGame::RegisterAllTypes` in apps/tolgame/type_list.cpp
// (docs/adding-a-component.md):
//
//     void RegisterUiTypes(TypeRegistry& registry) {
//         TOL_REGISTER_COMPONENT(registry, Engine::Button, interactable);  // public members listed
//         TOL_REGISTER_COMPONENT(registry, Game::Spawner);  // members from its TOL_RECORD list, or none
//     }
//
// The registry is owned by a runtime (TypesOf(runtime)): the scene reader, the writer and the
// asset cache of that runtime read it, and the checker is handed the one to check with. Two
// runtimes in one process each have their own.
//
// The registered name is the class name without its namespace ("Button"), the name
// Component::TypeName() gives and snapshots show. Field kinds: see scene_fields.h. Settings
// assets, record assets and enum names register through the same registry (asset_cache.h).
//
// Registering a type again changes nothing, so a test may call an area's function as often as
// it likes.

#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/serial/record_fields.h"
#include "platform/serial/scene_fields.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <vector>

namespace Engine {

class AssetCache;
class Runtime;

/// What an asset kind's loader gets while it fills one asset from its file.
struct AssetFillContext {
  AssetCache& cache;
  std::string file;                    ///< the asset's path, as messages name it
  std::vector<std::string>& problems;  ///< complete lines "<file>: <path>: <message>"
  /// Reads `fieldsNode` into `owner` (see detail::ReadFieldsInto). Asset references resolve
  /// through the cache; references to scene objects are refused (an asset has no scene).
  void ReadFields(void* owner, const std::vector<FieldAccess>& fields, std::string_view ownerName,
                  const nlohmann::json& fieldsNode, const detail::JsonPath& path);
  /// Adds "<file>: <path>: <message>".
  void Problem(const detail::JsonPath& path, std::string_view message);
};

/// How one kind of asset is loaded.
struct AssetKind {
  std::string name;                     ///< "SpeedSettings", "ObjectTemplate", ...
  std::type_index type = typeid(void);  ///< the C++ type fields hold as std::shared_ptr<type>
  std::string suffix;                   ///< file-name ending of its files (".asset.json")
  /// True when the file names its kind in a "type" member (settings assets share a suffix).
  bool typed = false;
  /// A fresh asset, cached before it is filled so that a cycle of references resolves to it.
  /// The pointer must point to an object of exactly `type`.
  std::shared_ptr<void> (*create)() = nullptr;
  /// Fills `asset` from the file's parsed JSON; reports problems through `context`.
  std::function<void(void* asset, const nlohmann::json& root, AssetFillContext& context)> fill;
};

/// The scene-file names of an enum type's values.
struct EnumNames {
  std::string typeName;                                   ///< unqualified ("Easing")
  std::vector<std::pair<std::string, long long>> values;  ///< name, value
};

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

/// The table of scene-file types of one runtime (TypesOf), filled by the areas' registration
/// functions before the first scene file is read (on the main thread) and only read afterwards.
/// A plain value: a program may build one and copy it into each runtime it makes.
class TypeRegistry {
 public:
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

  /// The asset kind of a C++ type, or null.
  const AssetKind* FindAssetKind(std::type_index type) const;
  const AssetKind* FindAssetKindByName(std::string_view name) const;
  /// The kinds whose files end in `suffix`-matching names of `path` (longest suffix wins).
  std::vector<const AssetKind*> AssetKindsForFile(std::string_view path) const;
  const std::deque<AssetKind>& AssetKinds() const { return assetKinds_; }

  /// The names of an enum type's values, or null when it has none registered.
  const EnumNames* FindEnum(std::type_index type) const;

 private:
  std::vector<ComponentType> types_;
  std::vector<std::pair<std::string, std::string>> conflicts_;  // name, message
  std::deque<AssetKind> assetKinds_;  // deque: a kind keeps its address as more are registered
  std::map<std::type_index, EnumNames> enums_;
};

/// The type registry `runtime` owns (empty until the program registers its types into it).
TypeRegistry& TypesOf(Runtime& runtime);

/// Field values of `component` in the scene-file shape ({"field": value, ...}); an empty object
/// when its type is not registered.
nlohmann::json WriteComponentFields(const Component& component, FieldNamer& namer);

namespace detail {

/// "Engine::Button" -> "Button".
std::string UnqualifiedName(std::string_view qualified);

/// Registers component type T under its unqualified name with `fields` (FieldAccess list).
template <class T>
void RegisterComponentType(TypeRegistry& registry, std::string_view qualifiedName, std::vector<FieldAccess> fields) {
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
void RegisterComponentType(TypeRegistry& registry, std::string_view qualifiedName) {
  if constexpr (Record<T>) {
    RegisterComponentType<T>(registry, qualifiedName, MakeFieldAccess<T>(T::Fields()));
  } else {
    RegisterComponentType<T>(registry, qualifiedName, {});
  }
}
/// As above, with field descriptions (Field, Property, ...).
template <class T, class... F>
void RegisterComponentType(TypeRegistry& registry, std::string_view qualifiedName, const std::tuple<F...>& fields) {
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
