/*
 * Checks a lenient JSON reader and its writer, from single rules to bulk data. A table pairs short
 * texts with the value or error they must give, and string results also pass through the record
 * writer. Real answers are compared with a reference parser, then cut short and corrupted to show
 * that reading ends in a value or the reader's own error. Random values are written and read back,
 * with doubles compared by their bits. Under AddressSanitizer, further tests check that the value
 * pool reports bad reads and can hand out blocks again after a free.
 */
#include "gm/foundation/tolmar_utils/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gm/foundation/tolmar_utils/json_blocks.h"
#include "platform/serial/record_json.h"

using TolmarUtils::Json;
using TolmarUtils::JsonDictionary;
using TolmarUtils::JsonError;
using TolmarUtils::JsonList;
using TolmarUtils::JsonValue;

namespace {

JsonValue L(std::initializer_list<JsonValue> items) { return JsonValue(JsonList(items)); }

// Members go through Set in the order listed, so the dictionary follows the same rule as the
// reader for a repeated name: the last value wins.
JsonValue D(std::initializer_list<std::pair<const char*, JsonValue>> members) {
  JsonDictionary d;
  for (const auto& [name, value] : members) d.Set(name, value);

  return JsonValue(std::move(d));
}

// Fixes the type at 64 bits, so the value is of the integer kind. The kind matters in the table:
// "1e3" must give the integer 1000 and "1.5e3" the double 1500.0.
JsonValue I(std::int64_t v) { return JsonValue(v); }

// When `fails` is set, the expected value is left at its default and not looked at.
struct Case {
  const char* name;
  std::string text;
  bool fails;
  JsonValue expected;
};

Case Ok(const char* name, std::string text, JsonValue expected) {
  return {name, std::move(text), false, std::move(expected)};
}
Case Fails(const char* name, std::string text) { return {name, std::move(text), true, {}}; }

// Nested(3) gives "[[[]]]".
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Builds the value for Nested(depth). The innermost empty list is already one level, so the loop
// adds depth - 1 more. The depth must be at least 1, as a depth of 0 would still give one list.
JsonValue NestedValue(int depth) {
  JsonValue v = L({});
  for (int i = 1; i < depth; ++i) v = L({v});
  return v;
}

// The table fixes what the reader does with malformed text, which is often to return null or skip
// something instead of failing. Endings need care: an object or array cut off right after a value
// fails, but the same text with one blank behind it reads as null. A stray word nulls only its own
// member in an object, but the whole array when it stands in an array.
std::vector<Case> Cases() {
  // A double too large for its type becomes infinite, as "1.5e999" shows, whereas an integer too
  // large for 64 bits becomes 0.
  const double inf = std::numeric_limits<double>::infinity();
  // A dot decides the number's kind. Without one the result must be whole: "120e-1" is 12, but
  // "12e-1" would be 1.2 and gives 0. A surrogate pair joins into one character: d83d and de93
  // make U+1F693, four bytes in UTF-8, while a lone half becomes the replacement character. Some
  // expected strings are split after a hex escape, since a following "A", "e" or "2" would
  // otherwise be taken as another hex digit.
  return {
      // Repeated names, optional commas, unknown words.
      Ok("repeated_name_keeps_last", R"({"a":1,"a":2.5})", D({{"a", 2.5}})),
      Ok("empty_element_skipped", "[1,,2]", L({I(1), I(2)})),
      Ok("unknown_word_member_is_null", R"({"a":tru})", D({{"a", nullptr}})),
      Ok("unknown_word_in_array_nulls_array", "[1,tru]", nullptr),
      Ok("commas_optional", R"({,,"a":1,, "b":2,})", D({{"a", I(1)}, {"b", I(2)}})),
      Ok("array_without_commas", "[1 2 \"x\"]", L({I(1), I(2), "x"})),
      Ok("stray_close_brace_in_array_is_null", "[}]", L({nullptr})),
      Ok("missing_colon_nulls_object", R"({"a" 1})", nullptr),
      Ok("value_word_glued_to_literal", R"({"a":truex,"b":1})", D({{"a", nullptr}, {"b", I(1)}})),
      Ok("name_read_after_literal_token", R"({true"x":1})", D({{"x", I(1)}})),
      // End of text.
      Ok("two_blanks_are_null", "  ", nullptr),
      Fails("empty_text_fails", ""),
      Fails("unclosed_object_fails", R"({"a":1)"),
      Ok("unclosed_object_then_blank_is_null", R"({"a":1 )", nullptr),
      Fails("unclosed_array_fails", "[1,2"),
      Ok("unclosed_array_then_blank_is_null", "[1,2 ", nullptr),
      Fails("name_without_colon_at_end_fails", R"({"a")"),
      // Literals and top-level values.
      Ok("true", "true", true),
      Ok("false", "false", false),
      Ok("null", "null", nullptr),
      Ok("bare_unknown_word_is_null", "nul", nullptr),
      Ok("top_level_string", R"("text")", "text"),
      Ok("trailing_text_ignored", "[1] garbage {", L({I(1)})),
      Ok("second_value_ignored", "1 2", I(1)),
      Ok("object_then_garbage", "{} {", D({})),
      // Numbers.
      Ok("exponent_without_dot_is_integer", "1e3", I(1000)),
      Ok("exponent_with_dot_is_double", "1.5e3", 1500.0),
      Ok("lone_minus_is_zero", "-", I(0)),
      Ok("negative_integer", "-12", I(-12)),
      Ok("leading_zeros", "0012", I(12)),
      Ok("dot_zero_is_double", "[1.0]", L({1.0})),
      Ok("int64_max", "9223372036854775807", I(std::numeric_limits<std::int64_t>::max())),
      Ok("int64_min", "-9223372036854775808", I(std::numeric_limits<std::int64_t>::min())),
      Ok("int64_overflow_is_zero", "9223372036854775808", I(0)),
      Ok("twenty_digits_is_zero", "12345678901234567890", I(0)),
      Ok("fractional_integer_is_zero", "12e-1", I(0)),
      Ok("integral_after_exponent", "120e-1", I(12)),
      Ok("trailing_sign", "5-", I(-5)),
      Ok("currency_sign", "7\xC2\xA4", I(7)),
      Ok("exponent_without_digits_is_zero", "1e", I(0)),
      Ok("junk_after_digits_is_zero", "1x", I(0)),
      Ok("two_dots_is_double_zero", "1.2.3", 0.0),
      Ok("double_exponent_sign", "-1.5E+2", -150.0),
      Ok("double_overflow_is_infinite", "1.5e999", inf),
      Ok("number_word_ends_at_break", R"({"a":12,"b":-3.25})", D({{"a", I(12)}, {"b", -3.25}})),
      // Strings and escapes.
      Ok("simple_escapes", R"("q\"b\\s\/b\bf\fn\nr\rt\t")", "q\"b\\s/b\bf\fn\nr\rt\t"),
      Ok("unicode_escape_two_byte", R"("\u00e9")", "\xC3\xA9"),
      Ok("unicode_escape_upper_hex", R"("\u00C4")", "\xC3\x84"),
      Ok("surrogate_pair_joins", R"("\ud83d\ude93")", "\xF0\x9F\x9A\x93"),
      Ok("lone_high_surrogate_replaced", R"("\ud83dx")",
         "\xEF\xBF\xBD"
         "x"),
      Ok("lone_low_surrogate_replaced", R"("\ude93")", "\xEF\xBF\xBD"),
      Ok("high_surrogate_before_other_escape", R"("\ud83d\u0041")",
         "\xEF\xBF\xBD"
         "A"),
      Ok("two_highs_then_low", R"("\ud83d\ud83d\ude93")",
         "\xEF\xBF\xBD"
         "\xF0\x9F\x9A\x93"),
      Ok("surrogate_at_text_end", R"("\udbff)", "\xEF\xBF\xBD"),
      Ok("unknown_escape_dropped", R"("a\qb")", "ab"),
      Ok("raw_utf8_passes",
         "\"Stra\xC3\x9F"
         "e\"",
         "Stra\xC3\x9F"
         "e"),
      Ok("unterminated_string_ends_at_text_end", R"("abc)", "abc"),
      Ok("backslash_at_end_ends_string", "\"abc\\", "abc"),
      Fails("short_unicode_escape_fails", R"("\u12)"),
      Fails("non_hex_unicode_escape_fails", R"("\u12G4")"),
      // Nesting.
      Ok("nested_structures", R"({"a":[1,{"b":[true,false,null]}],"c":{}})",
         D({{"a", L({I(1), D({{"b", L({true, false, nullptr})}})})}, {"c", D({})}})),
      Ok("deep_nesting_within_limit", Nested(Json::MaxDepth), NestedValue(Json::MaxDepth)),
      Fails("nesting_beyond_limit_fails", Nested(Json::MaxDepth + 1)),
      // A ":" where an element should be ends the array as null.
      Ok("colon_in_array_is_null", "[1:2]", nullptr),
      Ok("colon_in_nested_array_nulls_both", "[1,[:],2]", nullptr),
      // Unicode white space.
      Ok("no_break_space_is_white", "\xC2\xA0[1]", L({I(1)})),
      Ok("ideographic_space_separates", "[1\xE3\x80\x80,2]", L({I(1), I(2)})),
      Ok("number_word_ends_at_unicode_space",
         "[1\xE2\x80\x83"
         "2]",
         L({I(1), I(2)})),
      Ok("non_space_unicode_is_word", "[\xE2\x82\xAC]", nullptr),
  };
}

