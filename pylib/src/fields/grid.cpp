// Sampling grids, smoothing kernels and the density field.
#include <cstdint>
#include <string>
#include <vector>

#include "call.h"
#include "fields/fields.h"
#include "placeholder.h"
#include "results.h"

namespace vorel::py::fields {
namespace {

// Each Param holds a name and, where given, a default; the ones without a default must be passed.
constexpr Param kCoveringGridParams[] = {{"points"}, {"spacing"}, {"margin", 0.0}};
constexpr Signature kCoveringGrid{"covering_grid", kCoveringGridParams};
// A first line of the form "name(signature)" followed by "--" and a blank line is the CPython
// convention from which the function's text signature is read for introspection.
constexpr const char* kCoveringGridDoc =
    "covering_grid(points, spacing, margin=0.0)\n--\n\n"
    "The regular grid that covers a set of points.\n\n"
    "points is an (M, D) float64 array with D = 1, 2 or 3; spacing holds D node spacings and\n"
    "margin is added on every side. The first node is at the least coordinates less the\n"
    "margin and the node count per axis is floor(extent / spacing) + 1. Returns a dict of\n"
    "origin, spacing, counts and node_count, the grid arguments of density_field and\n"
    "stress_field.";

// match binds positional and keyword arguments to the parameter list; the converters then read
// them by index, and the chain stops at the first failure, which has set the error.
PyObject* covering_grid(PyObject* args, PyObject* kwargs) {
  Args a(kCoveringGrid);
  ArrayF64 points;
  std::vector<double> spacing;
  double margin = 0.0;
  if (!a.match(args, kwargs) || !a.array_f64(0, 2, points) || !a.f64_seq(1, spacing) ||
      !a.f64(2, margin)) {
    return nullptr;
  }
  return not_implemented("covering_grid");
}

constexpr Param kKernelProfileParams[] = {
    {"bandwidth"}, {"kernel", "quartic"}, {"truncation", 4.0}};
constexpr Signature kKernelProfile{"kernel_profile", kKernelProfileParams};
constexpr const char* kKernelProfileDoc =
    "kernel_profile(bandwidth, kernel=\"quartic\", truncation=4.0)\n--\n\n"
    "The reach, peak and retained mass of a smoothing kernel.\n\n"
    "bandwidth holds one width per axis (1 to 3 axes) in map units; kernel is 'quartic',\n"
    "'gaussian' or 'truncated_gaussian' (cut at truncation bandwidths). Returns a dict of\n"
    "reach (None for the Gaussian, else the reach per axis), peak (the weight at distance\n"
    "zero, the kernel's normalising constant) and retained_mass (the fraction of the\n"
    "Gaussian's mass within the truncation; 1.0 for the other kernels).";

// Indices 0, 1 and 2 follow the order of kKernelProfileParams.
PyObject* kernel_profile(PyObject* args, PyObject* kwargs) {
  Args a(kKernelProfile);
  std::vector<double> bandwidth;
  std::string kernel;
  double truncation = 0.0;
  if (!a.match(args, kwargs) || !a.f64_seq(0, bandwidth) || !a.text(1, kernel) ||
      !a.f64(2, truncation)) {
    return nullptr;
  }
  return not_implemented("kernel_profile");
}

constexpr Param kDensityFieldParams[] = {{"points"},   {"origin"},
                                         {"spacing"},  {"counts"},
                                         {"bandwidth"}, {"kernel", "quartic"},
                                         {"truncation", 4.0}};
constexpr Signature kDensityField{"density_field", kDensityFieldParams};
constexpr const char* kDensityFieldDoc =
    "density_field(points, origin, spacing, counts, bandwidth, kernel=\"quartic\", "
    "truncation=4.0)\n--\n\n"
    "Kernel density of located points at every node of a grid, on every core.\n\n"
    "points is an (M, D) float64 array (D = 1, 2 or 3); origin, spacing and counts describe\n"
    "the grid (the first node, the spacing and the number of nodes per axis) and bandwidth\n"
    "and kernel the smoothing kernel, as for kernel_profile. The value at a node is the sum\n"
    "of the kernel weights of the points around it, in points per unit length, area or\n"
    "volume. Returns a flat float64 array in the grid's flat order, first axis fastest\n"
    "(reshape to counts in Fortran order).";

// The converter indices 0 to 6 must stay in step with the order of kDensityFieldParams; reordering
// one without the other converts the wrong arguments.
PyObject* density_field(PyObject* args, PyObject* kwargs) {
  Args a(kDensityField);
  ArrayF64 points;
  std::vector<double> origin, spacing, bandwidth;
  std::vector<std::uint64_t> counts;
  std::string kernel;
  double truncation = 0.0;
  // The counts go through u64_seq, unlike the other sequences, which go through f64_seq.
  if (!a.match(args, kwargs) || !a.array_f64(0, 2, points) || !a.f64_seq(1, origin) ||
      !a.f64_seq(2, spacing) || !a.u64_seq(3, counts) || !a.f64_seq(4, bandwidth) ||
      !a.text(5, kernel) || !a.f64(6, truncation)) {
    return nullptr;
  }
  return not_implemented("density_field");
}

}  // namespace

// Each entry pairs the Python name with the wrapper that method<> builds around the function, and
// with its docstring.
PyMethodDef covering_grid_def = method<covering_grid>("covering_grid", kCoveringGridDoc);
PyMethodDef kernel_profile_def = method<kernel_profile>("kernel_profile", kKernelProfileDoc);
PyMethodDef density_field_def = method<density_field>("density_field", kDensityFieldDoc);

}  // namespace vorel::py::fields
