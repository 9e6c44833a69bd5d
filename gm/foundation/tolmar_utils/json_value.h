#pragma once
/// Values produced by the JSON reader (json.h): null, bool, 64-bit integer, double, string,
/// list and dictionary.
///
/// A JsonValue is 16 bytes and owns its whole subtree; copies are deep, moves are cheap and
/// leave null behind. Strings of up to 14 bytes live inside the value; longer strings, list
/// elements and dictionary entries live in one exactly sized heap block each. Values are
/// read through views (string_view, span) that stay valid while the value is unchanged.
/// Build values with JsonList (a vector) and JsonDictionary (an ordered builder).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace TolmarUtils {

class JsonMember;
class JsonDictionary;

namespace detail {
class JsonBlocks;
}

/// One JSON value. Numbers written without "." are integers, with "." doubles.
class JsonValue {
 public:
  /// Which kind of value this is.
  enum class Kind : std::uint8_t { Null, Bool, Integer, Double, String, List, Dictionary };

  /// Null.
  JsonValue() noexcept { Reset(); }
  /// Null.
  JsonValue(std::nullptr_t) noexcept { Reset(); }
  /// A bool (only exact bools bind here, so pointers and ints never become bools).
  template <typename B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
  JsonValue(B b) noexcept {
    Reset();
    kind_ = Kind::Bool;
    Put(b);
  }
  /// A 64-bit integer.
  JsonValue(std::int64_t i) noexcept {
    Reset();
    kind_ = Kind::Integer;
    Put(i);
  }
  /// A 64-bit integer from a plain int.
  JsonValue(int i) noexcept : JsonValue(static_cast<std::int64_t>(i)) {}
  /// A double.
  JsonValue(double d) noexcept {
    Reset();
    kind_ = Kind::Double;
    Put(d);
  }
  /// A string (copied).
  JsonValue(std::string_view s);
  /// A string (copied).
  JsonValue(const std::string& s) : JsonValue(std::string_view(s)) {}
  /// A string (copied).
  JsonValue(const char* s) : JsonValue(std::string_view(s)) {}
  /// A list; the elements are moved into the value.
  JsonValue(std::vector<JsonValue> items);
  /// A dictionary; the entries are moved into the value.
  JsonValue(JsonDictionary dictionary);

  /// Deep copy.
  JsonValue(const JsonValue& other);
  /// Takes over `other`'s content; `other` becomes null.
  JsonValue(JsonValue&& other) noexcept;
  /// Deep copy.
  JsonValue& operator=(const JsonValue& other);
  /// Takes over `other`'s content; `other` becomes null.
  JsonValue& operator=(JsonValue&& other) noexcept;
  /// Frees the subtree.
  ~JsonValue() { Release(); }

  /// The kind held.
  Kind GetKind() const { return kind_; }
  /// True for null.
  bool IsNull() const { return kind_ == Kind::Null; }

  /// The bool held, or nullopt when this is not a bool.
  std::optional<bool> GetBool() const { return kind_ == Kind::Bool ? std::optional<bool>(Get<bool>()) : std::nullopt; }
  /// The integer held, or nullopt when this is not an integer.
  std::optional<std::int64_t> GetInteger() const {
    return kind_ == Kind::Integer ? std::optional<std::int64_t>(Get<std::int64_t>()) : std::nullopt;
  }
  /// The double held, or nullopt when this is not a double.
  std::optional<double> GetDouble() const {
    return kind_ == Kind::Double ? std::optional<double>(Get<double>()) : std::nullopt;
  }
  /// The string held (UTF-8, escapes resolved), or nullopt when this is not a string.
  std::optional<std::string_view> GetString() const {
    if (kind_ != Kind::String) return std::nullopt;
    return StringView();
  }
  /// True for a list.
  bool IsList() const { return kind_ == Kind::List; }
  /// True for a dictionary.
  bool IsDictionary() const { return kind_ == Kind::Dictionary; }
  /// The elements of a list; empty for every other kind. Valid while this value is unchanged.
  std::span<const JsonValue> Items() const;
  /// The entries of a dictionary in first-insertion order; empty for every other kind.
  /// Valid while this value is unchanged.
  std::span<const JsonMember> Members() const;
  /// Number of list elements or dictionary entries; 0 for every other kind.
  std::size_t Size() const { return kind_ == Kind::List || kind_ == Kind::Dictionary ? Count() : 0; }

