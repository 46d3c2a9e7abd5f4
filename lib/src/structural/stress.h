// The reduced stress tensor, its forward Wallace-Bott solution on a plane and the slip misfit of
// faults under it.
//
// Stress signs: the tensor is compression positive (sigma1 is the most compressive magnitude);
// tractions and the normal and shear stresses resolved on a plane are tension positive, so a
// compressive normal stress is negative.
//
// Everything here is pure and reentrant: the grid search calls it from many threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "algebra/vector3.h"
#include "structural/fault_plane.h"
#include "structural/geological_plane.h"
#include "support/expected.h"

namespace vorel::structural {

// A symmetric 3 x 3 matrix, row-major, rows and columns in (East, North, Up).
using StressMatrix = std::array<std::array<double, 3>, 3>;

// The shear stress below which a plane has no defined slip direction when its misfit is scored.
inline constexpr double kMisfitShearThreshold = 1e-05;

// Why ReducedStressTensor::make refused its arguments.
struct StressError {
  struct NotSubOrthogonal {
    double angle;      // degrees between S1 and S3
    double tolerance;  // degrees allowed either side of 90
  };
  struct PhiOutOfRange {
    double phi;
  };
  struct SigmaOrder {
    double sigma1;
    double sigma3;
  };
  std::variant<NotSubOrthogonal, PhiOutOfRange, SigmaOrder> reason;

  // "S1 and S3 axes must be sub-orthogonal: {} degrees apart, expected within {} of 90",
  // "Phi must be between 0 and 1, got {}", or
  // "Sigma1 must be greater than Sigma3, got sigma1={}, sigma3={}".
  std::string message() const;
};

// The forward Wallace-Bott solution on one plane. The four optional fields are present exactly
// when is_valid, that is when the shear magnitude exceeds the threshold; the others are always
// filled.
struct ForwardSolution {
  std::optional<double> theoretical_rake;                   // degrees, Aki and Richards
  std::optional<algebra::Vector3> theoretical_slickenline;  // hanging wall's slip, unit
  std::optional<double> slip_tendency;                      // |shear| / |traction|
  std::optional<double> deformation_index;  // (|traction| - |shear|) / traction_magnitude
  algebra::Vector3 traction;
  double traction_magnitude;  // |traction|, negated when the normal stress is compressive
  algebra::Vector3 normal_stress;
  double normal_stress_magnitude;  // traction . n, negative in compression
  algebra::Vector3 shear_stress;
  double shear_stress_magnitude;  // never negative
  bool is_valid;
};

// The weighted mean misfit of a set of faults under one tensor.
struct MisfitSummary {
  double mean_misfit_degrees;    // (sum w m) / (sum w) over the scored faults
  std::uint64_t faults_scored;   // at least 1
  double effective_sample_size;  // Kish's (sum w)^2 / (sum w^2); faults_scored unweighted
};

// A stress state in principal form: the unit vectors of S1 and S3 as given (within one degree
// of perpendicular, not made orthogonal), S2 = S3 x S1 normalised (so S1 x S2 points along S3),
// the shape ratio phi = (sigma2 - sigma3) / (sigma1 - sigma3) in [0, 1], and sigma1 > sigma3.
class ReducedStressTensor {
 public:
  // Checks, in this order, that S1 and S3 are within kAngleToleranceDegrees of perpendicular,
  // that 0 <= phi <= 1 and that sigma3 < sigma1. Angles are in degrees and are not reduced to
  // any range; NaN angles and NaN magnitudes pass (a NaN phi does not).
  static support::Expected<ReducedStressTensor, StressError> make(double s1_trend_degr,
                                                                  double s1_plunge_degr,
                                                                  double s3_trend_degr,
                                                                  double s3_plunge_degr, double phi,
                                                                  double sigma1, double sigma3);

  // make() with sigma1 = 1 and sigma3 = 0: the shape of a tensor, all a misfit depends on.
  static support::Expected<ReducedStressTensor, StressError> normalized(double s1_trend_degr,
                                                                        double s1_plunge_degr,
                                                                        double s3_trend_degr,
                                                                        double s3_plunge_degr,
                                                                        double phi);

  // The same axes and magnitudes with another phi, checked as make() checks it. Bit for bit
  // the tensor make() gives for these axes, magnitudes and phi.
  support::Expected<ReducedStressTensor, StressError> with_phi(double phi) const;

  // R diag(sigma1, sigma2, sigma3) R^T with the columns of R the unit vectors of S1, S2, S3,
  // where sigma2 = phi sigma1 + (1 - phi) sigma3. Every element is computed on its own, so the
  // matrix is symmetric to rounding.
  StressMatrix tensor() const noexcept;

  // Resolves the tensor onto the plane (its upward normal). The slip direction, and with it
  // the four optional fields, exists when the shear magnitude is strictly above
  // shear_threshold; a NaN shear or threshold gives an invalid solution. Right for any finite
  // magnitudes: where the larger one lies outside [2^-512, 2^512] they are resolved scaled by a
  // power of two and the stresses scaled back (the slip and the two ratios do not depend on the
  // scale), and the norms never overflow or underflow, so a stress is infinite or rounded
  // among the subnormal numbers only where its true value is.
  ForwardSolution solve_with_threshold(const GeologicalPlane& plane, double shear_threshold) const;

  // The angle in degrees between the predicted slip (kMisfitShearThreshold) and the fault's
  // slickenlines, modulo 180 for a slickenline of undetermined sense, averaged over its
  // slickenlines. Absent when the fault has no slickenline, no slip is predicted on it, or the
  // misfit is NaN (a slickenline of NaN components).
  std::optional<double> misfit_on(const FaultPlane& fault) const;

  // The weighted mean of the faults' misfits, in fault order, over the faults misfit_on scores.
  // Without weights every fault weighs 1. With weights: absent when their number differs from
  // the faults' or any fails w >= 0 (tested before anything is solved); a fault weighted
  // exactly zero is skipped without solving. Absent when nothing of positive total weight was
  // scored. Allocates nothing.
  std::optional<MisfitSummary> misfit_summary(
      std::span<const FaultPlane> faults,
      std::optional<std::span<const double>> weights = std::nullopt) const;

  const algebra::Vector3& s1() const noexcept { return s1_; }
  const algebra::Vector3& s2() const noexcept { return s2_; }
  const algebra::Vector3& s3() const noexcept { return s3_; }
  double sigma1() const noexcept { return sigma1_; }
  double sigma3() const noexcept { return sigma3_; }
  double phi() const noexcept { return phi_; }

 private:
  ReducedStressTensor(algebra::Vector3 s1, algebra::Vector3 s2, algebra::Vector3 s3, double sigma1,
                      double sigma3, double phi) noexcept
      : s1_(s1), s2_(s2), s3_(s3), sigma1_(sigma1), sigma3_(sigma3), phi_(phi) {}

  algebra::Vector3 s1_;
  algebra::Vector3 s2_;
  algebra::Vector3 s3_;
  double sigma1_;
  double sigma3_;
  double phi_;
};

}  // namespace vorel::structural
