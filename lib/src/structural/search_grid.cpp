/*
 * Counts the search grid's candidates in closed form, each factor and every sum and product
 * saturating at 2^64 - 1 rather than wrapping.
 */
#include "structural/search_grid.h"

#include <limits>

#include "support/numeric.h"

namespace vorel::structural::inversion {

std::uint64_t candidate_count(double angle_step_degrees, double phi_step) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const auto add_one = [](std::uint64_t x) { return x == kMax ? kMax : x + 1; };
  const auto times = [](std::uint64_t x, std::uint64_t y) {
    // The product is taken in 128 bits, which holds any two 64-bit factors, so an overflow shows
    // as a value above kMax.
    const support::u128 p = static_cast<support::u128>(x) * y;
    return p > kMax ? kMax : static_cast<std::uint64_t>(p);
  };
  const std::uint64_t trends = support::saturating_u64(std::ceil(360.0 / angle_step_degrees));
  const std::uint64_t plunges =
      add_one(support::saturating_u64(std::floor(90.0 / angle_step_degrees)));
  const std::uint64_t rolls = support::saturating_u64(std::ceil(180.0 / angle_step_degrees));
  // Both ends of phi count: a phi step of 0.25 gives floor(4) + 1 = 5 values.
  const std::uint64_t phis = add_one(support::saturating_u64(std::floor(1.0 / phi_step)));
  return times(times(times(trends, plunges), rolls), phis);
}

}  // namespace vorel::structural::inversion