  /// Entry `name` of a dictionary; nullptr when this is no dictionary or has no such entry.
  /// The pointer lives until this value changes.
  const JsonValue* Find(std::string_view name) const;
  /// Stores `value` under `name` in a dictionary, replacing an earlier value of that name in
  /// place or appending; a non-dictionary becomes an empty dictionary first. Costs a copy of
  /// the entry block when appending: meant for occasional edits, not for building.
  void Set(std::string_view name, JsonValue value);

  /// The value's text as a log line or a "parse this as a number" step sees it: strings as
  /// they are (no quotes), integers in decimal, doubles in the shortest text that reads back
  /// to the same double, bools "True"/"False", null as the empty text, lists and
  /// dictionaries as compact JSON.
  std::string ToText() const;
  /// Compact JSON text of the value (strings quoted and escaped).
  std::string ToJson() const;

  /// Deep equality (an integer never equals a double; dictionaries compare as sets of entries).
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  friend class detail::JsonBlocks;
  // Strings up to this many bytes are stored inside the value.
  static constexpr std::size_t kShortCapacity = 14;
  static constexpr std::uint8_t kHeapString = 0xFF;

  void Reset() noexcept {
    for (char& c : data_) c = 0;
    shortLength_ = 0;
    kind_ = Kind::Null;
  }
  void Release() noexcept;
  template <typename T>
  void Put(T v) noexcept {
    static_assert(sizeof(T) <= 8);
    __builtin_memcpy(data_, &v, sizeof(T));
  }
  template <typename T>
  T Get() const noexcept {
    T v;
    __builtin_memcpy(&v, data_, sizeof(T));
    return v;
  }
  std::uint32_t Count() const noexcept {
    std::uint32_t n;
    __builtin_memcpy(&n, data_ + 8, 4);
    return n;
  }
  void SetCount(std::uint32_t n) noexcept { __builtin_memcpy(data_ + 8, &n, 4); }
  std::string_view StringView() const {
    if (shortLength_ != kHeapString) return {data_, shortLength_};
    return {Get<const char*>(), Count()};
  }

  // Bytes 0-7: payload (bool, integer, double or block pointer); bytes 8-11: length or count
  // of a heap string, list or dictionary; short strings use bytes 0-13.
  alignas(8) char data_[kShortCapacity];
  std::uint8_t shortLength_;
  Kind kind_;
};

static_assert(sizeof(JsonValue) == 16, "JsonValue is meant to stay compact");

/// Builder and element type of a list value.
using JsonList = std::vector<JsonValue>;

/// One dictionary entry: a name and a value.
class JsonMember {
 public:
  /// An entry; `name` must be a string value.
  JsonMember(JsonValue name, JsonValue value) : name_(std::move(name)), value_(std::move(value)) {}
  /// The entry's name (escapes resolved).
  std::string_view Name() const { return *name_.GetString(); }
  /// The entry's value.
  const JsonValue& Value() const { return value_; }
  /// The entry's value, writable.
  JsonValue& MutableValue() { return value_; }

 private:
  JsonValue name_;
  JsonValue value_;
};

/// Ordered builder for dictionary values: a repeated name keeps one entry, at the place where
/// the name first appeared, holding the last value set.
class JsonDictionary {
 public:
  /// Stores `value` under `name` (replacing an earlier value of that name in place).
  JsonDictionary& Set(std::string_view name, JsonValue value);
  /// Number of entries.
  std::size_t Size() const { return members_.size(); }

 private:
  friend class JsonValue;
  std::vector<JsonMember> members_;
};

}  // namespace TolmarUtils