/// A stored record holding one read string, as the preference store's records do.
struct StoredText {
  std::string text;
  TOL_RECORD(StoredText, text)
};

class JsonCaseTest : public ::testing::TestWithParam<Case> {};

TEST_P(JsonCaseTest, ReadsAsSpecified) {
  const Case& c = GetParam();
  // A failing case has no value to compare, so the test ends here.
  if (c.fails) {
    EXPECT_THROW(Json::Deserialize(c.text), JsonError);
    return;
  }
  JsonValue v = Json::Deserialize(c.text);
  // Both sides are printed as JSON, so a failure can be read without a debugger.
  EXPECT_EQ(v, c.expected) << "got " << v.ToJson() << ", expected " << c.expected.ToJson();
  // Every string read is well-formed UTF-8, so the record writer takes it and reads it back.
  if (auto text = v.GetString()) {
    const StoredText record{std::string(*text)};
    // Declared outside the assertion, whose statement has a scope of its own, so that the text can
    // be read back afterwards.
    std::string written;
    ASSERT_NO_THROW(written = Engine::JsonUtility::ToJson(record));
    EXPECT_EQ(Engine::JsonUtility::FromJson<StoredText>(written).text, record.text);
  }
}

// The case name becomes part of the test's name, so names in the table must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, JsonCaseTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonTest, NullTextIsNull) {
  // The cast makes the argument a null character pointer. That reads as a null value and does not
  // throw.
  EXPECT_TRUE(Json::Deserialize(static_cast<const char*>(nullptr)).IsNull());
  EXPECT_FALSE(Json::TryDeserialize("").has_value());
}

