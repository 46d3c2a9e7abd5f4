#include <initializer_list>

#include "fields/fields.h"
#include "registry.h"

namespace vorel::py::fields {

bool register_functions(PyObject* module) {
  for (Method* def : {&covering_grid_def, &kernel_profile_def, &density_field_def,
                      &stress_field_def, &field_cost_def}) {
    if (!add_function(module, *def)) return false;
  }
  return true;
}

}  // namespace vorel::py::fields
