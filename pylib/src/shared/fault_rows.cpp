#include "shared/fault_rows.h"

#include <string>

#include "call.h"
#include "support/numeric.h"

namespace vorel::py::kernels {

using structural::FaultPlane;
using structural::GeologicalAxis;
using structural::Slickenline;

bool faults_from_rows(const support::StridedView<double>& rows,
                      const std::optional<support::StridedView<bool>>& senses,
                      std::vector<FaultPlane>& out) {
  if (rows.cols() != 4) {
    value_error("faults must be an (N, 4) array of strike, dip, slickenline trend, slickenline "
                "plunge");
    return false;
  }
  const std::size_t n = rows.rows();
  if (senses && senses->size() != n) {
    value_error("senses has " + std::to_string(senses->size()) + " entries for " +
                std::to_string(n) + " faults");
    return false;
  }
  out.clear();
  reserve_rows(out, n, "faults");  // a broadcast view may claim more rows than memory holds
  for (std::size_t i = 0; i < n; ++i) {
    const double dip_dir = structural::strike_to_dip_direction(rows(i, 0));
    // 1 for a known sense, -1 for an unknown one.
    const std::int8_t sense = !senses || (*senses)(i) ? 1 : -1;
    const GeologicalAxis line{rows(i, 2), rows(i, 3)};
    auto fault = FaultPlane::make({Slickenline::from_axis(sense, line)}, dip_dir, rows(i, 1));
    if (!fault) {
      out.clear();
      value_error("fault " + std::to_string(i) + ": " + fault.error().message());
      return false;
    }
    out.push_back(std::move(fault).value());
  }
  return true;
}

bool check_steps(double angle_step_degrees, double phi_step) {
  if (!support::positive_finite(angle_step_degrees) || !support::positive_finite(phi_step)) {
    value_error("angle_step_degrees and phi_step must be positive finite numbers");
    return false;
  }
  return true;
}

}  // namespace vorel::py::kernels
