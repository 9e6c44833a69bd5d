/*
 * Manages the storage behind JSON values and turns values back into text. Strings, lists and
 * dictionaries are built by the block functions, which take an exactly sized block from the
 * calling thread's pool and record its pointer and count in the value. Copying rebuilds the
 * subtree through those same functions, moving hands the block over, and releasing destroys the
 * children before the block. The freed size is computed from the stored count, so kind, count and
 * pointer have to agree at all times. Editing, comparing and writing text all work on the
 * resulting flat arrays, recursing into nested values.
 */
#include "gm/foundation/tolmar_utils/json_value.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "gm/foundation/tolmar_utils/json_blocks.h"
#include "platform/core/block_pool.h"

namespace TolmarUtils {

namespace {

// Small blocks (strings, lists and dictionaries of a few entries) come from a per-thread block
// pool: parsing and dropping a tree costs a pointer swap per block instead of a malloc/free pair
// (see platform/core/block_pool.h, which also says how the pool runs under the sanitizers).
thread_local Engine::BlockPool tPool;

void* AllocateBlock(std::size_t bytes) { return tPool.Allocate(bytes); }

// `bytes` has to equal the size passed to AllocateBlock, which is why callers recompute it from
// the value's count.
void FreeBlock(void* p, std::size_t bytes) { tPool.Free(p, bytes); }

}  // namespace

namespace detail {

char* JsonBlocks::AllocateChars(std::size_t n) { return static_cast<char*>(AllocateBlock(n)); }

void JsonBlocks::FreeChars(char* p, std::size_t n) { FreeBlock(p, n); }

// `v` has to be null on entry, because its old payload is overwritten without being released.
void JsonBlocks::MakeString(JsonValue& v, const char* s, std::size_t n) {
  // The count field is 32 bits wide, so a longer text could not be recorded.
  if (n > 0xFFFFFFFFu) throw std::length_error("JSON string too long");
  v.kind_ = JsonValue::Kind::String;
  if (n <= JsonValue::kShortCapacity) {
    // An empty view may carry a null pointer, which memcpy must not receive even for zero bytes.
    if (n > 0) std::memcpy(v.data_, s, n);
    v.shortLength_ = static_cast<std::uint8_t>(n);
    return;
  }
  char* block = AllocateChars(n);
  std::memcpy(block, s, n);
  v.Put(static_cast<const char*>(block));
  v.SetCount(static_cast<std::uint32_t>(n));
  // The heap marker is set last: if the allocation above throws, `v` is still an empty short
  // string and its release frees nothing.
  v.shortLength_ = JsonValue::kHeapString;
}

// The caller still owns and destroys the `n` moved-from elements at `first`; only their contents
// change hands.
JsonValue JsonBlocks::ListFrom(JsonValue* first, std::size_t n) {
  JsonValue v;
  v.kind_ = JsonValue::Kind::List;
  // An empty list has no block at all: its count stays 0, and readers and Release test the count
  // before touching the pointer.
  if (n == 0) return v;
  if (n > 0xFFFFFFFFu) throw std::length_error("JSON list too long");
  JsonValue* block = static_cast<JsonValue*>(AllocateBlock(n * sizeof(JsonValue)));
  std::uninitialized_move(first, first + n, block);
  v.Put(block);
  v.SetCount(static_cast<std::uint32_t>(n));
  return v;
}

// Same scheme as ListFrom. Names are not checked for duplicates here; Find would only ever reach
// the first of two equal ones.
JsonValue JsonBlocks::DictionaryFrom(JsonMember* first, std::size_t n) {
  JsonValue v;
  v.kind_ = JsonValue::Kind::Dictionary;
  if (n == 0) return v;
  if (n > 0xFFFFFFFFu) throw std::length_error("JSON dictionary too long");
  JsonMember* block = static_cast<JsonMember*>(AllocateBlock(n * sizeof(JsonMember)));
  std::uninitialized_move(first, first + n, block);
  v.Put(block);
  v.SetCount(static_cast<std::uint32_t>(n));
  return v;
}

JsonValue* JsonBlocks::Items(const JsonValue& v) { return v.Get<JsonValue*>(); }

JsonMember* JsonBlocks::Members(const JsonValue& v) { return v.Get<JsonMember*>(); }

}  // namespace detail

using detail::JsonBlocks;

JsonValue::JsonValue(std::string_view s) {
  Reset();
  JsonBlocks::MakeString(*this, s.data(), s.size());
}

JsonValue::JsonValue(std::vector<JsonValue> items) : JsonValue(JsonBlocks::ListFrom(items.data(), items.size())) {}

JsonValue::JsonValue(JsonDictionary dictionary)
    : JsonValue(JsonBlocks::DictionaryFrom(dictionary.members_.data(), dictionary.members_.size())) {}

// Leaves kind and payload as they were, so the caller must overwrite the value or end its lifetime
// straight after; a second call would free the block twice.
void JsonValue::Release() noexcept {
  switch (kind_) {
    case Kind::String:
      if (shortLength_ == kHeapString) JsonBlocks::FreeChars(const_cast<char*>(Get<const char*>()), Count());
      break;
    case Kind::List:
      if (Count() > 0) {
        JsonValue* items = Get<JsonValue*>();
        // Each element's destructor calls Release in turn, so the call depth follows the nesting
        // depth of the value.
        std::destroy(items, items + Count());
        FreeBlock(items, Count() * sizeof(JsonValue));
      }
      break;
    case Kind::Dictionary:
      if (Count() > 0) {
        JsonMember* members = Get<JsonMember*>();
        std::destroy(members, members + Count());
        FreeBlock(members, Count() * sizeof(JsonMember));
      }
      break;
    default:
      break;
  }
}

JsonValue::JsonValue(const JsonValue& other) {
  // The list and dictionary cases below use move assignment, which releases the old content first;
  // without this reset it would act on uninitialized bytes.
  Reset();
  switch (other.kind_) {
    case Kind::String:
      JsonBlocks::MakeString(*this, other.StringView().data(), other.StringView().size());
      break;
    case Kind::List: {
      // Copying the elements into the vector makes the deep copies; ListFrom then only moves them
      // into the final block.
      std::vector<JsonValue> copy(other.Items().begin(), other.Items().end());
      *this = JsonBlocks::ListFrom(copy.data(), copy.size());
      break;
    }
    case Kind::Dictionary: {
      std::vector<JsonMember> copy(other.Members().begin(), other.Members().end());
      *this = JsonBlocks::DictionaryFrom(copy.data(), copy.size());
      break;
    }
    default:
      // Null, bool, integer and double own no block, so their 16 bytes can be copied as they are.
      std::memcpy(static_cast<void*>(this), &other, sizeof(JsonValue));
      break;
  }
}

JsonValue::JsonValue(JsonValue&& other) noexcept {
  std::memcpy(static_cast<void*>(this), &other, sizeof(JsonValue));
  // Both values now hold the same block pointer; clearing the source leaves one owner and prevents
  // a double free.
  other.Reset();
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    // The copy is complete before the old content is released, so a failed allocation leaves this
    // value unchanged, and `other` may be an element inside this value's own subtree.
    JsonValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    Release();
    std::memcpy(static_cast<void*>(this), &other, sizeof(JsonValue));
    other.Reset();
  }
  return *this;
}

