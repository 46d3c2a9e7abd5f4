// Stress fields: a weighted inversion at every grid node, and its cost.
#include "structural/stress_field.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "algebra/angles.h"
#include "algebra/vector3.h"
#include "call.h"
#include "fields/converters.h"
#include "fields/fields.h"
#include "results.h"
#include "shared/fault_rows.h"
#include "shared/point_rows.h"
#include "shared/stress_search.h"
#include "structural/geological_axis.h"

namespace vorel::py::fields {
namespace {

namespace sf = structural::stress_field;
using structural::FaultPlane;
using structural::GeologicalAxis;

constexpr Param kFieldParams[] = {
    {"positions", Converter::F64Array2},
    {"faults", Converter::F64Array2},
    {"origin", Converter::F64Seq},
    {"spacing", Converter::F64Seq},
    {"counts", Converter::U64Seq},
    {"bandwidth", Converter::F64Seq},
    {"senses", Converter::OptionalBoolArray1, Default::none()},
    {"kernel", Converter::Text, "quartic"},
    {"truncation", Converter::F64, 4.0},
    {"min_support", Converter::F64, 10.0},
    {"angle_step_degrees", Converter::F64, 10.0},
    {"phi_step", Converter::F64, 0.1},
};
constexpr Signature kStressField{"stress_field", kFieldParams};
constexpr Signature kFieldCost{"field_cost", kFieldParams};

constexpr const char* kStressFieldDoc =
    "A spatially varying stress inversion: a weighted invert_stress at every grid node.\n\n"
    "Call field_cost with the same arguments first: every inverted node runs one exhaustive\n"
    "search, so a field can take very long.\n\n"
    "positions is an (N, D) float64 array (D = 1, 2 or 3) of where each fault of faults (an\n"
    "(N, 4) array as for invert_stress) was observed; origin, spacing and counts describe the\n"
    "grid and bandwidth, kernel and truncation the smoothing kernel. At each node the faults\n"
    "within the kernel's reach are weighted by the kernel; a node whose support (Kish's\n"
    "effective sample size of those weights) is at least min_support is inverted. Returns\n"
    "(field, stats): a dict of fourteen aligned arrays, one row per node in flat order, and\n"
    "a dict of counts and the grid. Steps that invert_stress refuses and a kernel whose peak\n"
    "weight is too large to square (above about 1e154) raise ValueError; a grid whose results\n"
    "do not fit in memory raises MemoryError before any node is computed.";

constexpr const char* kFieldCostDoc =
    "What stress_field would cost with the same arguments, measured on the real nodes with\n"
    "the real kernel but without inverting anything.\n\n"
    "Returns a dict of nodes (the grid's node count), nodes_to_invert (the nodes whose\n"
    "search would run) and forward_solutions (the sum over those nodes of the faults within\n"
    "reach times the candidate count of the search grid; an exact int of any size). It needs\n"
    "no memory per node, and it costs any grid and any steps that pass the checks, also those\n"
    "that stress_field refuses as too large. It visits only the nodes within some fault's\n"
    "reach, so its time follows the faults, not the grid, except under the Gaussian kernel,\n"
    "which reaches every node.";

// The converted arguments of either function, by name.
struct FieldArgs {
  ArrayF64 positions, faults;
  std::vector<double> origin, spacing, bandwidth;
  std::vector<std::uint64_t> counts;
  std::optional<ArrayBool> senses;
  std::string kernel;
  double truncation, min_support, angle_step, phi_step;
};

template <const Signature& S>
FieldArgs field_args(Args<S>& a) {
  return {std::move(a.template get<"positions">()), std::move(a.template get<"faults">()),
          std::move(a.template get<"origin">()),    std::move(a.template get<"spacing">()),
          std::move(a.template get<"bandwidth">()), std::move(a.template get<"counts">()),
          std::move(a.template get<"senses">()),    std::move(a.template get<"kernel">()),
          a.template get<"truncation">(),           a.template get<"min_support">(),
          a.template get<"angle_step_degrees">(),   a.template get<"phi_step">()};
}

// What the library call of one dimension takes, converted from the arguments.
template <std::size_t D>
struct FieldInputs {
  spatial::SamplingGrid<D> grid;
  spatial::Kernel<D> kernel;
  std::vector<sf::LocatedFault<D>> faults;
};

// The per-dimension part of the chain: the grid, the bandwidth, the kernel, then the positions
// paired with the fault planes in row order. Nothing with ValueError set.
template <std::size_t D>
std::optional<FieldInputs<D>> inputs_of(const FieldArgs& f, std::vector<FaultPlane>& planes) {
  const auto grid = grid_of<D>(f.origin, f.spacing, f.counts);
  if (!grid) return std::nullopt;
  std::array<double, D> bandwidth;
  if (!fixed<D>(f.bandwidth, "bandwidth", bandwidth)) return std::nullopt;
  const auto kernel = kernel_of<D>(bandwidth, f.kernel, f.truncation);
  if (!kernel) return std::nullopt;
  const std::vector<geometry::Point<D>> points =
      shared::points_of_rows<D>(f.positions.view, "points");
  FieldInputs<D> in{*grid, *kernel, {}};
  in.faults.reserve(planes.size());
  for (std::size_t i = 0; i < planes.size(); ++i) {
    in.faults.push_back({std::move(planes[i]), points[i]});
  }
  planes = {};
  return in;
}

// Both functions: the arguments, the checks shared by every dimension (the steps, the fault
// rows, the row counts, min_support, the dimension), then run(dim, args, inputs) for the
// positions' dimension.
template <const Signature& S, class Run>
PyObject* drive(PyObject* args, PyObject* kwargs, Run&& run) {
  Args<S> a;
  if (!a.convert(args, kwargs)) return nullptr;
  const FieldArgs f = field_args(a);
  if (!shared::check_steps(f.angle_step, f.phi_step)) return nullptr;
  std::vector<FaultPlane> planes;
  if (!shared::faults_from_rows(f.faults, f.senses, planes)) return nullptr;
  if (f.positions.view.rows() != planes.size()) {
    return value_error("positions has " + std::to_string(f.positions.view.rows()) + " rows but " +
                       std::to_string(planes.size()) + " faults were given");
  }
  if (std::isnan(f.min_support)) return value_error("min_support must be a number");
  return by_dimension(f.positions.view.cols(), [&](auto dim) -> PyObject* {
    auto in = inputs_of<decltype(dim)::value>(f, planes);
    if (!in) return nullptr;
    return run(dim, f, *in);
  });
}

// The fourteen columns of a field, reserved for every node before the field is computed (so
// that a field whose result cannot be held is refused before any node is searched) and filled
// by field_dict.
template <std::size_t D>
struct FieldColumns {
  std::vector<double> positions, density, support;
  std::vector<std::int64_t> faults_within_reach;
  std::vector<std::uint8_t> has_solution;
  std::vector<double> s1, s2, s3, phi, misfit_degrees;
  std::vector<std::int64_t> faults_scored;
  std::vector<double> effective_sample_size, runner_up_misfit_degrees, runner_up_s1_degrees;

