#pragma once
// JSON text of plain records, in the form the engine's serializer writes:
//   - members in declared order (the record's `Fields()` list, see record_fields.h),
//     no white space, one JSON object per record;
//   - strings as JSON strings (an empty string is written as ""), UTF-8 passed through;
//   - std::vector as arrays, nested records as objects; an empty std::optional as null and an
//     engaged one as its value;
//   - bool as true/false, integers (and enums, by their underlying integer) as JSON integers;
//   - float and double as the shortest text that reads back to the same value, always with a
//     '.' so that a reader can tell them from integers: 1.5, 0.1, 3.0, -0.0, 1.0e+20.
//     A float is shortened as a float (0.1f is written 0.1, not 0.10000000149011612), except
//     the few whose shortest text would read back wrong through a double (7.038531e-26f).
//     NaN and infinities have no JSON form: writing one throws JsonError.
// Reading:
//   - members absent from the text keep their current values (defaults for FromJson);
//     members the record does not know are ignored; a JSON member given twice counts once,
//     with the later value;
//   - a present member must have the right kind, else JsonError names its path, for example
//     "/items/2/count: expected an integer". Integers must fit the member's type; a number
//     with a fraction part is not an integer (3.0 is accepted, 3.5 is not);
//   - a float member accepts any JSON number that fits a float; text out of float range
//     is an error, not infinity;
//   - a vector member is replaced by the array's elements; each element starts from its
//     default value;
//   - an optional member reads null as empty and any other value as an engaged value (so a
//     member absent from the text leaves it as it was: empty stays empty).
// Hooks: a record may declare `void OnBeforeSerialize()` (run just before its members are
// written) and `void OnAfterDeserialize()` (run just after its members are read). Nested
// records' hooks run too: an outer record's before-write hook runs before its members' hooks,
// an inner record's after-read hook runs before the outer one's.

