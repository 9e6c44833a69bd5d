#pragma once
// Field values of scene files, object templates and settings assets: how one C++ member is read
// from (and written back to) its JSON value. The kinds and their JSON shapes:
//   bool                       true / false
//   integers, float, double    JSON numbers (integers must have no fraction part)
//   std::string                "text"
//   enums                      "Name", as registered with TOL_REGISTER_ENUM
//   Vector2 / Vector3          [x, y] / [x, y, z]
//   Quaternion                 [x, y, z]: Euler angles in degrees (z, then x, then y)
//   Color                      [r, g, b] or [r, g, b, a] (alpha 1 when left out)
//   std::vector<T>             [ ...elements of T's shape... ]
//   Ref<GameObject>            {"ref": 12} (an object id of the same file) or null
//   Ref<T>, T a component      {"ref": 12, "component": "Button"} or null
//   std::shared_ptr<T>         {"asset": "settings/speed.asset.json"} (relative to the assets
//                              root; T a registered asset kind) or null
//   records (TOL_RECORD)       {"member": value, ...}; every member optional, unknown ones refused
// A value of another shape is an error naming its JSON path; nothing is coerced.

#include "platform/core/game_object.h"
#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/serial/record_json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace Engine {

class TypeRegistry;

/// A file (scene, template, asset, scene list) failed to load. Each problem is one line
/// "<file>: <JSON path>: <what is wrong>", in the order found; what() is the first one.
class SceneFileError : public std::runtime_error {
 public:
  explicit SceneFileError(std::vector<std::string> problems);
  /// Every problem found, in file order (at least one).
  const std::vector<std::string>& Problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

/// How field readers reach what a file refers to. Implemented by the scene loader (objects and
/// components of the file being loaded) and by the asset cache (assets).
class FieldResolver {
 public:
  virtual ~FieldResolver() = default;
  /// The registry that names the file's types (enums, components, assets).
  virtual const TypeRegistry& Types() const = 0;
  /// The object with file id `id`, or null while a load only validates. Throws JsonError at
  /// `path` when the file has no such object or the file kind cannot refer to objects.
  virtual GameObject* ResolveObject(long long id, const detail::JsonPath& path) = 0;
  /// The first component registered as `typeName` on the object with file id `id` (while
  /// validating, a stand-alone instance of it). Throws JsonError at `path` when missing.
  virtual Component* ResolveComponent(long long id, std::string_view typeName, const detail::JsonPath& path) = 0;
  /// The shared asset of kind `type` at `assetPath`. Throws JsonError at `path` for a bad or
  /// missing path, SceneFileError for problems inside the asset's own file.
  virtual std::shared_ptr<void> ResolveAsset(std::type_index type, std::string_view assetPath,
                                             const detail::JsonPath& path) = 0;
};

/// How field writers name what a value refers to (the inverse of FieldResolver).
class FieldNamer {
 public:
  virtual ~FieldNamer() = default;
  /// The registry that names the written types.
  virtual const TypeRegistry& Types() const = 0;
  /// The id written for a reference to `object` (null JSON when it cannot be named).
  virtual nlohmann::json ObjectKey(const GameObject& object) = 0;
  /// The asset path of a shared asset, or "" when it did not come from a file.
  virtual std::string AssetPath(const void* asset) = 0;
};

/// The member list of a record type that cannot carry TOL_RECORD itself (a struct of another
/// area): specialize with TOL_DESCRIBE_RECORD, before the reading code that uses it.
template <class T>
struct RecordDescription;

/// A type with a RecordDescription specialization.
template <class T>
concept DescribedRecord = requires {
  std::tuple_size<decltype(RecordDescription<T>::Fields())>::value;
};

namespace detail {

template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<Ref<T>> : std::true_type {
  using Target = T;
};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {
  using Target = T;
};

/// The value of the name in `node` (names registered in `types` with TOL_REGISTER_ENUM);
/// JsonError at `path` for a non-string or unknown name.
long long ReadEnumValue(const TypeRegistry& types, std::type_index type, const nlohmann::json& node,
                        const JsonPath& path);
/// The registered name of `value` (its number as text when it has none).
std::string EnumName(const TypeRegistry& types, std::type_index type, long long value);

/// Reads exactly `count` floats (or `count` - 1 when `optionalLast`, the last then being
/// `lastDefault`) from an array node into `out`.
void ReadFloats(const nlohmann::json& node, float* out, std::size_t count, bool optionalLast, float lastDefault,
                const JsonPath& path);
/// The id of {"ref": id}; JsonError for another shape.
long long ReadObjectRef(const nlohmann::json& node, const JsonPath& path);
/// The id and type name of {"ref": id, "component": "Type"}.
std::pair<long long, std::string> ReadComponentRef(const nlohmann::json& node, const JsonPath& path);
/// The path of {"asset": "path"}.
std::string ReadAssetRef(const nlohmann::json& node, const JsonPath& path);
/// JsonError at `path` naming the first member of the object `node` not in `names`.
void RefuseUnknownMembers(const nlohmann::json& node, const std::vector<std::string_view>& names,
                          std::string_view owner, const JsonPath& path);
/// Readable name of a C++ type: its registered component or asset name, else demangled.
std::string TypeDisplayName(const TypeRegistry& types, std::type_index type);
/// The registered name of the component's dynamic type (TypeName() when unregistered).
std::string ComponentTypeName(const TypeRegistry& types, const Component& component);

template <class V>
void ReadField(const nlohmann::json& node, V& value, FieldResolver& resolver, const JsonPath& path);

/// Reads a nested record strictly through its member list `fields`: every member optional,
/// unknown members refused.
template <class R, class Tuple>
void ReadStrictRecord(const nlohmann::json& node, R& record, const Tuple& fields, FieldResolver& resolver,
                      const JsonPath& path) {
  ExpectObject(node, path);
  std::vector<std::string_view> names;
  std::apply([&](const auto&... field) { (names.push_back(field.name), ...); }, fields);
  RefuseUnknownMembers(node, names, TypeDisplayName(resolver.Types(), typeid(R)), path);
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              if (const nlohmann::json* memberNode = FindMember(node, field.name)) {
                ReadField(*memberNode, record.*(field.member), resolver, path.Member(field.name));
              }
            }(),
            ...);
      },
      fields);
  if constexpr (HasAfterReadHook<R>) {
    record.OnAfterDeserialize();
  }
}

