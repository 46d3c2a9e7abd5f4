// The `fields` group: sampling grids, smoothing kernels, density and stress fields.
#pragma once

#include "stable_abi.h"

namespace vorel::py::fields {

// Registers the group's functions into the submodule, in table order.
bool register_functions(PyObject* module);

extern PyMethodDef covering_grid_def;
extern PyMethodDef kernel_profile_def;
extern PyMethodDef density_field_def;
extern PyMethodDef stress_field_def;
extern PyMethodDef field_cost_def;

}  // namespace vorel::py::fields
