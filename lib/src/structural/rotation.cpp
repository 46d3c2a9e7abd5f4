#include "structural/rotation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "algebra/angles.h"
#include "algebra/lanes.h"
#include "structural/kagan_chain.h"
#include "support/check.h"

#define VOREL_LANES_FILE "structural/kagan_lanes.inc"
#include "algebra/each_width.inc"

namespace vorel::structural {

using algebra::Quaternion;
using algebra::Vector3;
using kagan::kShortestAxis;
using kagan::kSmallestNormalisable;
namespace one = algebra::lanes::one;

namespace {

// The turn of a quaternion made unit: its vector part (x, y, z) and that part's norm v, and
// the angle in degrees in [0, 360] (0 when v is below kShortestAxis). Nothing when the
// quaternion is too short to normalise.
struct Turn {
  double x, y, z, v;
  double angle;
};

// Inline: the full chain takes four turns a pair, and out of line their calls cost it a fifth
// of its time.
inline std::optional<Turn> turn_of(Quaternion q) noexcept {
  const one::UnitTurn t = one::unit_turn(q);
  if (t.n < kSmallestNormalisable || t.m < kSmallestNormalisable) return std::nullopt;
  // A vector part this short has no axis: no turn, whatever w is (a full turn included).
  return Turn{t.x, t.y, t.z, t.v, one::turn_degrees(std::acos(t.ratio), t.v < kShortestAxis)};
}

double at_most_largest_kagan_angle(double angle) noexcept {
  return one::at_most(angle, kagan::kLargestKaganAngle);
}

// The sort key of a turn: the bit pattern of |angle| as an unsigned integer, which orders the
// numbers by size and puts NaN after all of them.
std::uint64_t size_key(double angle) noexcept {
  return std::bit_cast<std::uint64_t>(angle) & 0x7fffffffffffffffULL;
}

}  // namespace

// The angle of element 0 of rotations_from(factors, q2), without the axes: the same turns,
// the same short-way rule and the same order (the first of the smallest keys), so the same
// bits, at a fraction of the cost, since no axis is turned into trend and plunge. The one
// refusal of from_quaternion that this skips, an axis (x, y, z) / v of norm below 1e-9,
// cannot happen: |x|, |y|, |z| <= 1 and v >= 1e-6 make that norm 1 up to rounding.
support::Expected<double, FocalMechanismError> kagan::smallest_turn_full(const Factors& factors,
                                                                         Quaternion q2) noexcept {
  std::uint64_t best_key = 0;
  double best = 0.0;
  for (std::size_t k = 0; k < 4; ++k) {
    const auto turn = turn_of(Quaternion::multiply(q2, factors[k]));
    if (!turn) return support::unexpected(FocalMechanismError::quaternion_too_small());
    const double angle = one::short_way(turn->angle);
    const std::uint64_t key = size_key(angle);
    if (k == 0 || key < best_key) {
      best_key = key;
      best = angle;
    }
  }
  return at_most_largest_kagan_angle(std::fabs(best));
}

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

// The four rotations q2 s q1^-1, each the short way round, in a stable ascending order of the
// size of the turn (insertion sort: four elements, no allocation).
support::Expected<Rotations, FocalMechanismError> rotations_from(const kagan::Factors& factors,
                                                                 Quaternion q2) {
  Rotations rotations;
  for (std::size_t k = 0; k < 4; ++k) {
    const auto turn = RotationAxis::from_quaternion(Quaternion::multiply(q2, factors[k]));
    if (!turn) return support::unexpected(FocalMechanismError::quaternion_too_small());
    RotationAxis r = *turn;
    // Turns beyond 180 degrees (and NaN) are reported the short way round, about the reversed
    // axis.
    if (one::long_way(r.angle)) {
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

}  // namespace

Quaternion orientation(const PTBAxes& mechanism) {
  return one::from_columns<Quaternion>(mechanism.t(), mechanism.p(), mechanism.b());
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
  if (kagan::too_small(q1) || kagan::too_small(q2)) {
    return support::unexpected(FocalMechanismError::quaternion_too_small());
  }
  return rotations_from(kagan::factors_of(q1), q2);
}

support::Expected<double, FocalMechanismError> kagan_angle(const PTBAxes& first,
                                                           const PTBAxes& second) {
  const Quaternion q1 = orientation(first);
  const Quaternion q2 = orientation(second);
  if (kagan::too_small(q1) || kagan::too_small(q2)) {
    return support::unexpected(FocalMechanismError::quaternion_too_small());
  }
  // A single pair fills one lane of two.
  return kagan::smallest_turn(algebra::lanes::Two{}, kagan::factors_of(q1), q2);
}

support::Expected<double, FocalMechanismError> kagan_angle_unscreened(const PTBAxes& first,
                                                                      const PTBAxes& second) {
  const Quaternion q1 = orientation(first);
  const Quaternion q2 = orientation(second);
  if (kagan::too_small(q1) || kagan::too_small(q2)) {
    return support::unexpected(FocalMechanismError::quaternion_too_small());
  }
  return kagan::smallest_turn_full(kagan::factors_of(q1), q2);
}

std::optional<FocalMechanismError> kagan_angles(std::span<const PTBAxes> first,
                                                std::span<const PTBAxes> second,
                                                std::span<double> out) {
  VOREL_CHECK(first.size() == second.size() && out.size() == first.size(),
              "one Kagan angle for each pair of mechanisms");
  return algebra::lanes::dispatch(
      [&](auto width) { return kagan::pairs(width, first, second, out); });
}

std::optional<FocalMechanismError> kagan_angle_matrix(support::ThreadPool& pool,
                                                      std::span<const PTBAxes> mechanisms,
                                                      std::span<double> out) {
  const std::size_t n = mechanisms.size();
  VOREL_CHECK(n == 0 ? out.empty() : out.size() % n == 0 && out.size() / n == n,
              "the Kagan matrix holds N x N angles");
  std::vector<Quaternion> orientations(n);
  const auto error = algebra::lanes::dispatch([&](auto width) {
    kagan::orientations_of(width, mechanisms, orientations);
    const kagan::OrientationColumns columns(orientations);
    // Row i: the diagonal and the upper part. Rows are uneven (row i holds N - 1 - i angles),
    // so each row is a task of its own and the pool balances them.
    return support::try_for_each_index<FocalMechanismError>(
        pool, n, 1, [] { return 0; },
        [&](int&, std::size_t i) -> std::optional<FocalMechanismError> {
          double* row = out.data() + i * n;
          row[i] = 0.0;
          return kagan::matrix_row(width, columns, orientations, i, row);
        });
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
