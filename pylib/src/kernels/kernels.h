// The `kernels` group: DEM surfaces and best-fit planes, geometric primitives and the stress
// tensor with its forward and inverse problems.
#pragma once

#include <span>

#include "signature.h"
#include "stable_abi.h"

namespace vorel::py::kernels {

// Registers the group's functions into the submodule: the lists below, in this order.
bool register_functions(PyObject* module);

// The functions of each source file of the group, each list in registration order.
std::span<Method> surface_methods();    // surfaces.cpp
std::span<Method> primitive_methods();  // primitives.cpp
std::span<Method> stress_methods();     // stress.cpp

}  // namespace vorel::py::kernels
