// Rotations of focal mechanisms, the four rotations between two double couples, and the Kagan
// angle, all through unit quaternions.
//
// The orientation of a mechanism is the quaternion of the rotation matrix whose columns are T,
// P and B (rows East, North, Up). A double couple is unchanged by a half-turn about its own T,
// P or B axis, so besides the direct rotation from one mechanism to another there are three
// more that do the same job; the smallest of the four is the Kagan angle (0 to 120 degrees).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "algebra/quaternion.h"
#include "structural/focal_mechanism.h"
#include "support/expected.h"
#include "support/thread_pool.h"

namespace vorel::structural {

// A turn by `angle` degrees about the directed axis (trend, plunge) in degrees, right-handed
// (counter-clockwise seen from the axis's tip). The plunge is negative for an upward axis.
struct RotationAxis {
  double trend = 0.0;
  double plunge = 0.0;
  double angle = 0.0;

  // The turn of q made unit, with an angle in [0, 360]. A vector part shorter than 1e-6 is
  // reported as no turn at all, (0, 0, 0), even when w is -1. Nothing when q is too short to
  // normalise.
  static std::optional<RotationAxis> from_quaternion(algebra::Quaternion q) noexcept;
};

namespace rotation {

// The quaternion of the matrix [T P B], neither normalised nor sign-fixed further.
algebra::Quaternion orientation(const PTBAxes& mechanism);

// The mechanism turned by `rotation` (the angle is not range-checked: 370 turns as 10 does),
// folded into the lower hemisphere again with P rebuilt orthogonal to T.
support::Expected<PTBAxes, FocalMechanismError> rotate_focal_mechanism(
    const PTBAxes& mechanism, const RotationAxis& rotation);

// The four rotations that carry `first` onto `second`, each reported the short way round
// (angle in [0, 180]), sorted by a stable sort on |angle|: equal turns keep the candidate
// order (half-turn about T, about P, about B, then the direct rotation) and NaN sorts last.
// The angle of the first, the Kagan angle, is at most 120: a rounding above it is brought back
// to 120. Only QuaternionTooSmall can be refused, which valid mechanisms never reach.
using Rotations = std::array<RotationAxis, 4>;
support::Expected<Rotations, FocalMechanismError> focal_mechanism_rotations(const PTBAxes& first,
                                                                            const PTBAxes& second);

// The angle of the smallest of those rotations, in degrees, in [0, 120] (or NaN): bit for bit
// the |angle| of element 0 of focal_mechanism_rotations(first, second). The four candidates are
// screened by their scalar parts first, and only one that can be the smallest goes on through
// normalisation and acos (see rotation.cpp for why the others cannot win).
support::Expected<double, FocalMechanismError> kagan_angle(const PTBAxes& first,
                                                           const PTBAxes& second);

// The same angle by the full chain, every candidate normalised and taken through acos: the
// reference that the screened paths (kagan_angle, kagan_angles, kagan_angle_matrix) reproduce
// bit for bit.
support::Expected<double, FocalMechanismError> kagan_angle_unscreened(const PTBAxes& first,
                                                                      const PTBAxes& second);

// out[i] = kagan_angle(first[i], second[i]) for every i in order, on the calling thread, a
// block of pairs at a time. REQUIRES: three spans of the same length. The first error stops
// the loop and is returned; `out` is then only partly written.
std::optional<FocalMechanismError> kagan_angles(std::span<const PTBAxes> first,
                                                std::span<const PTBAxes> second,
                                                std::span<double> out);

// Fills `out` (N x N elements, row-major, which need not be initialised) with the Kagan angles
// between every pair of the N mechanisms: element (i, j) for i < j is kagan_angle(i, j), the
// lower triangle is an exact copy of the upper one and the diagonal is 0. The rows run on
// `pool`; the result does not depend on its size. The first error stored stops the job from
// taking new rows and is returned; `out` is then only partly written.
std::optional<FocalMechanismError> kagan_angle_matrix(support::ThreadPool& pool,
                                                      std::span<const PTBAxes> mechanisms,
                                                      std::span<double> out);

}  // namespace rotation
}  // namespace vorel::structural
