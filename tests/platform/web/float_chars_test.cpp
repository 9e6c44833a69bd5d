// The web build's floating-point text must be the native build's: the same shortest digits
// in the same form, and the same reading (end, error, value) of every kind of input.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/web/float_chars.h"

namespace {

// Without a format or precision, std::to_chars gives the shortest text that reads back to the same
// value. It writes no terminating NUL, so the string is built from the returned end pointer.
template <class T>
std::string Native(T value) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

template <class T>
std::string Replacement(T value) {
  char buffer[64];
  const auto r = Engine::FloatChars::ToChars(buffer, buffer + sizeof buffer, value);
  EXPECT_EQ(r.ec, std::errc());
  return std::string(buffer, r.ptr);
}

// std::bit_cast needs types of equal size, so float maps to 32 bits and double to 64.
template <class T>
using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

// Checks both directions: the text must equal the native text, and reading it must consume all of
// it and restore the exact bits. Comparing bits catches a lost sign on -0.0, which == would
// accept.
template <class T>
void ExpectSameAndRoundTrip(T value) {
  const std::string text = Replacement(value);
  EXPECT_EQ(text, Native(value)) << "bits " << std::bit_cast<Bits<T>>(value);
  // The text of a NaN does not carry its payload bits, so only the printed form is compared.
  if (std::isnan(value)) return;
  T back{};
  const auto r = Engine::FloatChars::FromChars(text.data(), text.data() + text.size(), back);
  EXPECT_EQ(r.ec, std::errc()) << text;
  EXPECT_EQ(r.ptr, text.data() + text.size()) << text;
  EXPECT_EQ(std::bit_cast<Bits<T>>(back), std::bit_cast<Bits<T>>(value)) << text;
}

TEST(FloatChars, DoublesPrintAsNativeAndReadBack) {
  // The table mixes values on both sides of the switch between fixed and scientific form, which
  // goes by length: 100 stays "100" because "1e+02" is longer, while 1e-4 becomes "1e-04" because
  // "0.0001" is longer. A tie goes to fixed, as with 0.000123. It also holds the range limits,
  // subnormals and 9007199254740993, which is 2^53 + 1 and rounds to 9007199254740992.
  const std::vector<double> table = {0.0,
                                     -0.0,
                                     1.0,
                                     -1.0,
                                     0.1,
                                     0.2,
                                     0.3,
                                     1.0 / 3,
                                     2.0 / 3,
                                     123.456,
                                     975.1181,
                                     975.1179,
                                     1e-4,
                                     1e-5,
                                     1.5e-7,
                                     123456.0,
                                     1234567.0,
                                     1e15,
                                     1e16,
                                     1e20,
                                     1e21,
                                     1e22,
                                     123456789012345680000.0,
                                     9007199254740993.0,
                                     std::numeric_limits<double>::min(),
                                     std::numeric_limits<double>::denorm_min(),
                                     std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::lowest(),
                                     std::numeric_limits<double>::epsilon(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN(),
                                     1.0 / 60,
                                     0.016666666666666666,
                                     5e-324,
                                     2.2250738585072009e-308,
                                     4.35,
                                     100.0,
                                     1000.5,
                                     0.000123,
                                     12345678.9};
  for (double value : table) ExpectSameAndRoundTrip(value);
}

TEST(FloatChars, FloatsPrintAsNativeAndReadBack) {
  // Shortest digits depend on the type: 0.1f must print as "0.1", although the same value widened
  // to double needs 0.10000000149011612. 16777217 is 2^24 + 1, which a float rounds to 16777216.
  const std::vector<float> table = {0.0f,
                                    -0.0f,
                                    1.0f,
                                    0.1f,
                                    0.2f,
                                    1.0f / 3,
                                    975.1181f,
                                    1e-4f,
                                    1e-5f,
                                    3.4e38f,
                                    1e-45f,
                                    std::numeric_limits<float>::min(),
                                    std::numeric_limits<float>::max(),
                                    16777217.0f,
                                    1e10f,
                                    123456.7f,
                                    0.016666668f,
                                    -42.5f,
                                    7.0e-10f};
  for (float value : table) ExpectSameAndRoundTrip(value);
}

// Bit patterns from a fixed generator: every exponent, random mantissas.
TEST(FloatChars, RandomBitPatternsPrintAsNativeAndReadBack) {
  // The state must not start at zero, since the shifts and XORs would then return zero forever. A
  // fixed start makes a failure repeatable.
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    // Each round draws twice, whether or not a NaN is skipped, so the sequence stays the same. The
    // float takes the low 32 bits of its draw.
    const double d = std::bit_cast<double>(next());
    if (!std::isnan(d)) ExpectSameAndRoundTrip(d);
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(next()));
    if (!std::isnan(f)) ExpectSameAndRoundTrip(f);
  }
}

