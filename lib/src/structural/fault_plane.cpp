/*
 * Builds a FaultPlane only after testing each slickenline against the plane's normal. make stops
 * at the first slickenline lying more than kAngleToleranceDegrees off the plane and reports its
 * index, deviation and the tolerance, which FaultError::message formats with three decimals.
 */
#include "structural/fault_plane.h"

#include "support/format.h"

namespace vorel::structural {

std::string FaultError::message() const {
  return "slickenline " + std::to_string(index) + " lies " + support::format_fixed3(deviation) +
         " degrees off the fault plane, more than the " + support::format_fixed3(tolerance) +
         " allowed";
}

support::Expected<FaultPlane, FaultError> FaultPlane::make(std::vector<Slickenline> slickenlines,
                                                           double dip_dir, double dip_angle) {
  const algebra::Vector3 n = GeologicalPlane{dip_dir, dip_angle}.normal();
  for (std::size_t i = 0; i < slickenlines.size(); ++i) {
    const double deviation = algebra::degrees_off_perpendicular(slickenlines[i].versor, n);
    // A NaN deviation fails this comparison, so such a slickenline is accepted.
    if (deviation > kAngleToleranceDegrees) {
      return support::unexpected(FaultError{i, deviation, kAngleToleranceDegrees});
    }
  }
  return FaultPlane(std::move(slickenlines), dip_dir, dip_angle);
}

}  // namespace vorel::structural
