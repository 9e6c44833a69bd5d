#include "platform/serial/record_json.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <system_error>
#include <vector>

namespace Engine::detail {
namespace {

constexpr std::string_view ExpectedBool = "expected true or false";
constexpr std::string_view ExpectedInteger = "expected an integer";
constexpr std::string_view ExpectedNumber = "expected a number";
constexpr std::string_view ExpectedString = "expected a string";
constexpr std::string_view ExpectedArray = "expected an array";
constexpr std::string_view ExpectedObject = "expected an object";

// Shortest text of `value` that reads back to the same value, in to_chars' own form.
template <class F>
std::string_view ShortestText(char (&buffer)[64], F value) {
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

// Shortest round-trip text of a float or double, always holding a '.' so that readers which
// tell integers from reals by the '.' read it back as a real: "3" -> "3.0", "1e+20" -> "1.0e+20".
template <class F>
void AppendReal(std::string& out, F value, const JsonPath& path) {
  if (!std::isfinite(value)) {
    ThrowAt(path, "NaN and infinity have no JSON form");
  }
  char buffer[64];
  std::string_view text = ShortestText(buffer, value);
  if constexpr (std::is_same_v<F, float>) {
    // Readers parse numbers as doubles and round those to float. For two float magnitudes
    // (7.038531e-26 is one) the shortest float text lands on a float midpoint as a double
    // and rounds the wrong way; those get the shortest text of the exact double instead.
    double parsed = 0;
    std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (static_cast<float>(parsed) != value) {
      text = ShortestText(buffer, static_cast<double>(value));
    }
  }
  if (text.find('.') != std::string_view::npos) {
    out += text;
    return;
  }
  const std::size_t exponent = text.find('e');
  out += text.substr(0, exponent);
  out += ".0";
  if (exponent != std::string_view::npos) {
    out += text.substr(exponent);
  }
}

// Message of a parse error without the library's "[json.exception.parse_error.101] " prefix.
std::string_view WithoutExceptionTag(std::string_view message) {
  if (!message.empty() && message.front() == '[') {
    const std::size_t close = message.find("] ");
    if (close != std::string_view::npos) {
      return message.substr(close + 2);
    }
  }
  return message;
}

/// Builds the same tree as nlohmann's own parser from a faster tokenizer's events. Numbers come
/// as their text and are told apart as that parser does (no '-' and no fraction or exponent:
/// unsigned; with '-': signed; else a double). Anything it is unsure of (a number out of
/// range, a lone surrogate escape) stops it, and the text goes to the thorough parser, which
/// either reads it or names the fault in its own words.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  nlohmann::json root;
  /// When set: each element of the top object's array member `streamMember` goes to it as
  /// soon as it is read, and is then dropped from the tree (see ParseJsonStreaming).
  const std::function<void(nlohmann::json&, std::size_t)>* onElement = nullptr;
  std::string_view streamMember;
  bool streamedAny = false;

  bool Null() { return Put(nullptr); }
  bool Bool(bool value) { return Put(value); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    const char* end = text + length;
    const bool real = std::memchr(text, '.', length) != nullptr || std::memchr(text, 'e', length) != nullptr ||
                      std::memchr(text, 'E', length) != nullptr;
    if (!real) {
      if (*text == '-') {
        std::int64_t value = 0;
        const auto result = std::from_chars(text, end, value);
        if (result.ec == std::errc() && result.ptr == end) return Put(value);
      } else {
        std::uint64_t value = 0;
        const auto result = std::from_chars(text, end, value);
        if (result.ec == std::errc() && result.ptr == end) return Put(value);
      }
    }
    double value = 0;
    const auto result = std::from_chars(text, end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value) && Put(value);
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return Utf8(text, length) && Put(std::string(text, length));
  }
  bool KeyText(const char* text, rapidjson::SizeType length, bool) {
    key_.assign(text, length);
    return Utf8(text, length);
  }
  bool StartObject() { return Open(nlohmann::json::object()); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(nlohmann::json::array()); }
  bool EndArray(rapidjson::SizeType) { return Close(); }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) {
    // The streamed member given twice: the later one would count, but the earlier one's
    // elements are gone; the thorough path reads such a text.
    if (onElement != nullptr && open_.size() == 1 && std::string_view(text, length) == streamMember &&
        (streamArray_ != nullptr || streamedAny))
      return false;
    return KeyText(text, length, copy);
  }

