/*
 * Checks that format_number writes a double in fixed notation, never with an exponent, using the
 * shortest digits that read back to the same value, and that format_fixed3 rounds to exactly three
 * decimals. Expected text is given literally, and the second test also parses each output with
 * strtod to prove nothing was lost.
 */
#include "support/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace vorel::support {
namespace {

TEST(FormatNumber, ShortestRoundTripInFixedNotation) {
  struct Case {
    double value;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1.0, "1"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1.0000000001, "1.0000000001"},
      {-0.25, "-0.25"},
      {std::nan(""), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {123.456, "123.456"},
      {9007199254740992.0, "9007199254740992"},
      // Beyond 2^53 the shortest digits are padded with zeros, not replaced by the exact
      // binary expansion (1e23 is 99999999999999991611392 exactly).
      {1e23, "100000000000000000000000"},
      {-2e23, "-200000000000000000000000"},
      {1152921504606846976.0, "1152921504606847000"},  // 2^60
      {1.25e22, "12500000000000000000000"},
  };
  // The expected text is streamed with each failure, so a mismatch names the value that produced
  // it.
  for (const Case& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.text;
}

TEST(FormatNumber, ExtremesHaveNoExponentAndReadBack) {
  const std::string tiny = format_number(5e-324);
  // 5e-324 is the smallest subnormal double: 323 zeros after the point, then its single shortest
  // digit.
  EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");
  const double largest = std::numeric_limits<double>::max();
  // The 17 shortest digits of the largest double are followed by 292 zeros, so the result has 309
  // digits.
  EXPECT_EQ(format_number(largest), "17976931348623157" + std::string(292, '0'));
  EXPECT_EQ(format_number(1e300), "1" + std::string(300, '0'));
  // Each value must print without an 'e', and strtod must give back exactly the same double.
  for (const double value : {5e-324, largest, 1e300, -1e-300, 0x1.fffffffffffffp+52, 0x1p+53 + 2.0,
                             6.02214076e23, 2.2250738585072014e-308}) {
    const std::string text = format_number(value);
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

TEST(FormatFixed3, ThreeDecimals) {
  EXPECT_EQ(format_fixed3(91.0), "91.000");
  EXPECT_EQ(format_fixed3(1.0), "1.000");
  EXPECT_EQ(format_fixed3(1.5), "1.500");
  // 89.99999 rounds up across the integer boundary and carries into 90.000.
  EXPECT_EQ(format_fixed3(89.99999), "90.000");
  EXPECT_EQ(format_fixed3(std::nan("")), "NaN");
  EXPECT_EQ(format_fixed3(-std::numeric_limits<double>::infinity()), "-inf");
}

}  // namespace
}  // namespace vorel::support