#include "platform/serial/record_fields.h"

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Engine {

/// Malformed JSON text, a value of the wrong kind or range, or a value that has no JSON form.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {

/// Where a value sits inside the JSON text: a chain of member names and array indices on the
/// stack of the walk, rendered only when an error is reported ("/items/2/count", "/" for the top).
struct JsonPath {
  const JsonPath* parent = nullptr;
  std::string_view member;
  std::size_t index = 0;
  bool isIndex = false;

  /// The path in JSON-pointer style.
  std::string ToString() const;
  /// The path of member `name` below this one; `name` must outlive the result.
  JsonPath Member(std::string_view name) const { return JsonPath{this, name, 0, false}; }
  /// The path of array element `i` below this one.
  JsonPath Element(std::size_t i) const { return JsonPath{this, {}, i, true}; }
};

/// Throws JsonError with "<path>: <message>".
[[noreturn]] void ThrowAt(const JsonPath& path, std::string_view message);

void AppendSigned(std::string& out, long long value);
void AppendUnsigned(std::string& out, unsigned long long value);
void AppendFloat(std::string& out, float value, const JsonPath& path);
void AppendDouble(std::string& out, double value, const JsonPath& path);
void AppendString(std::string& out, std::string_view value, const JsonPath& path);

/// Owns the parsed form of one JSON text.
class ParsedJson {
 public:
  /// Parses `text`; throws JsonError when it is not exactly one well-formed JSON value.
  explicit ParsedJson(std::string_view text);
  ~ParsedJson();
  ParsedJson(const ParsedJson&) = delete;
  ParsedJson& operator=(const ParsedJson&) = delete;

  /// The top value; valid while this object lives.
  const nlohmann::json& Root() const { return *root_; }
  /// Moves the top value out (this object then holds null): no copy of a large document.
  nlohmann::json TakeRoot();

 private:
  std::unique_ptr<nlohmann::json> root_;
};

/// Reads well-formed `text` into `out` like ParsedJson, except that each element of the top
/// object's array member `member` is handed to `onElement` (with its index) as soon as it is
/// read and then dropped, so `out` holds that member as an empty array. Returns false, with
/// `out` and the calls made so far to be discarded, when the text is malformed, names `member`
/// twice, or is one the fast tokenizer leaves to the thorough parser: read it with ParsedJson.
bool ParseJsonStreaming(std::string_view text, std::string_view member, nlohmann::json& out,
                        const std::function<void(nlohmann::json&, std::size_t)>& onElement);

bool ReadBool(const nlohmann::json& node, const JsonPath& path);
long long ReadSigned(const nlohmann::json& node, long long min, long long max, const JsonPath& path);
unsigned long long ReadUnsigned(const nlohmann::json& node, unsigned long long max, const JsonPath& path);
float ReadFloat(const nlohmann::json& node, const JsonPath& path);
double ReadDouble(const nlohmann::json& node, const JsonPath& path);
std::string ReadString(const nlohmann::json& node, const JsonPath& path);
/// Number of elements of an array node; throws JsonError when the node is not an array.
std::size_t ArraySize(const nlohmann::json& node, const JsonPath& path);
const nlohmann::json& ArrayElement(const nlohmann::json& node, std::size_t i);
/// Throws JsonError when the node is not an object.
void ExpectObject(const nlohmann::json& node, const JsonPath& path);
/// The member `name` of an object node, or null when absent.
const nlohmann::json* FindMember(const nlohmann::json& node, std::string_view name);

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

/// True when the node is JSON null.
bool IsNull(const nlohmann::json& node);

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

template <class T>
concept HasBeforeWriteHook = requires(T& record) {
  record.OnBeforeSerialize();
};
template <class T>
concept HasConstBeforeWriteHook = requires(const T& record) {
  record.OnBeforeSerialize();
};
template <class T>
concept HasAfterReadHook = requires(T& record) {
  record.OnAfterDeserialize();
};

template <class T>
constexpr bool NeedsMutableWrite();

template <Record T>
constexpr bool AnyFieldNeedsMutableWrite() {
  bool any = false;
  ForEachField<T>([&](const auto& field) {
    using Member = typename std::remove_cvref_t<decltype(field)>::MemberType;
    any = any || NeedsMutableWrite<Member>();
  });
  return any;
}

/// True when writing a value of type T runs a before-write hook that needs a mutable record.
template <class T>
constexpr bool NeedsMutableWrite() {
  if constexpr (IsVector<T>::value || IsOptional<T>::value) {
    return NeedsMutableWrite<typename T::value_type>();
  } else if constexpr (Record<T>) {
    return (HasBeforeWriteHook<T> && !HasConstBeforeWriteHook<T>) || AnyFieldNeedsMutableWrite<T>();
  } else {
    return false;
  }
}

template <class V>
void WriteValue(std::string& out, V& value, const JsonPath& path);

template <class R>
void WriteRecord(std::string& out, R& record, const JsonPath& path) {
  if constexpr (HasBeforeWriteHook<R>) {
    record.OnBeforeSerialize();
  }
  out.push_back('{');
  bool first = true;
  ForEachMember(record, [&](std::string_view name, auto& member) {
    if (!first) {
      out.push_back(',');
    }
    first = false;
    const JsonPath memberPath = path.Member(name);
    AppendString(out, name, memberPath);
    out.push_back(':');
    WriteValue(out, member, memberPath);
  });
  out.push_back('}');
}

template <class V>
void WriteValue(std::string& out, V& value, const JsonPath& path) {
  using T = std::remove_const_t<V>;
  if constexpr (std::same_as<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    std::underlying_type_t<T> raw = static_cast<std::underlying_type_t<T>>(value);
    WriteValue(out, raw, path);
  } else if constexpr (Integer<T> && std::is_signed_v<T>) {
    AppendSigned(out, static_cast<long long>(value));
  } else if constexpr (Integer<T>) {
    AppendUnsigned(out, static_cast<unsigned long long>(value));
  } else if constexpr (std::same_as<T, float>) {
    AppendFloat(out, value, path);
  } else if constexpr (std::same_as<T, double>) {
    AppendDouble(out, value, path);
  } else if constexpr (std::same_as<T, std::string>) {
    AppendString(out, value, path);
  } else if constexpr (IsVector<T>::value) {
    out.push_back('[');
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i != 0) {
        out.push_back(',');
      }
      const JsonPath elementPath = path.Element(i);
      if constexpr (std::same_as<typename T::value_type, bool>) {
        const bool element = value[i];
        WriteValue(out, element, elementPath);
      } else {
        WriteValue(out, value[i], elementPath);
      }
    }
    out.push_back(']');
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      WriteValue(out, *value, path);
    } else {
      out += "null";
    }
  } else if constexpr (Record<T>) {
    WriteRecord(out, value, path);
  } else {
    static_assert(sizeof(T) == 0, "this member type has no record JSON form");
  }
}