std::span<const JsonValue> JsonValue::Items() const {
  if (kind_ != Kind::List || Count() == 0) return {};
  return {Get<JsonValue*>(), Count()};
}

std::span<const JsonMember> JsonValue::Members() const {
  if (kind_ != Kind::Dictionary || Count() == 0) return {};
  return {Get<JsonMember*>(), Count()};
}

// Linear search. An entry that holds null gives a non-null pointer to a null value, so it can be
// told apart from a missing name.
const JsonValue* JsonValue::Find(std::string_view name) const {
  if (kind_ != Kind::Dictionary) return nullptr;
  for (const JsonMember& m : Members()) {
    if (m.Name() == name) return &m.Value();
  }
  return nullptr;
}

void JsonValue::Set(std::string_view name, JsonValue value) {
  if (kind_ != Kind::Dictionary) *this = JsonValue(JsonDictionary());
  if (Count() > 0) {
    JsonMember* members = Get<JsonMember*>();
    for (std::uint32_t i = 0; i < Count(); ++i) {
      if (members[i].Name() == name) {
        members[i].MutableValue() = std::move(value);
        return;
      }
    }
  }
  // The block has no spare room, so appending builds a new one: with 3 entries, 4 are gathered
  // here and moved into a block of exactly 4.
  std::vector<JsonMember> grown;
  grown.reserve(Count() + 1);
  if (Count() > 0) {
    JsonMember* members = Get<JsonMember*>();
    // The old block keeps its count and now holds null entries; the final assignment destroys them
    // and frees the block.
    for (std::uint32_t i = 0; i < Count(); ++i) grown.push_back(std::move(members[i]));
  }
  grown.emplace_back(JsonValue(name), std::move(value));
  *this = JsonBlocks::DictionaryFrom(grown.data(), grown.size());
}

