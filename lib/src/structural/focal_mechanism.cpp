#include "structural/focal_mechanism.h"

#include <cmath>

#include "algebra/angles.h"
#include "support/format.h"

namespace vorel::structural {

using algebra::Vector3;

std::string FocalMechanismError::message() const {
  switch (kind) {
    case Kind::NotOrthogonal:
      return "P and T axes depart from orthogonality by " + support::format_fixed3(departure) +
             " degrees, more than the " + support::format_fixed3(tolerance) + " allowed";
    case Kind::ZeroLengthAxis:
      return "a P or T axis was given as a zero-length vector, which has no direction";
    case Kind::NoSlickenline:
      return "the fault carries no slickenline at index " + std::to_string(index);
    case Kind::UndeterminedSense:
      return "the slickenline has no determined sense of movement, so P and T cannot be told "
             "apart";
    case Kind::QuaternionTooSmall:
      return "the quaternion is too small to describe an orientation";
  }
  return "unknown focal mechanism error";
}

namespace {

// The unit vector of v folded into the lower hemisphere (negated when its Up component is
// above 1e-12), or ZeroLengthAxis.
support::Expected<Vector3, FocalMechanismError> unit_down(Vector3 v) noexcept {
  auto unit = algebra::normalize(v);
  if (!unit) return support::unexpected(FocalMechanismError::zero_length_axis());
  return unit->z > 1e-12 ? -*unit : *unit;
}

}  // namespace

support::Expected<PTBAxes, FocalMechanismError> PTBAxes::from_vectors(Vector3 p,
                                                                      Vector3 t) noexcept {
  const auto p_down = unit_down(p);
  if (!p_down) return support::unexpected(p_down.error());
  const auto t_down = unit_down(t);
  if (!t_down) return support::unexpected(t_down.error());

  const double departure = algebra::degrees_off_perpendicular(*p_down, *t_down);
  if (departure > kAngleToleranceDegrees) {
    return support::unexpected(
        FocalMechanismError::not_orthogonal(departure, kAngleToleranceDegrees));
  }

  const auto t_unit = algebra::normalize(*t_down);
  if (!t_unit) return support::unexpected(FocalMechanismError::zero_length_axis());
  // P minus its component along T: T is kept and P moved, so a slightly skewed pair becomes
  // exactly orthogonal. Built from the folded vectors, not from the renormalised T.
  const Vector3 b = algebra::cross(*t_down, *p_down);
  const auto p_unit = algebra::normalize(algebra::cross(b, *t_down));
  if (!p_unit) return support::unexpected(FocalMechanismError::zero_length_axis());
  return PTBAxes(*t_unit, *p_unit);
}

support::Expected<PTBAxes, FocalMechanismError> PTBAxes::make(double p_trend, double p_plunge,
                                                              double t_trend, double t_plunge) {
  const Vector3 p = GeologicalAxis{p_trend, p_plunge}.as_versor();
  const Vector3 t = GeologicalAxis{t_trend, t_plunge}.as_versor();
  return from_vectors(p, t);
}

support::Expected<PTBAxes, FocalMechanismError> PTBAxes::from_fault_slickenline(
    const FaultPlane& fault, std::size_t index) {
  if (index >= fault.slickenlines().size()) {
    return support::unexpected(FocalMechanismError::no_slickenline(index));
  }
  const Slickenline& slickenline = fault.slickenlines()[index];
  if (!slickenline.determined()) {
    return support::unexpected(FocalMechanismError::undetermined_sense());
  }
  const Vector3 n = fault.plane().normal();
  const Vector3 s = slickenline.versor;
  // (n - s) . (n + s) = |n|^2 - |s|^2 = 0: perpendicular whatever the slickenline.
  return from_vectors(n - s, n + s);
}

}  // namespace vorel::structural
