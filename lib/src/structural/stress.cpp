#include "structural/stress.h"

#include <cmath>
#include <type_traits>

#include "structural/geological_axis.h"
#include "structural/misfit.h"
#include "support/check.h"
#include "support/format.h"

namespace vorel::structural {

using algebra::Vector3;

std::string StressError::message() const {
  return std::visit(
      [](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, NotSubOrthogonal>) {
          return "S1 and S3 axes must be sub-orthogonal: " + support::format_fixed3(r.angle) +
                 " degrees apart, expected within " + support::format_fixed3(r.tolerance) +
                 " of 90";
        } else if constexpr (std::is_same_v<R, PhiOutOfRange>) {
          return "Phi must be between 0 and 1, got " + support::format_number(r.phi);
        } else {
          return "Sigma1 must be greater than Sigma3, got sigma1=" +
                 support::format_number(r.sigma1) + ", sigma3=" + support::format_number(r.sigma3);
        }
      },
      reason);
}

namespace {

bool phi_in_range(double phi) noexcept { return 0.0 <= phi && phi <= 1.0; }  // NaN fails

// Magnitudes whose larger absolute value lies in this range are resolved as they are.
constexpr double kSmallestUnscaledMagnitude = 0x1p-512;
constexpr double kLargestUnscaledMagnitude = 0x1p512;

// The power of two by which the forward solution scales the magnitudes before resolving them:
// 0 inside the range above (and for NaN magnitudes), otherwise the one that brings the larger
// absolute value into [1, 2).
int magnitude_scale_exponent(double sigma1, double sigma3) noexcept {
  if (std::isnan(sigma1) || std::isnan(sigma3)) return 0;
  return detail::scale_exponent(std::fmax(std::fabs(sigma1), std::fabs(sigma3)),
                                kSmallestUnscaledMagnitude, kLargestUnscaledMagnitude);
}

}  // namespace

support::Expected<ReducedStressTensor, StressError> ReducedStressTensor::make(
    double s1_trend_degr, double s1_plunge_degr, double s3_trend_degr, double s3_plunge_degr,
    double phi, double sigma1, double sigma3) {
  const Vector3 s1 = GeologicalAxis{s1_trend_degr, s1_plunge_degr}.as_versor();
  const Vector3 s3 = GeologicalAxis{s3_trend_degr, s3_plunge_degr}.as_versor();
  const double angle = algebra::angle_degrees(s1, s3);
  // A NaN angle does not exceed the tolerance.
  if (algebra::degrees_off_perpendicular(angle) > kAngleToleranceDegrees) {
    return support::unexpected(
        StressError{StressError::NotSubOrthogonal{angle, kAngleToleranceDegrees}});
  }
  if (!phi_in_range(phi)) return support::unexpected(StressError{StressError::PhiOutOfRange{phi}});
  if (sigma3 >= sigma1) {
    return support::unexpected(StressError{StressError::SigmaOrder{sigma1, sigma3}});
  }
  // At least sin 89 degrees long after the check above; a NaN norm passes.
  const Vector3 s2 =
      support::expect(algebra::normalize(algebra::cross(s3, s1)),
                      "S1 and S3 were just confirmed sub-orthogonal, so their cross product is "
                      "non-zero");
  return ReducedStressTensor(s1, s2, s3, sigma1, sigma3, phi);
}

support::Expected<ReducedStressTensor, StressError> ReducedStressTensor::normalized(
    double s1_trend_degr, double s1_plunge_degr, double s3_trend_degr, double s3_plunge_degr,
    double phi) {
  return make(s1_trend_degr, s1_plunge_degr, s3_trend_degr, s3_plunge_degr, phi, 1.0, 0.0);
}

support::Expected<ReducedStressTensor, StressError> ReducedStressTensor::with_phi(
    double phi) const {
  // The axes and magnitudes passed make()'s checks already; phi is the only one left.
  if (!phi_in_range(phi)) return support::unexpected(StressError{StressError::PhiOutOfRange{phi}});
  return ReducedStressTensor(s1_, s2_, s3_, sigma1_, sigma3_, phi);
}

