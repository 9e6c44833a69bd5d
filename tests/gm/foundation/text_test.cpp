// The GM library's one "{0}" formatter and one Trim. The copies they replace differed: one read
// only single-digit placeholders ("{10}" came out as argument 1 and "0}"), the others replaced
// each placeholder once, in order, inside the growing text (so an argument holding "{1}" was
// itself rewritten, and a placeholder written twice was filled once); the two Trims disagreed
// on vertical tab and form feed.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gm/core/tolmar_gm/value_conversion.h"
#include "gm/foundation/tolmar_utils/text.h"

namespace {

struct FormatCase {
  const char* name;
  std::string format;
  std::vector<std::string> args;
  std::string expected;
};

std::string FormatWith(const std::string& format, const std::vector<std::string>& args) {
  // Format takes an initializer list; the cases give up to 11 arguments.
  std::vector<std::string_view> v(args.begin(), args.end());
  v.resize(11);
  switch (args.size()) {
    case 0:
      return TolmarUtils::Format(format, {});
    case 1:
      return TolmarUtils::Format(format, {v[0]});
    case 2:
      return TolmarUtils::Format(format, {v[0], v[1]});
    case 3:
      return TolmarUtils::Format(format, {v[0], v[1], v[2]});
    case 11:
      return TolmarUtils::Format(format, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]});
    default:
      ADD_FAILURE() << "no case for " << args.size() << " arguments";
      return {};
  }
}

TEST(TextFormat, FillsEachPlaceholderWithItsArgumentVerbatim) {
  const std::vector<std::string> eleven{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "K"};
  const FormatCase cases[] = {
      {"in order", "Key: {0}, Value: {1}", {"x", "y"}, "Key: x, Value: y"},
      {"out of order", "{1}-{0}", {"x", "y"}, "y-x"},
      {"two digits", "{10}/{1}", eleven, "K/b"},
      {"twice", "{0}+{0}", {"x"}, "x+x"},
      {"braces in an argument", "{0} then {1}", {"{1}", "y"}, "{1} then y"},
      {"an argument that looks like the next", "{0}{1}", {"{", "1}"}, "{1}"},
      {"no argument for it", "{0} {3}", {"x"}, "x {3}"},
      {"escaped braces", "{{0}} is {0}", {"x"}, "{0} is x"},
      {"lone braces", "{ } {x} {} }{", {"x"}, "{ } {x} {} }{"},
      {"brace at the end", "value {", {"x"}, "value {"},
      {"unterminated", "value {0", {"x"}, "value {0"},
      {"huge index", "{99999999999999999999999}", {"x"}, "{99999999999999999999999}"},
      {"no placeholders", "plain", {}, "plain"},
      {"empty argument", "[{0}]", {""}, "[]"},
      {"line breaks",
       "responseCode: {0}\nerror: {1}\ntext: {2}",
       {"500", "", "body"},
       "responseCode: 500\nerror: \ntext: body"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatWith(c.format, c.args), c.expected) << c.name;
  }
}

TEST(TextTrim, RemovesEveryBlankAtBothEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"key", "key"},       {"  key  ", "key"},
      {"\tkey\r\n", "key"}, {"\v\fkey\f\v", "key"},  // one copy kept these
      {" a b ", "a b"},     {"", ""},
      {" \t\n\v\f\r", ""},  {"\xc2\xa0key", "\xc2\xa0key"},  // bytes of a no-break space are not ASCII blanks
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TolmarUtils::Trim(c.text), c.expected) << "'" << c.text << "'";
  }
}

// The reports' number text (prices, the time difference) comes from the one shortest-form
// writer; the copy it replaces wrote the same digits.
TEST(TextFormatDouble, WritesTheShortestTextThatReadsBack) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case cases[] = {{4.99, "4.99"}, {10.0, "10"},   {0.5, "0.5"},    {-0.25, "-0.25"},
                        {0.0, "0"},     {0.1, "0.1"},   {1e20, "1e+20"}, {123456789.125, "123456789.125"},
                        {-0.0, "-0"},   {1e-7, "1e-07"}};
  for (const auto& c : cases) {
    EXPECT_EQ(TolmarGM::detail::FormatDouble(c.value), c.expected) << c.value;
  }
}

}  // namespace
