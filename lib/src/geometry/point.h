// Locations of one to three coordinates, in map units, and items observed at them.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace vorel::geometry {

template <std::size_t D>
using Point = std::array<double, D>;

// Whether every coordinate is a number other than an infinity.
template <std::size_t D>
bool finite(const Point<D>& p) noexcept {
  for (std::size_t k = 0; k < D; ++k) {
    if (!std::isfinite(p[k])) return false;
  }
  return true;
}

// An item paired with the point where it was observed.
template <class T, std::size_t D>
struct Located {
  T item;
  Point<D> point;
};

}  // namespace vorel::geometry
