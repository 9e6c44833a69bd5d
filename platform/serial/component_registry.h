#pragma once
// The component registry: every component type that scene files may name registers its name
// and editor-set fields once, next to its own code, at namespace scope in one of its .cpp files:
//
//     TOL_COMPONENT(Engine::Button, interactable, targetGraphic)   // public members listed here
//     TOL_COMPONENT(Game::Spawner)            // members from the class's own TOL_RECORD list
//                                             // (which may name private members), or none
//
// The registered name is the class name without its namespace ("Button"), the name
// Component::TypeName() gives and snapshots show. Field kinds: see scene_fields.h.
//
// Registrations are static objects. A static library's object file is linked only when
// something refers to it, and nothing refers to a registration, so every executable that loads
// scene files links each library holding registrations whole, once (docs/file-formats.md):
//     target_link_libraries(app PRIVATE platform_ui)
//     target_link_options(app PRIVATE
//       "SHELL:LINKER:--whole-archive $<TARGET_FILE:platform_ui> LINKER:--no-whole-archive")
// (CMake's WHOLE_ARCHIVE link feature repeats an archive that is also a dependency of another
// linked library, which fails with duplicate symbols.)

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

/// What the loader knows of one component type.
struct ComponentType {
    std::string name;                    ///< name in scene files ("Button")
    std::type_index type = typeid(void);  ///< the C++ type
    std::vector<FieldAccess> fields;     ///< editor-set members, in declared order
    /// Adds a default-constructed instance to `object` (owned by the object).
    Component& (*add)(GameObject& object) = nullptr;
    /// A default-constructed instance attached to no object, for validating a file without
    /// building it. Only field values may be touched on it.
    std::shared_ptr<Component> (*createDetached)() = nullptr;
    /// `component` (of this type) as the owner pointer FieldAccess expects.
    void* (*ownerOf)(Component& component) = nullptr;
    const void* (*constOwnerOf)(const Component& component) = nullptr;
};

/// Process-wide table of component types, filled by static registrations before main and
/// only read afterwards.
class ComponentRegistry {
public:
    static ComponentRegistry& Instance();

    /// Adds a type. A second type under a name already taken is remembered as a conflict:
    /// loading a file that names it fails with a message naming both.
    void Register(ComponentType type);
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

/// Registrar behind TOL_COMPONENT.
template<class T>
struct ComponentRegistrar {
    static_assert(std::is_base_of_v<Component, T>, "TOL_COMPONENT names a component type");
    static_assert(std::is_default_constructible_v<T>, "scene-file components need a default constructor");

    explicit ComponentRegistrar(std::string_view qualifiedName) {
        if constexpr (Record<T>) {
            Add(qualifiedName, MakeFieldAccess<T>(T::Fields()));
        } else {
            Add(qualifiedName, {});
        }
    }
    template<class... F>
    ComponentRegistrar(std::string_view qualifiedName, const std::tuple<F...>& fields) {
        Add(qualifiedName, MakeFieldAccess<T>(fields));
    }

private:
    static void Add(std::string_view qualifiedName, std::vector<FieldAccess> fields) {
        ComponentType type;
        type.name = UnqualifiedName(qualifiedName);
        type.type = typeid(T);
        type.fields = std::move(fields);
        type.add = [](GameObject& object) -> Component& { return object.AddComponent<T>(); };
        type.createDetached = []() -> std::shared_ptr<Component> { return std::make_shared<T>(); };
        type.ownerOf = [](Component& c) -> void* { return static_cast<T*>(&c); };
        type.constOwnerOf = [](const Component& c) -> const void* { return static_cast<const T*>(&c); };
        ComponentRegistry::Instance().Register(std::move(type));
    }
};

}  // namespace detail
}  // namespace Engine

/// Registers a component type whose fields are given as descriptions, for members of base
/// classes under other names or values behind a getter and setter:
///     TOL_COMPONENT_WITH(Engine::CanvasGroup, TOL_FIELD(Engine::CanvasGroup, interactable),
///                        Engine::Property{"alpha", &Engine::CanvasGroup::Alpha, &Engine::CanvasGroup::SetAlpha})
#define TOL_COMPONENT_WITH(type, ...)                                                                 \
    static const ::Engine::detail::ComponentRegistrar<type> TOL_DETAIL_CAT(tolComponentRegistrar_, __COUNTER__){ \
        #type, std::tuple{__VA_ARGS__}}
/// The description of one member for TOL_COMPONENT_WITH.
#define TOL_FIELD(type, member) ::Engine::Field{#member, &type::member}

/// Registers a component type for scene files; at namespace scope in the component's .cpp.
#define TOL_COMPONENT(type, ...)                                                                      \
    static const ::Engine::detail::ComponentRegistrar<type> TOL_DETAIL_CAT(tolComponentRegistrar_, __COUNTER__){ \
        #type __VA_OPT__(, std::tuple{TOL_DETAIL_FIELDS(type, __VA_ARGS__)})}
