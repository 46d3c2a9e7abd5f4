// Adding functions and submodules to a module, each name also appended to its __all__.
#pragma once

#include <initializer_list>
#include <span>

#include "signature.h"
#include "stable_abi.h"

namespace vorel::py {

// Makes the function object of every method of `lists`, list after list, each in its order,
// bound to `module`, and adds it under its __name__. False with the Python error set; throws
// std::bad_alloc when a docstring cannot be made.
bool add_functions(PyObject* module, std::initializer_list<std::span<Method>> lists);

// Adds `submodule` to `parent` under the last dotted component of the submodule's __name__.
bool add_submodule(PyObject* parent, PyObject* submodule);

}  // namespace vorel::py
