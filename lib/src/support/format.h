// Numbers in user-facing messages.
#pragma once

#include <string>

namespace vorel::support {

// The shortest decimal that reads back to exactly `value` (the fewest significant digits),
// written out in fixed notation, never with an exponent: 1e23 is "100000000000000000000000" and
// 1.5e-7 is "0.00000015". Whole values have no fraction ("1", not "1.0"), negative zero is "-0",
// and the special values are "NaN", "inf" and "-inf".
std::string format_number(double value);

// Fixed notation with exactly three decimals ("91.000", "1.500"); "NaN", "inf", "-inf" for the
// special values.
std::string format_fixed3(double value);

}  // namespace vorel::support
