// The `fields` group: sampling grids, smoothing kernels, density and stress fields.
#pragma once

#include "signature.h"
#include "stable_abi.h"

namespace vorel::py::fields {

// Registers the group's functions into the submodule, in table order.
bool register_functions(PyObject* module);

extern Method covering_grid_def;
extern Method kernel_profile_def;
extern Method density_field_def;
extern Method stress_field_def;
extern Method field_cost_def;

}  // namespace vorel::py::fields