TEST(JsonTest, LargeObjectKeepsOneEntryPerNameWithLastValue) {
  // Past the linear name check the reader switches to an index; both paths must agree.
  std::string text = "{";
  // Each member ends with a comma, so the repeated names can be appended directly.
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Repeats one name added early and one added late, so that a name is looked up again both near
  // the start and deep inside the object. The size must stay at 100.
  text += "\"k3\":\"again\",\"k70\":true}";
  JsonValue v = Json::Deserialize(text);
  ASSERT_TRUE(v.IsDictionary());
  EXPECT_EQ(v.Size(), 100u);
  EXPECT_EQ(*v.Find("k3"), JsonValue("again"));
  EXPECT_EQ(*v.Find("k70"), JsonValue(true));
  EXPECT_EQ(*v.Find("k99"), I(99));
  EXPECT_EQ(v.Members()[0].Name(), "k0");                 // first-insertion order
  EXPECT_EQ(v.Members()[3].Value(), JsonValue("again"));  // replaced in place
}

// Binary mode keeps the bytes as stored. A file that can't be opened gives an empty string, not an
// error.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> ServerAnswers() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(TOL_FIXTURES_DIR) / "json_answers")) {
    out.push_back(ReadFile(e.path()));
  }
  // Directory order is unspecified. The mutation test picks answers by index from seeded random
  // numbers, so the order must be the same on every run.
  std::sort(out.begin(), out.end());
  return out;
}

