// Numbers in user-facing messages.
#pragma once

#include <string>

namespace vorel::support {

// The shortest decimal that reads back to exactly `value`, in fixed notation (never an
// exponent): whole values without a fraction ("1", not "1.0"), "-0" for negative zero, and
// "NaN", "inf", "-inf" for the special values.
std::string format_number(double value);

// Fixed notation with exactly three decimals ("91.000", "1.500"); "NaN", "inf", "-inf" for the
// special values.
std::string format_fixed3(double value);

}  // namespace vorel::support
