/*
 * Pins down how records declared with TOL_RECORD are turned into JSON text and read back. Small
 * record types list their members once, and the tests send them through ToJson, FromJson and
 * FromJsonOverwrite, comparing exact text, values, and for floating-point numbers the bits.
 * Further tests fix the order in which the serialization hooks run and the path and wording of
 * errors. They also require that a failed read leaves its target unchanged. The last part compares
 * the parser used for reading with nlohmann's own, text by text. The hook log is shared by all
 * hook calls, so a test has to clear it first.
 */
#include "platform/serial/record_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Engine::JsonError;
namespace JsonUtility = Engine::JsonUtility;

// The gap between the values shows that the number is written and not the position: Fast becomes 5
// in the text, not 1.
enum class Mode { Off = 0, Fast = 5 };

struct Part {
  std::string key;
  int count = 0;
  std::vector<float> values;
  // The names listed here are the JSON keys, in the order they are written.
  TOL_RECORD(Part, key, count, values)
  bool operator==(const Part&) const = default;
};

// Has members of many kinds: text, 64-bit integer, real number, flag, enum, lists, and records
// both nested and in a list.
struct Sample {
  std::string name;
  std::int64_t big = 0;
  double ratio = 0;
  bool on = false;
  Mode mode = Mode::Off;
  std::vector<std::string> tags;
  std::vector<Part> items;
  Part single;
  TOL_RECORD(Sample, name, big, ratio, on, mode, tags, items, single)
  bool operator==(const Sample&) const = default;
};

// A record may list no members at all; it is written as {}.
struct Empty {
  TOL_RECORD(Empty)
};

struct FloatBox {
  float f = 0;
  TOL_RECORD(FloatBox, f)
};

struct DoubleBox {
  double d = 0;
  TOL_RECORD(DoubleBox, d)
};

// Declared members are listed in an order other than the declaration order on purpose: the
// list, not the layout, decides the text.
struct Reordered {
  int b = 2;
  int a = 1;
  TOL_RECORD(Reordered, a, b)
};

// Fills the members with values that are easily damaged on the way through text. Each call returns
// an equal new record, so tests can change one and compare it with another.
Sample MakeSample() {
  Sample s;
  // Holds a two-byte UTF-8 character, which is written as it is, and quotes and a line break,
  // which must be escaped.
  s.name = "caf\xc3\xa9 \"quoted\"\n";
  // One beyond 2^53 in size, so a reader that went through a double would change it.
  s.big = -9007199254740993;
  s.ratio = 0.1;
  s.on = true;
  s.mode = Mode::Fast;
  s.tags = {"", "a'b", "\xe2\x86\x92"};
  // Covers an empty list, the largest int and a negative zero, whose sign must survive as -0.0.
  s.items = {Part{"", 1, {}}, Part{"x", -2, {1.5f, 0.1f, 3.0f}}, Part{"y", 2147483647, {-0.0f}}};
  s.single = Part{"only", 7, {1e20f}};
  return s;
}