JsonDictionary& JsonDictionary::Set(std::string_view name, JsonValue value) {
  // Scanning before appending keeps names distinct, as DictionaryFrom requires; building n entries
  // thus takes on the order of n² name comparisons.
  for (JsonMember& m : members_) {
    if (m.Name() == name) {
      m.MutableValue() = std::move(value);
      return *this;
    }
  }
  members_.emplace_back(JsonValue(name), std::move(value));
  return *this;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case JsonValue::Kind::Null:
      return true;
    case JsonValue::Kind::Bool:
      return *a.GetBool() == *b.GetBool();
    case JsonValue::Kind::Integer:
      return *a.GetInteger() == *b.GetInteger();
    case JsonValue::Kind::Double:
      // Plain floating-point comparison: 0.0 equals -0.0, and NaN differs from itself, so a tree
      // containing NaN is not equal to its own copy.
      return *a.GetDouble() == *b.GetDouble();
    case JsonValue::Kind::String:
      return a.StringView() == b.StringView();
    case JsonValue::Kind::List: {
      auto x = a.Items(), y = b.Items();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!(x[i] == y[i])) return false;
      }
      return true;
    }
    case JsonValue::Kind::Dictionary: {
      // With equal counts and distinct names, finding every entry of `a` in `b` is enough:
      // {"a":1,"b":2} equals {"b":2,"a":1}.
      if (a.Count() != b.Count()) return false;
      for (const JsonMember& m : a.Members()) {
        const JsonValue* other = b.Find(m.Name());
        if (other == nullptr || !(*other == m.Value())) return false;
      }
      return true;
    }
  }
  return false;
}

namespace {

void AppendDouble(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "Infinity" : "-Infinity";
    return;
  }
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  // to_chars writes no terminating zero, so the end comes from `res.ptr`; the shortest form of a
  // double has at most 24 characters and fits.
  out.append(buf, res.ptr);
}

// A double as JSON text that the reader gives back bit for bit: the shortest round-trip digits
// with a "." in the mantissa (the reader takes a number without "." for an integer, so "1e+21"
// would read as an out-of-range integer, i.e. 0), and null for NaN and the infinities, which
// JSON cannot express.
void AppendJsonDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view digits(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t exponent = digits.find('e');
  // Without an exponent, `exponent` is npos and the mantissa is the whole text.
  const std::string_view mantissa = digits.substr(0, exponent);
  out += mantissa;
  // The ".0" goes before the exponent: 1e+21 becomes 1.0e+21, and 5 becomes 5.0.
  if (mantissa.find('.') == std::string_view::npos) out += ".0";
  if (exponent != std::string_view::npos) out += digits.substr(exponent);
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the `< 0x20` test
    // below; as unsigned they are copied through unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void AppendJson(std::string& out, const JsonValue& v) {
  switch (v.GetKind()) {
    case JsonValue::Kind::Null:
      out += "null";
      break;
    case JsonValue::Kind::Bool:
      out += *v.GetBool() ? "true" : "false";
      break;
    case JsonValue::Kind::Integer:
      out += std::to_string(*v.GetInteger());
      break;
    case JsonValue::Kind::Double:
      AppendJsonDouble(out, *v.GetDouble());
      break;
    case JsonValue::Kind::String:
      AppendQuoted(out, *v.GetString());
      break;
    case JsonValue::Kind::List: {
      out += '[';
      bool first = true;
      for (const JsonValue& e : v.Items()) {
        if (!first) out += ',';
        first = false;
        AppendJson(out, e);
      }
      out += ']';
      break;
    }
    case JsonValue::Kind::Dictionary: {
      out += '{';
      bool first = true;
      for (const JsonMember& m : v.Members()) {
        if (!first) out += ',';
        first = false;
        AppendQuoted(out, m.Name());
        out += ':';
        AppendJson(out, m.Value());
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

// Differs from ToJson for scalars: null gives an empty text instead of "null", and an infinite
// double gives "Infinity" where ToJson writes null.
std::string JsonValue::ToText() const {
  switch (kind_) {
    case Kind::Null:
      return {};
    case Kind::Bool:
      return *GetBool() ? "True" : "False";
    case Kind::Integer:
      return std::to_string(*GetInteger());
    case Kind::Double: {
      std::string out;
      AppendDouble(out, *GetDouble());
      return out;
    }
    case Kind::String:
      return std::string(StringView());
    case Kind::List:
    case Kind::Dictionary:
      return ToJson();
  }
  return {};
}

std::string JsonValue::ToJson() const {
  std::string out;
  AppendJson(out, *this);
  return out;
}

}  // namespace TolmarUtils
