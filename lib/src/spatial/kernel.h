// Smoothing kernels: the weight of an observation seen from a point, normalised to a density.
//
// Three shapes, each with its own bandwidth per axis in map units: the quartic (biweight,
// reach one bandwidth), the Gaussian (unbounded) and the Gaussian cut to zero beyond
// `truncation` bandwidths, which keeps the untruncated norm (the mass beyond the cut is lost,
// not redistributed; `retained_mass` says how much remains).
//
// With z_k = (a_k - b_k) / bandwidth_k, s = z_0 * z_0 (+ z_1 * z_1) (+ z_2 * z_2), summed left
// to right, and u = sqrt(s), the weight is
//   Gaussian:           exp((-0.5 * u) * u) * norm
//   truncated Gaussian: +0.0 when u > truncation, else the Gaussian
//   quartic:            +0.0 when u > 1.0, else (r * r) * norm with r = 1.0 - u * u
// evaluated in exactly that order, so that every caller (the neighbourhood search included)
// gets the same bits. A point exactly at the quartic's reach weighs 0.0; one exactly at the
// truncation keeps its Gaussian weight; a NaN distance gives NaN. The formulas are written once
// for every lane width, in spatial/kernel_lanes.inc; Kernel runs their one-lane case.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "algebra/lanes.h"
#include "geometry/point.h"
#include "support/expected.h"

#define VOREL_LANES_FILE "spatial/kernel_lanes.inc"
#define VOREL_LANES_WITH_ONE
#include "algebra/each_width.inc"

namespace vorel::spatial {

using geometry::Point;

struct KernelError {
  enum class Kind : std::uint8_t { Bandwidth, UnknownName, Truncation };
  Kind kind;
  std::string name;         // the name given, for UnknownName
  double truncation = 0.0;  // the value given, for Truncation

  std::string message() const;
};

class KernelShape {
 public:
  enum class Kind : std::uint8_t { Gaussian = 0, TruncatedGaussian = 1, Quartic = 2 };

  static constexpr KernelShape gaussian() noexcept { return {Kind::Gaussian, 0.0}; }
  static constexpr KernelShape quartic() noexcept { return {Kind::Quartic, 0.0}; }
  // Refuses a truncation that is not positive and finite.
  static support::Expected<KernelShape, KernelError> truncated_gaussian(double truncation);

  // "quartic", "gaussian" or "truncated_gaussian", compared byte for byte. The truncation is
  // tested (after the name) only for "truncated_gaussian".
  static support::Expected<KernelShape, KernelError> named(std::string_view name,
                                                           double truncation);

  constexpr Kind kind() const noexcept { return kind_; }
  // In bandwidths; meaningful for the truncated Gaussian only.
  constexpr double truncation() const noexcept { return truncation_; }
  // How far an observation is felt, in bandwidths: nothing for the Gaussian, the truncation
  // for the truncated Gaussian and 1.0 for the quartic.
  constexpr std::optional<double> reach() const noexcept {
    switch (kind_) {
      case Kind::Gaussian:
        return std::nullopt;
      case Kind::TruncatedGaussian:
        return truncation_;
      case Kind::Quartic:
        break;
    }
    return 1.0;
  }

 private:
  constexpr KernelShape(Kind kind, double truncation) noexcept
      : kind_(kind), truncation_(truncation) {}

  Kind kind_;
  double truncation_;
};

// The next double toward -inf, for v finite: one step of the ordered bit pattern.
inline double next_below(double v) noexcept {
  if (v == 0.0) return -std::numeric_limits<double>::denorm_min();
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return std::bit_cast<double>(v > 0.0 ? bits - 1 : bits + 1);
}

// [lower, upper], the doubles nearest to x - r and x + r rounded outward, so that every real
// number within r of x lies between them; clamped to the finite doubles. For x finite and
// r >= 0 (+inf included): the span of the positions that a weight bound r reaches from x.
// An x of +inf gives an upper end of the greatest double.
struct Span {
  double lower;
  double upper;
};

inline Span span_around(double x, double r) noexcept {
  constexpr double kMax = std::numeric_limits<double>::max();
  const double lower = x - r;
  const double upper = x + r;
  return {lower > -kMax ? next_below(lower) : -kMax, upper < kMax ? -next_below(-upper) : kMax};
}

// The normalising constants C_D of the shapes, for D = 1, 2, 3. The Gaussian ones are the
// nearest doubles to (2 pi)^(-D/2). The quartic ones are 1 / (S_D * ((1/D - 2/(D + 2)) +
// 1/(D + 4))) evaluated step by step in doubles (S_1 = 2, S_2 = 2 pi, S_3 = 4 pi), which is why
// they sit a few units in the last place off 15/16, 3/pi and 105/(32 pi).
inline constexpr std::array<double, 3> kGaussianNorms = {0.3989422804014327, 0.15915494309189535,
                                                         0.06349363593424097};
inline constexpr std::array<double, 3> kQuarticNorms = {0.9374999999999998, 0.9549296585513721,
                                                        1.0444543140405638};

template <std::size_t D>
class Kernel {
  static_assert(D >= 1 && D <= 3, "fields have one to three dimensions");

