/*
 * Registers the density functions, then the stress-field functions, into the given module.
 */
#include "fields/fields.h"
#include "registry.h"

namespace vorel::py::fields {

// Returns add_functions' result, so false means registration failed.
bool register_functions(PyObject* module) {
  return add_functions(module, {density_methods(), stress_field_methods()});
}

}  // namespace vorel::py::fields
