#include "support/format.h"

#include <charconv>
#include <cmath>

namespace vorel::support {
namespace {

// The longest fixed-notation text of a double is that of the smallest subnormal: "0." and 323
// zeros before its digits, well below this.
constexpr int kBufferSize = 1100;

const char* special(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return nullptr;
}

}  // namespace

std::string format_number(double value) {
  if (const char* text = special(value)) return text;
  char buffer[kBufferSize];
  const auto result = std::to_chars(buffer, buffer + kBufferSize, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::string format_fixed3(double value) {
  if (const char* text = special(value)) return text;
  char buffer[kBufferSize];
  const auto result =
      std::to_chars(buffer, buffer + kBufferSize, value, std::chars_format::fixed, 3);
  return std::string(buffer, result.ptr);
}

}  // namespace vorel::support
