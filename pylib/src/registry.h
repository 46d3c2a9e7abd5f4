// Adding functions and submodules to a module, each name also appended to its __all__.
#pragma once

#include "stable_abi.h"

namespace vorel::py {

// Makes the function object of `def` bound to `module` and adds it under its __name__.
// False with the Python error set.
bool add_function(PyObject* module, PyMethodDef& def);

// Adds `submodule` to `parent` under the last dotted component of the submodule's __name__.
bool add_submodule(PyObject* parent, PyObject* submodule);

}  // namespace vorel::py
