#include "support/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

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
  };
  for (const Case& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.text;
}

TEST(FormatNumber, SmallestSubnormalHasNoExponent) {
  const std::string text = format_number(5e-324);
  EXPECT_EQ(text.rfind("0.000", 0), 0u);
  EXPECT_EQ(text.find('e'), std::string::npos);
  EXPECT_EQ(std::strtod(text.c_str(), nullptr), 5e-324);
}

TEST(FormatFixed3, ThreeDecimals) {
  EXPECT_EQ(format_fixed3(91.0), "91.000");
  EXPECT_EQ(format_fixed3(1.0), "1.000");
  EXPECT_EQ(format_fixed3(1.5), "1.500");
  EXPECT_EQ(format_fixed3(89.99999), "90.000");
  EXPECT_EQ(format_fixed3(std::nan("")), "NaN");
  EXPECT_EQ(format_fixed3(-std::numeric_limits<double>::infinity()), "-inf");
}

}  // namespace
}  // namespace vorel::support
