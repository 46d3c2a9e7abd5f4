// What the library's tests share: the non-finite doubles, and the driver that runs a check once
// for each dimension of the spatial code.
#pragma once

#include <cstddef>
#include <limits>

namespace vorel::test_support {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// check.template operator()<D>() for D = 1, 2 and 3, in that order: a check written once as a
// template lambda, []<std::size_t D>() { ... }, for fields and searches of every dimension.
template <class Check>
void for_each_dimension(Check&& check) {
  check.template operator()<1>();
  check.template operator()<2>();
  check.template operator()<3>();
}

}  // namespace vorel::test_support