// Same content as a reference parser's reading of well-formed text.
bool SameAsReference(const JsonValue& v, const nlohmann::json& r) {
  // The kinds are matched from this reader's side, and each case first checks the reference's type
  // before it takes a value out of it.
  switch (v.GetKind()) {
    case JsonValue::Kind::Null:
      return r.is_null();
    case JsonValue::Kind::Bool:
      return r.is_boolean() && r.get<bool>() == *v.GetBool();
    case JsonValue::Kind::Integer:
      if (r.is_number_integer()) return r.get<std::int64_t>() == *v.GetInteger();
      // The reference reads "1e3" as the float 1000.0 where this reader has the integer 1000, so
      // the two are compared as doubles.
      return r.is_number() && r.get<double>() == static_cast<double>(*v.GetInteger());
    case JsonValue::Kind::Double:
      // The reference reads "1e3" as a float; this reader only makes doubles from texts with ".".
      return r.is_number() && r.get<double>() == *v.GetDouble();
    case JsonValue::Kind::String:
      return r.is_string() && r.get<std::string>() == *v.GetString();
    case JsonValue::Kind::List: {
      // The sizes are compared first, which keeps every index in the loop valid on both sides.
      if (!r.is_array() || r.size() != v.Size()) return false;
      for (std::size_t i = 0; i < r.size(); ++i) {
        if (!SameAsReference((v.Items())[i], r[i])) return false;
      }
      return true;
    }
    case JsonValue::Kind::Dictionary: {
      // With equal sizes and no name twice in the value, finding each member in the reference also
      // proves that the reference holds no others.
      if (!r.is_object() || r.size() != v.Size()) return false;
      for (const auto& m : v.Members()) {
        auto it = r.find(std::string(m.Name()));
        if (it == r.end() || !SameAsReference(m.Value(), *it)) return false;
      }
      return true;
    }
  }
  return false;
}

TEST(JsonTest, WellFormedTextsMatchReferenceParser) {
  std::vector<std::string> texts = ServerAnswers();
  for (const char* f : {"canada.json", "citm_catalog.json", "twitter.json"}) {
    // These larger files are optional: one that is absent is skipped, and the test then rests on
    // the stored answers.
    std::filesystem::path p = std::filesystem::path("/work/shared/bench-data/json") / f;
    if (std::filesystem::exists(p)) texts.push_back(ReadFile(p));
  }
  for (const std::string& text : texts) {
    EXPECT_TRUE(SameAsReference(Json::Deserialize(text), nlohmann::json::parse(text))) << text.substr(0, 80);
  }
  // Strings nested in answers are JSON texts of their own and read the same way.
  JsonValue init =
      Json::Deserialize(ReadFile(std::filesystem::path(TOL_FIXTURES_DIR) / "json_answers/initialize.json"));
  const JsonValue* settings = init.Find("settings");
  // Find gives a null pointer for a name that is missing, so the test must stop here before using
  // it.
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(settings->GetString().has_value());
  // The member is a string whose content is JSON, so it takes a second read to reach the values
  // inside.
  JsonValue inner = Json::Deserialize(*settings->GetString());
  ASSERT_NE(inner.Find("welcomeText"), nullptr);
  EXPECT_EQ(*inner.Find("welcomeText")->GetString(), "Willkommen, Officer! \xC3\x84rger im Verkehr? \xF0\x9F\x9A\x93");
}