// Reading: where it stops, which error, and what it leaves in the value.
TEST(FloatChars, ReadsAsNative) {
  // Many inputs match only in part: "1e" stops after the 1, "1e-2z" before the z and "0x1p3" after
  // the 0. "+1" and " 1" match nothing, since std::from_chars takes neither a plus sign nor
  // leading space. "1e400" is beyond a double, while "3.4e39" fits a double but not a float.
  const std::vector<std::string> inputs = {"1.5",
                                           "1.5x",
                                           "-2.25e3",
                                           "1e",
                                           "1e+",
                                           "1e-2z",
                                           ".5",
                                           "5.",
                                           "-.5",
                                           "+1",
                                           " 1",
                                           "",
                                           "-",
                                           ".",
                                           "abc",
                                           "inf",
                                           "-INF",
                                           "infinity",
                                           "infx",
                                           "nan",
                                           "NaN(1)",
                                           "nan(",
                                           "1e400",
                                           "1e-400",
                                           "-1e400",
                                           "0x1p3",
                                           "00012",
                                           "1,5",
                                           "3.4e39",
                                           "1e-50",
                                           "123456789012345678901234567890"};
  for (const std::string& input : inputs) {
    const char* first = input.data();
    const char* last = first + input.size();
    // Both results start at -7, so the comparison also covers what a failed read leaves in the
    // value.
    double nativeValue = -7, value = -7;
    const auto n = std::from_chars(first, last, nativeValue);
    const auto r = Engine::FloatChars::FromChars(first, last, value);
    EXPECT_EQ(r.ptr - first, n.ptr - first) << "double '" << input << "'";
    EXPECT_EQ(r.ec, n.ec) << "double '" << input << "'";
    // NaN never equals itself, so when the native result is NaN only the end position and the
    // error are compared.
    if (!std::isnan(nativeValue)) EXPECT_EQ(value, nativeValue) << "double '" << input << "'";

    // The float overload needs its own pass because its range is narrower: "1e-50" is an ordinary
    // double but too small for a float.
    float nativeFloat = -7, floatValue = -7;
    const auto nf = std::from_chars(first, last, nativeFloat);
    const auto rf = Engine::FloatChars::FromChars(first, last, floatValue);
    EXPECT_EQ(rf.ptr - first, nf.ptr - first) << "float '" << input << "'";
    EXPECT_EQ(rf.ec, nf.ec) << "float '" << input << "'";
    if (!std::isnan(nativeFloat)) EXPECT_EQ(floatValue, nativeFloat) << "float '" << input << "'";
  }
}

TEST(FloatChars, TooSmallBufferReportsValueTooLarge) {
  char buffer[4];
  // The text "123.456" needs 7 characters and the buffer holds 4. As with std::to_chars, the
  // returned pointer must then be the end of the buffer.
  const auto r = Engine::FloatChars::ToChars(buffer, buffer + sizeof buffer, 123.456);
  EXPECT_EQ(r.ec, std::errc::value_too_large);
  EXPECT_EQ(r.ptr, buffer + sizeof buffer);
}

}  // namespace
