// The least and greatest of a run of numbers.
#pragma once

#include <limits>

namespace vorel::support {

// Least and greatest of the values added, NaN passed over: a NaN never replaces a number, and
// while no number was added they are +inf and -inf. Among equal values (0.0 and -0.0) the first
// is kept. An aggregate, so that {least, greatest} makes one directly.
struct Extent {
  double least = std::numeric_limits<double>::infinity();
  double greatest = -std::numeric_limits<double>::infinity();

  void add(double v) noexcept {
    if (v < least) least = v;
    if (v > greatest) greatest = v;
  }
};

}  // namespace vorel::support