// Every prefix and thousands of corrupted copies of real answers end in a value or the
// reader's own error: never another exception, a crash, a sanitizer finding or a hang.
TEST(JsonTest, MutatedAnswersEndInValueOrReaderError) {
  const std::vector<std::string> answers = ServerAnswers();
  // Without answers the loops would check nothing, and picking one below would take a remainder by
  // zero.
  ASSERT_FALSE(answers.empty());
  std::size_t values = 0, errors = 0;
  auto read = [&](const std::string& text) {
    try {
      // The value is also written out, so that odd values from damaged text pass through the
      // writer too. Only the reader's own error is caught; another exception leaves the lambda and
      // fails the test.
      JsonValue v = Json::Deserialize(text);
      (void)v.ToJson();
      ++values;
    } catch (const JsonError&) {
      ++errors;
    }
  };
  for (const std::string& a : answers) {
    // The bound is inclusive, so the prefixes run from the empty text to the whole answer.
    for (std::size_t n = 0; n <= a.size(); ++n) read(a.substr(0, n));
  }
  // A fixed seed gives the same corrupted texts on every run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  // Mostly characters that mean something to the reader, plus the bytes of two Unicode spaces, a
  // control character and 0xFF, which never occurs in UTF-8. They are picked one byte at a time,
  // so multi-byte characters tend to come out broken.
  const std::string alphabet = "{}[],:\"\\/ u0123456789-.eE+tfnrl\xC2\xA0\xE3\x80\x80\x01\xFF";
  for (int round = 0; round < 6000; ++round) {
    std::string text = answers[rng() % answers.size()];
    int edits = 1 + static_cast<int>(rng() % 4);
    // An edit can empty the text, and a position in an empty text would be a remainder by zero, so
    // the edits stop there.
    for (int k = 0; k < edits && !text.empty(); ++k) {
      std::size_t at = rng() % text.size();
      // One time in four this is any byte at all, otherwise one from the alphabet.
      char c = (rng() % 4 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
      switch (rng() % 4) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(at, 1, c);
          break;
        case 2:
          // Removes one to eight bytes; erase stops at the end of the text if fewer are left.
          text.erase(at, 1 + rng() % 8);
          break;
        case 3:
          // Cuts the text off at this position, which may be 0 and leave nothing.
          text.resize(at);
          break;
      }
    }
    read(text);
  }
  // Both outcomes must occur, or the damage was too light or too heavy to test anything.
  EXPECT_GT(values, 0u);
  EXPECT_GT(errors, 0u);
}

TEST(JsonTest, ValueTextForms) {
  struct T {
    JsonValue v;
    const char* text;
  };
  // ToText differs from ToJson for single values: booleans start with a capital, and a string
  // comes without quotes or escapes. Lists and dictionaries come as JSON. The 1.0 keeps its ".0",
  // which lets it read back as a double and not as an integer.
  const T cases[] = {
      {nullptr, ""},
      {true, "True"},
      {false, "False"},
      {I(-7), "-7"},
      {2.5, "2.5"},
      {"a\"b", "a\"b"},
      {L({I(1), "x", nullptr}), R"([1,"x",null])"},
      {D({{"k", 1.0}}), R"({"k":1.0})"},
  };
  for (const T& c : cases) EXPECT_EQ(c.v.ToText(), c.text);
  // ToJson reads back to the same value.
  for (const T& c : cases) EXPECT_EQ(Json::Deserialize(c.v.ToJson()), c.v) << c.v.ToJson();
}

}  // namespace