 private:
  template <class V>
  nlohmann::json* Place(V&& value) {
    if (open_.empty()) {
      root = std::forward<V>(value);
      return &root;
    }
    nlohmann::json& parent = *open_.back();
    if (parent.is_array()) {
      parent.get_ref<nlohmann::json::array_t&>().emplace_back(std::forward<V>(value));
      return &parent.get_ref<nlohmann::json::array_t&>().back();
    }
    // A member given twice: the later value counts, as with the thorough parser.
    nlohmann::json& slot = parent.get_ref<nlohmann::json::object_t&>()[key_];
    slot = std::forward<V>(value);
    return &slot;
  }
  template <class V>
  bool Put(V&& value) {
    Place(std::forward<V>(value));
    if (streamArray_ != nullptr && open_.back() == streamArray_) Stream();
    return true;
  }
  /// Hands the streamed array's last element over, then drops it.
  void Stream() {
    auto& elements = streamArray_->get_ref<nlohmann::json::array_t&>();
    (*onElement)(elements.back(), streamed_++);
    streamedAny = true;
    elements.pop_back();  // freed now, while its memory is still in the cache
  }
  bool Open(nlohmann::json&& container) {
    const bool streamed = onElement != nullptr && open_.size() == 1 && open_.front()->is_object() &&
                          container.is_array() && key_ == streamMember;
    open_.push_back(Place(std::move(container)));
    if (streamed) streamArray_ = open_.back();
    return true;
  }
  bool Close() {
    nlohmann::json* closed = open_.back();
    open_.pop_back();
    if (closed == streamArray_) {
      streamArray_ = nullptr;
    } else if (streamArray_ != nullptr && !open_.empty() && open_.back() == streamArray_) {
      Stream();
    }
    return true;
  }

  /// False for an escaped lone surrogate, which decodes to ED A0..BF: not UTF-8, and refused
  /// by the thorough parser (the tokenizer checks the text's own bytes only).
  static bool Utf8(const char* text, std::size_t length) {
    const char* end = text + length;
    for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, 0xED, end - p))) != nullptr; ++p)
      if (p + 1 < end && static_cast<unsigned char>(p[1]) >= 0xA0) return false;
    return true;
  }

  std::vector<nlohmann::json*> open_;
  std::string key_;
  nlohmann::json* streamArray_ = nullptr;
  std::size_t streamed_ = 0;
};

/// The tree of `text`, or nothing when the fast tokenizer did not read it all cleanly.
bool ParseFast(std::string_view text, nlohmann::json& out,
               const std::function<void(nlohmann::json&, std::size_t)>* onElement = nullptr,
               std::string_view streamMember = {}) {
  // A NUL byte would read as the end of the text; such a text goes to the thorough parser.
  if (text.empty() || std::memchr(text.data(), '\0', text.size()) != nullptr) return false;
  rapidjson::MemoryStream stream(text.data(), text.size());
  TreeBuilder builder;
  builder.onElement = onElement;
  builder.streamMember = streamMember;
  rapidjson::Reader reader;
  constexpr unsigned kFlags =
      rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  if (reader.Parse<kFlags>(stream, builder).IsError() || stream.Tell() != text.size()) return false;
  out = std::move(builder.root);
  return true;
}

}  // namespace

bool ParseJsonStreaming(std::string_view text, std::string_view member, nlohmann::json& out,
                        const std::function<void(nlohmann::json&, std::size_t)>& onElement) {
  return ParseFast(text, out, &onElement, member);
}

std::string JsonPath::ToString() const {
  if (parent == nullptr) {
    return "/";
  }
  std::string text = parent->parent == nullptr ? std::string() : parent->ToString();
  text.push_back('/');
  if (isIndex) {
    text += std::to_string(index);
  } else {
    text += member;
  }
  return text;
}

void ThrowAt(const JsonPath& path, std::string_view message) {
  std::string text = path.ToString();
  text += ": ";
  text += message;
  throw JsonError(text);
}

