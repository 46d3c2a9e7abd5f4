// A fault: a plane carrying slickenlines, each within one degree of lying in it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "structural/geological_plane.h"
#include "structural/slickenline.h"
#include "support/expected.h"

namespace vorel::structural {

// How far from perpendicular two axes that should be may be, or from lying in its plane a
// slickenline may be, in degrees; the test that fails is strictly greater.
inline constexpr double kAngleToleranceDegrees = 1.0;

struct FaultError {
  std::size_t index;  // the first offending slickenline among the fault's
  double deviation;   // degrees off the plane
  double tolerance;   // degrees allowed

  // "slickenline {} lies {} degrees off the fault plane, more than the {} allowed"
  std::string message() const;
};

class FaultPlane {
 public:
  // Refuses the first slickenline lying more than kAngleToleranceDegrees off the plane of
  // (dip_dir, dip_angle). A NaN deviation passes. The slickenlines are kept as given: nothing
  // projects them into the plane.
  static support::Expected<FaultPlane, FaultError> make(std::vector<Slickenline> slickenlines,
                                                        double dip_dir, double dip_angle);

  const std::vector<Slickenline>& slickenlines() const noexcept { return slickenlines_; }
  double dip_dir() const noexcept { return dip_dir_; }
  double dip_angle() const noexcept { return dip_angle_; }
  GeologicalPlane plane() const noexcept { return {dip_dir_, dip_angle_}; }

 private:
  FaultPlane(std::vector<Slickenline> slickenlines, double dip_dir, double dip_angle)
      : slickenlines_(std::move(slickenlines)), dip_dir_(dip_dir), dip_angle_(dip_angle) {}

  std::vector<Slickenline> slickenlines_;
  double dip_dir_;
  double dip_angle_;
};

}  // namespace vorel::structural