namespace {

// Same value with doubles compared bit for bit (so -0.0 and 0.0 differ, as they should).
bool Identical(const JsonValue& a, const JsonValue& b) {
  // Once the kinds are equal, the getters for that kind can be used on both sides.
  if (a.GetKind() != b.GetKind()) return false;
  switch (a.GetKind()) {
    case JsonValue::Kind::Double:
      // Plain comparison treats -0.0 and 0.0 as equal, so a lost sign would go unnoticed.
      return std::bit_cast<std::uint64_t>(*a.GetDouble()) == std::bit_cast<std::uint64_t>(*b.GetDouble());
    case JsonValue::Kind::List: {
      auto x = a.Items(), y = b.Items();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!Identical(x[i], y[i])) return false;
      return true;
    }
    case JsonValue::Kind::Dictionary: {
      // Members are compared by position, so a changed order counts as a difference even when
      // names and values agree.
      auto x = a.Members(), y = b.Members();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i].Name() != y[i].Name() || !Identical(x[i].Value(), y[i].Value())) return false;
      return true;
    }
    default:
      // Null, booleans, integers and strings have no such hidden difference, so plain equality is
      // exact for them.
      return a == b;
  }
}

// A random finite double: any bit pattern except NaN and the infinities, so every exponent
// (subnormals included) and both zeros occur.
double RandomFiniteDouble(std::mt19937_64& rng) {
  for (;;) {
    // Only patterns with all 11 exponent bits set are rejected, about one in 2048, so the loop
    // seldom repeats.
    const double d = std::bit_cast<double>(rng());
    if (std::isfinite(d)) return d;
  }
}

// Builds a random value and calls itself with depth + 1 for the contents of lists and
// dictionaries.
JsonValue RandomValue(std::mt19937_64& rng, int depth) {
  // Doubles that random bits would hardly ever hit: both zeros, the smallest subnormal, the limits
  // of the type, and sizes where the text needs an exponent.
  static const double kEdges[] = {1e21,
                                  1e-7,
                                  1e22,
                                  5e-324,
                                  -0.0,
                                  0.0,
                                  1.0,
                                  -1.0,
                                  123456789012345680.0,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::min(),
                                  0.1};
  // Includes both limits of the type and a step from 18 to 19 digits.
  static const std::int64_t kInts[] = {0,
                                       -1,
                                       std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max(),
                                       999999999999999999,
                                       1000000000000000000};
  // Beyond depth 3 only the five plain kinds are drawn. Starting from 0, containers occur at
  // depths 0 to 3 and nothing lies deeper than 4, so the recursion ends.
  switch (rng() % (depth > 3 ? 5 : 7)) {
    case 0:
      return nullptr;
    case 1:
      return rng() % 2 == 0;
    case 2:
      // One time in three an edge value is taken, otherwise any 64-bit pattern, negative numbers
      // included.
      return rng() % 3 == 0 ? JsonValue(kInts[rng() % std::size(kInts)]) : JsonValue(static_cast<std::int64_t>(rng()));
    case 3:
      return rng() % 3 == 0 ? JsonValue(kEdges[rng() % std::size(kEdges)]) : JsonValue(RandomFiniteDouble(rng));
    case 4: {
      std::string s;
      const std::size_t length = rng() % 20;
      // The range is 1 to 127: no zero byte, and nothing above ASCII, so the string is valid
      // UTF-8.
      for (std::size_t i = 0; i < length; ++i) s += static_cast<char>(1 + rng() % 127);  // ASCII, controls too
      return JsonValue(s);
    }
    case 5: {
      std::vector<JsonValue> items;
      for (std::size_t n = rng() % 5; n > 0; --n) items.push_back(RandomValue(rng, depth + 1));
      return JsonValue(std::move(items));
    }
    default: {
      JsonDictionary d;
      // With up to four draws from eight names a name can repeat. Set then replaces the value, so
      // the dictionary may end up smaller than the number of draws.
      for (std::size_t n = rng() % 5; n > 0; --n) d.Set("k" + std::to_string(rng() % 8), RandomValue(rng, depth + 1));
      return JsonValue(std::move(d));
    }
  }
}

