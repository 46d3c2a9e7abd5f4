// Converters shared by the field functions (covering_grid, kernel_profile, density_field,
// stress_field, field_cost): the field's dimension, the grid, the kernel and the point rows.
//
// Each is shaped like a caster: it returns false (or nothing) with ValueError set. The dimension D
// of a call is decided once, here, from the column count of its point array (or the length of the
// bandwidth); below this layer every type exists once per D.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "py_ref.h"
#include "spatial/grid.h"
#include "spatial/kernel.h"
#include "stable_abi.h"

namespace vorel::py::fields {

template <std::size_t D>
using Dim = std::integral_constant<std::size_t, D>;

// Refuses a dimension other than 1, 2 or 3 ("a field must have 1, 2 or 3 coordinates per
// observation, not {}"); otherwise returns body(Dim<D>{}) for that D.
bool dimension_ok(std::size_t d);
template <class Body>
PyObject* by_dimension(std::size_t d, Body&& body) {
  if (!dimension_ok(d)) return nullptr;
  switch (d) {
    case 1:
      return body(Dim<1>{});
    case 2:
      return body(Dim<2>{});
    default:
      return body(Dim<3>{});
  }
}

// The first D values in order; the caller has established that there are D of them.
template <std::size_t D, class T>
std::array<T, D> as_array(const std::vector<T>& values) {
  std::array<T, D> out;
  for (std::size_t k = 0; k < D; ++k) out[k] = values[k];
  return out;
}

// The D values in order when there are exactly D of them; else "{name} has {} entries for a
// {}-dimensional field".
template <std::size_t D>
bool fixed(const std::vector<double>& values, const char* name, std::array<double, D>& out);

// The grid of origin, spacing and counts: `fixed` of the origin and of the spacing, then the
// length of counts, then one refusal for anything that breaks the grid's invariants (a
// non-finite origin, a spacing that is not positive and finite, a zero count, or a node count
// beyond 64 bits).
template <std::size_t D>
std::optional<spatial::SamplingGrid<D>> grid_of(const std::vector<double>& origin,
                                                const std::vector<double>& spacing,
                                                const std::vector<std::uint64_t>& counts);

// The kernel of a bandwidth (D values), a kernel name and a truncation, with the kernel's own
// refusals (the bandwidth, then the name, then the truncation of "truncated_gaussian").
template <std::size_t D>
std::optional<spatial::Kernel<D>> kernel_of(const std::array<double, D>& bandwidth,
                                            const std::string& name, double truncation);

// MemoryError for a field whose per-node results (or the work around them) cannot be
// allocated: "not enough memory for {what} of {nodes} nodes". Returns null.
PyObject* field_memory_error(const char* what, std::uint64_t nodes);

// A new list of ints, for the counts of a grid in a result dict.
PyRef count_list(const std::uint64_t* counts, std::size_t n);

}  // namespace vorel::py::fields
