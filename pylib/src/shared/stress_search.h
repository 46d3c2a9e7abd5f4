// The grid search of a stress inversion as invert_stress and stress_field expose it: the checks
// of its two steps, and the dict of one scored candidate.
#pragma once

#include "py_ref.h"
#include "structural/inversion.h"

namespace vorel::py::shared {

// Both search steps must be positive finite numbers (the angle step is tested first). False
// with ValueError set.
bool check_steps(double angle_step_degrees, double phi_step);

// For the functions that run a search: refuses, with ValueError naming both steps and the
// candidate count, steps whose grid has more than structural::inversion::kMaxSearchCandidates
// candidates. The steps have passed check_steps. False with ValueError set.
bool check_search_size(double angle_step_degrees, double phi_step);

// A new dict of one scored candidate, keys in this order: "s1", "s2", "s3" (each a (trend,
// plunge) tuple in degrees of the tensor's unit vector, not folded to the lower hemisphere),
// "phi", "mean_misfit_degrees", "faults_scored", "effective_sample_size". Null with the Python
// error set when the interpreter fails.
PyRef scored_tensor_dict(const structural::inversion::ScoredTensor& scored);

}  // namespace vorel::py::shared
