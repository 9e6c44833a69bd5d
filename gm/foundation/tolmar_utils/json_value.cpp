#include "gm/foundation/tolmar_utils/json_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace TolmarUtils {

const JsonValue* JsonDictionary::Find(std::string_view name) const {
  for (const JsonMember& m : members_) {
    if (m.Name == name) return &m.Value;
  }
  return nullptr;
}

JsonValue* JsonDictionary::Find(std::string_view name) {
  for (JsonMember& m : members_) {
    if (m.Name == name) return &m.Value;
  }
  return nullptr;
}

JsonValue& JsonDictionary::Set(std::string name, JsonValue value) {
  if (JsonValue* existing = Find(name)) {
    *existing = std::move(value);
    return *existing;
  }
  members_.push_back(JsonMember{std::move(name), std::move(value)});
  return members_.back().Value;
}

bool JsonDictionary::Remove(std::string_view name) {
  auto it = std::find_if(members_.begin(), members_.end(),
                         [&](const JsonMember& m) { return m.Name == name; });
  if (it == members_.end()) return false;
  members_.erase(it);
  return true;
}

bool operator==(const JsonDictionary& a, const JsonDictionary& b) {
  if (a.Size() != b.Size()) return false;
  for (const JsonMember& m : a) {
    const JsonValue* other = b.Find(m.Name);
    if (other == nullptr || !(*other == m.Value)) return false;
  }
  return true;
}

const JsonValue* JsonValue::Find(std::string_view name) const {
  const JsonDictionary* d = GetDictionary();
  return d == nullptr ? nullptr : d->Find(name);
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
  out.append(buf, res.ptr);
}

void AppendQuoted(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void AppendJson(std::string& out, const JsonValue& v) {
  switch (v.GetKind()) {
    case JsonValue::Kind::Null: out += "null"; break;
    case JsonValue::Kind::Bool: out += *v.GetBool() ? "true" : "false"; break;
    case JsonValue::Kind::Integer: out += std::to_string(*v.GetInteger()); break;
    case JsonValue::Kind::Double: {
      // Keep the "." so the text reads back as a double.
      std::size_t start = out.size();
      AppendDouble(out, *v.GetDouble());
      std::string_view written(out.data() + start, out.size() - start);
      if (std::isfinite(*v.GetDouble()) && written.find_first_of(".e") == std::string_view::npos) out += ".0";
      break;
    }
    case JsonValue::Kind::String: AppendQuoted(out, *v.GetString()); break;
    case JsonValue::Kind::List: {
      out += '[';
      bool first = true;
      for (const JsonValue& e : *v.GetList()) {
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
      for (const JsonMember& m : *v.GetDictionary()) {
        if (!first) out += ',';
        first = false;
        AppendQuoted(out, m.Name);
        out += ':';
        AppendJson(out, m.Value);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string JsonValue::ToText() const {
  switch (GetKind()) {
    case Kind::Null: return {};
    case Kind::Bool: return *GetBool() ? "True" : "False";
    case Kind::Integer: return std::to_string(*GetInteger());
    case Kind::Double: {
      std::string out;
      AppendDouble(out, *GetDouble());
      return out;
    }
    case Kind::String: return *GetString();
    case Kind::List:
    case Kind::Dictionary: return ToJson();
  }
  return {};
}

std::string JsonValue::ToJson() const {
  std::string out;
  AppendJson(out, *this);
  return out;
}

}  // namespace TolmarUtils