  explicit FieldColumns(std::size_t n) {
    positions.reserve(n * D);
    for (auto* column : {&density, &support, &phi, &misfit_degrees, &effective_sample_size,
                         &runner_up_misfit_degrees, &runner_up_s1_degrees}) {
      column->reserve(n);
    }
    for (auto* column : {&s1, &s2, &s3}) column->reserve(2 * n);
    faults_within_reach.reserve(n);
    faults_scored.reserve(n);
    has_solution.reserve(n);
  }
};

void append_axis(std::vector<double>& column, const algebra::Vector3& versor) {
  const GeologicalAxis axis = GeologicalAxis::from_versor(versor);
  column.push_back(axis.trend);
  column.push_back(axis.plunge);
}

// The largest angle between the axis of the best S1 and a runner-up's, in degrees; a NaN angle
// is passed over, and NaN comes out when there is no runner-up or every angle is NaN.
double largest_runner_up_s1_angle(const structural::inversion::InversionResult& result) {
  const algebra::Vector3& b = result.best.tensor.s1();
  double largest = std::numeric_limits<double>::quiet_NaN();
  for (const structural::inversion::ScoredTensor& r : result.runners_up) {
    const algebra::Vector3& s = r.tensor.s1();
    const double c = algebra::dot(s, b);
    // std::min keeps a NaN |c|; fmax drops a NaN on either side.
    const double angle = std::acos(std::min(std::fabs(c), 1.0)) * algebra::kRadToDeg;
    largest = std::fmax(largest, angle);
  }
  return largest;
}

// The field dict of a node list: one row per node appended to the reserved columns, in list
// order, then each column handed to NumPy without a copy and inserted in key order. Null with
// the interpreter's error set when an array or an insertion fails.
template <std::size_t D>
PyRef field_dict(std::span<const sf::FieldNode<D>> nodes, FieldColumns<D> c) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  for (const sf::FieldNode<D>& node : nodes) {
    c.positions.insert(c.positions.end(), node.position.begin(), node.position.end());
    c.density.push_back(node.density);
    c.support.push_back(node.support);
    c.faults_within_reach.push_back(static_cast<std::int64_t>(node.faults_within_reach));
    c.has_solution.push_back(node.solution ? 1 : 0);
    if (node.solution) {
      const structural::inversion::ScoredTensor& best = node.solution->best;
      append_axis(c.s1, best.tensor.s1());
      append_axis(c.s2, best.tensor.s2());
      append_axis(c.s3, best.tensor.s3());
      c.phi.push_back(best.tensor.phi());
      c.misfit_degrees.push_back(best.mean_misfit_degrees);
      c.faults_scored.push_back(static_cast<std::int64_t>(best.faults_scored));
      c.effective_sample_size.push_back(best.effective_sample_size);
      const auto& runners_up = node.solution->runners_up;
      c.runner_up_misfit_degrees.push_back(
          runners_up.empty() ? kNaN : runners_up.front().mean_misfit_degrees);
      c.runner_up_s1_degrees.push_back(largest_runner_up_s1_angle(*node.solution));
    } else {
      for (auto* axis : {&c.s1, &c.s2, &c.s3}) axis->insert(axis->end(), {kNaN, kNaN});
      c.phi.push_back(kNaN);
      c.misfit_degrees.push_back(kNaN);
      c.faults_scored.push_back(0);
      c.effective_sample_size.push_back(kNaN);
      c.runner_up_misfit_degrees.push_back(kNaN);
      c.runner_up_s1_degrees.push_back(kNaN);
    }
  }
  const std::size_t n = nodes.size();
  Dict d;
  d.set("positions", array_from(std::move(c.positions), n, D));
  d.set("density", array_from(std::move(c.density)));
  d.set("support", array_from(std::move(c.support)));
  d.set("faults_within_reach", array_from(std::move(c.faults_within_reach)));
  d.set("has_solution", array_from(std::move(c.has_solution)));
  d.set("s1", array_from(std::move(c.s1), n, 2));
  d.set("s2", array_from(std::move(c.s2), n, 2));
  d.set("s3", array_from(std::move(c.s3), n, 2));
  d.set("phi", array_from(std::move(c.phi)));
  d.set("misfit_degrees", array_from(std::move(c.misfit_degrees)));
  d.set("faults_scored", array_from(std::move(c.faults_scored)));
  d.set("effective_sample_size", array_from(std::move(c.effective_sample_size)));
  d.set("runner_up_misfit_degrees", array_from(std::move(c.runner_up_misfit_degrees)));
  d.set("runner_up_s1_degrees", array_from(std::move(c.runner_up_s1_degrees)));
  return d.take();
}

PyObject* stress_field(PyObject* args, PyObject* kwargs) {
  return drive<kStressField>(args, kwargs, [](auto dim, const FieldArgs& f, auto& in) -> PyObject* {
    constexpr std::size_t D = decltype(dim)::value;
    // Refused before anything is computed: a search that invert_stress refuses, and weights
    // that would reach a search as infinities.
    if (!shared::check_search_size(f.angle_step, f.phi_step)) return nullptr;
    if (!sf::weights_square_finite(in.kernel)) {
      return value_error(
          "the bandwidth is too small for a stress field: the kernel's peak weight (the \"peak\" "
          "of kernel_profile) must be below about 1e154 so that every weight and its square are "
          "finite numbers; use wider bandwidths or larger map units");
    }
    const std::uint64_t n = in.grid.node_count();
    std::optional<FieldColumns<D>> columns;
    sf::StressField<D> field;
    try {
      // The widest columns hold D or 2 values a node; a size beyond what a vector can address
      // would be a length_error rather than exhausted memory.
      if (n > std::vector<double>().max_size() / std::max<std::size_t>(D, 2)) {
        throw std::bad_alloc();
      }
      columns.emplace(static_cast<std::size_t>(n));
      field = released([&] {
        return sf::stress_field<D>(in.faults, in.grid, in.kernel, f.angle_step, f.phi_step,
                                   f.min_support);
      });
    } catch (const std::bad_alloc&) {
      return field_memory_error("a stress field", n);
    }
    in.faults = {};
    PyRef dict = field_dict<D>(field.nodes, std::move(*columns));
    if (!dict) return nullptr;
    Dict stats;
    stats.set("nodes", to_py_u64(n));
    stats.set("nodes_inverted", to_py_u64(field.nodes_inverted));
    stats.set("nodes_below_threshold", to_py_u64(field.nodes_below_threshold));
    stats.set("nodes_without_data", to_py_u64(field.nodes_without_data));
    stats.set("grid_origin", float_list(field.grid.origin.data(), D));
    stats.set("grid_spacing", float_list(field.grid.spacing.data(), D));
    stats.set("grid_counts", count_list(field.grid.counts.data(), D));
    PyRef stats_dict = stats.take();
    if (!stats_dict) return nullptr;
    return tuple(std::move(dict), std::move(stats_dict)).release();
  });
}

PyObject* field_cost(PyObject* args, PyObject* kwargs) {
  return drive<kFieldCost>(args, kwargs, [](auto dim, const FieldArgs& f, auto& in) -> PyObject* {
    constexpr std::size_t D = decltype(dim)::value;
    const sf::FieldCost cost = released([&] {
      return sf::field_cost<D>(in.faults, in.grid, in.kernel, f.angle_step, f.phi_step,
                               f.min_support);
    });
    in.faults = {};
    Dict d;
    d.set("nodes", to_py_u64(cost.nodes));
    d.set("nodes_to_invert", to_py_u64(cost.nodes_to_invert));
    d.set("forward_solutions", to_py_u128(cost.forward_solutions));
    return d.take().release();
  });
}

Method g_methods[] = {
    method<stress_field>(kStressField, kStressFieldDoc),
    method<field_cost>(kFieldCost, kFieldCostDoc),
};

}  // namespace

std::span<Method> stress_field_methods() { return g_methods; }

}  // namespace vorel::py::fields
