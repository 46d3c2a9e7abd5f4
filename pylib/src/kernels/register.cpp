#include <initializer_list>

#include "kernels/kernels.h"
#include "registry.h"

namespace vorel::py::kernels {

bool register_functions(PyObject* module) {
  for (Method* def :
       {&intersect_plane_grid_def, &intersect_mesh_grid_def, &best_fit_planes_def,
        &plane_normal_def, &rake_to_slickenline_def, &solve_stress_def, &stress_tensor_def,
        &score_stress_def, &invert_stress_def, &inversion_candidate_count_def}) {
    if (!add_function(module, *def)) return false;
  }
  return true;
}

}  // namespace vorel::py::kernels
