// The `kernels` group: DEM surfaces and best-fit planes, geometric primitives and the stress
// tensor with its forward and inverse problems.
#pragma once

#include "signature.h"
#include "stable_abi.h"

namespace vorel::py::kernels {

// Registers the group's functions into the submodule, in table order.
bool register_functions(PyObject* module);

extern Method intersect_plane_grid_def;
extern Method intersect_mesh_grid_def;
extern Method best_fit_planes_def;
extern Method plane_normal_def;
extern Method rake_to_slickenline_def;
extern Method solve_stress_def;
extern Method stress_tensor_def;
extern Method score_stress_def;
extern Method invert_stress_def;
extern Method inversion_candidate_count_def;

}  // namespace vorel::py::kernels