/// {"member": value, ...} of a record through its member list.
template <class R, class Tuple>
nlohmann::json WriteRecordWith(const R& record, const Tuple& fields, FieldNamer& namer);

/// Reads one member of any supported kind (see the table at the top of this file).
template <class V>
void ReadField(const nlohmann::json& node, V& value, FieldResolver& resolver, const JsonPath& path) {
  using T = V;
  if constexpr (std::same_as<T, bool> || Integer<T> || std::same_as<T, float> || std::same_as<T, double> ||
                std::same_as<T, std::string>) {
    ReadValue(node, value, path);
  } else if constexpr (std::is_enum_v<T>) {
    value = static_cast<T>(ReadEnumValue(resolver.Types(), typeid(T), node, path));
  } else if constexpr (std::same_as<T, Vector2>) {
    float xy[2];
    ReadFloats(node, xy, 2, false, 0.0f, path);
    value = Vector2{xy[0], xy[1]};
  } else if constexpr (std::same_as<T, Vector3>) {
    float xyz[3];
    ReadFloats(node, xyz, 3, false, 0.0f, path);
    value = Vector3{xyz[0], xyz[1], xyz[2]};
  } else if constexpr (std::same_as<T, Quaternion>) {
    float euler[3];
    ReadFloats(node, euler, 3, false, 0.0f, path);
    value = Quaternion::Euler(euler[0], euler[1], euler[2]);
  } else if constexpr (std::same_as<T, Color>) {
    float rgba[4];
    ReadFloats(node, rgba, 4, true, 1.0f, path);
    value = Color{rgba[0], rgba[1], rgba[2], rgba[3]};
  } else if constexpr (IsVector<T>::value) {
    const std::size_t count = ArraySize(node, path);
    T elements(count);
    for (std::size_t i = 0; i < count; ++i) {
      if constexpr (std::same_as<typename T::value_type, bool>) {
        bool element = false;
        ReadField(ArrayElement(node, i), element, resolver, path.Element(i));
        elements[i] = element;
      } else {
        ReadField(ArrayElement(node, i), elements[i], resolver, path.Element(i));
      }
    }
    value = std::move(elements);
  } else if constexpr (IsRef<T>::value) {
    using Target = typename IsRef<T>::Target;
    if (node.is_null()) {
      value.Reset();
    } else if constexpr (std::same_as<Target, GameObject>) {
      value = Ref<GameObject>(resolver.ResolveObject(ReadObjectRef(node, path), path));
    } else {
      static_assert(std::is_base_of_v<Component, Target>, "Ref<T> fields refer to objects or components");
      const auto [id, typeName] = ReadComponentRef(node, path);
      Component* component = resolver.ResolveComponent(id, typeName, path);
      auto* typed = dynamic_cast<Target*>(component);
      if (typed == nullptr) {
        ThrowAt(path, "component \"" + typeName + "\" is not a " + TypeDisplayName(resolver.Types(), typeid(Target)));
      }
      value = Ref<Target>(typed);
    }
  } else if constexpr (IsSharedPtr<T>::value) {
    using Target = typename IsSharedPtr<T>::Target;
    if (node.is_null()) {
      value.reset();
    } else {
      const std::string assetPath = ReadAssetRef(node, path);
      value = std::static_pointer_cast<Target>(resolver.ResolveAsset(typeid(Target), assetPath, path));
    }
  } else if constexpr (Record<T>) {
    ReadStrictRecord(node, value, T::Fields(), resolver, path);
  } else if constexpr (DescribedRecord<T>) {
    ReadStrictRecord(node, value, RecordDescription<T>::Fields(), resolver, path);
  } else {
    static_assert(sizeof(T) == 0, "this member type has no scene-file form");
  }
}