TEST(JsonTest, WrittenTextReadsBackToTheSameValue) {
  std::mt19937_64 rng(20241224);
  for (int i = 0; i < 20000; ++i) {
    const JsonValue value = RandomValue(rng, 0);
    const std::string text = value.ToJson();
    const JsonValue back = Json::Deserialize(text);
    // Stops at the first difference and prints the written text, which is enough to repeat the
    // case by itself.
    ASSERT_TRUE(Identical(back, value)) << text << " read back as " << back.ToJson();
  }
}

TEST(JsonTest, NonFiniteNumbersAreWrittenAsNull) {
  const double inf = std::numeric_limits<double>::infinity();
  const JsonValue list = L({1e21, inf, -inf, std::nan(""), 1e-7});
  // JSON has no way to write infinity or NaN. The dot in "1.0e+21" is needed because the reader
  // takes a number without one as an integer: "1e+21" would overflow and read as 0.
  EXPECT_EQ(list.ToJson(), "[1.0e+21,null,null,null,1.0e-07]");
  // The null entries stay null when read back, so this list can't be compared with the original.
  EXPECT_TRUE(Identical(Json::Deserialize(list.ToJson()), L({1e21, nullptr, nullptr, nullptr, 1e-7})));
  EXPECT_EQ(D({{"x", inf}}).ToJson(), R"({"x":null})");
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
namespace {

// The value pool runs under AddressSanitizer too; what it holds is poisoned, so a block read
// after its free or past its end is reported like any heap block.
struct PoolMisuseCase {
  const char* name;
  std::size_t offset;  // byte read, from the block's start
  bool freeFirst;
};

class JsonPoolMisuseTest : public ::testing::TestWithParam<PoolMisuseCase> {};

TEST_P(JsonPoolMisuseTest, IsReportedBySanitizer) {
  const PoolMisuseCase& c = GetParam();
  // The block runs in a child process, so the report that ends it leaves the test itself running.
  // The byte is volatile, so the compiler must keep a read whose result is not used.
  EXPECT_DEATH(
      {
        using TolmarUtils::detail::JsonBlocks;
        char* block = JsonBlocks::AllocateChars(40);
        for (int i = 0; i < 40; ++i) block[i] = static_cast<char>(i);
        if (c.freeFirst) JsonBlocks::FreeChars(block, 40);
        volatile char byte = block[c.offset];
        (void)byte;
      },
      "AddressSanitizer");
}

// Offset 8 lies inside the 40-byte block and is bad only after the free. Offset 40 is the first
// byte past the end, with the block still in use.
INSTANTIATE_TEST_SUITE_P(Cases, JsonPoolMisuseTest,
                         ::testing::Values(PoolMisuseCase{"UseAfterFree", 8, true},
                                           PoolMisuseCase{"PastTheEnd", 40, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Freeing poisons a block, so handing it out again must lift the poison over the whole requested
// size.
TEST(JsonPoolTest, AReusedBlockIsWholeAgain) {
  using TolmarUtils::detail::JsonBlocks;
  char* first = JsonBlocks::AllocateChars(40);
  JsonBlocks::FreeChars(first, 40);
  // Asks for fewer bytes than were freed. The pointers are not compared; the test passes if
  // writing all 33 bytes draws no report.
  char* again = JsonBlocks::AllocateChars(33);
  for (int i = 0; i < 33; ++i) again[i] = 'x';  // no report: the reused block is unpoisoned
  // The size passed here is the one asked for, 33, and not the 40 of the first request.
  JsonBlocks::FreeChars(again, 33);
}

}  // namespace
#endif