StressMatrix ReducedStressTensor::tensor() const noexcept {
  const double sigma2 = phi_ * sigma1_ + (1.0 - phi_) * sigma3_;
  const double a[3] = {s1_.x, s1_.y, s1_.z};
  const double b[3] = {s2_.x, s2_.y, s2_.z};
  const double c[3] = {s3_.x, s3_.y, s3_.z};
  StressMatrix t;
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      t[r][k] = ((sigma1_ * a[r]) * a[k] + (sigma2 * b[r]) * b[k]) + (sigma3_ * c[r]) * c[k];
    }
  }
  return t;
}

ForwardSolution ReducedStressTensor::solve_with_threshold(const GeologicalPlane& plane,
                                                          double shear_threshold) const {
  // The stresses are linear in the magnitudes, and the slip, the slip tendency and the
  // deformation index do not depend on their scale. Magnitudes so large that the stresses'
  // squares overflow, or so small that the matrix sinks among the subnormal numbers, are
  // therefore resolved scaled by a power of two (exact) and the stresses scaled back: the
  // directions and ratios come out right for any finite magnitudes, the stresses wherever they
  // are within the range of doubles. At a scale of 0 every step is the unscaled one.
  const int scale = magnitude_scale_exponent(sigma1_, sigma3_);
  const ReducedStressTensor resolved =
      scale == 0 ? *this
                 : ReducedStressTensor(s1_, s2_, s3_, std::ldexp(sigma1_, scale),
                                       std::ldexp(sigma3_, scale), phi_);
  const auto unscaled = [scale](double x) { return scale == 0 ? x : std::ldexp(x, -scale); };
  const auto unscaled_vector = [&](const Vector3& v) {
    return Vector3{unscaled(v.x), unscaled(v.y), unscaled(v.z)};
  };

  const detail::ResolvedTraction r = detail::resolve(resolved.tensor(), plane.normal());
  const double traction_norm = detail::safe_norm(r.traction);
  const double signed_traction_norm = r.normal_magnitude < 0.0 ? -traction_norm : traction_norm;
  ForwardSolution solution{};
  solution.traction = unscaled_vector(r.traction);
  solution.traction_magnitude = unscaled(signed_traction_norm);
  solution.normal_stress = unscaled_vector(r.normal_stress);
  solution.normal_stress_magnitude = unscaled(r.normal_magnitude);
  solution.shear_stress = unscaled_vector(r.shear_stress);
  solution.shear_stress_magnitude = unscaled(r.shear_magnitude);
  solution.is_valid = solution.shear_stress_magnitude > shear_threshold;
  if (!solution.is_valid) return solution;

  const detail::PlaneFrame frame = detail::PlaneFrame::of(plane);
  const double rake = detail::rake_of_shear(frame, r.shear_stress, r.shear_magnitude);
  solution.theoretical_rake = rake;
  solution.theoretical_slickenline = detail::slip_of_rake(frame, rake);
  solution.slip_tendency = r.shear_magnitude / traction_norm;
  solution.deformation_index = (traction_norm - r.shear_magnitude) / signed_traction_norm;
  return solution;
}

std::optional<double> ReducedStressTensor::misfit_on(const FaultPlane& fault) const {
  if (fault.slickenlines().empty()) return std::nullopt;
  const double m =
      detail::fault_misfit(tensor(), detail::PlaneFrame::of(fault.plane()), fault.slickenlines());
  if (std::isnan(m)) return std::nullopt;
  return m;
}

std::optional<MisfitSummary> ReducedStressTensor::misfit_summary(
    std::span<const FaultPlane> faults, std::optional<std::span<const double>> weights) const {
  if (weights) {
    if (weights->size() != faults.size()) return std::nullopt;
    for (const double w : *weights) {
      if (!(w >= 0.0)) return std::nullopt;  // negative or NaN
    }
  }
  const StressMatrix t = tensor();
  detail::MisfitSums sums;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const FaultPlane& fault = faults[i];
    if (weights && (*weights)[i] == 0.0) continue;  // never solved
    if (fault.slickenlines().empty()) continue;
    const double m =
        detail::fault_misfit(t, detail::PlaneFrame::of(fault.plane()), fault.slickenlines());
    if (std::isnan(m)) continue;
    if (weights) {
      sums.add(m, (*weights)[i]);
    } else {
      sums.add(m);
    }
  }
  return sums.summary();
}

}  // namespace vorel::structural