// Compares whole texts, so the order of members, the spacing and the form of numbers are all
// fixed. A float is written as a float: 0.1f gives 0.1 and not the longer digits of its double
// value. A whole one keeps its fraction, as in 3.0.
TEST(RecordJson, ExactTextInDeclaredOrderWithoutWhiteSpace) {
  struct Case {
    std::string actual;
    std::string expected;
  };
  const Case cases[] = {
      {JsonUtility::ToJson(MakeSample()),
       R"({"name":"café \"quoted\"\n","big":-9007199254740993,"ratio":0.1,"on":true,"mode":5,)"
       R"("tags":["","a'b","→"],"items":[{"key":"","count":1,"values":[]},)"
       R"({"key":"x","count":-2,"values":[1.5,0.1,3.0]},{"key":"y","count":2147483647,"values":[-0.0]}],)"
       R"("single":{"key":"only","count":7,"values":[1.0e+20]}})"},
      {JsonUtility::ToJson(Sample{}), R"({"name":"","big":0,"ratio":0.0,"on":false,"mode":0,"tags":[],"items":[],)"
                                      R"("single":{"key":"","count":0,"values":[]}})"},
      {JsonUtility::ToJson(Empty{}), "{}"},
      {JsonUtility::ToJson(Reordered{}), R"({"a":1,"b":2})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(RecordJson, NestedListOfRecordsRoundTripsByteIdentically) {
  const Sample original = MakeSample();
  const std::string text = JsonUtility::ToJson(original);
  const Sample read = JsonUtility::FromJson<Sample>(text);
  EXPECT_EQ(read, original);
  // Needed besides the comparison above because == takes -0.0 and 0.0 as equal; the text would
  // show a lost sign.
  EXPECT_EQ(JsonUtility::ToJson(read), text);
}

TEST(RecordJson, FloatTextIsShortestAndReadsBackBitExact) {
  struct Case {
    float value;
    const char* text;
  };
  // The plain form is used for ordinary sizes and an exponent for very large or small ones:
  // 123.456 stays as it is, while 100000000 becomes 1.0e+08.
  const Case cases[] = {
      {1.5f, "1.5"},
      {0.1f, "0.1"},
      {3.0f, "3.0"},
      {-0.0f, "-0.0"},
      {100000000.0f, "1.0e+08"},
      {1e-7f, "1.0e-07"},
      {123.456f, "123.456"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::lowest(), "-3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1.0e-45"},
      // Its shortest float text "7.038531e-26" reads back one unit off through a double.
      {7.038531e-26f, "7.038530691851209e-26"},
  };
  for (const Case& c : cases) {
    const std::string text = JsonUtility::ToJson(FloatBox{c.value});
    EXPECT_EQ(text, std::string(R"({"f":)") + c.text + "}");
    const float back = JsonUtility::FromJson<FloatBox>(text).f;
    // Compares bits, since == would let a lost sign of zero pass.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(c.value)) << c.text;
  }
  // Random finite bit patterns cover all exponents, subnormals included.
  std::mt19937 random(12345);
  for (int i = 0; i < 20000; ++i) {
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    // About one pattern in 256 is a NaN or an infinity, which has no JSON form and which ToJson
    // refuses.
    if (!std::isfinite(value)) {
      continue;
    }
    const float back = JsonUtility::FromJson<FloatBox>(JsonUtility::ToJson(FloatBox{value})).f;
    // Stops at the first mismatch instead of reporting up to 20000 of them.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(value));
  }
  for (int i = 0; i < 20000; ++i) {
    // The generator gives 32 bits per call, so a double takes two calls.
    const double value = std::bit_cast<double>((static_cast<std::uint64_t>(random()) << 32) | random());
    if (!std::isfinite(value)) {
      continue;
    }
    const double back = JsonUtility::FromJson<DoubleBox>(JsonUtility::ToJson(DoubleBox{value})).d;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value));
  }
}

TEST(RecordJson, AbsentMembersKeepTheirValuesAndUnknownOnesAreIgnored) {
  EXPECT_EQ(JsonUtility::FromJson<Sample>("{}"), Sample{});
  EXPECT_EQ(JsonUtility::FromJson<Sample>(R"({"unknown":[1,{"x":null}],"other":"z"})"), Sample{});

  // Inside a nested record the rule is the same: count is set, while key and values keep their
  // defaults.
  const Sample partial = JsonUtility::FromJson<Sample>(R"({"big":5,"single":{"count":3}})");
  Sample expected;
  expected.big = 5;
  expected.single.count = 3;
  EXPECT_EQ(partial, expected);

  // Overwrite: present members replace, absent ones (also inside nested records) stay.
  Sample target = MakeSample();
  // A list that is present is replaced whole, so the three tags become one. The nested record is
  // merged instead: only its key changes, while its count of 7 and its values stay.
  JsonUtility::FromJsonOverwrite(R"({"name":"new","tags":["t"],"single":{"key":"k"}})", target);
  Sample overwritten = MakeSample();
  overwritten.name = "new";
  overwritten.tags = {"t"};
  overwritten.single.key = "k";
  EXPECT_EQ(target, overwritten);
}

// One log for all hook calls in the program, kept in order. Nothing empties it automatically.
std::vector<std::string>& HookLog() {
  static std::vector<std::string> log;
  return log;
}

