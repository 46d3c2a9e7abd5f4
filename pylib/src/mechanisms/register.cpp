/*
 * Adds the functions from mechanism_methods to the given submodule.
 */
#include "mechanisms/mechanisms.h"
#include "registry.h"

namespace vorel::py::mechanisms {

bool register_functions(PyObject* module) { return add_functions(module, {mechanism_methods()}); }

}  // namespace vorel::py::mechanisms
