// Kernels for tests: made from a name, with the test failing when the name is refused.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <limits>

#include "spatial/kernel.h"

namespace vorel::spatial::test_support {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

template <std::size_t D>
Kernel<D> kernel(const std::array<double, D>& bandwidth, const char* name,
                 double truncation = 4.0) {
  auto k = Kernel<D>::make(bandwidth, name, truncation);
  EXPECT_TRUE(k) << name;
  return *k;
}

}  // namespace vorel::spatial::test_support
