/*
 * Converts between JSON nodes and the enum values, float groups, references and type names that
 * the field templates in the header work with. The low-level readers throw JsonError at the path
 * of the bad node and leave recovery to their caller. ReadFieldsInto is where that recovery
 * happens: it catches per field, so one bad value does not hide problems in the next. Names are
 * looked up in the TypeRegistry passed in, and no state is kept between calls.
 */
#include "platform/serial/scene_fields.h"

#include "platform/serial/asset_cache.h"
#include "platform/serial/component_registry.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

namespace Engine {
namespace {

std::string FirstOf(const std::vector<std::string>& problems) {
  return problems.empty() ? std::string("scene file error") : problems.front();
}

}  // namespace

// The base class is initialized before the member, so FirstOf reads the list before it is moved
// into problems_.
SceneFileError::SceneFileError(std::vector<std::string> problems)
    : std::runtime_error(FirstOf(problems)), problems_(std::move(problems)) {
  // An empty list receives the fallback message, which keeps Problems() non-empty and its first
  // entry equal to what().
  if (problems_.empty()) {
    problems_.push_back(what());
  }
}

namespace detail {

long long ReadEnumValue(const TypeRegistry& types, std::type_index type, const nlohmann::json& node,
                        const JsonPath& path) {
  const EnumNames* names = types.FindEnum(type);
  if (names == nullptr) {
    ThrowAt(path, "the enum " + TypeDisplayName(types, type) + " has no registered names (TOL_REGISTER_ENUM)");
  }
  if (!node.is_string()) {
    ThrowAt(path, "expected the name of a " + names->typeName + " value");
  }
  const auto& name = node.get_ref<const std::string&>();
  // Names passed over are collected for the error text, so a failed lookup among Idle and Run ends
  // with "one of Idle, Run". The match is exact, including case.
  std::string known;
  for (const auto& [valueName, value] : names->values) {
    if (valueName == name) {
      return value;
    }
    known += known.empty() ? valueName : ", " + valueName;
  }
  ThrowAt(path, "\"" + name + "\" is not a " + names->typeName + " (one of " + known + ")");
}

std::string EnumName(const TypeRegistry& types, std::type_index type, long long value) {
  if (const EnumNames* names = types.FindEnum(type)) {
    // When several names share a value, the first in the registered list is written.
    for (const auto& [valueName, v] : names->values) {
      if (v == value) {
        return valueName;
      }
    }
  }
  return std::to_string(value);
}

void ReadFloats(const nlohmann::json& node, float* out, std::size_t count, bool optionalLast, float lastDefault,
                const JsonPath& path) {
  // A color passes count 4 with an optional last element, so 3 or 4 elements are accepted; vectors
  // need exactly count.
  const std::size_t minimum = optionalLast ? count - 1 : count;
  const char* what = count == 2 ? "[x, y]" : count == 3 ? "[x, y, z]" : "[r, g, b] or [r, g, b, a]";
  if (!node.is_array() || node.size() < minimum || node.size() > count) {
    ThrowAt(path, std::string("expected an array ") + what);
  }
  // The default goes in before the loop so that a supplied last element overwrites it. With count
  // 4 and a default of 1, [0.5, 0, 0] gives 0.5, 0, 0, 1. Count must be at least 1.
  out[count - 1] = lastDefault;
  for (std::size_t i = 0; i < node.size(); ++i) {
    out[i] = ReadFloat(node[i], path.Element(i));
  }
}

long long ReadObjectRef(const nlohmann::json& node, const JsonPath& path) {
  // The size test together with the key test refuses extra members, so a component reference is
  // not accepted where an object is expected. Null is handled by ReadField before this call.
  if (!node.is_object() || node.size() != 1 || !node.contains("ref")) {
    ThrowAt(path, "expected an object reference {\"ref\": id} or null");
  }
  return ReadSigned(node["ref"], std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(),
                    path.Member("ref"));
}

std::pair<long long, std::string> ReadComponentRef(const nlohmann::json& node, const JsonPath& path) {
  if (!node.is_object() || node.size() != 2 || !node.contains("ref") || !node.contains("component")) {
    ThrowAt(path, "expected a component reference {\"ref\": id, \"component\": \"Type\"} or null");
  }
  // Any id in the long long range passes here; whether the object exists is for the resolver to
  // decide, and ReadField then checks the component's type.
  const long long id = ReadSigned(node["ref"], std::numeric_limits<long long>::min(),
                                  std::numeric_limits<long long>::max(), path.Member("ref"));
  return {id, ReadString(node["component"], path.Member("component"))};
}

std::string ReadAssetRef(const nlohmann::json& node, const JsonPath& path) {
  if (!node.is_object() || node.size() != 1 || !node.contains("asset")) {
    ThrowAt(path, "expected an asset reference {\"asset\": \"path\"} or null");
  }
  return ReadString(node["asset"], path.Member("asset"));
}

void RefuseUnknownMembers(const nlohmann::json& node, const std::vector<std::string_view>& names,
                          std::string_view owner, const JsonPath& path) {
  // Throws at the first stray member. ReadStrictRecord calls this before reading any member, so a
  // record with a misspelled name is refused before its values are touched.
  for (const auto& item : node.items()) {
    if (std::find(names.begin(), names.end(), item.key()) == names.end()) {
      ThrowAt(path.Member(item.key()), std::string(owner) + " has no member \"" + item.key() + "\"");
    }
  }
}

std::string TypeDisplayName(const TypeRegistry& types, std::type_index type) {
  // Registered names come first so that messages use the same names as the files; demangling is
  // the fallback for other types.
  if (const ComponentType* component = types.Find(type)) {
    return component->name;
  }
  if (const AssetKind* kind = types.FindAssetKind(type)) {
    return kind->name;
  }
  int status = 0;
  // The demangler allocates its result with malloc, hence the release through std::free. On
  // failure the raw type name is used instead.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  return UnqualifiedName(status == 0 && demangled ? demangled.get() : type.name());
}

std::string ComponentTypeName(const TypeRegistry& types, const Component& component) {
  // Applied to a reference to a polymorphic object, typeid gives the dynamic type, so a component
  // passed as its base is found under its own registration.
  if (const ComponentType* type = types.Find(typeid(component))) {
    return type->name;
  }
  return component.TypeName();
}

void ReadFieldsInto(void* owner, const std::vector<FieldAccess>& fields, std::string_view ownerName,
                    const nlohmann::json& fieldsNode, FieldResolver& resolver, const JsonPath& path,
                    std::vector<std::string>& problems, std::vector<std::string>& assetProblems) {
  if (!fieldsNode.is_object()) {
    problems.push_back(path.ToString() + ": expected an object");
    return;
  }
  // The walk follows the JSON members rather than the field list: absent fields keep their values,
  // and setters run in the order the JSON object iterates. Fields already read stay set when a
  // later one fails.
  for (const auto& item : fieldsNode.items()) {
    const JsonPath fieldPath = path.Member(item.key());
    const auto field =
        std::find_if(fields.begin(), fields.end(), [&](const FieldAccess& f) { return f.name == item.key(); });
    if (field == fields.end()) {
      problems.push_back(fieldPath.ToString() + ": " + std::string(ownerName) + " has no field \"" + item.key() + "\"");
      continue;
    }
    try {
      field->read(owner, field->field.get(), item.value(), resolver, fieldPath);
    } catch (const SceneFileError& error) {
      // These lines already name the asset's own file, so they are kept apart and get no path from
      // this file.
      assetProblems.insert(assetProblems.end(), error.Problems().begin(), error.Problems().end());
    } catch (const JsonError& error) {
      // ThrowAt has already put the path at the front of the message; the general handler below
      // has to add it.
      problems.push_back(error.what());
    } catch (const std::exception& error) {
      // A property setter that refuses the value.
      problems.push_back(fieldPath.ToString() + ": " + error.what());
    }
  }
}

nlohmann::json WriteFieldsOf(const void* owner, const std::vector<FieldAccess>& fields, FieldNamer& namer) {
  // Starting from an object makes an empty field list produce {} rather than null.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& field : fields) {
    out[field.name] = field.write(owner, field.field.get(), namer);
  }
  return out;
}

}  // namespace detail
}  // namespace Engine
