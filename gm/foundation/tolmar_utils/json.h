#pragma once
/// The lenient JSON reader used for server answers and stored texts.
///
/// Well-formed JSON reads as expected. Malformed text is read by fixed rules, because stored
/// texts and server answers depend on them:
/// - White space is Unicode white space (ASCII blanks and controls 9-13, U+0085, U+00A0,
///   U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), decoded from UTF-8.
/// - Needing a token where the text has already ended fails with JsonError; running out of
///   text while skipping white space gives the "none" token, which makes the enclosing object
///   or array null (and is null at the top level).
/// - A word that is not true/false/null is "none". In value position inside an object it
///   stores null and reading goes on; inside an array it makes the array null.
/// - Commas are optional separators; a repeated member name keeps the last value.
/// - A ":" where an array element should be ends that array as null (the ":" stays unread,
///   so the enclosing structure goes on by its own rules).
/// - Strings end at the closing quote or at the end of the text. Escapes \" \\ \/ \b \f \n \r
///   \t; \uXXXX gives that UTF-16 code unit as UTF-8 (a valid escaped surrogate pair becomes
///   one code point; a lone surrogate, which has no UTF-8 form, reads as U+FFFD, so every
///   string read can be stored and written again: docs/decisions.md); fewer than four characters
///   or non-hexadecimal ones after \u fail with JsonError; a backslash before any other
///   character drops both; a backslash at the end of the text ends the string.
/// - A number is the word that starts at "-" or a digit. Without "." it is a 64-bit integer,
///   with "." a double, both read permissively (leading or trailing sign, parentheses for
///   negatives, exponent, currency sign U+00A4); a word that does not read gives 0 of that
///   type, and an integer with a fractional value or out of range is also 0. So 1e3 is the
///   integer 1000 and a lone "-" is 0.
/// - Only the first value is read; text after it is ignored.
/// - Objects and arrays nested deeper than Json::MaxDepth fail with JsonError, so a hostile
///   text cannot exhaust the stack (in the reader or in the value's destructor).
/// Every loop of the reader consumes input or ends, so any text ends in a value or an error.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "gm/foundation/tolmar_utils/json_value.h"

namespace TolmarUtils {

/// The reader's failure: a token needed at the end of the text, a short or non-hexadecimal
/// "\u" escape, or nesting deeper than Json::MaxDepth.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Static JSON reader.
class Json {
 public:
  /// Deepest nesting of objects and arrays accepted (the top-level container is depth 1).
  static constexpr int MaxDepth = 512;

  /// The first JSON value of `json`; throws JsonError in the failure cases listed above.
  static JsonValue Deserialize(std::string_view json);
  /// As above; a null pointer (no text at all) yields null instead of failing.
  static JsonValue Deserialize(const char* json);
  /// As Deserialize, but a reader failure yields std::nullopt instead of an exception.
  static std::optional<JsonValue> TryDeserialize(std::string_view json);
};

}  // namespace TolmarUtils
