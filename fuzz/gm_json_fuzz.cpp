// The GM JSON value: whatever the reader makes of a text, the writer's text of it reads back as
// the same value (a non-finite double, which has no JSON form, is written as null), and the
// writer's text is its own fixed point.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gm/foundation/tolmar_utils/json.h"

namespace {

using TolmarUtils::Json;
using TolmarUtils::JsonValue;

bool AllFinite(const JsonValue& value) {
  if (auto d = value.GetDouble()) return std::isfinite(*d);
  for (const JsonValue& item : value.Items())
    if (!AllFinite(item)) return false;
  for (const auto& member : value.Members())
    if (!AllFinite(member.Value())) return false;
  return true;
}

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "gm_json: %s\n  first:  %s\n  second: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = Json::TryDeserialize(text);
  if (!first) return 0;
  (void)first->ToText();
  const std::string written = first->ToJson();
  const auto again = Json::TryDeserialize(written);
  if (!again) Fail("the writer's text does not read", written, "");
  if (AllFinite(*first) && !(*again == *first)) Fail("read back as another value", written, again->ToJson());
  if (again->ToJson() != written) Fail("the writer's text is not its own fixed point", written, again->ToJson());
  return 0;
}