 public:
  // Refuses a bandwidth that is not positive and finite on every axis. Extreme bandwidths are
  // kept: a product that underflows gives an infinite norm, one that overflows a zero norm.
  static support::Expected<Kernel, KernelError> make(const std::array<double, D>& bandwidth,
                                                     KernelShape shape);
  // The kernel of a shape given by name: the bandwidth is tested first, then the name, then
  // (for "truncated_gaussian" only) the truncation.
  static support::Expected<Kernel, KernelError> make(const std::array<double, D>& bandwidth,
                                                     std::string_view name, double truncation);

  const KernelShape& shape() const noexcept { return shape_; }
  const std::array<double, D>& bandwidth() const noexcept { return bandwidth_; }
  // C_D of the shape divided by the product of the bandwidths (in axis order).
  double norm() const noexcept { return norm_; }

  // The reach on every axis in map units (reach in bandwidths times bandwidth_k), nothing for
  // the Gaussian.
  std::optional<std::array<double, D>> reach_per_axis() const noexcept {
    const std::optional<double> reach = shape_.reach();
    if (!reach) return std::nullopt;
    std::array<double, D> out;
    for (std::size_t k = 0; k < D; ++k) out[k] = *reach * bandwidth_[k];
    return out;
  }

  // A bound on |a_k - b_k|, exact in real numbers, for every pair of points a and b whose weight
  // is above zero: nothing for the Gaussian. reach_per_axis is the rounded product of two numbers,
  // and the weight's own cut-off is applied to a distance rounded at every step, so a pair can
  // weigh something a little beyond it; where the squares of the scaled differences underflow
  // (a truncation below about 1e-160), far beyond it. The bound follows every rounding error of
  // scaled_distance: with c the cut-off, |z_k| <= c (1 + 2^-51) + 2^-537 whenever u <= c, so
  //   |a_k - b_k| <= bandwidth_k * (c (1 + 2^-44) + 2^-536) * (1 + 2^-44) + 2^-1070,
  // each step rounded to nearest (the margins cover those roundings too; a product that
  // overflows gives +inf, a bound that holds).
  std::optional<std::array<double, D>> weight_bound_per_axis() const noexcept {
    const std::optional<double> reach = shape_.reach();
    if (!reach) return std::nullopt;
    const double z = *reach * (1.0 + 0x1p-44) + 0x1p-536;
    std::array<double, D> out;
    for (std::size_t k = 0; k < D; ++k) out[k] = (bandwidth_[k] * z) * (1.0 + 0x1p-44) + 0x1p-1070;
    return out;
  }

  // z_k z_k with z_k = (a - b) / bandwidth_k: the square of the scaled difference of a and b
  // on axis k.
  double scaled_square(std::size_t k, double a, double b) const noexcept {
    const double z = (a - b) / bandwidth_[k];
    return z * z;
  }

  // u, the scaled distance between a and b: the root of the sum of the squares of the scaled
  // differences; symmetric bit for bit.
  double scaled_distance(const Point<D>& a, const Point<D>& b) const noexcept {
    std::array<double, 3> q{};  // the squares on each axis, as far as D goes
    for (std::size_t k = 0; k < D; ++k) q[k] = scaled_square(k, a[k], b[k]);
    return std::sqrt(kernel_lanes::one::sum_of_squares<D>(q[0], q[1], q[2]));
  }

  // The weight at scaled distance u, for the shape `kind` (which must be the kernel's own; the
  // neighbourhood search fixes it once per query rather than once per item).
  template <KernelShape::Kind kind>
  double weight_at(double u) const noexcept {
    if constexpr (kind == KernelShape::Kind::Quartic) {
      return kernel_lanes::one::quartic_weight(u, norm_);
    } else {
      if constexpr (kind == KernelShape::Kind::TruncatedGaussian) {
        if (u > shape_.truncation()) return 0.0;
      }
      return gaussian_of_exponent(kernel_lanes::one::gaussian_exponent(u));
    }
  }

  // The Gaussian's weight where its exponent (kernel_lanes' gaussian_exponent) is e: exp(e)
  // norm, with the C library's exp.
  double gaussian_of_exponent(double e) const noexcept { return std::exp(e) * norm_; }

  double weight_at(double u) const noexcept {
    switch (shape_.kind()) {
      case KernelShape::Kind::Gaussian:
        return weight_at<KernelShape::Kind::Gaussian>(u);
      case KernelShape::Kind::TruncatedGaussian:
        return weight_at<KernelShape::Kind::TruncatedGaussian>(u);
      case KernelShape::Kind::Quartic:
        break;
    }
    return weight_at<KernelShape::Kind::Quartic>(u);
  }

  // The weight of b seen from a.
  double weight(const Point<D>& a, const Point<D>& b) const noexcept {
    return weight_at(scaled_distance(a, b));
  }

  // The fraction of the untruncated Gaussian's mass within the kernel's reach: 1.0 for the
  // quartic and the Gaussian; for the truncated Gaussian, the radial integral of the standard
  // normal density of D dimensions up to the truncation, by Simpson's rule over 4096 intervals
  // (not corrected: it can come out a little above 1 for large truncations).
  double retained_mass() const noexcept;

 private:
  Kernel(KernelShape shape, const std::array<double, D>& bandwidth, double norm) noexcept
      : shape_(shape), bandwidth_(bandwidth), norm_(norm) {}

  KernelShape shape_;
  std::array<double, D> bandwidth_;
  double norm_;
};

extern template class Kernel<1>;
extern template class Kernel<2>;
extern template class Kernel<3>;

}  // namespace vorel::spatial
