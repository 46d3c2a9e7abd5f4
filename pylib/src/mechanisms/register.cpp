#include <initializer_list>

#include "mechanisms/mechanisms.h"
#include "registry.h"

namespace vorel::py::mechanisms {

bool register_functions(PyObject* module) {
  for (Method* def : {&ptb_axes_def, &kagan_angles_def, &kagan_angle_matrix_def,
                      &focal_mechanism_rotations_def, &rotate_focal_mechanism_def}) {
    if (!add_function(module, *def)) return false;
  }
  return true;
}

}  // namespace vorel::py::mechanisms
