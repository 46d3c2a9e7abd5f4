// Kernels for tests: made from a name, with the test failing when the name is refused. Also the
// helpers the spatial tests share: doubles a few units in the last place away, and comparisons
// bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "spatial/kernel.h"
#include "test_support.h"

namespace vorel::spatial::test_support {

using vorel::test_support::kInf;
using vorel::test_support::kNaN;

template <std::size_t D>
Kernel<D> kernel(const std::array<double, D>& bandwidth, const char* name,
                 double truncation = 4.0) {
  auto k = Kernel<D>::make(bandwidth, name, truncation);
  EXPECT_TRUE(k) << name;
  return *k;
}

// x moved `ulps` doubles toward +inf (toward -inf for a negative count).
inline double nudge(double x, int ulps) {
  for (; ulps > 0; --ulps) x = std::nextafter(x, kInf);
  for (; ulps < 0; ++ulps) x = std::nextafter(x, -kInf);
  return x;
}

// The bit pattern of x: equal patterns tell -0.0 from 0.0 and NaNs from one another.
inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Whether a and b hold the same values bit for bit.
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (bits(a[i]) != bits(b[i])) return false;
  }
  return true;
}
template <std::size_t D>
bool same_bits(std::span<const Point<D>> a, std::span<const Point<D>> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t k = 0; k < D; ++k) {
      if (bits(a[i][k]) != bits(b[i][k])) return false;
    }
  }
  return true;
}

}  // namespace vorel::spatial::test_support
