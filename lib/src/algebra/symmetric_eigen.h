// The eigen-decomposition of a symmetric 3x3 matrix, by cyclic Jacobi rotations.
#pragma once

#include <array>

namespace vorel::algebra {

// Eigenvalues in decreasing order and their unit eigenvectors.
struct Eigen {
  std::array<double, 3> values;   // decreasing, as the sort of symmetric_eigen orders them
  std::array<double, 9> vectors;  // row-major 3x3 matrix; column k is the vector of values[k]
};

// The eigenvalues and eigenvectors of the symmetric matrix `m` (row-major). Only the upper
// triangle and the diagonal are read; the lower triangle is taken from the upper one.
//
// Each step rotates away the off-diagonal element of largest magnitude; the iteration stops
// when that element is 0 or at most 2^-52 times the sum of the diagonal magnitudes, or after 50
// rotations, whichever comes first. A matrix that has not converged by then gives the diagonal
// and vectors reached, sorted; there is no error. The sort uses strict comparisons, so equal
// eigenvalues keep their order and NaN values are never moved by a comparison involving them.
Eigen symmetric_eigen(const std::array<double, 9>& m) noexcept;

}  // namespace vorel::algebra