// Like a dictionary that is stored as a snapshot list: the working state is not serialized,
// the snapshot is made before writing and the working state rebuilt after reading.
struct Snapshotted {
  std::string id;
  std::vector<int> snapshot;
  int working = 0;  // not serialized
  void OnBeforeSerialize() {
    HookLog().push_back("before " + id);
    snapshot = {working};
  }
  void OnAfterDeserialize() {
    HookLog().push_back("after " + id);
    // The -1 marks a record that was read without a snapshot, apart from one whose saved value was
    // 0.
    working = snapshot.empty() ? -1 : snapshot.front();
  }
  TOL_RECORD(Snapshotted, id, snapshot)
};

// Has a nested record and a list of records, each with hooks, so that the log shows the order
// between parent, member and list elements.
struct HookOuter {
  std::string id = "outer";
  Snapshotted inner{"inner", {}, 0};
  std::vector<Snapshotted> list;
  void OnBeforeSerialize() { HookLog().push_back("before " + id); }
  void OnAfterDeserialize() { HookLog().push_back("after " + id); }
  TOL_RECORD(HookOuter, id, inner, list)
};

// When writing, a parent's hook runs before those of its children; when reading, it runs after
// them, so it can rely on children that are already rebuilt. List elements follow their index in
// both directions.
TEST(RecordJson, HooksRunAroundWritingAndReadingInNestingOrder) {
  HookOuter outer;
  outer.inner.working = 4;
  outer.list = {Snapshotted{"a", {}, 1}, Snapshotted{"b", {}, 2}};

  HookLog().clear();
  // The reference picks the const way of writing, which may not touch the record, so the hooks
  // must work on a copy.
  const HookOuter& constOuter = outer;
  const std::string fromConst = JsonUtility::ToJson(constOuter);
  EXPECT_TRUE(outer.inner.snapshot.empty()) << "a const record is written through a copy";
  const std::string text = JsonUtility::ToJson(outer);
  EXPECT_EQ(outer.inner.snapshot, std::vector<int>{4}) << "the snapshot stays in the written record";
  EXPECT_EQ(fromConst, text);
  EXPECT_EQ(text, R"({"id":"outer","inner":{"id":"inner","snapshot":[4]},)"
                  R"("list":[{"id":"a","snapshot":[1]},{"id":"b","snapshot":[2]}]})");

  // The working value is not in the text. The 4 is rebuilt by the hook from the snapshot [4].
  const HookOuter read = JsonUtility::FromJson<HookOuter>(text);
  EXPECT_EQ(read.inner.working, 4);
  ASSERT_EQ(read.list.size(), 2u);
  EXPECT_EQ(read.list[1].working, 2);

  const std::vector<std::string> expected = {
      "before outer", "before inner", "before a", "before b",     // const write (copy)
      "before outer", "before inner", "before a", "before b",     // write
      "after inner",  "after a",      "after b",  "after outer",  // read
  };
  EXPECT_EQ(HookLog(), expected);
}

// An error names the member by its path, with list positions counted from 0 and the whole text as
// "/". Numbers are checked against the member's own type: 2147483648 is one too many for an int,
// and 1e39 is above the largest float.
TEST(RecordJson, WrongKindsNameTheMemberPath) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"single":{"count":"3"}})", "/single/count: expected an integer"},
      {R"({"items":[{},{},{"count":true}]})", "/items/2/count: expected an integer"},
      {R"({"items":[{},{"count":2.5}]})", "/items/1/count: expected an integer"},
      {R"({"name":5})", "/name: expected a string"},
      {R"({"name":null})", "/name: expected a string"},
      {R"({"tags":"x"})", "/tags: expected an array"},
      {R"({"tags":["ok",1]})", "/tags/1: expected a string"},
      {R"({"single":[]})", "/single: expected an object"},
      {R"({"items":[3]})", "/items/0: expected an object"},
      {R"({"on":1})", "/on: expected true or false"},
      {R"({"ratio":"1"})", "/ratio: expected a number"},
      {R"({"single":{"values":[1,"x"]}})", "/single/values/1: expected a number"},
      {R"({"single":{"count":2147483648}})", "/single/count: 2147483648 is out of range (-2147483648..2147483647)"},
      {R"({"single":{"count":-2147483649}})", "/single/count: -2147483649 is out of range (-2147483648..2147483647)"},
      {R"({"single":{"count":1e10}})", "/single/count: 10000000000.0 is out of range (-2147483648..2147483647)"},
      {R"({"big":9223372036854775808})",
       "/big: 9223372036854775808 is out of range (-9223372036854775808..9223372036854775807)"},
      {R"({"mode":2147483648})", "/mode: 2147483648 is out of range (-2147483648..2147483647)"},
      {R"({"single":{"values":[1e39]}})", "/single/values/0: 1e+39 is out of range for a float"},
      {R"([])", "/: expected an object"},
      {R"("text")", "/: expected an object"},
  };
  for (const Case& c : cases) {
    // A filled record for each case, so that a member changed by a failed read would show.
    Sample target = MakeSample();
    try {
      JsonUtility::FromJsonOverwrite(c.text, target);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const JsonError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.text;
    }
    // In the case of tags ["ok",1] the first element is fine and only the second fails, yet the
    // old tags must still be there.
    EXPECT_EQ(target, MakeSample()) << "a failed read leaves the record as it was: " << c.text;
  }
}

