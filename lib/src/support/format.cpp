#include "support/format.h"

#include <charconv>
#include <cmath>

namespace vorel::support {
namespace {

// The longest three-decimal text of a double is that of the largest finite value: 309 digits, a
// point and three decimals, well below this.
constexpr int kBufferSize = 1100;

const char* special(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return nullptr;
}

}  // namespace

// The digits come from the shortest round-trip text in scientific form (the fewest significant
// digits that read back to the same value), which is then written out without the exponent. A
// fixed-notation conversion would keep every digit of the binary value's exact expansion for
// large magnitudes (1e23 as 99999999999999991611392).
std::string format_number(double value) {
  if (const char* text = special(value)) return text;
  char scientific[32];
  const auto result = std::to_chars(scientific, scientific + sizeof scientific, value,
                                    std::chars_format::scientific);
  const char* cursor = scientific;
  std::string out;
  if (*cursor == '-') {
    out += '-';
    ++cursor;
  }
  std::string digits;  // the significant digits, without the decimal point
  while (cursor != result.ptr && *cursor != 'e') {
    if (*cursor != '.') digits += *cursor;
    ++cursor;
  }
  int exponent = 0;  // of the first digit: value = d.ddd x 10^exponent
  if (cursor != result.ptr) {
    ++cursor;  // the 'e'
    if (*cursor == '+') ++cursor;
    std::from_chars(cursor, result.ptr, exponent);
  }
  const auto count = static_cast<int>(digits.size());
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent + 1 >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1), std::string::npos);
  }
  return out;
}

std::string format_fixed3(double value) {
  if (const char* text = special(value)) return text;
  char buffer[kBufferSize];
  const auto result =
      std::to_chars(buffer, buffer + kBufferSize, value, std::chars_format::fixed, 3);
  return std::string(buffer, result.ptr);
}

}  // namespace vorel::support
