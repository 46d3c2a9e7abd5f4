// Focal mechanisms: P, T and B axes, Kagan angles and rotations between double couples.
#include "mechanisms/mechanisms.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "call.h"
#include "results.h"
#include "shared/axes.h"
#include "shared/fault_rows.h"
#include "shared/refusals.h"
#include "structural/focal_mechanism.h"
#include "structural/rotation.h"
#include "support/thread_pool.h"

namespace vorel::py::mechanisms {

using structural::FocalMechanismError;
using structural::PTBAxes;

// (N, 4) rows of P trend, P plunge, T trend and T plunge (degrees) become N mechanisms in row
// order. False with ValueError set: the wrong number of columns (tested before any row), or the
// first row whose axes are refused ("mechanism {i}: ..."). Throws MemoryShortage ("... {N}
// mechanisms") when the mechanisms cannot be held.
bool mechanisms_from_rows(const support::StridedView<double>& rows, std::vector<PTBAxes>& out) {
  // The column count is tested before any row is read. A wrong shape is therefore reported even
  // for an empty array.
  if (rows.cols() != 4) {
    value_error("mechanisms must be an (N, 4) array of P trend, P plunge, T trend, T plunge");
    return false;
  }
  const std::size_t n = rows.rows();
  out.clear();
  reserve_rows(out, n, "mechanisms");  // a broadcast view may claim more rows than memory holds
  // make_rows returns a refusal carrying the row index and the error of the first refused row, or
  // nothing when every row is accepted.
  const auto refusal = PTBAxes::make_rows(rows, out);
  if (refusal) {
    // The vector is cleared so that a caller never sees a partial catalogue after a refusal.
    out.clear();
    shared::mechanism_refusal(refusal->row, refusal->error);
    return false;
  }
  return true;
}

namespace {

// The (N, 2) float64 array of the (trend, plunge) of one axis of every mechanism.
template <class Axis>
PyRef axes_array(const std::vector<PTBAxes>& mechanisms, Axis axis) {
  // axis picks one of the three axes of a mechanism, and its trend and plunge are written side by
  // side, two values per mechanism.
  std::vector<double> out;
  out.reserve(2 * mechanisms.size());
  for (const PTBAxes& m : mechanisms) {
    const structural::GeologicalAxis a = axis(m);
    out.push_back(a.trend);
    out.push_back(a.plunge);
  }
  return array_from(std::move(out), mechanisms.size(), 2);
}

constexpr Param kPtbParams[] = {
    {"faults", Converter::F64Array2},
    {"senses", Converter::OptionalBoolArray1, Default::none()},
};
constexpr Signature kPtb{"ptb_axes", kPtbParams};
constexpr const char* kPtbDoc =
    "The kinematic P, T and B axes of faults with slickenlines of known sense.\n\n"
    "faults is an (N, 4) float64 array of right-hand-rule strike, dip, slickenline trend and\n"
    "plunge in degrees; senses an optional (N,) bool array (a fault whose sense is unknown is\n"
    "refused). With n the plane's upward normal and s the slip vector, P = n - s and\n"
    "T = n + s, folded into the lower hemisphere; B = T x P. Returns a dict of p, t and b,\n"
    "each an (N, 2) float64 array of (trend, plunge) in degrees.";

// Faults are parsed and their senses checked first. Each plane then becomes a mechanism in row
// order, and the first plane refused reports its row index i.
PyObject* ptb_axes(PyObject* args, PyObject* kwargs) {
  Args<kPtb> a;
  if (!a.convert(args, kwargs)) return nullptr;
  std::vector<structural::FaultPlane> planes;
  if (!shared::faults_from_rows(a.get<"faults">(), a.get<"senses">(), planes)) return nullptr;
  std::vector<PTBAxes> mechanisms;
  mechanisms.reserve(planes.size());
  for (std::size_t i = 0; i < planes.size(); ++i) {
    auto m = PTBAxes::from_fault_slickenline(planes[i], 0);
    if (!m) return shared::fault_refusal(i, m.error());
    mechanisms.push_back(*m);
  }
  Dict result;
  // Each axis array is built in its own pass over the mechanisms, so all three arrays have N rows
  // in the same order.
  result.set("p", axes_array(mechanisms, [](const PTBAxes& m) { return m.p_axis(); }));
  result.set("t", axes_array(mechanisms, [](const PTBAxes& m) { return m.t_axis(); }));
  result.set("b", axes_array(mechanisms, [](const PTBAxes& m) { return m.b_axis(); }));
  return result.take().release();
}

constexpr Param kKaganAnglesParams[] = {
    {"first", Converter::F64Array2},
    {"second", Converter::F64Array2},
};
constexpr Signature kKaganAngles{"kagan_angles", kKaganAnglesParams};
constexpr const char* kKaganAnglesDoc =
    "The Kagan angle between corresponding rows of two catalogues of focal mechanisms.\n\n"
    "first and second are (N, 4) float64 arrays of P trend, P plunge, T trend and T plunge in\n"
    "degrees. The Kagan angle is the smallest of the four rotations that carry one double\n"
    "couple onto the other (0 to 120 degrees). Returns an (N,) float64 array.";

PyObject* kagan_angles(PyObject* args, PyObject* kwargs) {
  Args<kKaganAngles> a;
  if (!a.convert(args, kwargs)) return nullptr;
  // Both arrays are parsed before their lengths are compared. A refused row in either one is
  // reported ahead of a length mismatch.
  std::vector<PTBAxes> firsts, seconds;
  if (!mechanisms_from_rows(a.get<"first">().view, firsts) ||
      !mechanisms_from_rows(a.get<"second">().view, seconds)) {
    return nullptr;
  }
  // For example, 3 rows against 5 give the message "3 mechanisms against 5: the two arrays must be
  // the same length".
  if (firsts.size() != seconds.size()) {
    return value_error(std::to_string(firsts.size()) + " mechanisms against " +
                       std::to_string(seconds.size()) + ": the two arrays must be the same length");
  }
  // The output is sized here, and kagan_angles writes one angle per pair into it.
  std::vector<double> angles(firsts.size());
  const std::optional<FocalMechanismError> error =
      released([&] { return structural::rotation::kagan_angles(firsts, seconds, angles); });
  if (error) return value_error(error->message());
  return array_from(std::move(angles)).release();
}

constexpr Param kKaganMatrixParams[] = {{"mechanisms", Converter::F64Array2}};
constexpr Signature kKaganMatrix{"kagan_angle_matrix", kKaganMatrixParams};
constexpr const char* kKaganMatrixDoc =
    "The symmetric matrix of Kagan angles between every pair of a catalogue, on every core.\n\n"
    "mechanisms is an (N, 4) float64 array of P trend, P plunge, T trend and T plunge in\n"
    "degrees. Only the upper triangle is computed and mirrored; the diagonal is 0. Returns an\n"
    "(N, N) float64 array.";

// The buffer is allocated, checked for size, filled on the global thread pool, and then handed
// without a copy to a NumPy array that frees it.
PyObject* kagan_angle_matrix(PyObject* args, PyObject* kwargs) {
  Args<kKaganMatrix> a;
  if (!a.convert(args, kwargs)) return nullptr;
  std::vector<PTBAxes> catalogue;
  if (!mechanisms_from_rows(a.get<"mechanisms">().view, catalogue)) return nullptr;
  const std::size_t n = catalogue.size();
  // The one N x N buffer, allocated before any work so that a catalogue too large for memory
  // is a MemoryError, and left uninitialised: the rows and their mirror write every element.
  std::unique_ptr<double[]> matrix;
  try {
    // This rejects any n for which n * n * 8 bytes would exceed the largest ptrdiff_t. It divides
    // rather than multiplies, so the test itself cannot overflow. With a 64-bit ptrdiff_t, n =
    // 2^31 needs 2^65 bytes and is refused.
    if (n != 0 && n > std::numeric_limits<std::ptrdiff_t>::max() / sizeof(double) / n) {
      throw std::bad_alloc();
    }
    // One element is allocated when n is 0, so the array has a real buffer to wrap while its size
    // stays 0.
    matrix = std::make_unique_for_overwrite<double[]>(n == 0 ? 1 : n * n);
  } catch (const std::bad_alloc&) {
    return memory_error("a Kagan angle matrix of %zu x %zu angles", n, n);
  }
  const std::size_t size = n * n;
  const std::optional<FocalMechanismError> error = released([&] {
    return structural::rotation::kagan_angle_matrix(support::ThreadPool::global(), catalogue,
                                                    std::span<double>(matrix.get(), size));
  });
  if (error) return value_error(error->message());
  // The NumPy C API must be available before array_over builds the array.
  if (!ensure_numpy_api()) return nullptr;
  // The pointer is read before the call. release() in the same argument list clears matrix, and
  // the order in which arguments are evaluated is unspecified.
  double* data = matrix.get();
  // Ownership passes to the array. Its deleter frees the buffer with delete[], matching the array
  // form of make_unique_for_overwrite.
  PyRef flat = array_over(
      matrix.release(), [](void* p) { delete[] static_cast<double*>(p); }, data, Dtype::Float64,
      size);
  return reshape(std::move(flat), n, n).release();
}

constexpr Param kRotationsParams[] = {
    {"first_p_trend", Converter::F64},  {"first_p_plunge", Converter::F64},
    {"first_t_trend", Converter::F64},  {"first_t_plunge", Converter::F64},
    {"second_p_trend", Converter::F64}, {"second_p_plunge", Converter::F64},
    {"second_t_trend", Converter::F64}, {"second_t_plunge", Converter::F64},
};
constexpr Signature kRotations{"focal_mechanism_rotations", kRotationsParams};
constexpr const char* kRotationsDoc =
    "The four rotations that carry one double couple onto another, smallest turn first.\n\n"
    "Each mechanism is given by its P and T axes as (trend, plunge) in degrees. Besides the\n"
    "direct rotation there are three more, through the half-turns about the T, P and B axes\n"
    "that leave a double couple unchanged. Returns a dict of trend, plunge and angle_degrees,\n"
    "each a (4,) float64 array; every angle lies in [0, 180] and the first is the Kagan\n"
    "angle.";

PyObject* focal_mechanism_rotations(PyObject* args, PyObject* kwargs) {
  Args<kRotations> a;
  if (!a.convert(args, kwargs)) return nullptr;
  // Each mechanism is validated on its own, and its error message is prefixed with "first" or
  // "second" to say which one was refused.
  const auto first = PTBAxes::make(a.get<"first_p_trend">(), a.get<"first_p_plunge">(),
                                   a.get<"first_t_trend">(), a.get<"first_t_plunge">());
  if (!first) return value_error("first mechanism: " + first.error().message());
  const auto second = PTBAxes::make(a.get<"second_p_trend">(), a.get<"second_p_plunge">(),
                                    a.get<"second_t_trend">(), a.get<"second_t_plunge">());
  if (!second) return value_error("second mechanism: " + second.error().message());
  const auto rotations = structural::rotation::focal_mechanism_rotations(*first, *second);
  if (!rotations) return value_error(rotations.error().message());
  // focal_mechanism_rotations yields four rotations, and their fields are split into three
  // parallel arrays of four entries.
  std::vector<double> trend(4), plunge(4), angle(4);
  for (std::size_t k = 0; k < 4; ++k) {
    trend[k] = (*rotations)[k].trend;
    plunge[k] = (*rotations)[k].plunge;
    angle[k] = (*rotations)[k].angle;
  }
  Dict result;
  result.set("trend", array_from(std::move(trend)));
  result.set("plunge", array_from(std::move(plunge)));
  result.set("angle_degrees", array_from(std::move(angle)));
  return result.take().release();
}

constexpr Param kRotateParams[] = {
    {"p_trend", Converter::F64},       {"p_plunge", Converter::F64},
    {"t_trend", Converter::F64},       {"t_plunge", Converter::F64},
    {"axis_trend", Converter::F64},    {"axis_plunge", Converter::F64},
    {"angle_degrees", Converter::F64},
};
constexpr Signature kRotate{"rotate_focal_mechanism", kRotateParams};
constexpr const char* kRotateDoc =
    "A focal mechanism turned about a directed axis.\n\n"
    "The mechanism is given by its P and T axes and the rotation by its axis, all as (trend,\n"
    "plunge) in degrees, and its angle in degrees, right-handed about the axis. Returns a dict\n"
    "of the turned p, t and b axes, each a (trend, plunge) tuple.";

PyObject* rotate_focal_mechanism(PyObject* args, PyObject* kwargs) {
  Args<kRotate> a;
  if (!a.convert(args, kwargs)) return nullptr;
  const auto mechanism = PTBAxes::make(a.get<"p_trend">(), a.get<"p_plunge">(), a.get<"t_trend">(),
                                       a.get<"t_plunge">());
  if (!mechanism) return value_error(mechanism.error().message());
  // The rotation is passed as its axis trend, axis plunge and angle, in that order.
  const auto turned = structural::rotation::rotate_focal_mechanism(
      *mechanism, {a.get<"axis_trend">(), a.get<"axis_plunge">(), a.get<"angle_degrees">()});
  if (!turned) return value_error(turned.error().message());
  Dict result;
  // Each turned axis becomes a (trend, plunge) tuple rather than an array.
  result.set("p", shared::axis_pair(turned->p_axis()));
  result.set("t", shared::axis_pair(turned->t_axis()));
  result.set("b", shared::axis_pair(turned->b_axis()));
  return result.take().release();
}

Method g_methods[] = {
    method<ptb_axes>(kPtb, kPtbDoc),
    method<kagan_angles>(kKaganAngles, kKaganAnglesDoc),
    method<kagan_angle_matrix>(kKaganMatrix, kKaganMatrixDoc),
    method<focal_mechanism_rotations>(kRotations, kRotationsDoc),
    method<rotate_focal_mechanism>(kRotate, kRotateDoc),
};

}  // namespace

// The span refers to the array above, which has static storage, so it stays valid for the life of
// the program.
std::span<Method> mechanism_methods() { return g_methods; }

}  // namespace vorel::py::mechanisms
