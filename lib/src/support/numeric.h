// Integer helpers shared by the kernels: 128-bit counts, saturating float-to-integer casts and
// a search over the non-negative doubles.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vorel::support {

using u128 = unsigned __int128;

// Greater than zero and finite: both zeros, negatives, NaN and infinities fail; positive
// subnormals pass. The test of every spacing, bandwidth, truncation, search step, cell size and
// coincidence distance.
inline bool positive_finite(double value) noexcept { return value > 0.0 && std::isfinite(value); }

// NaN and negative values give 0, values of 2^64 or more give 2^64 - 1, others truncate.
inline std::uint64_t saturating_u64(double value) noexcept {
  if (!(value > 0.0)) return 0;  // NaN, zeros and negatives
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// NaN gives 0, values of 2^63 or more give 2^63 - 1, values below -2^63 give -2^63, others
// truncate toward zero.
inline std::int64_t saturating_i64(double value) noexcept {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// The least non-negative double x at which holds(x) is true, holds being false and then true
// along the non-negative doubles in increasing order; +inf where it holds at no finite double
// (holds is never called at +inf). A bisection over their bit patterns, which are in the same
// order as the doubles.
template <class Holds>
double least_nonnegative_double_where(Holds holds) {
  std::uint64_t lo = 0;
  std::uint64_t hi = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity());
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (holds(std::bit_cast<double>(mid))) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return std::bit_cast<double>(lo);
}

}  // namespace vorel::support
