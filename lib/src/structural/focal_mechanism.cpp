/*
 * Builds PTBAxes, the P and T axes of a focal mechanism, and formats each refusal as text. make
 * turns trend and plunge into vectors, and from_fault_slickenline turns a fault normal and slip
 * into vectors. Both hand their vectors to from_vectors, which makes them unit, folds them down,
 * tests orthogonality and rebuilds P exactly perpendicular to T. make_rows runs rows through a
 * block routine at a chosen lane width. It redoes through make any row the block leaves undecided,
 * so refusals come from the same checks.
 */
#include "structural/focal_mechanism.h"

#include <algorithm>
#include <cmath>

#include "algebra/angles.h"
#include "algebra/lanes.h"
#include "structural/ptb_rows.h"
#include "support/format.h"

// The define must precede the include, which reads VOREL_LANES_FILE.
#define VOREL_LANES_FILE "structural/ptb_lanes.inc"
#include "algebra/each_width.inc"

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
  // Reached only when kind holds a value outside the enumerators, since every named kind returns
  // above.
  return "unknown focal mechanism error";
}

namespace {

// The unit vector of v folded into the lower hemisphere (negated when its Up component is
// above 1e-12), or ZeroLengthAxis.
support::Expected<Vector3, FocalMechanismError> unit_down(Vector3 v) noexcept {
  auto unit = algebra::normalize(v);
  if (!unit) return support::unexpected(FocalMechanismError::zero_length_axis());
  return axis_lanes::one::folded_down(*unit);
}

}  // namespace

support::Expected<PTBAxes, FocalMechanismError> PTBAxes::from_vectors(Vector3 p,
                                                                      Vector3 t) noexcept {
  const auto p_down = unit_down(p);
  if (!p_down) return support::unexpected(p_down.error());
  const auto t_down = unit_down(t);
  if (!t_down) return support::unexpected(t_down.error());

  // A NaN departure fails the comparison below and is accepted.
  const double departure = algebra::degrees_off_perpendicular(*p_down, *t_down);
  if (departure > kAngleToleranceDegrees) {
    return support::unexpected(
        FocalMechanismError::not_orthogonal(departure, kAngleToleranceDegrees));
  }

  const auto t_unit = algebra::normalize(*t_down);
  if (!t_unit) return support::unexpected(FocalMechanismError::zero_length_axis());
  // P minus its component along T: T is kept and P moved, so a slightly skewed pair becomes
  // exactly orthogonal. Built from the folded vectors, not from the renormalised T.
  const auto p_unit = algebra::normalize(axis_lanes::one::perpendicular_part(*t_down, *p_down));
  if (!p_unit) return support::unexpected(FocalMechanismError::zero_length_axis());
  // The private constructor takes T first, the reverse of from_vectors' (p, t) order.
  return PTBAxes(*t_unit, *p_unit);
}

support::Expected<PTBAxes, FocalMechanismError> PTBAxes::make(double p_trend, double p_plunge,
                                                              double t_trend, double t_plunge) {
  const Vector3 p = GeologicalAxis{p_trend, p_plunge}.as_versor();
  const Vector3 t = GeologicalAxis{t_trend, t_plunge}.as_versor();
  return from_vectors(p, t);
}

std::optional<PTBAxes::RowRefusal> PTBAxes::make_rows(const support::StridedView<double>& rows,
                                                      std::vector<PTBAxes>& out) {
  VOREL_CHECK(rows.cols() >= 4, "mechanism rows hold P trend, P plunge, T trend and T plunge");
  using ptb_rows::kBlock;
  const std::size_t n = rows.rows();
  return algebra::lanes::dispatch([&](auto width) -> std::optional<RowRefusal> {
    // Rows go in blocks of kBlock; with n = 10 and a kBlock of 4, blocks begin at 0, 4 and 8, and
    // the last holds 2 rows.
    for (std::size_t begin = 0; begin < n; begin += kBlock) {
      const std::size_t count = std::min(kBlock, n - begin);
      double angles[4][kBlock] = {};  // a short block is padded with zeros, its rows dropped
      for (std::size_t l = 0; l < count; ++l) {
        for (std::size_t a = 0; a < 4; ++a) angles[a][l] = rows(begin + l, a);
      }
      double t[3][kBlock], p[3][kBlock];
      bool decided[kBlock];
      // Fills t, p and a per-lane decided flag for every lane of the block, padded lanes included.
      ptb_rows::axes_block(width, angles, t, p, decided);
      for (std::size_t l = 0; l < count; ++l) {
        if (decided[l]) {
          out.push_back(PTBAxes({t[0][l], t[1][l], t[2][l]}, {p[0][l], p[1][l], p[2][l]}));
          continue;
        }
        // An undecided row goes through the scalar path, which either yields the axes or the
        // refusal reported at row begin + l.
        auto mechanism = make(angles[0][l], angles[1][l], angles[2][l], angles[3][l]);
        // Returning here leaves out holding every earlier row, in order.
        if (!mechanism) return RowRefusal{begin + l, mechanism.error()};
        out.push_back(*mechanism);
      }
    }
    return std::nullopt;
  });
}

support::Expected<PTBAxes, FocalMechanismError> PTBAxes::from_fault_slickenline(
    const FaultPlane& fault, std::size_t index) {
  // Checked before indexing, so an out-of-range index becomes NoSlickenline rather than a read
  // past the vector.
  if (index >= fault.slickenlines().size()) {
    return support::unexpected(FocalMechanismError::no_slickenline(index));
  }
  const Slickenline& slickenline = fault.slickenlines()[index];
  // Without a sense of movement, n - s and n + s could not be told apart as P and T.
  if (!slickenline.determined()) {
    return support::unexpected(FocalMechanismError::undetermined_sense());
  }
  const Vector3 n = fault.plane().normal();
  const Vector3 s = slickenline.versor;
  // (n - s) . (n + s) = |n|^2 - |s|^2 = 0: perpendicular whatever the slickenline.
  return from_vectors(n - s, n + s);
}

}  // namespace vorel::structural