template <class V>
void ReadValue(const nlohmann::json& node, V& value, const JsonPath& path);

template <class R>
void ReadRecord(const nlohmann::json& node, R& record, const JsonPath& path) {
  ExpectObject(node, path);
  ForEachMember(record, [&](std::string_view name, auto& member) {
    if (const nlohmann::json* memberNode = FindMember(node, name)) {
      ReadValue(*memberNode, member, path.Member(name));
    }
  });
  if constexpr (HasAfterReadHook<R>) {
    record.OnAfterDeserialize();
  }
}

template <class V>
void ReadValue(const nlohmann::json& node, V& value, const JsonPath& path) {
  using T = V;
  if constexpr (std::same_as<T, bool>) {
    value = ReadBool(node, path);
  } else if constexpr (std::is_enum_v<T>) {
    std::underlying_type_t<T> raw{};
    ReadValue(node, raw, path);
    value = static_cast<T>(raw);
  } else if constexpr (Integer<T> && std::is_signed_v<T>) {
    value = static_cast<T>(ReadSigned(node, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), path));
  } else if constexpr (Integer<T>) {
    value = static_cast<T>(ReadUnsigned(node, std::numeric_limits<T>::max(), path));
  } else if constexpr (std::same_as<T, float>) {
    value = ReadFloat(node, path);
  } else if constexpr (std::same_as<T, double>) {
    value = ReadDouble(node, path);
  } else if constexpr (std::same_as<T, std::string>) {
    value = ReadString(node, path);
  } else if constexpr (IsVector<T>::value) {
    const std::size_t count = ArraySize(node, path);
    T elements;
    elements.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      typename T::value_type element{};
      ReadValue(ArrayElement(node, i), element, path.Element(i));
      elements.push_back(std::move(element));
    }
    value = std::move(elements);
  } else if constexpr (IsOptional<T>::value) {
    if (IsNull(node)) {
      value.reset();
    } else {
      typename T::value_type inner{};
      ReadValue(node, inner, path);
      value = std::move(inner);
    }
  } else if constexpr (Record<T>) {
    ReadRecord(node, value, path);
  } else {
    static_assert(sizeof(T) == 0, "this member type has no record JSON form");
  }
}

}  // namespace detail

namespace JsonUtility {

/// JSON text of `record`; its before-write hooks run on `record` itself, so state they
/// prepare (snapshots) stays in it. Throws JsonError for a NaN/infinite number or a string
/// that is not valid UTF-8.
template <Record T>
std::string ToJson(T& record) {
  std::string out;
  detail::WriteRecord(out, record, detail::JsonPath{});
  return out;
}

/// JSON text of a record that must stay untouched: when a before-write hook needs a mutable
/// record, the hooks run on a copy, which is written and discarded.
template <Record T>
std::string ToJson(const T& record) {
  if constexpr (detail::NeedsMutableWrite<T>()) {
    T copy = record;
    return ToJson(copy);
  } else {
    std::string out;
    detail::WriteRecord(out, record, detail::JsonPath{});
    return out;
  }
}

/// Reads `text` into `record`: members present in the text replace the record's values,
/// absent ones keep them. On a JsonError the record is left as it was.
template <Record T>
void FromJsonOverwrite(std::string_view text, T& record) {
  const detail::ParsedJson parsed(text);
  T result = record;
  detail::ReadRecord(parsed.Root(), result, detail::JsonPath{});
  record = std::move(result);
}

/// A record built from its default value with the members found in `text`; throws JsonError.
template <Record T>
T FromJson(std::string_view text) {
  const detail::ParsedJson parsed(text);
  T record{};
  detail::ReadRecord(parsed.Root(), record, detail::JsonPath{});
  return record;
}

}  // namespace JsonUtility
}  // namespace Engine
