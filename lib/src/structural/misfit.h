// The misfit pipeline: the steps of the forward solution and of the slip misfit (a plane's
// frame, the resolved traction, the rake and slip of the shear, the misfit to the slickenlines
// and its running sums), written once, inline, for both the plain API (stress.cpp) and the
// search loop (inversion.cpp), so that the two give the same bits.
//
// A search resolves tens of thousands of tensors on the same planes, so everything that depends
// on the plane alone (its normal, the strike and down-dip vectors, the sine and cosine of its
// strike and dip) is computed once, into a PlaneFrame, exactly as the one-off computation makes
// it. What depends on the tensor is computed per call, in the one order written here.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "algebra/angles.h"
#include "algebra/vector3.h"
#include "structural/geological_axis.h"
#include "structural/geological_plane.h"
#include "structural/slickenline.h"
#include "structural/stress.h"
#include "support/check.h"

namespace vorel::structural::detail {

struct PlaneFrame {
  algebra::Vector3 normal;        // GeologicalPlane::normal, not normalised again
  algebra::Vector3 strike;        // unit vector of the axis (strike, 0)
  algebra::Vector3 down_dip;      // unit vector of the axis (dip direction, dip)
  double sin_strike, cos_strike;  // of the right-hand-rule strike, as rake_to_versor takes them
  double sin_dip, cos_dip;

