// The stress tensor, the forward Wallace-Bott solution, misfit scoring and the grid-search
// inversion.
#include <optional>

#include "call.h"
#include "kernels/kernels.h"
#include "placeholder.h"
#include "results.h"

namespace vorel::py::kernels {
namespace {

constexpr Param kStressTensorParams[] = {{"s1_trend_degr"}, {"s1_plunge_degr"},
                                         {"s3_trend_degr"}, {"s3_plunge_degr"},
                                         {"phi"},           {"sigma1", 1.0},
                                         {"sigma3", 0.0}};
constexpr Signature kStressTensor{"stress_tensor", kStressTensorParams};
constexpr const char* kStressTensorDoc =
    "stress_tensor(s1_trend_degr, s1_plunge_degr, s3_trend_degr, s3_plunge_degr, phi, "
    "sigma1=1.0, sigma3=0.0)\n--\n\n"
    "The reduced stress tensor as a (3, 3) float64 array in (East, North, Up).\n\n"
    "S1 and S3 are given as (trend, plunge) in degrees and must be within 1 degree of\n"
    "perpendicular; S2 = S3 x S1 normalised. phi = (sigma2 - sigma3) / (sigma1 - sigma3) must\n"
    "lie in [0, 1] and sigma1 must exceed sigma3 (compression positive). The result is\n"
    "R diag(sigma1, sigma2, sigma3) R^T with the columns of R the unit vectors of S1, S2, S3.\n"
    "A refused tensor raises ValueError with the reason.";

PyObject* stress_tensor(PyObject* args, PyObject* kwargs) {
  Args a(kStressTensor);
  double v[7];
  if (!a.match(args, kwargs)) return nullptr;
  for (std::size_t i = 0; i < 7; ++i) {
    if (!a.f64(i, v[i])) return nullptr;
  }
  return not_implemented("stress_tensor");
}

constexpr Param kSolveStressParams[] = {
    {"s1_trend_degr"},   {"s1_plunge_degr"}, {"s3_trend_degr"}, {"s3_plunge_degr"},
    {"phi"},             {"strike_rhr_degr"}, {"dip_angle_degr"}, {"sigma1", 1.0},
    {"sigma3", 0.0},     {"shear_threshold", 1e-05}};
constexpr Signature kSolveStress{"solve_stress", kSolveStressParams};
constexpr const char* kSolveStressDoc =
    "solve_stress(s1_trend_degr, s1_plunge_degr, s3_trend_degr, s3_plunge_degr, phi, "
    "strike_rhr_degr, dip_angle_degr, sigma1=1.0, sigma3=0.0, shear_threshold=...)\n--\n\n"
    "The forward Wallace-Bott solution: a reduced stress tensor resolved onto one plane.\n\n"
    "The tensor is given as for stress_tensor; the plane by its right-hand-rule strike and dip\n"
    "in degrees. shear_threshold (default 1e-05) is the shear stress below which no slip\n"
    "direction is defined. Returns a dict of the traction, normal and shear stress (vectors\n"
    "and magnitudes, tension positive), is_valid, and, when the shear exceeds the threshold,\n"
    "the theoretical rake, slickenline (trend, plunge), slip tendency and deformation index\n"
    "(None otherwise).";

PyObject* solve_stress(PyObject* args, PyObject* kwargs) {
  Args a(kSolveStress);
  double v[10];
  if (!a.match(args, kwargs)) return nullptr;
  for (std::size_t i = 0; i < 10; ++i) {
    if (!a.f64(i, v[i])) return nullptr;
  }
  return not_implemented("solve_stress");
}

constexpr Param kScoreStressParams[] = {{"s1_trend_degr"}, {"s1_plunge_degr"},
                                        {"s3_trend_degr"}, {"s3_plunge_degr"},
                                        {"phi"},           {"faults"},
                                        {"senses", Default::none()}};
constexpr Signature kScoreStress{"score_stress", kScoreStressParams};
constexpr const char* kScoreStressDoc =
    "score_stress(s1_trend_degr, s1_plunge_degr, s3_trend_degr, s3_plunge_degr, phi, faults, "
    "senses=None)\n--\n\n"
    "The misfit of a reduced stress tensor against a set of faults, without searching.\n\n"
    "faults is an (N, 4) float64 array of right-hand-rule strike, dip, slickenline trend and\n"
    "plunge in degrees; senses an optional (N,) bool array, true where the sense of movement\n"
    "is known. The misfit of a fault is the angle between the slip the tensor predicts and\n"
    "the slickenline (modulo 180 where the sense is unknown). Returns a dict of the mean\n"
    "misfit in degrees (None when nothing is scored), the number of faults scored and the\n"
    "(N,) array of misfits (NaN where no slip is predicted).";

PyObject* score_stress(PyObject* args, PyObject* kwargs) {
  Args a(kScoreStress);
  double v[5];
  ArrayF64 faults;
  std::optional<ArrayBool> senses;
  if (!a.match(args, kwargs)) return nullptr;
  for (std::size_t i = 0; i < 5; ++i) {
    if (!a.f64(i, v[i])) return nullptr;
  }
  if (!a.array_f64(5, 2, faults) || !a.optional_array_bool(6, 1, senses)) return nullptr;
  return not_implemented("score_stress");
}

constexpr Param kInvertStressParams[] = {{"faults"},
                                         {"senses", Default::none()},
                                         {"weights", Default::none()},
                                         {"angle_step_degrees", 10.0},
                                         {"phi_step", 0.1}};
constexpr Signature kInvertStress{"invert_stress", kInvertStressParams};
constexpr const char* kInvertStressDoc =
    "invert_stress(faults, senses=None, weights=None, angle_step_degrees=10.0, "
    "phi_step=0.1)\n--\n\n"
    "The reduced stress tensor that best explains a set of faults: the inverse Wallace-Bott\n"
    "problem, by an exhaustive grid search.\n\n"
    "faults and senses are as for score_stress; weights an optional (N,) float64 array of\n"
    "non-negative weights. Every candidate tensor of the grid (S1 trend and plunge and the\n"
    "roll of S3 about S1 in steps of angle_step_degrees, phi in steps of phi_step) is scored\n"
    "by its weighted mean misfit. Returns None when nothing was scored, otherwise a dict of\n"
    "the best candidate, up to five runners-up (worst last), and the candidates tried and\n"
    "scored.";

PyObject* invert_stress(PyObject* args, PyObject* kwargs) {
  Args a(kInvertStress);
  ArrayF64 faults;
  std::optional<ArrayBool> senses;
  std::optional<ArrayF64> weights;
  double angle_step = 0.0, phi_step = 0.0;
  if (!a.match(args, kwargs) || !a.array_f64(0, 2, faults) || !a.optional_array_bool(1, 1, senses) ||
      !a.optional_array_f64(2, 1, weights) || !a.f64(3, angle_step) || !a.f64(4, phi_step)) {
    return nullptr;
  }
  return not_implemented("invert_stress");
}

constexpr Param kCandidateCountParams[] = {{"angle_step_degrees", 10.0}, {"phi_step", 0.1}};
constexpr Signature kCandidateCount{"inversion_candidate_count", kCandidateCountParams};
constexpr const char* kCandidateCountDoc =
    "inversion_candidate_count(angle_step_degrees=10.0, phi_step=0.1)\n--\n\n"
    "The number of candidate tensors a search of invert_stress visits with these steps:\n"
    "ceil(360/a) x (floor(90/a) + 1) x ceil(180/a) x (floor(1/f) + 1), 71 280 at the\n"
    "defaults. Both steps must be positive finite numbers.";

PyObject* inversion_candidate_count(PyObject* args, PyObject* kwargs) {
  Args a(kCandidateCount);
  double angle_step = 0.0, phi_step = 0.0;
  if (!a.match(args, kwargs) || !a.f64(0, angle_step) || !a.f64(1, phi_step)) return nullptr;
  return not_implemented("inversion_candidate_count");
}

}  // namespace

PyMethodDef stress_tensor_def = method<stress_tensor>("stress_tensor", kStressTensorDoc);
PyMethodDef solve_stress_def = method<solve_stress>("solve_stress", kSolveStressDoc);
PyMethodDef score_stress_def = method<score_stress>("score_stress", kScoreStressDoc);
PyMethodDef invert_stress_def = method<invert_stress>("invert_stress", kInvertStressDoc);
PyMethodDef inversion_candidate_count_def =
    method<inversion_candidate_count>("inversion_candidate_count", kCandidateCountDoc);

}  // namespace vorel::py::kernels