// What counts is the value and not how it is spelled: 3.0 and 1e3 are accepted for an int because
// they are whole, and 7 for a double. The limits of each type are still inside its range.
TEST(RecordJson, EdgeValuesOfTheRightKindAreAccepted) {
  const Sample s = JsonUtility::FromJson<Sample>(
      R"({"big":-9223372036854775808,"ratio":7,"mode":0,"single":{"count":3.0,"values":[2,-1,3.4028235e+38]},)"
      R"("items":[{"count":1e3},{"count":-2147483648}]})");
  EXPECT_EQ(s.big, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(s.ratio, 7.0);
  EXPECT_EQ(s.single.count, 3);
  EXPECT_EQ(s.single.values, (std::vector<float>{2.0f, -1.0f, std::numeric_limits<float>::max()}));
  ASSERT_EQ(s.items.size(), 2u);
  EXPECT_EQ(s.items[0].count, 1000);
  EXPECT_EQ(s.items[1].count, std::numeric_limits<int>::min());
}

TEST(RecordJson, MalformedTextThrowsInsteadOfCrashing) {
  // Deep nesting must end in an error and not in an exhausted stack.
  const std::string deep(100000, '[');
  const std::string cases[] = {
      "",
      "{",
      R"({"name":})",
      R"({"count":1,})",
      "nul",
      "{} {}",
      R"({"name":"\ud800"})",
      "{\"name\":\"\xff\"}",
      R"({"name":"unterminated)",
      "{\"name\":\"a\x01\"}",
      R"({"big":1e999})",
      deep,
      std::string("\0{}", 3),
  };
  for (const std::string& text : cases) {
    // Only the start of the text is shown, since one case is 100000 characters long.
    EXPECT_THROW((void)JsonUtility::FromJson<Sample>(text), JsonError) << text.substr(0, 40);
  }
  try {
    (void)JsonUtility::FromJson<Sample>(R"({"name":})");
    ADD_FAILURE();
  } catch (const JsonError& error) {
    // A search limited to position 0 tests that the message begins with this prefix, leaving the
    // parser's own words after it open.
    EXPECT_EQ(std::string(error.what()).rfind("malformed JSON text: ", 0), 0u) << error.what();
  }
}

// Same kinds (unsigned, signed and real numbers apart) and values, member by member.
bool SameTree(const nlohmann::json& a, const nlohmann::json& b) {
  // Must come first, because nlohmann's own == takes 1 and 1.0 as equal.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Both objects keep their members sorted by key, so walking them side by side pairs equal
    // keys. The sizes were compared above, so the second iterator cannot run past its end.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !SameTree(*ia, *ib)) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!SameTree(a[i], b[i])) return false;
    return true;
  }
  // Compares bits, so that 0.0 and -0.0 count as different.
  if (a.is_number_float())
    return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
  return a == b;
}

