/*
 * Defines the shared field converters, each setting ValueError through value_error and reporting
 * failure by returning false or an empty optional, so a caller only returns null. grid_of checks
 * in a fixed order (origin length, spacing length, counts length, then the grid's own invariants),
 * so exactly one ValueError is set for the first problem found. The templates are defined here
 * rather than in the header and are explicitly instantiated for D = 1, 2 and 3 at the end, which
 * are the only dimensions by_dimension dispatches to.
 */
#include "fields/converters.h"

#include <string>

#include "call.h"
#include "results.h"

namespace vorel::py::fields {

bool dimension_ok(std::size_t d) {
  if (d >= 1 && d <= 3) return true;
  // The null that value_error returns is dropped here; the bool result is what tells by_dimension
  // to stop.
  value_error("a field must have 1, 2 or 3 coordinates per observation, not " + std::to_string(d));
  return false;
}

template <std::size_t D>
bool fixed(const std::vector<double>& values, const char* name, std::array<double, D>& out) {
  // Example: origin [0.0, 0.0] for D = 3 gives "origin has 2 entries for a 3-dimensional field".
  if (values.size() != D) {
    value_error(std::string(name) + " has " + std::to_string(values.size()) + " entries for a " +
                std::to_string(D) + "-dimensional field");
    return false;
  }
  out = as_array<D>(values);
  return true;
}

template <std::size_t D>
std::optional<spatial::SamplingGrid<D>> grid_of(const std::vector<double>& origin,
                                                const std::vector<double>& spacing,
                                                const std::vector<std::uint64_t>& counts) {
  std::array<double, D> o, s;
  // Short-circuits, so spacing is not checked once origin fails and only one error is ever set.
  if (!fixed<D>(origin, "origin", o) || !fixed<D>(spacing, "spacing", s)) return std::nullopt;
  if (counts.size() != D) {
    value_error("counts has " + std::to_string(counts.size()) + " entries for a " +
                std::to_string(D) + "-dimensional field");
    return std::nullopt;
  }
  // make reports failure only as an empty optional, without saying which rule broke, hence the
  // single message covering every invariant.
  auto grid = spatial::SamplingGrid<D>::make(o, s, as_array<D>(counts));
  if (!grid) {
    value_error(
        "a grid needs a finite origin, a positive finite spacing on every axis, at least "
        "one node on each, and a node count that fits in memory");
  }
  // On failure this is the same empty optional, now with ValueError set.
  return grid;
}

template <std::size_t D>
std::optional<spatial::Kernel<D>> kernel_of(const std::array<double, D>& bandwidth,
                                            const std::string& name, double truncation) {
  auto kernel = spatial::Kernel<D>::make(bandwidth, name, truncation);
  if (!kernel) {
    // The kernel's own error text becomes the ValueError, so the refusal order is the one the
    // kernel applies.
    value_error(kernel.error().message());
    return std::nullopt;
  }
  return *kernel;
}

PyObject* field_memory_error(const char* what, std::uint64_t nodes) {
  // The cast makes the argument match %llu whether std::uint64_t is unsigned long or unsigned long
  // long; nodes 4294967296 gives "not enough memory for a density field of 4294967296 nodes".
  return memory_error("%s of %llu nodes", what, static_cast<unsigned long long>(nodes));
}

PyRef count_list(const std::uint64_t* counts, std::size_t n) {
  std::vector<PyRef> items;
  // Reserving first means the n push_backs never reallocate the vector.
  items.reserve(n);
  for (std::size_t k = 0; k < n; ++k) items.push_back(to_py_u64(counts[k]));
  return list_of(std::move(items));
}

// Explicit instantiations let other files link to these templates while their bodies stay here; a
// D other than 1, 2 or 3 would fail to link.
#define VOREL_FIELD_CONVERTERS(D)                                                                 \
  template bool fixed<D>(const std::vector<double>&, const char*, std::array<double, D>&);        \
  template std::optional<spatial::SamplingGrid<D>> grid_of<D>(                                    \
      const std::vector<double>&, const std::vector<double>&, const std::vector<std::uint64_t>&); \
  template std::optional<spatial::Kernel<D>> kernel_of<D>(const std::array<double, D>&,           \
                                                          const std::string&, double);
VOREL_FIELD_CONVERTERS(1)
VOREL_FIELD_CONVERTERS(2)
VOREL_FIELD_CONVERTERS(3)
#undef VOREL_FIELD_CONVERTERS

}  // namespace vorel::py::fields
