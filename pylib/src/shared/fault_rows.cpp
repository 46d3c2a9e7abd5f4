/*
 * Converts an (N, 4) array of fault measurements, with optional per-row senses, into FaultPlane
 * values. It first checks the column count and the sense count. The output list is then filled row
 * by row, and it is cleared again on the first row that FaultPlane::make refuses.
 */
#include "shared/fault_rows.h"

#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "shared/refusals.h"

namespace vorel::py::shared {

using structural::FaultPlane;
using structural::GeologicalAxis;
using structural::Slickenline;

bool faults_from_rows(const ArrayF64& faults, const std::optional<ArrayBool>& senses,
                      std::vector<FaultPlane>& out) {
  const support::StridedView<double>& rows = faults.view;
  // Columns are strike, dip, slickenline trend and slickenline plunge, in that order.
  if (rows.cols() != 4) {
    value_error(
        "faults must be an (N, 4) array of strike, dip, slickenline trend, slickenline "
        "plunge");
    return false;
  }
  const std::size_t n = rows.rows();
  // senses, when given, must have exactly one entry per fault row.
  if (senses && senses->view.size() != n) {
    value_error("senses has " + std::to_string(senses->view.size()) + " entries for " +
                std::to_string(n) + " faults");
    return false;
  }
  out.clear();
  reserve_rows(out, n, "faults");  // a broadcast view may claim more rows than memory holds
  try {
    for (std::size_t i = 0; i < n; ++i) {
      // The strike in column 0 becomes the dip direction that FaultPlane::make expects.
      const double dip_dir = structural::strike_to_dip_direction(rows(i, 0));
      // 1 for a known sense, -1 for an unknown one.
      const std::int8_t sense = !senses || senses->view(i) ? 1 : -1;
      const GeologicalAxis line{rows(i, 2), rows(i, 3)};
      // Each plane gets one slickenline and is built from its dip direction and the dip in column
      // 1.
      auto fault = FaultPlane::make({Slickenline::from_axis(sense, line)}, dip_dir, rows(i, 1));
      if (!fault) {
        // Cleared, so the caller sees no partial list, and the refusal names the row index i.
        out.clear();
        fault_refusal(i, fault.error());
        return false;
      }
      out.push_back(std::move(fault).value());
    }
  } catch (const std::bad_alloc&) {
    throw MemoryShortage("%zu faults", n);  // each plane holds its slickenlines apart
  }
  return true;
}

}  // namespace vorel::py::shared
