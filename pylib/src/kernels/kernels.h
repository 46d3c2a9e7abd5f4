// The `kernels` group: DEM surfaces and best-fit planes, geometric primitives and the stress
// tensor with its forward and inverse problems.
#pragma once

#include "stable_abi.h"

namespace vorel::py::kernels {

// Registers the group's functions into the submodule, in table order.
bool register_functions(PyObject* module);

extern PyMethodDef intersect_plane_grid_def;
extern PyMethodDef intersect_mesh_grid_def;
extern PyMethodDef best_fit_planes_def;
extern PyMethodDef plane_normal_def;
extern PyMethodDef rake_to_slickenline_def;
extern PyMethodDef solve_stress_def;
extern PyMethodDef stress_tensor_def;
extern PyMethodDef score_stress_def;
extern PyMethodDef invert_stress_def;
extern PyMethodDef inversion_candidate_count_def;

}  // namespace vorel::py::kernels