void AppendSigned(std::string& out, long long value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void AppendUnsigned(std::string& out, unsigned long long value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void AppendFloat(std::string& out, float value, const JsonPath& path) { AppendReal(out, value, path); }

void AppendDouble(std::string& out, double value, const JsonPath& path) { AppendReal(out, value, path); }

void AppendString(std::string& out, std::string_view value, const JsonPath& path) {
  try {
    // No ASCII escaping: UTF-8 text is written as it is; quotes, backslashes and control
    // characters are escaped. Invalid UTF-8 throws rather than writing text no reader accepts.
    out += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    ThrowAt(path, "string is not valid UTF-8");
  }
}

ParsedJson::ParsedJson(std::string_view text) : root_(std::make_unique<nlohmann::json>()) {
  if (ParseFast(text, *root_)) {
    return;
  }
  try {
    *root_ = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    throw JsonError(std::string("malformed JSON text: ") + std::string(WithoutExceptionTag(error.what())));
  } catch (const nlohmann::json::exception& error) {
    // Numbers too large for a double, nesting limits and the like.
    throw JsonError(std::string("unreadable JSON text: ") + std::string(WithoutExceptionTag(error.what())));
  }
}

ParsedJson::~ParsedJson() = default;

nlohmann::json ParsedJson::TakeRoot() { return std::move(*root_); }

bool ReadBool(const nlohmann::json& node, const JsonPath& path) {
  if (!node.is_boolean()) {
    ThrowAt(path, ExpectedBool);
  }
  return node.get<bool>();
}

long long ReadSigned(const nlohmann::json& node, long long min, long long max, const JsonPath& path) {
  if (node.is_number_unsigned()) {
    const auto value = node.get<std::uint64_t>();
    if (value > static_cast<unsigned long long>(max)) {
      ThrowAt(path,
              std::to_string(value) + " is out of range (" + std::to_string(min) + ".." + std::to_string(max) + ")");
    }
    return static_cast<long long>(value);
  }
  if (node.is_number_integer()) {
    const auto value = node.get<std::int64_t>();
    if (value < min || value > max) {
      ThrowAt(path,
              std::to_string(value) + " is out of range (" + std::to_string(min) + ".." + std::to_string(max) + ")");
    }
    return value;
  }
  if (node.is_number_float()) {
    // A whole number written with a fraction part or exponent ("3.0", "1e3") is accepted.
    const double value = node.get<double>();
    if (std::trunc(value) != value) {
      ThrowAt(path, ExpectedInteger);
    }
    // Bounds as doubles: min is a power of two (exact), max + 1 likewise.
    if (value < static_cast<double>(min) || value >= -2.0 * static_cast<double>(min / 2)) {
      ThrowAt(path, node.dump() + " is out of range (" + std::to_string(min) + ".." + std::to_string(max) + ")");
    }
    return static_cast<long long>(value);
  }
  ThrowAt(path, ExpectedInteger);
}

unsigned long long ReadUnsigned(const nlohmann::json& node, unsigned long long max, const JsonPath& path) {
  const std::string range = " is out of range (0.." + std::to_string(max) + ")";
  if (node.is_number_unsigned()) {
    const auto value = node.get<std::uint64_t>();
    if (value > max) {
      ThrowAt(path, std::to_string(value) + range);
    }
    return value;
  }
  if (node.is_number_integer()) {
    // Only negative values are stored as signed integers.
    ThrowAt(path, std::to_string(node.get<std::int64_t>()) + range);
  }
  if (node.is_number_float()) {
    const double value = node.get<double>();
    if (std::trunc(value) != value) {
      ThrowAt(path, ExpectedInteger);
    }
    // max + 1 is a power of two, exact as a double.
    if (value < 0 || value >= 2.0 * static_cast<double>(max / 2 + 1)) {
      ThrowAt(path, node.dump() + range);
    }
    return static_cast<unsigned long long>(value);
  }
  ThrowAt(path, ExpectedInteger);
}

double ReadDouble(const nlohmann::json& node, const JsonPath& path) {
  if (!node.is_number()) {
    ThrowAt(path, ExpectedNumber);
  }
  const double value = node.get<double>();
  if (!std::isfinite(value)) {
    ThrowAt(path, node.dump() + " is out of range for a double");
  }
  return value;
}

float ReadFloat(const nlohmann::json& node, const JsonPath& path) {
  if (!node.is_number()) {
    ThrowAt(path, ExpectedNumber);
  }
  if (node.is_number_float()) {
    // The parser rounds the text to a double, which is rounded again to float here. That
    // is exact for every text this writer produces; a text from elsewhere that sits within
    // a double's rounding of a float midpoint may end one unit in the last place off.
    const double value = node.get<double>();
    // Below this magnitude a double rounds to a finite float (FLT_MAX plus half a unit).
    const double floatLimit = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    if (!std::isfinite(value) || std::fabs(value) >= floatLimit) {
      ThrowAt(path, node.dump() + " is out of range for a float");
    }
    return static_cast<float>(value);
  }
  return node.is_number_unsigned() ? static_cast<float>(node.get<std::uint64_t>())
                                   : static_cast<float>(node.get<std::int64_t>());
}

std::string ReadString(const nlohmann::json& node, const JsonPath& path) {
  if (!node.is_string()) {
    ThrowAt(path, ExpectedString);
  }
  return node.get<std::string>();
}

std::size_t ArraySize(const nlohmann::json& node, const JsonPath& path) {
  if (!node.is_array()) {
    ThrowAt(path, ExpectedArray);
  }
  return node.size();
}

const nlohmann::json& ArrayElement(const nlohmann::json& node, std::size_t i) { return node[i]; }

void ExpectObject(const nlohmann::json& node, const JsonPath& path) {
  if (!node.is_object()) {
    ThrowAt(path, ExpectedObject);
  }
}

bool IsNull(const nlohmann::json& node) { return node.is_null(); }

const nlohmann::json* FindMember(const nlohmann::json& node, std::string_view name) {
  const auto it = node.find(name);
  return it == node.end() ? nullptr : &*it;
}

}  // namespace Engine::detail
