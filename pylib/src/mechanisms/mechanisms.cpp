// Focal mechanisms: P, T and B axes, Kagan angles and rotations between double couples.
#include <optional>

#include "call.h"
#include "mechanisms/mechanisms.h"
#include "placeholder.h"
#include "results.h"

namespace vorel::py::mechanisms {
namespace {

constexpr Param kPtbParams[] = {{"faults"}, {"senses", Default::none()}};
constexpr Signature kPtb{"ptb_axes", kPtbParams};
constexpr const char* kPtbDoc =
    "ptb_axes(faults, senses=None)\n--\n\n"
    "The kinematic P, T and B axes of faults with slickenlines of known sense.\n\n"
    "faults is an (N, 4) float64 array of right-hand-rule strike, dip, slickenline trend and\n"
    "plunge in degrees; senses an optional (N,) bool array (a fault whose sense is unknown is\n"
    "refused). With n the plane's upward normal and s the slip vector, P = n - s and\n"
    "T = n + s, folded into the lower hemisphere; B = T x P. Returns a dict of p, t and b,\n"
    "each an (N, 2) float64 array of (trend, plunge) in degrees.";

PyObject* ptb_axes(PyObject* args, PyObject* kwargs) {
  Args a(kPtb);
  ArrayF64 faults;
  std::optional<ArrayBool> senses;
  if (!a.match(args, kwargs) || !a.array_f64(0, 2, faults) || !a.optional_array_bool(1, 1, senses)) {
    return nullptr;
  }
  return not_implemented("ptb_axes");
}

constexpr Param kKaganAnglesParams[] = {{"first"}, {"second"}};
constexpr Signature kKaganAngles{"kagan_angles", kKaganAnglesParams};
constexpr const char* kKaganAnglesDoc =
    "kagan_angles(first, second)\n--\n\n"
    "The Kagan angle between corresponding rows of two catalogues of focal mechanisms.\n\n"
    "first and second are (N, 4) float64 arrays of P trend, P plunge, T trend and T plunge in\n"
    "degrees. The Kagan angle is the smallest of the four rotations that carry one double\n"
    "couple onto the other (0 to 120 degrees). Returns an (N,) float64 array.";

PyObject* kagan_angles(PyObject* args, PyObject* kwargs) {
  Args a(kKaganAngles);
  ArrayF64 first, second;
  if (!a.match(args, kwargs) || !a.array_f64(0, 2, first) || !a.array_f64(1, 2, second)) {
    return nullptr;
  }
  return not_implemented("kagan_angles");
}

constexpr Param kKaganMatrixParams[] = {{"mechanisms"}};
constexpr Signature kKaganMatrix{"kagan_angle_matrix", kKaganMatrixParams};
constexpr const char* kKaganMatrixDoc =
    "kagan_angle_matrix(mechanisms)\n--\n\n"
    "The symmetric matrix of Kagan angles between every pair of a catalogue, on every core.\n\n"
    "mechanisms is an (N, 4) float64 array of P trend, P plunge, T trend and T plunge in\n"
    "degrees. Only the upper triangle is computed and mirrored; the diagonal is 0. Returns an\n"
    "(N, N) float64 array.";

PyObject* kagan_angle_matrix(PyObject* args, PyObject* kwargs) {
  Args a(kKaganMatrix);
  ArrayF64 mechanisms;
  if (!a.match(args, kwargs) || !a.array_f64(0, 2, mechanisms)) return nullptr;
  return not_implemented("kagan_angle_matrix");
}

constexpr Param kRotationsParams[] = {{"first_p_trend"},  {"first_p_plunge"},
                                      {"first_t_trend"},  {"first_t_plunge"},
                                      {"second_p_trend"}, {"second_p_plunge"},
                                      {"second_t_trend"}, {"second_t_plunge"}};
constexpr Signature kRotations{"focal_mechanism_rotations", kRotationsParams};
constexpr const char* kRotationsDoc =
    "focal_mechanism_rotations(first_p_trend, first_p_plunge, first_t_trend, first_t_plunge, "
    "second_p_trend, second_p_plunge, second_t_trend, second_t_plunge)\n--\n\n"
    "The four rotations that carry one double couple onto another, smallest turn first.\n\n"
    "Each mechanism is given by its P and T axes as (trend, plunge) in degrees. Besides the\n"
    "direct rotation there are three more, through the half-turns about the T, P and B axes\n"
    "that leave a double couple unchanged. Returns a dict of trend, plunge and angle_degrees,\n"
    "each a (4,) float64 array; every angle lies in [0, 180] and the first is the Kagan\n"
    "angle.";

PyObject* focal_mechanism_rotations(PyObject* args, PyObject* kwargs) {
  Args a(kRotations);
  double v[8];
  if (!a.match(args, kwargs)) return nullptr;
  for (std::size_t i = 0; i < 8; ++i) {
    if (!a.f64(i, v[i])) return nullptr;
  }
  return not_implemented("focal_mechanism_rotations");
}

constexpr Param kRotateParams[] = {{"p_trend"},    {"p_plunge"},    {"t_trend"},
                                   {"t_plunge"},   {"axis_trend"},  {"axis_plunge"},
                                   {"angle_degrees"}};
constexpr Signature kRotate{"rotate_focal_mechanism", kRotateParams};
constexpr const char* kRotateDoc =
    "rotate_focal_mechanism(p_trend, p_plunge, t_trend, t_plunge, axis_trend, axis_plunge, "
    "angle_degrees)\n--\n\n"
    "A focal mechanism turned about a directed axis.\n\n"
    "The mechanism is given by its P and T axes and the rotation by its axis, all as (trend,\n"
    "plunge) in degrees, and its angle in degrees, right-handed about the axis. Returns a dict\n"
    "of the turned p, t and b axes, each a (trend, plunge) tuple.";

PyObject* rotate_focal_mechanism(PyObject* args, PyObject* kwargs) {
  Args a(kRotate);
  double v[7];
  if (!a.match(args, kwargs)) return nullptr;
  for (std::size_t i = 0; i < 7; ++i) {
    if (!a.f64(i, v[i])) return nullptr;
  }
  return not_implemented("rotate_focal_mechanism");
}

}  // namespace

PyMethodDef ptb_axes_def = method<ptb_axes>("ptb_axes", kPtbDoc);
PyMethodDef kagan_angles_def = method<kagan_angles>("kagan_angles", kKaganAnglesDoc);
PyMethodDef kagan_angle_matrix_def = method<kagan_angle_matrix>("kagan_angle_matrix", kKaganMatrixDoc);
PyMethodDef focal_mechanism_rotations_def =
    method<focal_mechanism_rotations>("focal_mechanism_rotations", kRotationsDoc);
PyMethodDef rotate_focal_mechanism_def =
    method<rotate_focal_mechanism>("rotate_focal_mechanism", kRotateDoc);

}  // namespace vorel::py::mechanisms