// Well-formed text is read by a fast tokenizer, the rest by the thorough parser: both must come
// to the same tree, and a text either refuses must get the thorough parser's own message.
TEST(RecordJson, FastReadingGivesTheThoroughParsersTreeOrError) {
  // Many cases sit on either side of a limit. 18446744073709551615 is the largest unsigned 64-bit
  // integer, and one more turns it into a real number; the same happens below
  // -9223372036854775808. Others try repeated keys, halves of surrogate pairs, broken UTF-8 and
  // zero bytes, for which the length is given because a plain literal would end at the zero.
  const std::string cases[] = {
      R"({"objects": [{"id": 1, "name": "A", "transform": {"position": [1.5, -2, 3e2]}}]})",
      "  [true, false, null, \"\", {}, []] \n",
      "0",
      "-0",
      "-1",
      "0.0",
      "-0.0",
      "1E2",
      "1.5e-3",
      "2.2250738585072014e-308",
      "1e-400",
      "18446744073709551615",
      "18446744073709551616",
      "9223372036854775807",
      "-9223372036854775808",
      "-9223372036854775809",
      "1e999",
      "-1e999",
      R"({"a": 1, "a": [2], "b": {"a": 3}})",
      R"(["\u0000", "\u00e9", "\ud83d\ude00", "tab\tescaped \" \\ \/"])",
      "[\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"]",
      R"(["\ud800"])",
      R"(["\udc00"])",
      R"(["\ud800\u0041"])",
      "[\"\xed\xa0\x80\"]",
      "[\"\xc3\"]",
      "[\"\x01\"]",
      "\xef\xbb\xbf{\"bom\": 1}",
      std::string("[1]\0", 4),
      std::string("[\"a\0b\"]", 7),
      "",
      " ",
      "[1,]",
      "{\"a\" 1}",
      "{} {}",
      "01",
      "1.",
      ".5",
      "+1",
      "NaN",
      "[1] x",
      "{\"a\":1,}",
      std::string(5000, '[') + std::string(5000, ']'),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 60)));
    std::optional<nlohmann::json> expected;
    std::string expectedError;
    try {
      // The expected tree or message comes from nlohmann's parser at run time, so a new case needs
      // only its text.
      expected = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
      expectedError = error.what();
      // Drops the bracketed exception name at the start of nlohmann's message, which JsonError
      // does not repeat.
      expectedError = expectedError.substr(expectedError.find("] ") + 2);
    }
    try {
      const Engine::detail::ParsedJson parsed(text);
      // Has to end the test when there is no expected tree, because the next line dereferences it.
      ASSERT_TRUE(expected.has_value()) << "read, but the thorough parser says: " << expectedError;
      EXPECT_TRUE(SameTree(parsed.Root(), *expected)) << parsed.Root().dump() << " vs " << expected->dump();
    } catch (const JsonError& error) {
      ASSERT_FALSE(expected.has_value()) << error.what();
      const std::string message = error.what();
      // Removes JsonError's own prefix up to the first colon and space, which leaves the parser's
      // words to compare.
      EXPECT_EQ(message.substr(message.find(": ") + 2), expectedError);
    }
  }
}

TEST(RecordJson, ValuesWithoutJsonFormAreRefusedWhenWriting) {
  struct Case {
    Sample record;
    const char* message;
  };
  Sample nan;
  // The bad number is the second value of the second item, after good ones, so the path
  // /items/1/values/1 shows that both positions are counted.
  nan.items = {Part{}, Part{"", 0, {1.0f, std::nanf("")}}};
  Sample infinite;
  infinite.ratio = std::numeric_limits<double>::infinity();
  Sample badText;
  // The first byte of a two-byte UTF-8 character with nothing after it.
  badText.tags = {"ok", "\xc3"};
  const Case cases[] = {
      {nan, "/items/1/values/1: NaN and infinity have no JSON form"},
      {infinite, "/ratio: NaN and infinity have no JSON form"},
      {badText, "/tags/1: string is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    try {
      (void)JsonUtility::ToJson(c.record);
      ADD_FAILURE() << c.message;
    } catch (const JsonError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// The member list can be used without any JSON: a visitor gets the fields in listed order. The
// counts and the Record test are known at compile time, so a mistake there stops the build.
TEST(RecordJson, FieldListIsWalkableByOtherVisitors) {
  std::vector<std::string> names;
  Engine::ForEachField<Part>([&](const auto& field) { names.emplace_back(field.name); });
  EXPECT_EQ(names, (std::vector<std::string>{"key", "count", "values"}));
  static_assert(Engine::FieldCount<Sample> == 8);
  static_assert(Engine::Record<Empty> && !Engine::Record<int>);
}

}  // namespace
