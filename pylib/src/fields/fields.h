// The `fields` group: sampling grids, smoothing kernels, density and stress fields.
#pragma once

#include <span>

#include "signature.h"
#include "stable_abi.h"

namespace vorel::py::fields {

// Registers the group's functions into the submodule: the lists below, in this order.
bool register_functions(PyObject* module);

// The functions of each source file of the group, each list in registration order.
std::span<Method> density_methods();       // density_field.cpp
std::span<Method> stress_field_methods();  // stress_field.cpp

}  // namespace vorel::py::fields
