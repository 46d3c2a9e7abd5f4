/*
 * Adds the surface, primitive and stress function lists, in that order, to the module.
 */
#include "kernels/kernels.h"
#include "registry.h"

namespace vorel::py::kernels {

bool register_functions(PyObject* module) {
  return add_functions(module, {surface_methods(), primitive_methods(), stress_methods()});
}

}  // namespace vorel::py::kernels