/// The JSON value of one member, in the shape ReadField reads.
template <class V>
nlohmann::json WriteField(const V& value, FieldNamer& namer) {
  using T = V;
  if constexpr (std::same_as<T, bool> || Integer<T> || std::same_as<T, double> || std::same_as<T, std::string>) {
    return nlohmann::json(value);
  } else if constexpr (std::same_as<T, float>) {
    return nlohmann::json(static_cast<double>(value));
  } else if constexpr (std::is_enum_v<T>) {
    return nlohmann::json(EnumName(namer.Types(), typeid(T), static_cast<long long>(value)));
  } else if constexpr (std::same_as<T, Vector2>) {
    return nlohmann::json::array({value.x, value.y});
  } else if constexpr (std::same_as<T, Vector3>) {
    return nlohmann::json::array({value.x, value.y, value.z});
  } else if constexpr (std::same_as<T, Quaternion>) {
    const Vector3 euler = value.EulerAngles();
    return nlohmann::json::array({euler.x, euler.y, euler.z});
  } else if constexpr (std::same_as<T, Color>) {
    return nlohmann::json::array({value.r, value.g, value.b, value.a});
  } else if constexpr (IsVector<T>::value) {
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 0; i < value.size(); ++i) {
      const typename T::value_type& element = value[i];
      out.push_back(WriteField(element, namer));
    }
    return out;
  } else if constexpr (IsRef<T>::value) {
    using Target = typename IsRef<T>::Target;
    Target* target = value.Get();
    if (target == nullptr) {
      return nullptr;
    }
    nlohmann::json key;
    if constexpr (std::same_as<Target, GameObject>) {
      key = namer.ObjectKey(*target);
    } else {
      key = namer.ObjectKey(target->GetGameObject());
    }
    if (key.is_null()) {
      return nullptr;  // outside what is being written
    }
    if constexpr (std::same_as<Target, GameObject>) {
      return nlohmann::json{{"ref", key}};
    } else {
      return nlohmann::json{{"ref", key}, {"component", ComponentTypeName(namer.Types(), *target)}};
    }
  } else if constexpr (IsSharedPtr<T>::value) {
    if (!value) {
      return nullptr;
    }
    return nlohmann::json{{"asset", namer.AssetPath(static_cast<const void*>(value.get()))}};
  } else if constexpr (Record<T>) {
    return WriteRecordWith(value, T::Fields(), namer);
  } else if constexpr (DescribedRecord<T>) {
    return WriteRecordWith(value, RecordDescription<T>::Fields(), namer);
  } else {
    static_assert(sizeof(T) == 0, "this member type has no scene-file form");
  }
}

template <class R, class Tuple>
nlohmann::json WriteRecordWith(const R& record, const Tuple& fields, FieldNamer& namer) {
  nlohmann::json out = nlohmann::json::object();
  std::apply(
      [&](const auto&... field) { ((out[std::string(field.name)] = WriteField(record.*(field.member), namer)), ...); },
      fields);
  return out;
}

}  // namespace detail

/// An editor-set value reached through a getter and a setter instead of a member (for a value
/// the setter clamps or derives from): Property{"alpha", &CanvasGroup::Alpha, &CanvasGroup::SetAlpha}.
template <class Get, class Set>
struct Property {
  std::string_view name;  ///< name in scene files
  Get get;                ///< const member function returning the value
  Set set;                ///< member function taking the value
};

template <class Get, class Set>
Property(std::string_view, Get, Set) -> Property<Get, Set>;

namespace detail {
template <class F>
concept MemberField = requires(const F& f) {
  f.member;
};
}  // namespace detail

