// A focal mechanism (double couple) as its kinematic P and T axes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "algebra/vector3.h"
#include "structural/fault_plane.h"
#include "structural/geological_axis.h"
#include "support/check.h"
#include "support/expected.h"
#include "support/strided_view.h"

namespace vorel::structural {

// The refusals of every focal-mechanism operation.
struct FocalMechanismError {
  enum class Kind : std::uint8_t {
    NotOrthogonal = 0,       // P and T too far from perpendicular
    ZeroLengthAxis = 1,      // a P or T vector with no direction
    NoSlickenline = 2,       // the fault has no slickenline at the index asked for
    UndeterminedSense = 3,   // the slickenline is a line only
    QuaternionTooSmall = 4,  // a rotation quaternion too short to normalise
  };

  Kind kind;
  double departure = 0.0;   // NotOrthogonal: degrees from 90
  double tolerance = 0.0;   // NotOrthogonal: degrees allowed
  std::uint64_t index = 0;  // NoSlickenline: the index asked for

  static constexpr FocalMechanismError not_orthogonal(double departure, double tolerance) {
    return {Kind::NotOrthogonal, departure, tolerance, 0};
  }
  static constexpr FocalMechanismError zero_length_axis() { return {Kind::ZeroLengthAxis}; }
  static constexpr FocalMechanismError no_slickenline(std::uint64_t index) {
    return {Kind::NoSlickenline, 0.0, 0.0, index};
  }
  static constexpr FocalMechanismError undetermined_sense() { return {Kind::UndeterminedSense}; }
  static constexpr FocalMechanismError quaternion_too_small() { return {Kind::QuaternionTooSmall}; }

  // The user-facing text, e.g. "P and T axes depart from orthogonality by 1.500 degrees, more
  // than the 1.000 allowed".
  std::string message() const;
};

// T and P as orthogonal unit vectors in (East, North, Up). T points into the lower hemisphere
// (Up <= 1e-12). P was folded the same way before being rebuilt exactly orthogonal to T and is
// not folded again, so when the given axes were slightly skewed and P is near the horizontal
// it can point up by up to about a degree. B = T x P is made on demand and not folded.
class PTBAxes {
 public:
  // P and T of any length and hemisphere (P first). Each is made unit and folded into the
  // lower hemisphere; they must then be perpendicular within kAngleToleranceDegrees (a NaN
  // departure passes). T is kept and P is moved to be exactly orthogonal to it.
  static support::Expected<PTBAxes, FocalMechanismError> from_vectors(algebra::Vector3 p,
                                                                      algebra::Vector3 t) noexcept;

  // P and T as (trend, plunge) in degrees; the angles are not range-checked and NaN gives NaN
  // axes, not an error.
  static support::Expected<PTBAxes, FocalMechanismError> make(double p_trend, double p_plunge,
                                                              double t_trend, double t_plunge);

  // make() for every row of `rows` (P trend, P plunge, T trend, T plunge in its first four
  // columns), appended to `out` in row order with the same bits, several rows at a time. At
  // the first row that make() refuses it stops and returns that row's index and error; `out`
  // then holds the rows before it. Reserve room in `out` for every row first.
  struct RowRefusal {
    std::size_t row;
    FocalMechanismError error;
  };
  static std::optional<RowRefusal> make_rows(const support::StridedView<double>& rows,
                                             std::vector<PTBAxes>& out);

  // The mechanism of slickenline `index` of `fault`, whose sense must be determined: with n the
  // plane's upward normal and s the hanging wall's slip, P = n - s and T = n + s.
  static support::Expected<PTBAxes, FocalMechanismError> from_fault_slickenline(
      const FaultPlane& fault, std::size_t index);

  algebra::Vector3 t() const noexcept { return t_; }
  algebra::Vector3 p() const noexcept { return p_; }
  // The unit vector of t x p (an internal failure if it had no direction, which orthonormal
  // P and T never give).
  algebra::Vector3 b() const {
    return support::expect(algebra::normalize(algebra::cross(t_, p_)),
                           "the cross product of two orthonormal versors is a unit vector");
  }

  GeologicalAxis p_axis() const noexcept { return GeologicalAxis::from_versor(p_); }
  GeologicalAxis t_axis() const noexcept { return GeologicalAxis::from_versor(t_); }
  GeologicalAxis b_axis() const { return GeologicalAxis::from_versor(b()); }

 private:
  PTBAxes(algebra::Vector3 t, algebra::Vector3 p) noexcept : t_(t), p_(p) {}

  algebra::Vector3 t_;
  algebra::Vector3 p_;
};

}  // namespace vorel::structural
