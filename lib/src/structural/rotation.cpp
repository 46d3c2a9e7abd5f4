#include "structural/rotation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "algebra/angles.h"
#include "algebra/lanes.h"
#include "support/check.h"

namespace vorel::structural {

using algebra::Quaternion;
using algebra::Vector3;

namespace {

// The thresholds of the chain, which the screen (kagan_lanes.inc) applies as the scalar code
// does: a quaternion is too small for a Kagan angle when its squared norm is below
// kTooSmallSquaredNorm; turn_of refuses one whose norm, or that of (w, v) once it is made unit,
// is below kSmallestNormalisable, and gives no axis to a vector part shorter than kShortestAxis.
constexpr double kTooSmallSquaredNorm = 1e-12;
constexpr double kSmallestNormalisable = 1e-6;
constexpr double kShortestAxis = 1e-6;

// The turn of a quaternion made unit: its vector part (x, y, z) and that part's norm v, and
// the angle in degrees in [0, 360] (0 when v is below kShortestAxis). Nothing when the
// quaternion is too short to normalise.
struct Turn {
  double x, y, z, v;
  double angle;
};

std::optional<Turn> turn_of(Quaternion q) noexcept {
  const double n = std::sqrt(q.squared_norm());
  if (n < kSmallestNormalisable) return std::nullopt;
  const double x = q.x / n, y = q.y / n, z = q.z / n;
  const double w = q.w / n;
  const double v = std::sqrt((x * x + y * y) + z * z);
  const double m = std::sqrt(w * w + v * v);
  if (m < kSmallestNormalisable) return std::nullopt;
  const double half_angle = std::acos(algebra::clamp_cosine(w / m));
  // A vector part this short has no axis: no turn, whatever w is (a full turn included).
  const double angle = v < kShortestAxis ? 0.0 : 2.0 * (half_angle * algebra::kRadToDeg);
  return Turn{x, y, z, v, angle};
}

// Turns beyond 180 degrees (and NaN) are reported the short way round, about the reversed axis.
bool long_way(double angle) noexcept { return !(std::fabs(angle) <= 180.0); }

// The smallest of the four turns between two double couples is at most 120 degrees, reached
// when one mechanism's T, P and B lie along the other's P, B and T. At that maximum the rounding
// of the quaternion products can leave it one unit in the last place above, which is brought
// back; every other angle, and NaN, passes unchanged.
constexpr double kLargestKaganAngle = 120.0;

double at_most_largest_kagan_angle(double angle) noexcept {
  return angle > kLargestKaganAngle ? kLargestKaganAngle : angle;
}

}  // namespace

std::optional<RotationAxis> RotationAxis::from_quaternion(Quaternion q) noexcept {
  const auto turn = turn_of(q);
  if (!turn) return std::nullopt;
  if (turn->v < kShortestAxis) return RotationAxis{0.0, 0.0, 0.0};
  const auto axis = algebra::normalize({turn->x / turn->v, turn->y / turn->v, turn->z / turn->v});
  if (!axis) return std::nullopt;
  const GeologicalAxis direction = GeologicalAxis::from_versor(*axis);
  return RotationAxis{direction.trend, direction.plunge, turn->angle};
}

namespace rotation {
namespace {

// The symmetries of a double couple in its own frame, in candidate order: the half-turns about
// T, P and B, then none.
constexpr Quaternion kSymmetries[4] = {{0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 0, 0, 0}};

// The right-hand factors s q1^-1 of the four candidates q2 s q1^-1 that carry the mechanism of
// orientation q1 onto that of orientation q2. They depend on q1 alone, so a row of the Kagan
// matrix makes them once.
using Factors = std::array<Quaternion, 4>;

bool too_small(Quaternion q) noexcept {  // NaN passes
  return q.squared_norm() < kTooSmallSquaredNorm;
}

Factors factors_of(Quaternion q1) noexcept {
  const Quaternion inverse = q1.inverse();
  Factors factors;
  for (std::size_t k = 0; k < 4; ++k) factors[k] = Quaternion::multiply(kSymmetries[k], inverse);
  return factors;
}

// The sort key of a turn: the bit pattern of |angle| as an unsigned integer, which orders the
// numbers by size and puts NaN after all of them.
std::uint64_t size_key(double angle) noexcept {
  return std::bit_cast<std::uint64_t>(angle) & 0x7fffffffffffffffULL;
}

// The four rotations q2 s q1^-1, each the short way round, in a stable ascending order of the
// size of the turn (insertion sort: four elements, no allocation).
support::Expected<Rotations, FocalMechanismError> rotations_from(const Factors& factors,
                                                                 Quaternion q2) {
  Rotations rotations;
  for (std::size_t k = 0; k < 4; ++k) {
    const auto turn = RotationAxis::from_quaternion(Quaternion::multiply(q2, factors[k]));
    if (!turn) return support::unexpected(FocalMechanismError::quaternion_too_small());
    RotationAxis r = *turn;
    if (long_way(r.angle)) {
      const Vector3 reversed = -GeologicalAxis{r.trend, r.plunge}.as_versor();
      const GeologicalAxis back = GeologicalAxis::from_versor(reversed);
      r = {back.trend, back.plunge, 360.0 - r.angle};
    }
    std::size_t j = k;
    for (; j > 0 && size_key(rotations[j - 1].angle) > size_key(r.angle); --j) {
      rotations[j] = rotations[j - 1];
    }
    rotations[j] = r;
  }
  rotations[0].angle = at_most_largest_kagan_angle(rotations[0].angle);
  return rotations;
}

// The angle of element 0 of rotations_from(factors, q2), without the axes: the same turns,
// the same short-way rule and the same order (the first of the smallest keys), so the same
// bits, at a fraction of the cost, since no axis is turned into trend and plunge. The one
// refusal of from_quaternion that this skips, an axis (x, y, z) / v of norm below 1e-9,
// cannot happen: |x|, |y|, |z| <= 1 and v >= 1e-6 make that norm 1 up to rounding.
//
// This is the full chain, every candidate normalised and taken through acos. The screened
// paths below return its bits and fall back on it whenever the screen cannot decide.
support::Expected<double, FocalMechanismError> smallest_turn_full(const Factors& factors,
                                                                  Quaternion q2) noexcept {
  std::uint64_t best_key = 0;
  double best = 0.0;
  for (std::size_t k = 0; k < 4; ++k) {
    const auto turn = turn_of(Quaternion::multiply(q2, factors[k]));
    if (!turn) return support::unexpected(FocalMechanismError::quaternion_too_small());
    const double angle = long_way(turn->angle) ? 360.0 - turn->angle : turn->angle;
    const std::uint64_t key = size_key(angle);
    if (k == 0 || key < best_key) {
      best_key = key;
      best = angle;
    }
  }
  return at_most_largest_kagan_angle(std::fabs(best));
}

// The screen.
//
// Write g for q1^-1 as computed, u = 2^-53 and g4 = 4u / (1 - 4u). Each factor s g is g with
// its components permuted and some negated (for a finite g, products by 0 and 1 and sums with
// zeros are exact; a g that is not finite makes every scalar part below NaN). So the exact
// products q2 (s_k g) all have the norm P = |q2| |g|, and their scalar parts are, up to sign,
// the four components of g q2 (Re(a b) = Re(b a)): their squares add up to P^2, and the
// largest is at least P / 2 in absolute value. Each component of the computed candidate c_k
// is a sum of four products whose absolute values add up to at most P (Cauchy-Schwarz), so it
// is off by at most g4 P: |c_k| = P (1 +- 2 g4), and M, the largest |w_k| of the computed
// scalar parts, is at least 0.49 P.
//
// The full chain takes c_k to the ratio r_k = w' / m before acos. Following its operations one
// by one (each rounding by at most u, the sum of squares by at most g4), |r_k| is |w_k| / |c_k|
// up to a relative 16u, so |r_k| = (|w_k| / P)(1 +- E) with E = 25u < 3e-15.
//
// Candidate k is screened out when |w_k| < fl(M - fl(M t)), t = kScreenMargin = 1e-9, which is
// at most M (1 - t + 2u). Then, j being the candidate with |w_j| = M,
//   |r_j| - |r_k| >= (M / P)(t - 2u - 2E) >= 0.49 (t - 1e-14) > 4.8e-10,
// and, as |r_j| <= 1 + 2E, |r_k| < 1 - 4.7e-10: the clamp leaves r_k alone and cannot close
// the gap (it brings r_j down to 1 at the most). The vector part of k then has v > 3e-5, so
// its angle comes from acos, not from the v < 1e-6 rule. With A(x) = 2 acos(x) 180 / pi, which
// falls at a slope of at least 360 / pi > 114 per unit of x, the short-way angle of a
// candidate is A(|r|) up to e = 2e-10 degrees: the rounding of h kRadToDeg and of kRadToDeg
// itself, and any libm whose acos is within 1e-12 of the truth; 360 - angle is exact
// (Sterbenz), and A(-x) = 360 - A(x), so the short way turns the error of a negative ratio into
// that of its absolute value. So angle_k - angle_j >= 114 x 4.7e-10 - 2e > 5e-8 > 0 (and
// angle_j may be brought down to 0 by the v < 1e-6 rule, which widens the gap): the key of k
// is strictly larger than that of j, and k is neither the smallest turn nor, with equal keys,
// the first of them. The survivor's angle is then the full chain's, from the same operations.
//
// The screen decides only when exactly one candidate survives it, which needs all four |w_k|
// to be numbers (a NaN survives every comparison, and so do all four when M is NaN or
// infinite); that candidate is the largest. It also requires the survivor's squared norm to lie
// in [1e-10, 1e100], so that P lies in [0.99e-5, 1.01e50]: no product overflows or loses more
// than 2^-1074 to underflow (negligible beside u P), and every skipped candidate would have
// passed the full chain's refusals (its n >= 0.98e-5 and its m = 1 up to 9u, both >= 1e-6). And
// it requires the second orientation not to be too small, like the full chain. In every other
// case (near-ties, NaN mechanisms, degenerate quaternions) the full chain runs on all four
// candidates, so those give exactly what it gives.
constexpr double kScreenMargin = 1e-9;

// What the screen is given in place of an orientation too small for the full chain: NaN, which
// it leaves to the full chain.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Quaternion screenable(Quaternion q) noexcept {
  return too_small(q) ? Quaternion{kNaN, kNaN, kNaN, kNaN} : q;
}

// Pairs go through the screen a block of kBlock at a time.
constexpr std::size_t kBlock = 16;

// The orientations of a catalogue as four columns (too small ones as NaN), padded with kBlock
// identity quaternions so that a block may run past the end.
struct OrientationColumns {
  std::vector<double> w, x, y, z;