/// One editor-set member of a component or settings asset, type-erased. `owner` is a pointer
/// to the registered type itself (never to a base or member).
struct FieldAccess {
  std::string name;
  void (*read)(void* owner, const void* field, const nlohmann::json& node, FieldResolver& resolver,
               const detail::JsonPath& path) = nullptr;
  nlohmann::json (*write)(const void* owner, const void* field, FieldNamer& namer) = nullptr;
  /// The Engine::Field description the two functions above interpret (owned by the registry).
  std::shared_ptr<const void> field;
};

namespace detail {

/// Type-erased accessors for every Field of `fields` on an owner of type T.
template <class T, class Tuple>
std::vector<FieldAccess> MakeFieldAccess(const Tuple& fields) {
  std::vector<FieldAccess> out;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              using F = std::remove_cvref_t<decltype(field)>;
              FieldAccess access;
              access.name = std::string(field.name);
              access.field = std::make_shared<const F>(field);
              if constexpr (MemberField<F>) {
                access.read = [](void* owner, const void* f, const nlohmann::json& node, FieldResolver& resolver,
                                 const JsonPath& path) {
                  T& object = *static_cast<T*>(owner);
                  ReadField(node, object.*(static_cast<const F*>(f)->member), resolver, path);
                };
                access.write = [](const void* owner, const void* f, FieldNamer& namer) {
                  const T& object = *static_cast<const T*>(owner);
                  return WriteField(object.*(static_cast<const F*>(f)->member), namer);
                };
              } else {
                using Value = std::remove_cvref_t<decltype((std::declval<const T&>().*(field.get))())>;
                access.read = [](void* owner, const void* f, const nlohmann::json& node, FieldResolver& resolver,
                                 const JsonPath& path) {
                  T& object = *static_cast<T*>(owner);
                  const F& property = *static_cast<const F*>(f);
                  Value value = (object.*(property.get))();
                  ReadField(node, value, resolver, path);
                  (object.*(property.set))(std::move(value));
                };
                access.write = [](const void* owner, const void* f, FieldNamer& namer) {
                  const T& object = *static_cast<const T*>(owner);
                  const Value value = (object.*(static_cast<const F*>(f)->get))();
                  return WriteField(value, namer);
                };
              }
              out.push_back(std::move(access));
            }(),
            ...);
      },
      fields);
  return out;
}

/// Reads the members of `fieldsNode` (a JSON object) into `owner` through `fields`. Every
/// problem (unknown member, wrong kind, missing reference) is appended to `problems` as
/// "<path>: <message>" and reading goes on with the next member; problems of referenced
/// assets' own files come back whole (they name their file) in `assetProblems`.
void ReadFieldsInto(void* owner, const std::vector<FieldAccess>& fields, std::string_view ownerName,
                    const nlohmann::json& fieldsNode, FieldResolver& resolver, const JsonPath& path,
                    std::vector<std::string>& problems, std::vector<std::string>& assetProblems);

/// {"member": value, ...} of `owner` through `fields`, in declared order.
nlohmann::json WriteFieldsOf(const void* owner, const std::vector<FieldAccess>& fields, FieldNamer& namer);

}  // namespace detail
}  // namespace Engine

#define TOL_DETAIL_CAT2(a, b) a##b
#define TOL_DETAIL_CAT(a, b) TOL_DETAIL_CAT2(a, b)
#define TOL_DETAIL_ENUM_ITEM(type, value) \
  std::pair<std::string, long long> { #value, static_cast < long long>(type::value) }
#define TOL_DETAIL_ENUM_ITEMS(type, ...) __VA_OPT__(TOL_DETAIL_EXPAND(TOL_DETAIL_ENUM_STEP(type, __VA_ARGS__)))
#define TOL_DETAIL_ENUM_STEP(type, value, ...) \
  TOL_DETAIL_ENUM_ITEM(type, value) __VA_OPT__(, TOL_DETAIL_ENUM_AGAIN TOL_DETAIL_PARENS(type, __VA_ARGS__))
#define TOL_DETAIL_ENUM_AGAIN() TOL_DETAIL_ENUM_STEP

/// Describes the members of another area's record type for scene files and assets, at global
/// scope before any registration that uses it:
///     TOL_DESCRIBE_RECORD(Engine::AnimatorCondition, parameter, mode, threshold);
#define TOL_DESCRIBE_RECORD(type, ...)                                                          \
  template <>                                                                                   \
  struct Engine::RecordDescription<type> {                                                      \
    static constexpr auto Fields() { return std::tuple{TOL_DETAIL_FIELDS(type, __VA_ARGS__)}; } \
  }
