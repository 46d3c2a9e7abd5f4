// Stress fields: a weighted inversion at every grid node, and its cost.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "call.h"
#include "fields/fields.h"
#include "placeholder.h"
#include "results.h"

namespace vorel::py::fields {
namespace {

constexpr Param kFieldParams[] = {{"positions"},
                                  {"faults"},
                                  {"origin"},
                                  {"spacing"},
                                  {"counts"},
                                  {"bandwidth"},
                                  {"senses", Default::none()},
                                  {"kernel", "quartic"},
                                  {"truncation", 4.0},
                                  {"min_support", 10.0},
                                  {"angle_step_degrees", 10.0},
                                  {"phi_step", 0.1}};
constexpr Signature kStressField{"stress_field", kFieldParams};
constexpr Signature kFieldCost{"field_cost", kFieldParams};

constexpr const char* kStressFieldDoc =
    "stress_field(positions, faults, origin, spacing, counts, bandwidth, senses=None, "
    "kernel=\"quartic\", truncation=4.0, min_support=10.0, angle_step_degrees=10.0, "
    "phi_step=0.1)\n--\n\n"
    "A spatially varying stress inversion: a weighted invert_stress at every grid node.\n\n"
    "Call field_cost with the same arguments first: every inverted node runs one exhaustive\n"
    "search, so a field can take very long.\n\n"
    "positions is an (N, D) float64 array (D = 1, 2 or 3) of where each fault of faults (an\n"
    "(N, 4) array as for invert_stress) was observed; origin, spacing and counts describe the\n"
    "grid and bandwidth, kernel and truncation the smoothing kernel. At each node the faults\n"
    "within the kernel's reach are weighted by the kernel; a node whose support (Kish's\n"
    "effective sample size of those weights) is at least min_support is inverted. Returns\n"
    "(field, stats): a dict of fourteen aligned arrays, one row per node in flat order, and\n"
    "a dict of counts and the grid.";

constexpr const char* kFieldCostDoc =
    "field_cost(positions, faults, origin, spacing, counts, bandwidth, senses=None, "
    "kernel=\"quartic\", truncation=4.0, min_support=10.0, angle_step_degrees=10.0, "
    "phi_step=0.1)\n--\n\n"
    "What stress_field would cost with the same arguments, measured on the real nodes with\n"
    "the real kernel but without inverting anything.\n\n"
    "Returns a dict of nodes (the grid's node count), nodes_to_invert (the nodes whose\n"
    "search would run) and forward_solutions (the sum over those nodes of the faults within\n"
    "reach times the candidate count of the search grid; an exact int of any size).";

struct FieldArgs {
  ArrayF64 positions, faults;
  std::vector<double> origin, spacing, bandwidth;
  std::vector<std::uint64_t> counts;
  std::optional<ArrayBool> senses;
  std::string kernel;
  double truncation = 0.0, min_support = 0.0, angle_step = 0.0, phi_step = 0.0;

  bool convert(Args& a, PyObject* args, PyObject* kwargs) {
    return a.match(args, kwargs) && a.array_f64(0, 2, positions) && a.array_f64(1, 2, faults) &&
           a.f64_seq(2, origin) && a.f64_seq(3, spacing) && a.u64_seq(4, counts) &&
           a.f64_seq(5, bandwidth) && a.optional_array_bool(6, 1, senses) &&
           a.text(7, kernel) && a.f64(8, truncation) && a.f64(9, min_support) &&
           a.f64(10, angle_step) && a.f64(11, phi_step);
  }
};

PyObject* stress_field(PyObject* args, PyObject* kwargs) {
  Args a(kStressField);
  FieldArgs f;
  if (!f.convert(a, args, kwargs)) return nullptr;
  return not_implemented("stress_field");
}

PyObject* field_cost(PyObject* args, PyObject* kwargs) {
  Args a(kFieldCost);
  FieldArgs f;
  if (!f.convert(a, args, kwargs)) return nullptr;
  return not_implemented("field_cost");
}

}  // namespace

PyMethodDef stress_field_def = method<stress_field>("stress_field", kStressFieldDoc);
PyMethodDef field_cost_def = method<field_cost>("field_cost", kFieldCostDoc);

}  // namespace vorel::py::fields