  static PlaneFrame of(const GeologicalPlane& plane) {
    const double strike_degr = plane.strike();
    const double strike_rad = strike_degr * algebra::kDegToRad;
    const double dip_rad = plane.dip_angle * algebra::kDegToRad;
    return {plane.normal(),
            GeologicalAxis{strike_degr, 0.0}.as_versor(),
            GeologicalAxis{plane.dip_dir, plane.dip_angle}.as_versor(),
            std::sin(strike_rad),
            std::cos(strike_rad),
            std::sin(dip_rad),
            std::cos(dip_rad)};
  }
};

// The traction on a plane of normal n and its normal and shear parts, tension positive.
struct ResolvedTraction {
  algebra::Vector3 traction;
  double normal_magnitude;  // traction . n
  algebra::Vector3 normal_stress;
  algebra::Vector3 shear_stress;
  double shear_magnitude;
};

// safe_norm away from the normal range, `squares` being v's plain sum of squares: NaN as it is,
// otherwise the norm of v scaled by the power of two that brings its largest component into
// [1, 2), which is exact, scaled back. Kept out of line, off the search's inner loop, which it
// slows by a few percent when inlined.
[[gnu::cold, gnu::noinline]] inline double norm_out_of_range(const algebra::Vector3& v,
                                                             double squares) noexcept {
  if (std::isnan(squares)) return std::sqrt(squares);
  const double largest = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
  if (largest == 0.0 || std::isinf(largest)) return largest;
  const int k = std::ilogb(largest);
  const double x = std::ldexp(v.x, -k);
  const double y = std::ldexp(v.y, -k);
  const double z = std::ldexp(v.z, -k);
  return std::ldexp(std::sqrt((x * x + y * y) + z * z), k);
}

// The norm of v for any finite components. Where the sum of the squares is a normal number
// this is algebra::norm, bit for bit; elsewhere that sum has overflowed (components above about
// 1.34e154) or lost its precision among the subnormal numbers, and norm_out_of_range takes
// over.
inline double safe_norm(const algebra::Vector3& v) noexcept {
  const double squares = (v.x * v.x + v.y * v.y) + v.z * v.z;
  if (squares >= std::numeric_limits<double>::min() &&
      squares <= std::numeric_limits<double>::max()) [[likely]] {
    return std::sqrt(squares);
  }
  return norm_out_of_range(v, squares);
}

// The exponent k for which 2^k brings `largest` (a largest absolute value, never negative) into
// [1, 2); 0 where it needs no scaling, in [smallest_unscaled, largest_unscaled], and where no
// power of two helps: 0, infinite or NaN.
inline int scale_exponent(double largest, double smallest_unscaled,
                          double largest_unscaled) noexcept {
  if (std::isnan(largest) || largest == 0.0 || std::isinf(largest) ||
      (largest >= smallest_unscaled && largest <= largest_unscaled)) {
    return 0;
  }
  return -std::ilogb(largest);
}

inline ResolvedTraction resolve(const StressMatrix& t, const algebra::Vector3& n) noexcept {
  const algebra::Vector3 traction{-((t[0][0] * n.x + t[0][1] * n.y) + t[0][2] * n.z),
                                  -((t[1][0] * n.x + t[1][1] * n.y) + t[1][2] * n.z),
                                  -((t[2][0] * n.x + t[2][1] * n.y) + t[2][2] * n.z)};
  const double sn = algebra::dot(traction, n);
  const algebra::Vector3 normal_stress = sn * n;
  const algebra::Vector3 shear = traction - normal_stress;
  return {traction, sn, normal_stress, shear, safe_norm(shear)};
}

// The rake in degrees (Aki and Richards, -180 to 180) of a shear stress of magnitude
// `shear_magnitude` above the threshold: the angle of its direction from the strike, negative
// when it has a down-dip component.
inline double rake_of_shear(const PlaneFrame& frame, const algebra::Vector3& shear,
                            double shear_magnitude) noexcept {
  const algebra::Vector3 u = shear / shear_magnitude;
  const double rake = algebra::angle_degrees(u, frame.strike);
  return algebra::dot(u, frame.down_dip) > 0.0 ? -rake : rake;
}

// The hanging wall's unit slip vector of a rake, as GeologicalPlane::rake_to_versor makes it.
inline algebra::Vector3 slip_of_rake(const PlaneFrame& frame, double rake_degr) {
  const double r = rake_degr * algebra::kDegToRad;
  const double sin_r = std::sin(r);
  const double cos_r = std::cos(r);
  const double cos_d_sin_r = frame.cos_dip * sin_r;
  const algebra::Vector3 v{cos_r * frame.sin_strike - cos_d_sin_r * frame.cos_strike,
                           cos_d_sin_r * frame.sin_strike + cos_r * frame.cos_strike,
                           sin_r * frame.sin_dip};
  const double n = algebra::norm(v);
  VOREL_CHECK(!(n < algebra::kZeroVectorNorm),
              "a unit vector for any strike, dip and rake, by construction: ZeroVector");
  return v / n;
}

// The angle in degrees between a predicted slip vector and a slickenline, modulo 180 when the
// slickenline's sense is undetermined: from +0 to 180, or NaN.
inline double line_misfit(const algebra::Vector3& slip, const Slickenline& line) noexcept {
  double a = algebra::angle_degrees(line.versor, slip);
  if (!line.determined()) {
    const double reversed = 180.0 - a;
    if (reversed < a) a = reversed;  // min(a, 180 - a); a NaN stays NaN
  }
  return a;
}

// The mean of line_misfit over the slickenlines, summed in order from 0.0; they must not be
// empty. For one slickenline that is its misfit itself: (0.0 + a) / 1 is a for every a from +0
// up and for NaN.
inline double slickenline_misfit(const algebra::Vector3& slip,
                                 std::span<const Slickenline> slickenlines) noexcept {
  if (slickenlines.size() == 1) return line_misfit(slip, slickenlines[0]);
  double sum = 0.0;
  for (const Slickenline& line : slickenlines) sum += line_misfit(slip, line);
  return sum / static_cast<double>(slickenlines.size());
}

// The double nearest pi, which lies below it.
inline constexpr double kPiBelow = 3.141592653589793;

// Bounds, in radians, of the angle 2 asin(c / 2) between two unit vectors whose chord c is the
// square root of c2, as c times a factor of c2. The angle's series
// c (1 + c2/24 + 3c2^2/640 + 5c2^3/7168 + 35c2^4/294912 + ...) has positive terms, each less
// than c2/4 times the one before. So its first four terms, c chord_factor_below(c2), are a
// lower bound for c from 0 to 2, short of the angle by 0.3 % at 90 degrees and 18 % at 180
// (the chord alone: 10 % and 36 %). For c up to sqrt 2 (90 degrees), where c2/4 is at most
// 1/2, the rest of the series is at most twice its first term, chord_tail_above(c2), which
// makes an upper bound that exceeds the angle by less than 1e-3 radians. Both rise with c no
// faster than 2.2 times c. The factors depend on c2 alone, so that they are computed while c's
// square root is.
inline double chord_factor_below(double c2) noexcept {
  return 1.0 + c2 * ((1.0 / 24.0) + c2 * ((3.0 / 640.0) + c2 * (5.0 / 7168.0)));
}
inline double chord_tail_above(double c2) noexcept {
  const double c4 = c2 * c2;
  return (c4 * c4) * (35.0 / 147456.0);
}

// A lower bound, in radians, of line_misfit's angle between a unit vector u and a slickenline,
// from d, the cosine of their angle, to within the roundings of the two (see
// PreparedFault::misfit_floor in inversion.cpp). With c the chord to the nearer of the
// slickenline and its reverse, sqrt(2 - 2|d|), the angle is the one of that chord, or, for a
// slickenline of determined sense pointing away from u (d < 0), pi less it: above pi less the
// upper bound, which keeps the floor within 0.3 % of the angle at any angle.
inline double line_angle_floor(double d, const Slickenline& line) noexcept {
  d = algebra::clamp_cosine(d);
  const double c2 = 2.0 - 2.0 * std::fabs(d);
  const double c = c2 > 0.0 ? std::sqrt(c2) : 0.0;
  // The choice is made by multiplications rather than a branch, which would fail to be
  // predicted half the time: r is 0, giving c times the lower factor exactly, or 1, giving
  // pi less c times the upper factor, rounded once.
  const double r = static_cast<double>(line.determined() & (d < 0.0));
  const double angle = c * (chord_factor_below(c2) + r * chord_tail_above(c2));
  return r * kPiBelow + (1.0 - 2.0 * r) * angle;
}

// The same for slickenline_misfit's mean angle, for the direction u of a shear stress of this
// magnitude: line_angle_floor of each slickenline, from the dot product of the shear and the
// slickenline over the magnitude, averaged as slickenline_misfit averages the angles. Not
// empty slickenlines.
inline double slickenline_angle_floor(const algebra::Vector3& shear, double magnitude,
                                      std::span<const Slickenline> slickenlines) noexcept {
  const auto floor = [&](const Slickenline& line) {
    return line_angle_floor(algebra::dot(line.versor, shear) / magnitude, line);
  };
  if (slickenlines.size() == 1) return floor(slickenlines[0]);
  double sum = 0.0;
  for (const Slickenline& line : slickenlines) sum += floor(line);
  return sum / static_cast<double>(slickenlines.size());
}

// The misfit of a fault of this frame and these slickenlines under the tensor matrix t, or NaN
// when it is not scored: no slickenline, no slip predicted, or a NaN misfit.
inline double fault_misfit(const StressMatrix& t, const PlaneFrame& frame,
                           std::span<const Slickenline> slickenlines) {
  if (slickenlines.empty()) return std::numeric_limits<double>::quiet_NaN();
  const ResolvedTraction r = resolve(t, frame.normal);
  if (!(r.shear_magnitude > kMisfitShearThreshold)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const double rake = rake_of_shear(frame, r.shear_stress, r.shear_magnitude);
  return slickenline_misfit(slip_of_rake(frame, rake), slickenlines);
}

// The sum of the squared weights serves the effective sample size as it is while it is at least
// kSmallestPlainSquares: a square that fell among the subnormal numbers then errs by at most
// 2^-107 of the sum. Below it, every weight scored was below kSmallWeight (a larger one alone
// would have reached it), and the sample size comes from the same weights scaled by
// kSmallWeightScale, whose squares lie between 2^-948 and 2^232 for every positive weight below
// kSmallWeight, subnormal ones included.
inline constexpr double kSmallestPlainSquares = 0x1p-968;
inline constexpr double kSmallWeight = 0x1p-484;
inline constexpr double kSmallWeightScale = 0x1p600;

// The running sums of a misfit summary, accumulated one scored fault at a time in fault order.
struct MisfitSums {
  double sum_w = 0.0;
  double sum_wm = 0.0;
  double sum_w2 = 0.0;
  double sum_small_w2 = 0.0;  // (w kSmallWeightScale)^2 over the weights below kSmallWeight
  std::uint64_t scored = 0;

  void add(double misfit) noexcept {  // a fault of weight 1
    sum_w += 1.0;
    sum_wm += misfit;
    sum_w2 += 1.0;
    ++scored;
  }
  void add(double misfit, double w) noexcept {
    sum_w += w;
    sum_wm += misfit * w;
    sum_w2 += w * w;
    if (w < kSmallWeight) {
      const double scaled = w * kSmallWeightScale;
      sum_small_w2 += scaled * scaled;
    }
    ++scored;
  }
  // Kish's (sum w)^2 / (sum w^2). It does not depend on the weights' scale, so the scaled
  // squares give it where the plain ones underflowed; sum_w itself needs no such care (a sum of
  // subnormal numbers is exact), and scaling it by a power of two is exact.
  double effective_sample_size() const noexcept {
    if (!(sum_w2 < kSmallestPlainSquares)) return (sum_w * sum_w) / sum_w2;  // NaN too
    const double scaled_w = sum_w * kSmallWeightScale;
    return (scaled_w * scaled_w) / sum_small_w2;
  }
  std::optional<MisfitSummary> summary() const noexcept {
    if (!(sum_w > 0.0)) return std::nullopt;
    return MisfitSummary{sum_wm / sum_w, scored, effective_sample_size()};
  }
};

}  // namespace vorel::structural::detail
