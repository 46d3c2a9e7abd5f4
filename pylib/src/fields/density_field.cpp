// covering_grid, kernel_profile and density_field: sampling grids, smoothing kernels and the
// kernel density of points on a grid.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "call.h"
#include "fields/converters.h"
#include "fields/fields.h"
#include "results.h"
#include "shared/point_rows.h"
#include "spatial/density.h"
#include "spatial/grid.h"
#include "spatial/kernel.h"
#include "support/thread_pool.h"

namespace vorel::py::fields {
namespace {

// Parameters in positional order, each with the Converter that turns its argument; margin is
// optional and defaults to 0.0.
constexpr Param kCoveringGridParams[] = {
    {"points", Converter::F64Array2},
    {"spacing", Converter::F64Seq},
    {"margin", Converter::F64, 0.0},
};
// Args<kCoveringGrid> is typed on this signature, so a.get<"name">() reads a converted argument by
// its parameter name.
constexpr Signature kCoveringGrid{"covering_grid", kCoveringGridParams};
constexpr const char* kCoveringGridDoc =
    "The regular grid that covers a set of points.\n\n"
    "points is an (M, D) float64 array with D = 1, 2 or 3; spacing holds D node spacings and\n"
    "margin is added on every side. The first node is at the least coordinates less the\n"
    "margin and the node count per axis is floor(extent / spacing) + 1. Returns a dict of\n"
    "origin, spacing, counts and node_count, the grid arguments of density_field and\n"
    "stress_field.";

// Refusals come in order: no rows, a spacing length unequal to the column count, then a column
// count outside 1 to 3 (from by_dimension). Example: a 5×2 array with spacing [1.0] gives "spacing
// has 1 entries for points with 2 coordinates".
PyObject* covering_grid(PyObject* args, PyObject* kwargs) {
  Args<kCoveringGrid> a;
  if (!a.convert(args, kwargs)) return nullptr;
  const ArrayF64& points = a.get<"points">();
  const std::vector<double>& spacing = a.get<"spacing">();
  const double margin = a.get<"margin">();
  const std::size_t rows = points.view.rows(), columns = points.view.cols();
  // With no points there is no least coordinate to put the first node at.
  if (rows == 0) return value_error("no points to cover");
  if (spacing.size() != columns) {
    return value_error("spacing has " + std::to_string(spacing.size()) +
                       " entries for points with " + std::to_string(columns) + " coordinates");
  }
  return by_dimension(columns, [&](auto dim) -> PyObject* {
    constexpr std::size_t D = decltype(dim)::value;
    const auto located = shared::points_of_rows<D>(points.view, "points");
    // covering returns an empty optional for a bad spacing, margin or coordinate, mapped to one
    // message.
    const auto grid = spatial::SamplingGrid<D>::covering(located, as_array<D>(spacing), margin);
    if (!grid) {
      return value_error(
          "could not cover those points: spacing and margin must be positive and "
          "finite, and every coordinate must be a number");
    }
    Dict result;
    result.set("origin", float_list(grid->origin.data(), D));
    result.set("spacing", float_list(grid->spacing.data(), D));
    result.set("counts", count_list(grid->counts.data(), D));
    result.set("node_count", to_py_u64(grid->node_count()));
    // take() yields the owned dict and release() hands its reference to the caller as the return
    // value.
    return result.take().release();
  });
}

constexpr Param kKernelProfileParams[] = {
    {"bandwidth", Converter::F64Seq},
    {"kernel", Converter::Text, "quartic"},
    {"truncation", Converter::F64, 4.0},
};
constexpr Signature kKernelProfile{"kernel_profile", kKernelProfileParams};
constexpr const char* kKernelProfileDoc =
    "The reach, peak and retained mass of a smoothing kernel.\n\n"
    "bandwidth holds one width per axis (1 to 3 axes) in map units; kernel is 'quartic',\n"
    "'gaussian' or 'truncated_gaussian' (cut at truncation bandwidths). Returns a dict of\n"
    "reach (None for the Gaussian, else the reach per axis), peak (the weight at distance\n"
    "zero, the kernel's normalising constant) and retained_mass (the fraction of the\n"
    "Gaussian's mass within the truncation; 1.0 for the other kernels).";

// The dimension comes from the bandwidth length here: bandwidth [100.0, 50.0] selects D = 2.
PyObject* kernel_profile(PyObject* args, PyObject* kwargs) {
  Args<kKernelProfile> a;
  if (!a.convert(args, kwargs)) return nullptr;
  const std::vector<double>& bandwidth = a.get<"bandwidth">();
  return by_dimension(bandwidth.size(), [&](auto dim) -> PyObject* {
    constexpr std::size_t D = decltype(dim)::value;
    const auto k = kernel_of<D>(as_array<D>(bandwidth), a.get<"kernel">(), a.get<"truncation">());
    // kernel_of has already set ValueError, so null is returned as is.
    if (!k) return nullptr;
    const auto reach = k->reach_per_axis();
    Dict result;
    // reach_per_axis is empty for the Gaussian, which has no finite reach, giving None.
    result.set("reach", reach ? float_list(reach->data(), D) : none());
    // The weight between two identical points is the weight at distance zero, which the docstring
    // calls the peak.
    result.set("peak", to_py(k->weight(spatial::Point<D>{}, spatial::Point<D>{})));
    result.set("retained_mass", to_py(k->retained_mass()));
    return result.take().release();
  });
}

constexpr Param kDensityFieldParams[] = {
    {"points", Converter::F64Array2},    {"origin", Converter::F64Seq},
    {"spacing", Converter::F64Seq},      {"counts", Converter::U64Seq},
    {"bandwidth", Converter::F64Seq},    {"kernel", Converter::Text, "quartic"},
    {"truncation", Converter::F64, 4.0},
};
constexpr Signature kDensityField{"density_field", kDensityFieldParams};
constexpr const char* kDensityFieldDoc =
    "Kernel density of located points at every node of a grid, on every core.\n\n"
    "points is an (M, D) float64 array (D = 1, 2 or 3); origin, spacing and counts describe\n"
    "the grid (the first node, the spacing and the number of nodes per axis) and bandwidth\n"
    "and kernel the smoothing kernel, as for kernel_profile. The value at a node is the sum\n"
    "of the kernel weights of the points around it, in points per unit length, area or\n"
    "volume; a node that no point reaches holds -0.0. Points with a NaN or infinite\n"
    "coordinate count nowhere. Returns a flat float64 array in the grid's flat order, first\n"
    "axis fastest (reshape to counts in Fortran order); a grid whose result does not fit in\n"
    "memory raises MemoryError before any work.";

// The dimension comes from the point columns; the grid, then the bandwidth length, then the kernel
// are checked before anything is allocated, each refusal returning null with ValueError set.
PyObject* density_field(PyObject* args, PyObject* kwargs) {
  Args<kDensityField> a;
  if (!a.convert(args, kwargs)) return nullptr;
  const ArrayF64& points = a.get<"points">();
  return by_dimension(points.view.cols(), [&](auto dim) -> PyObject* {
    constexpr std::size_t D = decltype(dim)::value;
    const auto grid = grid_of<D>(a.get<"origin">(), a.get<"spacing">(), a.get<"counts">());
    if (!grid) return nullptr;
    std::array<double, D> widths;
    // Unlike kernel_profile, the bandwidth must match the D already fixed by the points.
    if (!fixed<D>(a.get<"bandwidth">(), "bandwidth", widths)) return nullptr;
    const auto k = kernel_of<D>(widths, a.get<"kernel">(), a.get<"truncation">());
    if (!k) return nullptr;
    const auto located = shared::points_of_rows<D>(points.view, "points");
    support::ThreadPool& pool = support::ThreadPool::global();
    const std::uint64_t n = grid->node_count();
    std::unique_ptr<double[]> values;
    // The try covers both the allocation and the computation, so a bad_alloc from either,
    // including a MemoryShortage thrown inside the work, becomes one MemoryError naming the node
    // count; n is checked against PTRDIFF_MAX / 8 first, so n = 2^61, needing 2^64 bytes, is
    // refused.
    try {
      // Left uninitialised: every value is written by the worker that computes its node, so the
      // pages of a large result are first touched in parallel.
      if (n > PTRDIFF_MAX / sizeof(double)) throw std::bad_alloc();
      values.reset(new double[n]);
      released([&] {
        // density_field_into writes all n values through the span, sharing the work among the
        // global pool's workers.
        spatial::density_field_into<D>({values.get(), n}, located, *grid, *k, pool);
      });
    } catch (const std::bad_alloc&) {
      return field_memory_error("a density field", n);
    }
    // The NumPy API is set up only after the work; if this fails, values still owns the buffer and
    // frees it on return.
    if (!ensure_numpy_api()) return nullptr;
    // Ownership leaves the unique_ptr only here: the array takes the buffer and frees it with
    // delete[], matching new[].
    double* data = values.release();
    return array_over(
               data, [](void* p) { delete[] static_cast<double*>(p); }, data, Dtype::Float64, n)
        .release();
  });
}

// Registration order, as density_methods() promises in fields.h.
Method g_methods[] = {
    method<covering_grid>(kCoveringGrid, kCoveringGridDoc),
    method<kernel_profile>(kKernelProfile, kKernelProfileDoc),
    method<density_field>(kDensityField, kDensityFieldDoc),
};

}  // namespace

// A span over a static array, valid for the whole program.
std::span<Method> density_methods() { return g_methods; }

}  // namespace vorel::py::fields
