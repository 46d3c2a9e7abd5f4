// Locations of one to three coordinates, in map units, and items observed at them.
#pragma once

#include <array>
#include <cstddef>

namespace vorel::geometry {

template <std::size_t D>
using Point = std::array<double, D>;

// An item paired with the point where it was observed.
template <class T, std::size_t D>
struct Located {
  T item;
  Point<D> point;
};

}  // namespace vorel::geometry
