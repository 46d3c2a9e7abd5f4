// The stress tensor, the forward Wallace-Bott solution, misfit scoring and the grid-search
// inversion.
#include "structural/stress.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "call.h"
#include "kernels/kernels.h"
#include "results.h"
#include "shared/axes.h"
#include "shared/fault_rows.h"
#include "shared/stress_search.h"
#include "structural/fault_plane.h"
#include "structural/geological_plane.h"
#include "structural/inversion.h"
#include "support/format.h"

namespace vorel::py::kernels {
namespace {

using structural::FaultPlane;
using structural::ReducedStressTensor;
namespace inversion = structural::inversion;

// Builds a Python (x, y, z) float tuple. It serves the traction, normal stress and shear stress
// vectors of solve_stress.
PyRef vector_tuple(const algebra::Vector3& v) { return tuple(to_py(v.x), to_py(v.y), to_py(v.z)); }

// sigma1 and sigma3 default to 1 and 0, so by the docstring's definition of phi, sigma2 equals
// phi: phi 0.3 gives diag(1, 0.3, 0) before rotation.
constexpr Param kStressTensorParams[] = {
    {"s1_trend_degr", Converter::F64}, {"s1_plunge_degr", Converter::F64},
    {"s3_trend_degr", Converter::F64}, {"s3_plunge_degr", Converter::F64},
    {"phi", Converter::F64},           {"sigma1", Converter::F64, 1.0},
    {"sigma3", Converter::F64, 0.0},
};
constexpr Signature kStressTensor{"stress_tensor", kStressTensorParams};
constexpr const char* kStressTensorDoc =
    "The reduced stress tensor as a (3, 3) float64 array in (East, North, Up).\n\n"
    "S1 and S3 are given as (trend, plunge) in degrees and must be within 1 degree of\n"
    "perpendicular; S2 = S3 x S1 normalised. phi = (sigma2 - sigma3) / (sigma1 - sigma3) must\n"
    "lie in [0, 1] and sigma1 must exceed sigma3 (compression positive). The result is\n"
    "R diag(sigma1, sigma2, sigma3) R^T with the columns of R the unit vectors of S1, S2, S3.\n"
    "A refused tensor raises ValueError with the reason.";

// The tensor of the parameters that stress_tensor and solve_stress share.
template <const Signature& S>
auto tensor_of(Args<S>& a) {
  // make checks the axes, phi and sigma1 against sigma3, and returns either a tensor or an error
  // whose message the callers raise as ValueError.
  return ReducedStressTensor::make(
      a.template get<"s1_trend_degr">(), a.template get<"s1_plunge_degr">(),
      a.template get<"s3_trend_degr">(), a.template get<"s3_plunge_degr">(),
      a.template get<"phi">(), a.template get<"sigma1">(), a.template get<"sigma3">());
}

// Validates the tensor, then flattens its matrix into a (3, 3) float64 array.
PyObject* stress_tensor(PyObject* args, PyObject* kwargs) {
  Args<kStressTensor> a;
  if (!a.convert(args, kwargs)) return nullptr;
  // Sharing tensor_of with solve_stress makes both functions refuse the same inputs with the same
  // messages.
  const auto tensor = tensor_of(a);
  if (!tensor) return value_error(tensor.error().message());
  // The rows are appended one after another, which gives row-major order for the (3, 3) array.
  const structural::StressMatrix t = tensor->tensor();
  std::vector<double> elements;
  // Exactly nine values are appended, so this reserve is the only allocation.
  elements.reserve(9);
  for (const auto& row : t) elements.insert(elements.end(), row.begin(), row.end());
  // The vector is moved into array_from and shaped as three rows of three.
  return array_from(std::move(elements), 3, 3).release();
}

// Tensor parameters come first, then the plane, then the three defaulted floats, so a positional
// call gives the tensor and then the plane.
constexpr Param kSolveStressParams[] = {
    {"s1_trend_degr", Converter::F64},
    {"s1_plunge_degr", Converter::F64},
    {"s3_trend_degr", Converter::F64},
    {"s3_plunge_degr", Converter::F64},
    {"phi", Converter::F64},
    {"strike_rhr_degr", Converter::F64},
    {"dip_angle_degr", Converter::F64},
    {"sigma1", Converter::F64, 1.0},
    {"sigma3", Converter::F64, 0.0},
    {"shear_threshold", Converter::F64, Default::elided_float(1e-05)},
};
constexpr Signature kSolveStress{"solve_stress", kSolveStressParams};
constexpr const char* kSolveStressDoc =
    "The forward Wallace-Bott solution: a reduced stress tensor resolved onto one plane.\n\n"
    "The tensor is given as for stress_tensor; the plane by its right-hand-rule strike and dip\n"
    "in degrees. shear_threshold (default 1e-05) is the shear stress below which no slip\n"
    "direction is defined. Returns a dict of the traction, normal and shear stress (vectors\n"
    "and magnitudes, tension positive), is_valid, and, when the shear exceeds the threshold,\n"
    "the theoretical rake, slickenline (trend, plunge), slip tendency and deformation index\n"
    "(None otherwise).";

// Resolves one validated tensor onto one plane and returns every part of the forward solution as a
// dict.
PyObject* solve_stress(PyObject* args, PyObject* kwargs) {
  Args<kSolveStress> a;
  if (!a.convert(args, kwargs)) return nullptr;
  // A refused tensor stops the call here, before any plane is built.
  const auto tensor = tensor_of(a);
  if (!tensor) return value_error(tensor.error().message());
  // The strike is converted to a dip direction, the form GeologicalPlane takes, as in
  // rake_to_slickenline.
  const structural::GeologicalPlane plane{
      structural::strike_to_dip_direction(a.get<"strike_rhr_degr">()), a.get<"dip_angle_degr">()};
  // When the shear falls below shear_threshold, the optional outputs are empty and appear as None
  // in the dict.
  const structural::ForwardSolution s =
      tensor->solve_with_threshold(plane, a.get<"shear_threshold">());
  // Maps an empty optional to None and a present one to a float. Each optional key is therefore
  // set either way.
  const auto optional_float = [](const std::optional<double>& x) { return x ? to_py(*x) : none(); };
  // A failed insertion shows when take returns null, and release then passes that null on as the
  // error return.
  Dict d;
  d.set("is_valid", to_py_bool(s.is_valid));
  d.set("traction", vector_tuple(s.traction));
  d.set("traction_magnitude", to_py(s.traction_magnitude));
  d.set("normal_stress", vector_tuple(s.normal_stress));
  d.set("normal_stress_magnitude", to_py(s.normal_stress_magnitude));
  d.set("shear_stress", vector_tuple(s.shear_stress));
  d.set("shear_stress_magnitude", to_py(s.shear_stress_magnitude));
  d.set("theoretical_rake", optional_float(s.theoretical_rake));
  // The slickenline is an optional vector rather than a float, so it gets its own branch into a
  // (trend, plunge) tuple.
  d.set("theoretical_slickenline",
        s.theoretical_slickenline ? shared::axis_pair(*s.theoretical_slickenline) : none());
  d.set("slip_tendency", optional_float(s.slip_tendency));
  d.set("deformation_index", optional_float(s.deformation_index));
  return d.take().release();
}

constexpr Param kScoreStressParams[] = {
    {"s1_trend_degr", Converter::F64},
    {"s1_plunge_degr", Converter::F64},
    {"s3_trend_degr", Converter::F64},
    {"s3_plunge_degr", Converter::F64},
    {"phi", Converter::F64},
    {"faults", Converter::F64Array2},
    {"senses", Converter::OptionalBoolArray1, Default::none()},
};
constexpr Signature kScoreStress{"score_stress", kScoreStressParams};
constexpr const char* kScoreStressDoc =
    "The misfit of a reduced stress tensor against a set of faults, without searching.\n\n"
    "faults is an (N, 4) float64 array of right-hand-rule strike, dip, slickenline trend and\n"
    "plunge in degrees; senses an optional (N,) bool array, true where the sense of movement\n"
    "is known. The misfit of a fault is the angle between the slip the tensor predicts and\n"
    "the slickenline (modulo 180 where the sense is unknown). Returns a dict of the mean\n"
    "misfit in degrees (None when nothing is scored), the number of faults scored and the\n"
    "(N,) array of misfits (NaN where no slip is predicted).";

// Scores each fault against one fixed tensor, with no search, and keeps the misfits aligned with
// the fault rows.
PyObject* score_stress(PyObject* args, PyObject* kwargs) {
  Args<kScoreStress> a;
  if (!a.convert(args, kwargs)) return nullptr;
  // normalized takes only the axes and phi. Unlike stress_tensor, no sigma1 or sigma3 is accepted
  // here.
  const auto tensor = ReducedStressTensor::normalized(
      a.get<"s1_trend_degr">(), a.get<"s1_plunge_degr">(), a.get<"s3_trend_degr">(),
      a.get<"s3_plunge_degr">(), a.get<"phi">());
  if (!tensor) return value_error(tensor.error().message());
  std::vector<FaultPlane> planes;
  // faults_from_rows sets the Python error itself when it fails, so only null is returned here.
  if (!shared::faults_from_rows(a.get<"faults">(), a.get<"senses">(), planes)) return nullptr;
  // A fault that is not scored (no slip predicted, or a NaN misfit) has a NaN misfit here and
  // stays out of the mean.
  std::vector<double> misfits(planes.size(), std::numeric_limits<double>::quiet_NaN());
  // -0.0 is the additive identity for every double, so a sum of a single misfit equals that misfit
  // exactly, sign included.
  double sum = -0.0;
  std::uint64_t scored = 0;
  // Only scored faults add to the sum and to the count. For example, misfits 10, NaN and 20 give
  // scored 2 and mean 15.
  for (std::size_t i = 0; i < planes.size(); ++i) {
    if (const auto m = tensor->misfit_on(planes[i])) {
      misfits[i] = *m;
      sum += *m;
      ++scored;
    }
  }
  Dict d;
  // With nothing scored, the mean is None rather than a 0/0 NaN, and every entry of misfits is
  // NaN.
  d.set("mean_misfit_degrees", scored > 0 ? to_py(sum / static_cast<double>(scored)) : none());
  d.set("faults_scored", to_py_u64(scored));
  d.set("misfits", array_from(std::move(misfits)));
  return d.take().release();
}

// The step defaults of 10 degrees and 0.1 are the ones that give 71 280 candidates in
// inversion_candidate_count.
constexpr Param kInvertStressParams[] = {
    {"faults", Converter::F64Array2},
    {"senses", Converter::OptionalBoolArray1, Default::none()},
    {"weights", Converter::OptionalF64Array1, Default::none()},
    {"angle_step_degrees", Converter::F64, 10.0},
    {"phi_step", Converter::F64, 0.1},
};
constexpr Signature kInvertStress{"invert_stress", kInvertStressParams};
constexpr const char* kInvertStressDoc =
    "The reduced stress tensor that best explains a set of faults: the inverse Wallace-Bott\n"
    "problem, by an exhaustive grid search.\n\n"
    "faults and senses are as for score_stress; weights an optional (N,) float64 array of\n"
    "finite non-negative weights (a negative, NaN or infinite weight raises ValueError naming\n"
    "it). Every candidate tensor of the grid (S1 trend and plunge and the roll of S3 about\n"
    "S1 in steps of angle_step_degrees, phi in steps of phi_step) is scored by its weighted\n"
    "mean misfit. Returns None when nothing was scored, otherwise a dict of the best\n"
    "candidate, up to five runners-up (worst last), and the candidates tried and scored.\n"
    "Each candidate is a dict of its axes s1, s2, s3 as (trend, plunge), phi, its mean\n"
    "misfit in degrees, the faults it scored and Kish's effective sample size; ties in\n"
    "misfit go to the larger sample, then to the candidate enumerated first.\n\n"
    "The interpreter is released during the search. A grid of more than 4294967296\n"
    "candidates (see inversion_candidate_count) is refused with ValueError.";

// Validates the steps, the faults and any weights, checks the grid size, then runs the weighted or
// unweighted search with the interpreter released.
PyObject* invert_stress(PyObject* args, PyObject* kwargs) {
  Args<kInvertStress> a;
  if (!a.convert(args, kwargs)) return nullptr;
  // Whether weights were given later selects invert_weighted over invert.
  const std::optional<ArrayF64>& weights = a.get<"weights">();
  const double angle_step = a.get<"angle_step_degrees">(), phi_step = a.get<"phi_step">();
  // The steps are checked before the faults are converted, so a bad step is reported first even
  // when the faults are also bad.
  if (!shared::check_steps(angle_step, phi_step)) return nullptr;
  std::vector<FaultPlane> planes;
  if (!shared::faults_from_rows(a.get<"faults">(), a.get<"senses">(), planes)) return nullptr;
  std::vector<double> w;
  if (weights) {
    const support::StridedView<double>& view = weights->view;
    // Weights must pair one-to-one with the fault rows; a length mismatch is refused rather than
    // truncated or padded.
    if (view.size() != planes.size()) {
      return value_error("weights has " + std::to_string(view.size()) + " entries but " +
                         std::to_string(planes.size()) + " faults were given");
    }
    // The weights are copied out of the strided view into a contiguous vector, which is what
    // invert_weighted takes alongside planes.
    w.reserve(view.size());
    for (std::size_t i = 0; i < view.size(); ++i) {
      const double x = view(i);
      // A negative weight or NaN is refused as not non-negative (-0.0 passes), +inf as not
      // finite: an infinite weight would make the mean of every candidate that scores its
      // fault NaN, ranking last exactly the candidates that fit the most trusted fault.
      if (!(x >= 0.0) || std::isinf(x)) {
        // For x = -1, x >= 0 fails and the message says non-negative. For +inf, x >= 0 holds and
        // it says finite.
        return value_error("weight " + std::to_string(i) + " is " + support::format_number(x) +
                           ": weights must be " + (x >= 0.0 ? "finite" : "non-negative") +
                           " numbers");
      }
      w.push_back(x);
    }
  }
  // The size check runs after all arguments are validated, so an input error is reported ahead of
  // a grid that is too large.
  if (!shared::check_search_size(angle_step, phi_step)) return nullptr;

  std::optional<inversion::InversionResult> result;
  try {
    // The lambda touches only C++ data (planes, w and the steps), since it runs while the
    // interpreter is released.
    result = released([&] {
      return weights ? inversion::invert_weighted(planes, w, angle_step, phi_step)
                     : inversion::invert(planes, angle_step, phi_step);
    });
  } catch (const std::bad_alloc&) {
    // An allocation failure inside the search becomes a MemoryError naming the fault count,
    // instead of escaping as a C++ exception.
    return memory_error("a search over %zu faults", planes.size());
  }
  // An empty result means no candidate scored any fault.
  if (!result) return none().release();
  std::vector<PyRef> runners_up;
  runners_up.reserve(result->runners_up.size());
  // Runners-up keep the library's order, worst last, and each becomes the same dict shape as best.
  for (const inversion::ScoredTensor& r : result->runners_up) {
    runners_up.push_back(shared::scored_tensor_dict(r));
  }
  PyRef runners_up_list = list_of(std::move(runners_up));
  // A null list means the Python error is already set.
  if (!runners_up_list) return nullptr;
  Dict d;
  d.set("best", shared::scored_tensor_dict(result->best));
  d.set("runners_up", std::move(runners_up_list));
  d.set("candidates_tried", to_py_u64(result->candidates_tried));
  d.set("candidates_scored", to_py_u64(result->candidates_scored));
  return d.take().release();
}

// Same step parameters and defaults as invert_stress, so the count describes the search that a
// call with the same steps would run.
constexpr Param kCandidateCountParams[] = {
    {"angle_step_degrees", Converter::F64, 10.0},
    {"phi_step", Converter::F64, 0.1},
};
constexpr Signature kCandidateCount{"inversion_candidate_count", kCandidateCountParams};
constexpr const char* kCandidateCountDoc =
    "The number of candidate tensors a search of invert_stress visits with these steps:\n"
    "ceil(360/a) x (floor(90/a) + 1) x ceil(180/a) x (floor(1/f) + 1), 71 280 at the\n"
    "defaults. Both steps must be positive finite numbers; any such steps are counted, a count\n"
    "beyond 2^64 - 1 being given as 2^64 - 1. invert_stress refuses grids of more than\n"
    "4294967296 candidates.";

// Only the steps are checked, with no size limit, so grids that invert_stress refuses can still be
// counted.
PyObject* inversion_candidate_count(PyObject* args, PyObject* kwargs) {
  Args<kCandidateCount> a;
  if (!a.convert(args, kwargs)) return nullptr;
  const double angle_step = a.get<"angle_step_degrees">(), phi_step = a.get<"phi_step">();
  if (!shared::check_steps(angle_step, phi_step)) return nullptr;
  // At the defaults: ceil(360/10) = 36, floor(90/10) + 1 = 10, ceil(180/10) = 18 and floor(1/0.1)
  // + 1 = 11, and 36 x 10 x 18 x 11 = 71 280.
  return to_py_u64(inversion::candidate_count(angle_step, phi_step)).release();
}

// The order of this array is the order in which these five functions are registered.
Method g_methods[] = {
    method<solve_stress>(kSolveStress, kSolveStressDoc),
    method<stress_tensor>(kStressTensor, kStressTensorDoc),
    method<score_stress>(kScoreStress, kScoreStressDoc),
    method<invert_stress>(kInvertStress, kInvertStressDoc),
    method<inversion_candidate_count>(kCandidateCount, kCandidateCountDoc),
};

}  // namespace

// Exposes the file-scope array to the group's register_functions, which adds it after the surface
// and primitive lists.
std::span<Method> stress_methods() { return g_methods; }

}  // namespace vorel::py::kernels
