/*
 * Validates the two grid-search steps and turns one scored candidate tensor into a Python dict.
 * check_steps runs before check_search_size, because the candidate count is only asked of steps
 * already known to be positive and finite. Both checks return false with ValueError already set,
 * so the entry point can return null at once.
 */
#include "shared/stress_search.h"

#include <cstdint>
#include <limits>
#include <string>

#include "errors.h"
#include "results.h"
#include "shared/axes.h"
#include "support/format.h"
#include "support/numeric.h"

namespace vorel::py::shared {

namespace inversion = structural::inversion;

bool check_steps(double angle_step_degrees, double phi_step) {
  if (!support::positive_finite(angle_step_degrees) || !support::positive_finite(phi_step)) {
    value_error("angle_step_degrees and phi_step must be positive finite numbers");
    return false;
  }
  return true;
}

bool check_search_size(double angle_step_degrees, double phi_step) {
  const std::uint64_t count = inversion::candidate_count(angle_step_degrees, phi_step);
  if (count <= inversion::kMaxSearchCandidates) return true;
  // A count equal to the uint64 maximum is read as saturated: the true count may be larger, so the
  // message adds "or more".
  const bool saturated = count == std::numeric_limits<std::uint64_t>::max();
  value_error("angle_step_degrees=" + support::format_number(angle_step_degrees) +
              " and phi_step=" + support::format_number(phi_step) + " make a search of " +
              std::to_string(count) + (saturated ? " or more" : "") +
              " candidate tensors, more than the " +
              std::to_string(inversion::kMaxSearchCandidates) + " one search may try");
  return false;
}

PyRef scored_tensor_dict(const inversion::ScoredTensor& scored) {
  // Keys go in by insertion, so Python sees them in the order they are set here.
  Dict d;
  d.set("s1", axis_pair(scored.tensor.s1()));
  d.set("s2", axis_pair(scored.tensor.s2()));
  d.set("s3", axis_pair(scored.tensor.s3()));
  d.set("phi", to_py(scored.tensor.phi()));
  d.set("mean_misfit_degrees", to_py(scored.mean_misfit_degrees));
  d.set("faults_scored", to_py_u64(scored.faults_scored));
  d.set("effective_sample_size", to_py(scored.effective_sample_size));
  return d.take();
}

}  // namespace vorel::py::shared
