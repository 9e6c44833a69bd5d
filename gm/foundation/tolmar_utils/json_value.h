#pragma once
/// Values produced by the JSON reader (json.h): null, bool, 64-bit integer, double, string,
/// list and dictionary. A value owns its whole subtree; copies are deep.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace TolmarUtils {

class JsonValue;
struct JsonMember;

/// A JSON array: the elements in text order.
using JsonList = std::vector<JsonValue>;

/// A JSON object: names to values in first-insertion order. A repeated name keeps one entry,
/// at the place where the name first appeared, holding the last value written to it.
/// Lookup is a linear scan (server answers have a few dozen members at most).
class JsonDictionary {
 public:
  /// An empty dictionary.
  JsonDictionary() = default;

  /// The value stored under `name`, or nullptr. The pointer lives until the dictionary changes.
  const JsonValue* Find(std::string_view name) const;
  /// The value stored under `name`, or nullptr. The pointer lives until the dictionary changes.
  JsonValue* Find(std::string_view name);
  /// True when `name` has an entry.
  bool Contains(std::string_view name) const { return Find(name) != nullptr; }
  /// Stores `value` under `name`, replacing an earlier value of the same name in place.
  JsonValue& Set(std::string name, JsonValue value);
  /// Removes the entry for `name`; false when there was none.
  bool Remove(std::string_view name);

  /// Number of entries.
  std::size_t Size() const { return members_.size(); }
  /// True when there are no entries.
  bool Empty() const { return members_.empty(); }
  /// Entries in insertion order (read-only iteration).
  std::vector<JsonMember>::const_iterator begin() const;
  /// End of the entries.
  std::vector<JsonMember>::const_iterator end() const;

  /// Deep equality: same names with equal values, in any order.
  friend bool operator==(const JsonDictionary& a, const JsonDictionary& b);

 private:
  friend class JsonReaderAccess;
  std::vector<JsonMember> members_;
};

/// One JSON value. Numbers written without "." are integers, with "." doubles.
class JsonValue {
 public:
  /// Which alternative a value holds.
  enum class Kind : std::uint8_t { Null, Bool, Integer, Double, String, List, Dictionary };

  /// Null.
  JsonValue() = default;
  /// Null.
  JsonValue(std::nullptr_t) {}
  /// A bool (only exact bools; other scalars have their own constructors).
  template <typename B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
  JsonValue(B b) : v_(b) {}
  /// A 64-bit integer.
  JsonValue(std::int64_t i) : v_(i) {}
  /// A 64-bit integer from a plain int.
  JsonValue(int i) : v_(static_cast<std::int64_t>(i)) {}
  /// A double.
  JsonValue(double d) : v_(d) {}
  /// A string.
  JsonValue(std::string s) : v_(std::move(s)) {}
  /// A string.
  JsonValue(const char* s) : v_(std::string(s)) {}
  /// A string.
  JsonValue(std::string_view s) : v_(std::string(s)) {}
  /// A list.
  JsonValue(JsonList l) : v_(std::move(l)) {}
  /// A dictionary.
  JsonValue(JsonDictionary d) : v_(std::move(d)) {}

  /// The alternative held.
  Kind GetKind() const { return static_cast<Kind>(v_.index()); }
  /// True for null.
  bool IsNull() const { return v_.index() == 0; }

  /// The bool held, or nullptr when this is not a bool.
  const bool* GetBool() const { return std::get_if<bool>(&v_); }
  /// The integer held, or nullptr when this is not an integer.
  const std::int64_t* GetInteger() const { return std::get_if<std::int64_t>(&v_); }
  /// The double held, or nullptr when this is not a double.
  const double* GetDouble() const { return std::get_if<double>(&v_); }
  /// The string held, or nullptr when this is not a string.
  const std::string* GetString() const { return std::get_if<std::string>(&v_); }
  /// The list held, or nullptr when this is not a list.
  const JsonList* GetList() const { return std::get_if<JsonList>(&v_); }
  /// The list held, or nullptr when this is not a list.
  JsonList* GetList() { return std::get_if<JsonList>(&v_); }
  /// The dictionary held, or nullptr when this is not a dictionary.
  const JsonDictionary* GetDictionary() const { return std::get_if<JsonDictionary>(&v_); }
  /// The dictionary held, or nullptr when this is not a dictionary.
  JsonDictionary* GetDictionary() { return std::get_if<JsonDictionary>(&v_); }

  /// Member `name` of a dictionary; nullptr when this is no dictionary or has no such member.
  const JsonValue* Find(std::string_view name) const;

  /// The value's text the way a log line or a "parse this as a number" step sees it:
  /// strings as they are (no quotes), integers in decimal, doubles in the shortest text that
  /// reads back to the same double, bools "True"/"False", null as the empty text, lists and
  /// dictionaries as compact JSON.
  std::string ToText() const;
  /// Compact JSON text of the value (strings quoted and escaped).
  std::string ToJson() const;

  /// Deep equality (an integer never equals a double).
  friend bool operator==(const JsonValue& a, const JsonValue& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, JsonList, JsonDictionary> v_;
};

/// One dictionary entry.
struct JsonMember {
  /// The member name (escapes resolved).
  std::string Name;
  /// The member value.
  JsonValue Value;
};

inline std::vector<JsonMember>::const_iterator JsonDictionary::begin() const { return members_.begin(); }
inline std::vector<JsonMember>::const_iterator JsonDictionary::end() const { return members_.end(); }

}  // namespace TolmarUtils
