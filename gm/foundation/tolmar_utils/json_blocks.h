#pragma once
/// Internal: builds JsonValue heap blocks for the reader (not part of the public interface).

#include <cstddef>

#include "gm/foundation/tolmar_utils/json_value.h"

namespace TolmarUtils::detail {

/// Block-level construction of strings, lists and dictionaries, shared by JsonValue and the
/// reader so that each container is allocated once at its final size.
class JsonBlocks {
 public:
  /// Turns null `v` into the string `[s, s+n)` (inline when short).
  static void MakeString(JsonValue& v, const char* s, std::size_t n);
  /// A list holding the `n` values at `first`, moved out (they are left null).
  static JsonValue ListFrom(JsonValue* first, std::size_t n);
  /// A dictionary holding the `n` entries at `first`, moved out; names must be distinct.
  static JsonValue DictionaryFrom(JsonMember* first, std::size_t n);
  /// Element block of a non-empty list.
  static JsonValue* Items(const JsonValue& v);
  /// Entry block of a non-empty dictionary.
  static JsonMember* Members(const JsonValue& v);
  /// Raw character block of `n` bytes for a heap string.
  static char* AllocateChars(std::size_t n);
  /// Frees a block from AllocateChars.
  static void FreeChars(char* p, std::size_t n);
};

}  // namespace TolmarUtils::detail
