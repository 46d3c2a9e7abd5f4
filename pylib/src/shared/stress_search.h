// Pieces of the stress functions that the stress field reuses.
#pragma once

#include "py_ref.h"
#include "structural/inversion.h"

namespace vorel::py::kernels {

// A new dict of one scored candidate, keys in this order: "s1", "s2", "s3" (each a (trend,
// plunge) tuple in degrees of the tensor's unit vector, not folded to the lower hemisphere),
// "phi", "mean_misfit_degrees", "faults_scored", "effective_sample_size". Null with the Python
// error set when the interpreter fails.
PyRef scored_tensor_dict(const structural::inversion::ScoredTensor& scored);

// For the functions that run a search: refuses, with ValueError naming both steps and the
// candidate count, steps whose grid has more than structural::inversion::kMaxSearchCandidates
// candidates. The steps have passed check_steps. False with ValueError set.
bool check_search_size(double angle_step_degrees, double phi_step);

}  // namespace vorel::py::kernels
