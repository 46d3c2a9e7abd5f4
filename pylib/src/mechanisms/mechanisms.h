// The `mechanisms` group: P, T and B axes, Kagan angles and rotations between double couples.
#pragma once

#include "signature.h"
#include "stable_abi.h"

namespace vorel::py::mechanisms {

// Registers the group's functions into the submodule, in table order.
bool register_functions(PyObject* module);

extern Method ptb_axes_def;
extern Method kagan_angles_def;
extern Method kagan_angle_matrix_def;
extern Method focal_mechanism_rotations_def;
extern Method rotate_focal_mechanism_def;

}  // namespace vorel::py::mechanisms