  explicit OrientationColumns(std::span<const Quaternion> qs)
      : w(qs.size() + kBlock, 1.0),
        x(qs.size() + kBlock, 0.0),
        y(qs.size() + kBlock, 0.0),
        z(qs.size() + kBlock, 0.0) {
    for (std::size_t i = 0; i < qs.size(); ++i) {
      const Quaternion q = screenable(qs[i]);
      w[i] = q.w;
      x[i] = q.x;
      y[i] = q.y;
      z[i] = q.z;
    }
  }
};

namespace two_lanes {
using namespace algebra::lanes::two;
#include "structural/kagan_lanes.inc"
}  // namespace two_lanes

#if VOREL_LANES_FOUR
VOREL_LANES_FOUR_BEGIN
namespace four_lanes {
using namespace algebra::lanes::four;
#include "structural/kagan_lanes.inc"
}  // namespace four_lanes
VOREL_LANES_FOUR_END
#endif

void orientations_of(std::span<const PTBAxes> mechanisms, std::span<Quaternion> out) {
#if VOREL_LANES_FOUR
  if (algebra::lanes::width() == 4) return four_lanes::orientations_of(mechanisms, out);
#endif
  two_lanes::orientations_of(mechanisms, out);
}

std::optional<FocalMechanismError> matrix_row(const OrientationColumns& columns,
                                              std::span<const Quaternion> orientations,
                                              std::size_t i, double* row) noexcept {
#if VOREL_LANES_FOUR
  if (algebra::lanes::width() == 4) return four_lanes::matrix_row(columns, orientations, i, row);
#endif
  return two_lanes::matrix_row(columns, orientations, i, row);
}

}  // namespace

Quaternion orientation(const PTBAxes& mechanism) {
  const Vector3 t = mechanism.t(), p = mechanism.p(), b = mechanism.b();
  return Quaternion::from_rotation_matrix({t.x, p.x, b.x, t.y, p.y, b.y, t.z, p.z, b.z});
}

support::Expected<PTBAxes, FocalMechanismError> rotate_focal_mechanism(
    const PTBAxes& mechanism, const RotationAxis& rotation) {
  const double half_angle = (rotation.angle * algebra::kDegToRad) * 0.5;
  const Vector3 a = GeologicalAxis{rotation.trend, rotation.plunge}.as_versor();
  const double s = std::sin(half_angle);
  const Quaternion r{std::cos(half_angle), a.x * s, a.y * s, a.z * s};
  const auto matrix = Quaternion::multiply(r, orientation(mechanism)).to_rotation_matrix();
  if (!matrix) return support::unexpected(FocalMechanismError::quaternion_too_small());
  const algebra::RotationMatrix& m = *matrix;
  const Vector3 t{m[0], m[3], m[6]};  // column 0
  const Vector3 p{m[1], m[4], m[7]};  // column 1
  return PTBAxes::from_vectors(p, t);
}

support::Expected<Rotations, FocalMechanismError> focal_mechanism_rotations(const PTBAxes& first,
                                                                            const PTBAxes& second) {
  const Quaternion q1 = orientation(first);
  const Quaternion q2 = orientation(second);
  if (too_small(q1) || too_small(q2)) {
    return support::unexpected(FocalMechanismError::quaternion_too_small());
  }
  return rotations_from(factors_of(q1), q2);
}

support::Expected<double, FocalMechanismError> kagan_angle(const PTBAxes& first,
                                                           const PTBAxes& second) {
  const Quaternion q1 = orientation(first);
  const Quaternion q2 = orientation(second);
  if (too_small(q1) || too_small(q2)) {
    return support::unexpected(FocalMechanismError::quaternion_too_small());
  }
  return two_lanes::smallest_turn(factors_of(q1), q2);
}

support::Expected<double, FocalMechanismError> kagan_angle_unscreened(const PTBAxes& first,
                                                                      const PTBAxes& second) {
  const Quaternion q1 = orientation(first);
  const Quaternion q2 = orientation(second);
  if (too_small(q1) || too_small(q2)) {
    return support::unexpected(FocalMechanismError::quaternion_too_small());
  }
  return smallest_turn_full(factors_of(q1), q2);
}

std::optional<FocalMechanismError> kagan_angles(std::span<const PTBAxes> first,
                                                std::span<const PTBAxes> second,
                                                std::span<double> out) {
  VOREL_CHECK(first.size() == second.size() && out.size() == first.size(),
              "one Kagan angle for each pair of mechanisms");
#if VOREL_LANES_FOUR
  if (algebra::lanes::width() == 4) return four_lanes::pairs(first, second, out);
#endif
  return two_lanes::pairs(first, second, out);
}

std::optional<FocalMechanismError> kagan_angle_matrix(support::ThreadPool& pool,
                                                      std::span<const PTBAxes> mechanisms,
                                                      std::span<double> out) {
  const std::size_t n = mechanisms.size();
  VOREL_CHECK(n == 0 ? out.empty() : out.size() % n == 0 && out.size() / n == n,
              "the Kagan matrix holds N x N angles");
  std::vector<Quaternion> orientations(n);
  orientations_of(mechanisms, orientations);
  const OrientationColumns columns(orientations);

  // Row i: the diagonal and the upper part. Rows are uneven (row i holds N - 1 - i angles), so
  // each row is a task of its own and the pool balances them.
  const auto error = support::try_for_each_index<FocalMechanismError>(
      pool, n, 1, [] { return 0; },
      [&](int&, std::size_t i) -> std::optional<FocalMechanismError> {
        double* row = out.data() + i * n;
        row[i] = 0.0;
        return matrix_row(columns, orientations, i, row);
      });
  if (error) return error;

  // The lower triangle, copied from the upper one tile by tile so that both the rows read and
  // the rows written stay in cache. A task owns one band of rows and writes only into it.
  constexpr std::size_t kTile = 64;
  const std::size_t bands = (n + kTile - 1) / kTile;
  support::for_each_index(
      pool, bands, 1, [] { return 0; },
      [&](int&, std::size_t band) {
        const std::size_t row_begin = band * kTile, row_end = std::min(n, row_begin + kTile);
        for (std::size_t col_begin = 0; col_begin < row_end; col_begin += kTile) {
          const std::size_t col_end = std::min(row_end, col_begin + kTile);
          for (std::size_t i = row_begin; i < row_end; ++i) {
            for (std::size_t j = col_begin; j < col_end && j < i; ++j)
              out[i * n + j] = out[j * n + i];
          }
        }
      });
  return std::nullopt;
}

}  // namespace rotation
}  // namespace vorel::structural
