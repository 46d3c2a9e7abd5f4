// The `mechanisms` group: P, T and B axes, Kagan angles and rotations between double couples.
#pragma once

#include <span>

#include "signature.h"
#include "stable_abi.h"

namespace vorel::py::mechanisms {

// Registers the group's functions into the submodule: the list below.
bool register_functions(PyObject* module);

// The group's functions (mechanisms.cpp), in registration order.
std::span<Method> mechanism_methods();

}  // namespace vorel::py::mechanisms
